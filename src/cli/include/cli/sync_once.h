// halvern-sync without --follow or --list: one synchronisation, its texts
// printed as they come, and the exit status that says how it went.
#pragma once

#include "cli/run_dependencies.h"
#include "cli/sync_options.h"

#include <ostream>

namespace halvern::cli {

// SIGINT and SIGTERM are taken as a request to stop while the run lasts (see
// StopSignals); call it before starting any thread.
int RunOnce(const SyncOptions& options, const SyncDependencies& dependencies, std::ostream& out, std::ostream& err);

}  // namespace halvern::cli
