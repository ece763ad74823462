// What halvern-sync does its own way on each system: --follow and --status
// (dispatch_linux.cpp; on Windows, dispatch_windows.cpp, they are not there
// yet), and what a write to a reader that went away does.
#pragma once

#include "cli/run_dependencies.h"
#include "cli/sync_options.h"

#include <ostream>

namespace halvern::cli {

int RunFollowCommand(const SyncOptions& options, const SyncDependencies& dependencies, std::ostream& out,
                     std::ostream& err);
int RunStatusCommand(const SyncOptions& options, std::ostream& out, std::ostream& err);

// A reader that goes away (--follow --json | head -1) ends the output, not
// the run: writes fail instead, and the sessions finish.
void KeepRunningWhenOutputCloses();

}  // namespace halvern::cli
