// halvern-sync --status: how every clock is, as the running service keeps
// it, for a person (one verdict line, then a line per device) or a script
// (--json). The exit status follows the monitoring-plugins convention: 0 all
// clocks right, 1 one failing and being retried, 2 one failing for over an
// hour or not to be opened, 3 no state to believe (the service is not
// running, or its state is not up to date).
#pragma once

#include "cli/sync_options.h"
#include "platform/boot_time.h"
#include "platform/state_files.h"

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace halvern::cli {

// Where --status looks; tests hand in their own.
struct StatusSources {
    // The service's runtime directory.
    std::function<std::string()> directory = [] { return platform::RuntimeDirectory(); };
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
    // The boot clock the ages are judged on.
    std::function<platform::BootTime()> bootNow = platform::ReadBootTime;
};

int RunStatus(const SyncOptions& options, const StatusSources& sources, std::ostream& out);

}  // namespace halvern::cli
