#include "cli/sync_run.h"

#include "cli/follow_run.h"
#include "cli/stop_signals.h"
#include "cli/sync_options.h"
#include "cli/sync_report.h"
#include "device/hid_manager.h"

#include <functional>
#include <string>

namespace halvern::cli {
namespace {

using TextLine = std::string (*)(std::wstring_view);

std::function<void(const std::wstring&)> PrintingTo(std::ostream& out, TextLine line)
{
    return [&out, line](const std::wstring& text) { out << line(text) << std::flush; };
}

protocol::TimeSyncOutputs OutputsFor(const SyncOptions& options, std::ostream& out)
{
    if (options.quiet) {
        return {};
    }
    return {PrintingTo(out, ModelNameLine), PrintingTo(out, ModelVersionLine), PrintingTo(out, StatusLine)};
}

// What is said on standard error after the job, besides its own texts.
std::string Afterword(protocol::TimeSyncOutcome outcome, int stopSignal, const SyncOptions& options)
{
    if (stopSignal > 0) {
        return StoppedMessage(stopSignal);
    }
    switch (outcome) {
    case protocol::TimeSyncOutcome::NoDevice: return NoDeviceMessage(options.vendorId, options.productId);
    case protocol::TimeSyncOutcome::NoAccess: return NoAccessHint();
    default: return {};
    }
}

int Synchronise(const SyncOptions& options, const SyncDependencies& dependencies, std::ostream& out,
                std::ostream& err)
{
    // First, before anything could start a thread that would not block them.
    StopSignals stopSignals;

    device::CHidManager manager(dependencies.backend);
    manager.SetFilter(options.vendorId, options.productId);
    manager.SetNodeFilter(options.device);

    protocol::TimeSyncEnvironment environment;
    environment.wait = [&stopSignals](std::chrono::milliseconds duration) { return stopSignals.Wait(duration); };
    environment.stopRequested = [&stopSignals] { return stopSignals.StopRequested(); };
    environment.lockDevice = protocol::LockDeviceNode(environment.wait);
    environment.settleDelay = SettleDelayFor(options, dependencies.settleDelay);
    environment.alignToSecond = dependencies.alignToSecond;

    const protocol::TimeSyncOutcome outcome = RunTimeSyncJob(manager, environment, OutputsFor(options, out));
    const int stopSignal = stopSignals.Signal();
    if (!options.quiet) {
        err << Afterword(outcome, stopSignal, options) << std::flush;
    }
    return ExitStatusFor(outcome, stopSignal);
}

}  // namespace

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
    case CliAction::Sync: break;
    }
    if (parsed.commandLine->options.follow) {
        return RunFollow(parsed.commandLine->options, dependencies, FollowSources{}, out, err);
    }
    return Synchronise(parsed.commandLine->options, dependencies, out, err);
}

}  // namespace halvern::cli
