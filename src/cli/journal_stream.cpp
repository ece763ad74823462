/*
 * Compares the device and inode of standard output and standard error, separately since either may
 * be redirected, with those in JOURNAL_STREAM.
 */
#include "cli/journal_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace halvern::cli {
namespace {

bool IsJournal(const char* journalStream, int fd)
{
    struct stat info {};
    // The null test must come first, as no string_view can be made from null.
    return journalStream != nullptr && fstat(fd, &info) == 0 &&
           JournalStreamNames(journalStream, static_cast<std::uint64_t>(info.st_dev),
                              static_cast<std::uint64_t>(info.st_ino));
}

}  // namespace

JournalStreams DetectJournalStreams()
{
    const char* journalStream = std::getenv("JOURNAL_STREAM");
    return JournalStreams{IsJournal(journalStream, STDOUT_FILENO), IsJournal(journalStream, STDERR_FILENO)};
}

}  // namespace halvern::cli
