#include "cli/dispatch.h"

#include "cli/help_text.h"
#include "cli/journal_stream.h"
#include "cli/list_run.h"
#include "cli/program_text.h"
#include "cli/sync_once.h"
#include "cli/sync_options.h"
#include "platform/guarded_call.h"
#include "system_runs.h"

namespace halvern::cli {
namespace {

int Run(const CommandLine& commandLine, const SyncDependencies& dependencies, std::ostream& out, std::ostream& err)
{
    const SyncOptions& options = commandLine.options;
    switch (commandLine.action) {
    case CliAction::ShowHelp: out << HelpText() << std::flush; return kExitSuccess;
    case CliAction::ShowVersion: out << VersionText() << std::flush; return kExitSuccess;
    case CliAction::List: return RunList(options, dependencies, out, err);
    case CliAction::Status: return RunStatusCommand(options, out, err);
    case CliAction::Sync:
        return options.follow ? RunFollowCommand(options, dependencies, out, err)
                              : RunOnce(options, dependencies, out, err);
    }
    return kExitUsage;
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
        // A wrong option in the service's own command line (a drop-in) is an
        // error the journal files as one.
        err << Prioritised(DetectJournalStreams().err, LinePriority::Error, UsageErrorMessage(parsed.error))
            << std::flush;
        return kExitUsage;
    }
    KeepRunningWhenOutputCloses();
    // Nothing thrown goes past here: the run ends as failed instead, and
    // StopSignals has put the signal mask back on the way out.
    int status = kExitSyncFailed;
    platform::CallGuarded(kProgramName.data(), [&] { status = Run(*parsed.commandLine, dependencies, out, err); });
    return status;
}

bool IsUtf8Codeset(std::string_view codeset)
{
    return codeset == "UTF-8" || codeset == "utf-8" || codeset == "UTF8" || codeset == "utf8";
}

}  // namespace halvern::cli
