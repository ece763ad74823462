// Windows has no systemd journal: no line gets a priority prefix.
#include "cli/journal_stream.h"

namespace halvern::cli {

JournalStreams DetectJournalStreams()
{
    return {};
}

}  // namespace halvern::cli
