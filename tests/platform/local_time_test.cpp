// The local calendar time of a moment: the fields the device is sent, read
// through the C library's zone rules. The zones are POSIX TZ rules, so the
// cases need no zone database.
#include "platform/local_time.h"
#include "zone_test_support.h"

#include <gtest/gtest.h>

namespace halvern::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

TEST(LocalTimeTest, SplitsAMomentIntoTheZonesCalendarFields)
{
    struct Case {
        const char* zone;
        long long unixSeconds;
        int millis;
        LocalTime expected;  // year, month, day of week, day, hour, minute, second, ms
    };
    const Case cases[] = {
        // A Saturday afternoon in UTC, and the same moment nine hours ahead.
        {"UTC0", 1741439265, 500, {2025, 3, 6, 8, 13, 7, 45, 500}},
        {"JST-9", 1741439265, 0, {2025, 3, 6, 8, 22, 7, 45, 0}},
        // New year's eve in UTC is already a Wednesday, 1 January, in Japan.
        {"JST-9", 1735687800, 0, {2025, 1, 3, 1, 8, 30, 0, 0}},
        // The last second of standard time and the first of daylight saving
        // time in New York: the clock jumps from 01:59:59 to 03:00:00.
        {"EST5EDT,M3.2.0,M11.1.0", 1741503599, 0, {2025, 3, 0, 9, 1, 59, 59, 0}},
        {"EST5EDT,M3.2.0,M11.1.0", 1741503600, 0, {2025, 3, 0, 9, 3, 0, 0, 0}},
        // A leap day, a Thursday.
        {"UTC0", 1709208000, 0, {2024, 2, 4, 29, 12, 0, 0, 0}},
        // Before 1970 the milliseconds still count forwards within the second.
        {"UTC0", -1, 250, {1969, 12, 3, 31, 23, 59, 59, 250}},
        // The last second the device can hold.
        {"UTC0", 9025257599, 0, {2255, 12, 1, 31, 23, 59, 59, 0}},
    };
    for (const Case& c : cases) {
        const zone_test::ScopedTz zone(c.zone);
        const system_clock::time_point when = system_clock::time_point(seconds(c.unixSeconds)) + milliseconds(c.millis);
        EXPECT_EQ(ReadLocalTime(when), c.expected) << c.zone << " " << c.unixSeconds;
    }
}

// The offset tells apart the two 01:30 of the night daylight saving time
// ends, and a zone behind UTC from one ahead.
TEST(LocalTimeTest, IsoTextCarriesTheOffsetInEffect)
{
    struct Case {
        const char* zone;
        long long unixSeconds;
        int millis;
        bool withMilliseconds;
        const char* expected;
    };
    const Case cases[] = {
        {"UTC0", 1741439265, 500, true, "2025-03-08T13:07:45.500+00:00"},
        {"JST-9", 1741439265, 0, false, "2025-03-08T22:07:45+09:00"},
        {"EST5EDT,M3.2.0,M11.1.0", 1762061400, 0, false, "2025-11-02T01:30:00-04:00"},
        {"EST5EDT,M3.2.0,M11.1.0", 1762065000, 0, false, "2025-11-02T01:30:00-05:00"},
        {"<+0530>-5:30", 0, 7, true, "1970-01-01T05:30:00.007+05:30"},
        {"<-0025>0:25:21", 0, 0, false, "1969-12-31T23:34:39-00:25:21"},
    };
    for (const Case& c : cases) {
        const zone_test::ScopedTz zone(c.zone);
        const system_clock::time_point when = system_clock::time_point(seconds(c.unixSeconds)) + milliseconds(c.millis);
        EXPECT_EQ(IsoTimeWithOffset(when, c.withMilliseconds), c.expected) << c.zone << " " << c.unixSeconds;
    }
}

}  // namespace
}  // namespace halvern::platform
