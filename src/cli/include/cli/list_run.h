// halvern-sync --list: every command interface of the wanted ids, one line
// each, the one a synchronisation would talk to marked.
#pragma once

#include "cli/run_dependencies.h"
#include "cli/sync_options.h"

#include <ostream>

namespace halvern::cli {

// Exit 0 when there is one, else 2.
int RunList(const SyncOptions& options, const SyncDependencies& dependencies, std::ostream& out, std::ostream& err);

}  // namespace halvern::cli
