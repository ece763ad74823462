// Feeds arbitrary bytes to the inotify record reader as if read() had
// returned them. Besides crashes and sanitizer reports, it stops when the
// reader says the zone file was touched although the buffer neither holds
// its name nor any word with the queue-overflow bit.
#include "platform/time_change_monitor.h"

#include <sys/inotify.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace {

bool HasOverflowWord(const std::vector<char>& bytes)
{
    for (std::size_t at = 0; at + sizeof(std::uint32_t) <= bytes.size(); ++at) {
        std::uint32_t word = 0;
        std::memcpy(&word, bytes.data() + at, sizeof word);
        if ((word & IN_Q_OVERFLOW) != 0) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::string_view kFileName = "localtime";
    // A copy of exactly `size` bytes, so that reading past the end is caught.
    const std::vector<char> records(data, data + size);
    const bool touched = halvern::platform::InotifyRecordsTouch(std::span<const char>(records), kFileName);
    if (!touched) return 0;
    const std::string_view bytes(records.data(), records.size());
    const bool namesFile = bytes.find(kFileName) != std::string_view::npos;
    if (!namesFile && !HasOverflowWord(records)) std::abort();
    return 0;
}
