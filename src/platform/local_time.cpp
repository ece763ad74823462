#include "platform/local_time.h"

#include <cstdio>
#include <ctime>

#include "local_calendar.h"

namespace halvern::platform {

std::optional<LocalTime> ReadLocalTime(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(when);
    const auto millis = duration_cast<milliseconds>(when - seconds).count();
    const std::time_t t = system_clock::to_time_t(seconds);

    const std::optional<LocalCalendar> calendar = SplitLocalCalendar(t);
    // A year the 16-bit field cannot hold is no time to show or send either.
    if (!calendar || calendar->fields.tm_year < -1900 || calendar->fields.tm_year > 65535 - 1900) {
        return std::nullopt;
    }
    const std::tm& tm = calendar->fields;
    LocalTime local;
    local.wYear = static_cast<std::uint16_t>(tm.tm_year + 1900);
    local.wMonth = static_cast<std::uint16_t>(tm.tm_mon + 1);
    local.wDayOfWeek = static_cast<std::uint16_t>(tm.tm_wday);
    local.wDay = static_cast<std::uint16_t>(tm.tm_mday);
    local.wHour = static_cast<std::uint16_t>(tm.tm_hour);
    local.wMinute = static_cast<std::uint16_t>(tm.tm_min);
    local.wSecond = static_cast<std::uint16_t>(tm.tm_sec);
    local.wMilliseconds = static_cast<std::uint16_t>(millis);
    return local;
}

LocalTime ToLocalTime(std::chrono::system_clock::time_point when)
{
    // A failed conversion becomes a default LocalTime, so callers that must notice failure need
    // ReadLocalTime.
    return ReadLocalTime(when).value_or(LocalTime{});
}

LocalTime GetLocalTime()
{
    return ToLocalTime(std::chrono::system_clock::now());
}

std::string LocalTimeText(const LocalTime& t, TimeTextPrecision precision)
{
    // Room for every field at its widest (five digits each), separators and NUL.
    char text[48] = {};
    const bool iso = precision == TimeTextPrecision::IsoMilliseconds;
    const int length =
        std::snprintf(text, sizeof text, "%04u-%02u-%02u%c%02u:%02u:%02u", unsigned{t.wYear}, unsigned{t.wMonth},
                      unsigned{t.wDay}, iso ? 'T' : ' ', unsigned{t.wHour}, unsigned{t.wMinute}, unsigned{t.wSecond});
    // Any precision but Seconds gets milliseconds, appended over the first NUL: 42 ms gives ".042"
    // after the ISO form, "-042" otherwise.
    if (precision != TimeTextPrecision::Seconds && length > 0) {
        const auto used = static_cast<std::size_t>(length);
        std::snprintf(text + used, sizeof text - used, iso ? ".%03u" : "-%03u", unsigned{t.wMilliseconds});
    }
    return text;
}

std::string IsoTimeWithOffset(std::chrono::system_clock::time_point when, bool withMilliseconds)
{
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(when);
    const std::time_t t = system_clock::to_time_t(seconds);
    const std::optional<LocalCalendar> calendar = SplitLocalCalendar(t);
    if (!calendar || calendar->fields.tm_year < -1900 || calendar->fields.tm_year > 9999 - 1900) {
        return {};
    }
    const std::tm& tm = calendar->fields;
    const long offset = calendar->utcOffsetSeconds;
    const long offsetMagnitude = offset < 0 ? -offset : offset;
    char text[64] = {};
    int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                               tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (withMilliseconds && length > 0) {
        const auto millis = duration_cast<milliseconds>(when - seconds).count();
        length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ".%03lld",
                                static_cast<long long>(millis));
    }
    if (length > 0) {
        // Offsets of whole seconds (some zones' history) keep their seconds.
        const long hours = offsetMagnitude / 3600;
        const long minutes = offsetMagnitude % 3600 / 60;
        const long rest = offsetMagnitude % 60;
        const char sign = offset < 0 ? '-' : '+';
        if (rest == 0) {
            std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), "%c%02ld:%02ld", sign, hours,
                          minutes);
        } else {
            std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), "%c%02ld:%02ld:%02ld", sign,
                          hours, minutes, rest);
        }
    }
    return text;
}

}  // namespace halvern::platform
