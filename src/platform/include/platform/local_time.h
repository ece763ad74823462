// Local wall-clock time as the tool shows it and sends it to the device.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace halvern::platform {

// Calendar fields of one moment in local time. Field widths follow the
// device protocol's needs: the payload takes the low byte of each field.
struct LocalTime {
    std::uint16_t wYear = 0;
    std::uint16_t wMonth = 0;      // 1-12
    std::uint16_t wDayOfWeek = 0;  // 0-6, 0 = Sunday
    std::uint16_t wDay = 0;        // 1-31
    std::uint16_t wHour = 0;       // 0-23
    std::uint16_t wMinute = 0;     // 0-59
    std::uint16_t wSecond = 0;     // 0-59 (60 only during a leap second)
    std::uint16_t wMilliseconds = 0;

    friend bool operator==(const LocalTime&, const LocalTime&) = default;
};

// Splits a point on the system clock into local calendar fields, using the
// time-zone rules in effect for this process; nothing when the C library
// cannot (a moment outside its range).
std::optional<LocalTime> ReadLocalTime(std::chrono::system_clock::time_point when);

// The same, all fields zero when it cannot be read: for showing only, never
// for sending.
LocalTime ToLocalTime(std::chrono::system_clock::time_point when);

// The current local time.
LocalTime GetLocalTime();

// How much of a moment LocalTimeText shows.
enum class TimeTextPrecision { Seconds, Milliseconds, IsoMilliseconds };

// Date and time as the window's clock and halvern-sync show them:
// "2024-03-07 09:03:07" (four-digit year, two-digit month, day, hour, minute
// and second), with Milliseconds followed by "-045" (three-digit
// milliseconds after a hyphen); IsoMilliseconds gives ISO 8601's form for
// scripts, "2024-03-07T09:03:07.045". The day of the week is not shown. A field
// wider than its digits is shown whole.
std::string LocalTimeText(const LocalTime& t, TimeTextPrecision precision);

// A moment as ISO 8601 local time with the UTC offset in effect then, for
// scripts: "2026-12-15T14:05:07+01:00", or with milliseconds
// "2026-12-15T14:05:07.321+01:00". The offset tells the hour that repeats
// when daylight saving time ends apart. Empty when the C library cannot
// split the moment.
std::string IsoTimeWithOffset(std::chrono::system_clock::time_point when, bool withMilliseconds);

// Where code that tests must control reads the time from.
using LocalTimeSource = std::function<LocalTime()>;

}  // namespace halvern::platform
