// Reading the records of an inotify read: which file they touch, and whether
// the kernel's queue overflowed. Linux only; no I/O.
#include <sys/inotify.h>

#include <cstring>

#include "platform/time_change_monitor.h"

namespace halvern::platform {

namespace {

// Hands each whole record of an inotify read to `visit` (its mask, and its
// name up to the first NUL), in order, until `visit` says so; a record whose
// name runs past the end of the read ends the walk. Whether `visit` ended it.
template <typename Visit>
bool AnyInotifyRecord(std::span<const char> records, Visit visit)
{
    std::size_t offset = 0;
    while (records.size() - offset >= sizeof(inotify_event)) {
        inotify_event header{};
        std::memcpy(&header, records.data() + offset, sizeof header);
        if (header.len > records.size() - offset - sizeof header) return false;
        // The name is padded with NULs up to len.
        const std::string_view padded(records.data() + offset + sizeof header, header.len);
        if (visit(header.mask, padded.substr(0, padded.find('\0')))) return true;
        offset += sizeof header + header.len;
    }
    return false;
}

}  // namespace

bool InotifyRecordsTouch(std::span<const char> records, std::string_view fileName)
{
    return AnyInotifyRecord(records, [fileName](std::uint32_t mask, std::string_view name) {
        return (mask & IN_Q_OVERFLOW) != 0 || (!name.empty() && name == fileName);
    });
}

bool InotifyRecordsOverflowed(std::span<const char> records)
{
    return AnyInotifyRecord(records,
                            [](std::uint32_t mask, std::string_view) { return (mask & IN_Q_OVERFLOW) != 0; });
}

}  // namespace halvern::platform
