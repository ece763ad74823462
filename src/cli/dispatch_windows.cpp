// halvern-sync's runs and process set-up on Windows. --follow and --status
// are Linux's for now (they stand on udev, timerfds and the service's state
// files): each says so, as a usage error.
#include "cli/dispatch.h"
#include "cli/program_text.h"
#include "system_runs.h"

#include <windows.h>

#include <cstdlib>

namespace halvern::cli {
namespace {

// The console's output code page before the run.
UINT g_consoleCodePage = 0;

int LinuxOnly(std::string_view option, std::ostream& err)
{
    err << UsageErrorMessage(std::string(option) + " works on Linux only for now") << std::flush;
    return kExitUsage;
}

}  // namespace

int RunFollowCommand(const SyncOptions& /*options*/, const SyncDependencies& /*dependencies*/, std::ostream& /*out*/,
                     std::ostream& err)
{
    return LinuxOnly("--follow", err);
}

int RunStatusCommand(const SyncOptions& /*options*/, std::ostream& /*out*/, std::ostream& err)
{
    return LinuxOnly("--status", err);
}

// Windows has no SIGPIPE: a write to a pipe whose reader went away fails.
void KeepRunningWhenOutputCloses() {}

// What is printed is UTF-8 already; the console is told to show it as such,
// and given back its own code page at exit (the console outlives the run).
void UseUtf8CharacterLocale()
{
    g_consoleCodePage = GetConsoleOutputCP();  // 0: no console
    if (g_consoleCodePage != 0 && g_consoleCodePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        std::atexit([] { SetConsoleOutputCP(g_consoleCodePage); });
    }
}

}  // namespace halvern::cli
