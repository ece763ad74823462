// Splitting a moment into local calendar fields: the one part of local time
// that each operating system does its own way (local_calendar_posix.cpp,
// local_calendar_windows.cpp); what is shown and sent is made of it in
// local_time.cpp.
#pragma once

#include <ctime>
#include <optional>

namespace halvern::platform {

struct LocalCalendar {
    std::tm fields{};
    long utcOffsetSeconds = 0;  // east of UTC, in effect at that moment
};

// The moment's local fields under this process's time-zone rules; nothing
// when the C library cannot split it (a moment outside its range).
std::optional<LocalCalendar> SplitLocalCalendar(std::time_t moment);

}  // namespace halvern::platform
