#include "local_calendar.h"

namespace halvern::platform {

std::optional<LocalCalendar> SplitLocalCalendar(std::time_t moment)
{
    LocalCalendar calendar;
    if (localtime_r(&moment, &calendar.fields) == nullptr) return std::nullopt;
    calendar.utcOffsetSeconds = calendar.fields.tm_gmtoff;
    return calendar;
}

}  // namespace halvern::platform
