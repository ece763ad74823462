// Local time and the three clocks as the Windows build reads them from the
// system: each agrees with what the C++ library reads.
#include "platform/local_time.h"
#include "platform/time_change_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

using namespace std::chrono_literals;

namespace halvern::platform {
namespace {

using std::chrono::system_clock;

// 2024-03-07 09:03:07.045 UTC.
const system_clock::time_point kMoment = system_clock::time_point(1709802187045ms);

// The C runtime's rules from TZ for one test, the system's again after it.
class ScopedCrtTz {
public:
    explicit ScopedCrtTz(const char* tz)
    {
        _putenv_s("TZ", tz);
        _tzset();
    }
    ~ScopedCrtTz()
    {
        _putenv_s("TZ", "");
        _tzset();
    }
    ScopedCrtTz(const ScopedCrtTz&) = delete;
    ScopedCrtTz& operator=(const ScopedCrtTz&) = delete;
};

class WindowsLocalTimeTest : public ::testing::TestWithParam<const char*> {};

TEST_P(WindowsLocalTimeTest, TheOffsetTakesTheLocalFieldsBackToUtc)
{
    const ScopedCrtTz zone(GetParam());
    const auto local = ReadLocalTime(kMoment);
    ASSERT_TRUE(local.has_value());
    const std::string text = IsoTimeWithOffset(kMoment, true);
    ASSERT_GE(text.size(), 29U) << text;
    // The fields shown are the local fields read apart.
    EXPECT_EQ(text.substr(0, 23), LocalTimeText(*local, TimeTextPrecision::IsoMilliseconds));
    int hours = 0;
    int minutes = 0;
    char sign = '?';
    ASSERT_EQ(std::sscanf(text.c_str() + 23, "%c%2d:%2d", &sign, &hours, &minutes), 3) << text;
    const auto offset = std::chrono::hours(hours) + std::chrono::minutes(minutes);
    const auto localAsUtc = std::chrono::sys_days(std::chrono::year(local->wYear) / local->wMonth / local->wDay) +
                            std::chrono::hours(local->wHour) + std::chrono::minutes(local->wMinute) +
                            std::chrono::seconds(local->wSecond) + std::chrono::milliseconds(local->wMilliseconds);
    EXPECT_EQ(sign == '-' ? localAsUtc + offset : localAsUtc - offset, kMoment) << text;
}

TEST_P(WindowsLocalTimeTest, ReadsTheDayOfTheWeek)
{
    const ScopedCrtTz zone(GetParam());
    const auto local = ReadLocalTime(kMoment);
    ASSERT_TRUE(local.has_value());
    const std::chrono::weekday weekday{std::chrono::sys_days(std::chrono::year(local->wYear) / local->wMonth /
                                                             local->wDay)};
    EXPECT_EQ(local->wDayOfWeek, weekday.c_encoding());
}

// West and east of UTC, whole and half hours, and a day either side of UTC's.
INSTANTIATE_TEST_SUITE_P(Zones, WindowsLocalTimeTest,
                         ::testing::Values("UTC0", "CET-1", "EST5", "IST-5:30", "XYZ-14", "ABC11"),
                         [](const ::testing::TestParamInfo<const char*>& zone) {
                             std::string name;
                             for (const char* c = zone.param; *c != '\0'; ++c) {
                                 if ((*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')) name += *c;
                             }
                             return name;
                         });

TEST(WindowsClocksTest, RealtimeIsTheSystemClockAndSleepOnlyAddsToBoottime)
{
    const auto before = system_clock::now().time_since_epoch();
    const ClockReading first = ReadClocks();
    const auto after = system_clock::now().time_since_epoch();
    EXPECT_GE(first.realtime, before - 1ms);
    EXPECT_LE(first.realtime, after + 1ms);
    EXPECT_GT(first.monotonic, 0ns);
    // Boottime counts in ticks of the system's timer, at most 16 ms.
    EXPECT_GE(first.boottime, first.monotonic - 16ms);
    const ClockReading second = ReadClocks();
    EXPECT_GE(second.monotonic, first.monotonic);
    EXPECT_GE(second.boottime, first.boottime);
}

}  // namespace
}  // namespace halvern::platform
