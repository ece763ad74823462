#include "platform/local_time.h"

#include <ctime>

namespace halvern::platform {

std::optional<LocalTime> ReadLocalTime(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(when);
    const auto millis = duration_cast<milliseconds>(when - seconds).count();
    const std::time_t t = system_clock::to_time_t(seconds);

    std::tm tm{};
    // A year the 16-bit field cannot hold is no time to show or send either.
    if (localtime_r(&t, &tm) == nullptr || tm.tm_year < -1900 || tm.tm_year > 65535 - 1900) {
        return std::nullopt;
    }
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
    return ReadLocalTime(when).value_or(LocalTime{});
}

LocalTime GetLocalTime()
{
    return ToLocalTime(std::chrono::system_clock::now());
}

}  // namespace halvern::platform
