// Lines for the systemd journal: when standard output or error is a journal
// stream (systemd names it in JOURNAL_STREAM as "device:inode"), each line
// starts with an sd-daemon priority prefix ("<3>" for an error), so that the
// journal files it at that priority.
#pragma once

#include "protocol/sync_outcome.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace halvern::cli {

using protocol::LinePriority;

// A synchronisation's line: a success is news, no access a warning (it needs
// the administrator, not the device), anything else an error (the outcome
// table's priority).
inline LinePriority PriorityOf(protocol::SyncOutcome outcome)
{
    return protocol::FactsOf(outcome).priority;
}

// `text` with every line prefixed by "<N>" when `journal`; unchanged
// otherwise.
std::string Prioritised(bool journal, LinePriority priority, std::string_view text);

// Whether JOURNAL_STREAM's value ("8:12345") names the file with this device
// and inode number. Anything that does not parse names nothing.
bool JournalStreamNames(std::string_view journalStream, std::uint64_t device, std::uint64_t inode);

struct JournalStreams {
    bool out = false;  // standard output goes to the journal
    bool err = false;  // standard error goes to the journal
};

// Looks at JOURNAL_STREAM and at the process's standard output and error.
JournalStreams DetectJournalStreams();

}  // namespace halvern::cli
