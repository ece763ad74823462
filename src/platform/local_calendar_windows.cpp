#include "local_calendar.h"

namespace halvern::platform {

std::optional<LocalCalendar> SplitLocalCalendar(std::time_t moment)
{
    LocalCalendar calendar;
    if (localtime_s(&calendar.fields, &moment) != 0) return std::nullopt;
    // The C runtime keeps no offset in its fields: the local fields read as
    // if they were UTC, less the moment itself.
    std::tm asUtc = calendar.fields;
    const std::time_t localAsUtc = _mkgmtime(&asUtc);
    if (localAsUtc == static_cast<std::time_t>(-1)) return std::nullopt;
    calendar.utcOffsetSeconds = static_cast<long>(localAsUtc - moment);
    return calendar;
}

}  // namespace halvern::platform
