// halvern-sync's runs and process set-up that need Linux: --follow (udev,
// timerfds, systemd), --status (the service's state files) and the C
// library's locale.
#include "cli/dispatch.h"
#include "cli/follow_run.h"
#include "cli/status_run.h"
#include "system_runs.h"

#include <clocale>
#include <csignal>
#include <langinfo.h>

namespace halvern::cli {

int RunFollowCommand(const SyncOptions& options, const SyncDependencies& dependencies, std::ostream& out,
                     std::ostream& err)
{
    return RunFollow(options, dependencies, FollowSources{}, out, err);
}

int RunStatusCommand(const SyncOptions& options, std::ostream& out, std::ostream& /*err*/)
{
    return RunStatus(options, StatusSources{}, out);
}

void KeepRunningWhenOutputCloses()
{
    std::signal(SIGPIPE, SIG_IGN);
}

void UseUtf8CharacterLocale()
{
    const char* chosen = std::setlocale(LC_CTYPE, "");
    if (chosen == nullptr || !IsUtf8Codeset(nl_langinfo(CODESET))) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
}

}  // namespace halvern::cli
