// halvern-sync --follow: one long-running process that keeps every wanted
// device's clock right with no window. It synchronises every wanted device
// present at start, each one that arrives (once the arrival delay has
// passed since its own latest arrival), all present ones after a time jump
// (clock set, UTC offset or zone changed, resume), after notifications were
// lost, and every hour; a device whose synchronisation failed is tried
// again with a back-off. Devices are synchronised in parallel, each on a
// thread of its own with a device manager of its own, one synchronisation
// per device at a time. One event loop on the calling thread polls the udev
// monitor, the time change monitor, the stop signals and the sessions'
// completions, and makes every decision. SIGINT or SIGTERM ends it with
// status 0 once every running session has ended, never in the middle of a
// sequence.
#pragma once

#include "cli/device_state.h"
#include "cli/follow_schedule.h"
#include "cli/journal_stream.h"
#include "cli/line_output.h"
#include "cli/run_dependencies.h"
#include "cli/sync_options.h"
#include "platform/device_identity.h"
#include "platform/device_notifications.h"
#include "platform/state_files.h"
#include "platform/time_change_monitor.h"

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <memory>
#include <vector>
#include <ostream>

namespace halvern::cli {

// The run could not watch for devices or time jumps, so it cannot follow.
inline constexpr int kExitCannotFollow = 1;

// Where the run gets its monitors and its steady clock; tests hand in their
// own (a monitor in a private network namespace, injected clocks).
struct FollowSources {
    std::function<std::unique_ptr<platform::HidNotificationMonitor>()> makeDeviceMonitor = [] {
        return platform::HidNotificationMonitor::Create();
    };
    std::function<std::unique_ptr<platform::TimeChangeMonitor>()> makeTimeMonitor = [] {
        return platform::TimeChangeMonitor::Create();
    };
    std::chrono::milliseconds arrivalDelay = protocol::kSettleDelay;
    // The waits before a device whose synchronisation failed is tried again.
    std::vector<std::chrono::milliseconds> retryBackOff{kRetryBackOff.begin(), kRetryBackOff.end()};
    // How long after a success a device is set again.
    std::chrono::milliseconds resyncInterval = kResyncInterval;
    // How soon a write of the kept state that failed is tried again.
    std::chrono::milliseconds stateRetryPeriod = kStateRetryPeriod;
    // Which of standard output and error go to the journal.
    std::function<JournalStreams()> journalStreams = DetectJournalStreams;
    // The descriptor the lines go to, written so that a reader that stops
    // reading never holds the loop (see LineOutput); -1: the lines go to the
    // stream RunFollow is given, as they come.
    int outputFd = -1;
    // How much of them may wait there before lines are dropped.
    std::size_t outputBuffer = kLineBufferCapacity;
    std::function<SteadyTime()> steadyNow = [] { return std::chrono::steady_clock::now(); };
    std::function<std::chrono::system_clock::time_point()> wallNow = [] { return std::chrono::system_clock::now(); };
    // Where each device's state is kept for --status: the runtime directory
    // systemd made for the service ($RUNTIME_DIRECTORY); nothing (run by
    // hand): no state is kept.
    std::function<std::optional<std::string>()> stateDirectory = [] {
        const char* given = std::getenv("RUNTIME_DIRECTORY");
        return given != nullptr ? std::optional(platform::RuntimeDirectory(given)) : std::nullopt;
    };
};

// Runs until SIGINT or SIGTERM; the exit status. Call it before starting any
// thread of the process (see StopSignals); a test may call it on a thread of
// its own and direct the signal at that thread.
int RunFollow(const SyncOptions& options, const SyncDependencies& dependencies, const FollowSources& sources,
              std::ostream& out, std::ostream& err);

}  // namespace halvern::cli
