#include "cli/sync_once.h"

#include "cli/identified_device.h"
#include "cli/journal_stream.h"
#include "cli/follow_text.h"
#include "cli/once_text.h"
#include "cli/program_text.h"
#include "cli/stop_signals.h"
#include "cli/sync_text.h"
#include "cli/wanted_now.h"
#include "device/hid_manager.h"
#include "protocol/commands.h"

#include <optional>

namespace halvern::cli {
namespace {

// What the run prints as it goes: the model, then the status, each on its
// line as soon as it is known; nothing with --quiet. The final status waits
// for the report (it carries the miss): `ended` receives its outcome.
protocol::SyncProgress PrintedProgress(const SyncOptions& options, std::ostream& out,
                                       std::optional<protocol::SyncOutcome>& ended)
{
    if (options.quiet || options.json) {
        return {};
    }
    protocol::SyncProgress progress;
    progress.deviceConnected = [&out](const protocol::SyncDevice& device) {
        out << ModelNameLine(device.strProduct)
            << ModelVersionLine(protocol::FormatModelVersion(device.nReleaseNumber))
            << StatusLine(protocol::kStatusDeviceConnected) << std::flush;
    };
    progress.ended = [&ended](protocol::SyncOutcome outcome) { ended = outcome; };
    return progress;
}

}  // namespace

int RunOnce(const SyncOptions& options, const SyncDependencies& dependencies, std::ostream& out, std::ostream& err)
{
    // First, before anything could start a thread that would not block them.
    StopSignals stopSignals;

    device::CHidManager manager(dependencies.backend);
    // The devices are chosen once the settle wait is over: a clock plugged
    // in just before is listed, and marked by udev, by then. A stop during
    // the wait is the session's to see, at once.
    const bool settled = stopSignals.Wait(SettleDelayFor(options, dependencies.settleDelay));
    const WantedDevices wanted = settled ? WantedNow(*dependencies.backend, dependencies, options) : WantedDevices{};
    protocol::SyncRequest request;
    request.filter = FilterOf(wanted, options);
    request.settleDelay = std::chrono::milliseconds{0};
    request.alignToSecond = dependencies.alignToSecond;
    request.lockTimeout = dependencies.lockTimeout;
    protocol::SyncEnvironment environment;
    environment.wait = [&stopSignals](std::chrono::milliseconds duration) { return stopSignals.Wait(duration); };
    environment.stopRequested = [&stopSignals] { return stopSignals.StopRequested(); };

    std::optional<protocol::SyncOutcome> ended;
    const protocol::SyncReport report =
        RunSyncSession(manager, request, environment, PrintedProgress(options, out, ended));
    if (ended) {
        out << FinalStatusLine(protocol::StatusTextFor(*ended), report.timing) << std::flush;
    }
    const std::string node = report.device ? report.device->strPath : options.device;
    const platform::UsbIds ids = IdsOf(wanted, node, options);
    if (options.json && !options.quiet && report.outcome != protocol::SyncOutcome::Interrupted) {
        out << FollowJsonLine(IdentifiedDevice(node, ids), report) << std::flush;
    }
    const int stopSignal = stopSignals.Signal();
    const JournalStreams journal = DetectJournalStreams();
    const RunEnd end{.outcome = report.outcome,
                     .stopSignal = stopSignal,
                     .ids = ids,
                     .node = options.device,
                     .quiet = options.quiet,
                     .refusedYear = report.refusedYear.value_or(0),
                     .reason = OpenErrorText(report)};
    err << Prioritised(journal.err, PriorityOf(report.outcome), RunEndMessage(end)) << std::flush;
    return ExitStatusFor(report.outcome, stopSignal);
}

}  // namespace halvern::cli
