/*
 * Carries out one command line, from the parsed arguments to the exit status. Help and version are
 * answered at once; listing, a single synchronisation and follow mode run inside a guard that
 * turns an exception into a failed run. A single synchronisation takes over the stop signals
 * first, then builds the request and the device manager, runs the session, and prints what could
 * only be known at its end. Results go to the output stream, and the reasons for a failure to the
 * error stream.
 */
#include "cli/sync_run.h"

#include "cli/follow_logic.h"
#include "cli/follow_run.h"
#include "cli/journal_stream.h"
#include "cli/stop_signals.h"
#include "cli/sync_options.h"
#include "cli/sync_report.h"
#include "device/hid_manager.h"
#include "protocol/commands.h"
#include "protocol/sync_outcome.h"
#include "platform/guarded_call.h"

#include <clocale>
#include <functional>
#include <langinfo.h>
#include <optional>
#include <string>

namespace halvern::cli {
namespace {

// What the run prints as it goes: the model, then the status, each on its
// line as soon as it is known; nothing with --quiet. The final status waits
// for the report (it carries the miss): `ended` receives its outcome.
protocol::SyncProgress PrintedProgress(const SyncOptions& options, std::ostream& out,
                                       std::optional<protocol::SyncOutcome>& ended)
{
    // Without callbacks `ended` stays empty, which also keeps Synchronise from printing the final
    // status line.
    if (options.quiet) {
        return {};
    }
    protocol::SyncProgress progress;
    // The callbacks hold references to `out` and `ended`, so both must outlive the session that
    // calls them.
    progress.deviceConnected = [&out](const protocol::SyncDevice& device) {
        out << ModelNameLine(device.strProduct)
            << ModelVersionLine(protocol::FormatModelVersion(device.nReleaseNumber))
            << StatusLine(protocol::kStatusDeviceConnected) << std::flush;
    };
    progress.ended = [&ended](protocol::SyncOutcome outcome) { ended = outcome; };
    return progress;
}

int Synchronise(const SyncOptions& options, const SyncDependencies& dependencies, std::ostream& out,
                std::ostream& err)
{
    // First, before anything could start a thread that would not block them.
    StopSignals stopSignals;

    // The callbacks below refer to stopSignals. It is declared before the request and the manager
    // and so is destroyed after them: devices are closed before the signal mask is put back.
    protocol::SyncRequest request;
    request.filter = device::DeviceFilter{device::DeviceIds{options.vendorId, options.productId}, options.device};
    request.wait = [&stopSignals](std::chrono::milliseconds duration) { return stopSignals.Wait(duration); };
    request.stopRequested = [&stopSignals] { return stopSignals.StopRequested(); };
    request.settleDelay = SettleDelayFor(options, dependencies.settleDelay);
    request.alignToSecond = dependencies.alignToSecond;

    request.lockTimeout = dependencies.lockTimeout;

    device::CHidManager manager(dependencies.backend);
    const bool printLines = !options.json;
    std::optional<protocol::SyncOutcome> ended;
    // The session gets printing callbacks only in text mode; with --json an empty progress keeps
    // the model and status lines out of the output.
    const protocol::SyncReport report =
        RunSyncSession(manager, request,
                       printLines ? PrintedProgress(options, out, ended) : protocol::SyncProgress{});
    // Empty with --quiet, with --json, or when the session never reported an end.
    if (ended) {
        out << FinalStatusLine(protocol::StatusTextFor(*ended), report.timing) << std::flush;
    }
    // --quiet wins over --json, and an interrupted run gives no object. Without a device in the
    // report, the path asked for on the command line stands in.
    if (options.json && !options.quiet && report.outcome != protocol::SyncOutcome::Interrupted) {
        out << FollowJsonLine(report.device ? report.device->strPath : options.device, report) << std::flush;
    }
    // Read once after the session, so the message and the exit status work from the same value.
    const int stopSignal = stopSignals.Signal();
    const JournalStreams journal = DetectJournalStreams();
    // The braces fill RunEnd by position, so their order must follow its fields. A report without
    // a refused year passes 0, which only the ClockNotSet message would show.
    err << Prioritised(journal.err, PriorityOf(report.outcome),
                       RunEndMessage({report.outcome, stopSignal, options.vendorId, options.productId, options.quiet,
                                      report.refusedYear.value_or(0)}))
        << std::flush;
    return ExitStatusFor(report.outcome, stopSignal);
}

// --list: every command interface of the wanted ids, one line each, the one
// a synchronisation would talk to marked. Exit 0 when there is one, else 2.
int ListDevices(const SyncOptions& options, const SyncDependencies& dependencies, std::ostream& out,
                std::ostream& err)
{
    device::CHidManager manager(dependencies.backend);
    // The entries are copies, so they can still be printed after CloseAll has released the
    // devices.
    const std::vector<device::CommandInterfaceInfo> found =
        manager.Reopen(device::DeviceFilter{device::DeviceIds{options.vendorId, options.productId}, options.device});
    const int accessDenied = manager.AccessDeniedCount();
    manager.CloseAll();
    for (std::size_t i = 0; i < found.size(); ++i) {
        // The first entry is the marked one because CHidManager exchanges its commands with the
        // front of its device list.
        out << DeviceListLine(found[i], i == 0);
    }
    out << std::flush;
    // Nodes that may not be opened are mentioned even when others were listed; they do not change
    // the exit status, which depends on `found` alone.
    if (accessDenied > 0) {
        err << FollowNoAccessMessage(accessDenied) << std::flush;
    }
    if (found.empty()) {
        err << NoDeviceMessage(options.vendorId, options.productId) << std::flush;
        return kExitNoDevice;
    }
    return kExitSuccess;
}

}  // namespace

// The views point into argv and copy nothing, so they are valid as long as argv is. Starting at 1
// also makes an argc of 0 give an empty list.
std::vector<std::string_view> ArgumentsAfterProgramName(int argc, char* argv[])
{
    std::vector<std::string_view> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    return arguments;
}

int RunSync(std::span<const std::string_view> arguments, const SyncDependencies& dependencies, std::ostream& out,
            std::ostream& err)
{
    const ParsedArguments parsed = ParseSyncArguments(arguments);
    if (!parsed.commandLine) {
        err << UsageErrorMessage(parsed.error) << std::flush;
        return kExitUsage;
    }
    switch (parsed.commandLine->action) {
    case CliAction::ShowHelp: out << HelpText() << std::flush; return kExitSuccess;
    case CliAction::ShowVersion: out << VersionText() << std::flush; return kExitSuccess;
    case CliAction::Sync:
    case CliAction::List: break;
    }
    // Nothing thrown goes past here: the run ends as failed instead, and
    // StopSignals has put the signal mask back on the way out.
    const SyncOptions& options = parsed.commandLine->options;
    // Assigned only when the chosen function returns, so an exception leaves the failure value in
    // place.
    int status = kExitSyncFailed;
    platform::CallGuarded(kProgramName.data(), [&] {
        if (parsed.commandLine->action == CliAction::List) {
            status = ListDevices(options, dependencies, out, err);
        } else {
            status = options.follow ? RunFollow(options, dependencies, FollowSources{}, out, err)
                                    : Synchronise(options, dependencies, out, err);
        }
    });
    return status;
}

// Touches the character type category only, so this leaves number formatting, such as the decimal
// point in TimingNote, as it was.
void UseUtf8CharacterLocale()
{
    const char* chosen = std::setlocale(LC_CTYPE, "");
    // nl_langinfo describes the locale now in force, so it can be asked only after setlocale. A
    // refused locale, or a codeset such as ISO-8859-1, leads to C.UTF-8.
    if (chosen == nullptr || !IsUtf8Codeset(nl_langinfo(CODESET))) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
}

}  // namespace halvern::cli
