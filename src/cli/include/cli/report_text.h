// Everything halvern-sync writes about a run, as plain functions of what
// happened, one header per concern; this one brings them all for a run that
// writes several kinds. No I/O in any of them.
//   program_text.h   the program's name, version, exit statuses, messages
//   printable_text.h device strings and arguments made safe to print
//   sync_text.h      ids, outcomes and timing as every command's lines name them
//   json_text.h      the JSON objects of --json
//   once_text.h      a single run's lines and its message at the end
//   follow_text.h    --follow's lines and JSON objects
//   list_text.h      --list's lines
//   status_text.h    --status's lines and JSON object
#pragma once

#include "cli/follow_text.h"
#include "cli/json_text.h"
#include "cli/list_text.h"
#include "cli/once_text.h"
#include "cli/printable_text.h"
#include "cli/program_text.h"
#include "cli/status_text.h"
#include "cli/sync_text.h"
