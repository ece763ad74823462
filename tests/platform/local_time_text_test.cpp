/*
 * Each row pairs a hand-built local time and a precision with the exact text LocalTimeText must
 * give for them. The times are set field by field, so neither a clock nor a time zone affects the
 * result.
 */
#include "platform/local_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace halvern::platform {
namespace {

// A moment with every field the text shows; the day of the week is not shown.
LocalTime Moment(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour, std::uint16_t minute,
                 std::uint16_t second, std::uint16_t milliseconds)
{
    // The weekday stays 3 even where it does not fit the date: 7 March 2024 was a Thursday, day 4.
    return LocalTime{.wYear = year,
                     .wMonth = month,
                     .wDayOfWeek = 3,
                     .wDay = day,
                     .wHour = hour,
                     .wMinute = minute,
                     .wSecond = second,
                     .wMilliseconds = milliseconds};
}

TEST(LocalTimeText, ShowsEachFieldAtItsWidth)
{
    using enum TimeTextPrecision;
    struct Case {
        LocalTime time;
        TimeTextPrecision precision;
        std::string text;
    };
    // Padding and separators both count: 45 ms must become 045 and year 5 must become 0005, while
    // the milliseconds follow a hyphen in one form and a dot in the ISO form.
    const Case cases[] = {
        {Moment(2024, 3, 7, 9, 3, 7, 45), Milliseconds, "2024-03-07 09:03:07-045"},
        {Moment(2024, 3, 7, 9, 3, 7, 45), Seconds, "2024-03-07 09:03:07"},
        {Moment(2024, 3, 7, 9, 3, 7, 45), IsoMilliseconds, "2024-03-07T09:03:07.045"},
        {Moment(1999, 12, 31, 23, 59, 59, 999), Milliseconds, "1999-12-31 23:59:59-999"},
        {Moment(5, 1, 2, 3, 4, 5, 6), Seconds, "0005-01-02 03:04:05"},
        {LocalTime{}, Milliseconds, "0000-00-00 00:00:00-000"},
        // Out-of-range fields are shown whole, never cut.
        {Moment(65535, 65535, 65535, 65535, 65535, 65535, 65535), Milliseconds,
         "65535-65535-65535 65535:65535:65535-65535"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LocalTimeText(c.time, c.precision), c.text);
    }
}

}  // namespace
}  // namespace halvern::platform
