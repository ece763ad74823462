// What a wake-up's clock readings say happened.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/time_change_monitor.h"

namespace halvern::platform {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Builds the expected set for a table row. An empty list gives the empty set, which means that
// nothing worth reporting happened.
TimeChanges Of(std::initializer_list<TimeChange> kinds)
{
    TimeChanges changes;
    for (const TimeChange kind : kinds) changes.Add(kind);
    return changes;
}

// One row of the table. Clock values are movements and not readings, so a row can be understood
// without knowing the start time the test adds them to.
struct WakeCase {
    std::string name;
    // How far each clock moved since the previous reading.
    nanoseconds realtime;
    // Stands still during suspend on Linux, so boottime's movement minus this one is the time
    // asleep: (1h + 60s) - 60s = 1h in AnHourAsleep.
    nanoseconds monotonic;
    // Runs on during suspend, so realtime's movement minus this one is how far the clock was set:
    // (1h + 90s) - (1h + 60s) = 30s in AsleepThenSet.
    nanoseconds boottime;
    // The zone offset expected at this wake-up, against the one now in force. A difference is a
    // change of its own, even when the clocks moved together.
    std::chrono::seconds expectedOffset;
    std::chrono::seconds currentOffset;
    TimeChanges expected;

    // gtest finds this function by argument-dependent lookup and prints the name in a failure,
    // instead of the raw bytes of the struct.
    friend void PrintTo(const WakeCase& c, std::ostream* out) { *out << c.name; }
};

class ClassifyWakeUpCases : public ::testing::TestWithParam<WakeCase> {};

TEST_P(ClassifyWakeUpCases, NamesWhatMoved)
{
    const WakeCase& c = GetParam();
    // Boottime starts 600s ahead of monotonic, as after an earlier suspend. Code that compared the
    // readings themselves, and not their movements, would report a resume even for
    // AllClocksTogether.
    const ClockReading previous{1'800'000'000s, 5000s, 5600s};
    const ClockReading current{previous.realtime + c.realtime, previous.monotonic + c.monotonic,
                               previous.boottime + c.boottime};

    EXPECT_EQ(ClassifyWakeUp(previous, current, c.expectedOffset, c.currentOffset), c.expected);
}

// The rows sit on both sides of the default thresholds. A step of 200ms goes unreported and one of
// 1s (LeapSecond) is reported; 1s asleep goes unreported and 1h is reported. In
// AsleepOverATransition realtime and boottime both move 8h, so there is no step, only the sleep
// and the new offset.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyWakeUpCases,
    ::testing::Values(WakeCase{"AllClocksTogether", 60s, 60s, 60s, 1h, 1h, Of({})},
                      WakeCase{"SetForward", 65s, 60s, 60s, 1h, 1h, Of({TimeChange::ClockStepped})},
                      WakeCase{"SetBack", 55s, 60s, 60s, 1h, 1h, Of({TimeChange::ClockStepped})},
                      WakeCase{"LeapSecond", 59s, 60s, 60s, 1h, 1h, Of({TimeChange::ClockStepped})},
                      WakeCase{"TinyCorrection", 60s + 200ms, 60s, 60s, 1h, 1h, Of({})},
                      WakeCase{"AnHourAsleep", 1h + 60s, 60s, 1h + 60s, 1h, 1h, Of({TimeChange::Resumed})},
                      WakeCase{"AMomentAsleep", 61s, 60s, 61s, 1h, 1h, Of({})},
                      WakeCase{"AsleepThenSet", 1h + 90s, 60s, 1h + 60s, 1h, 1h,
                               Of({TimeChange::ClockStepped, TimeChange::Resumed})},
                      WakeCase{"OffsetChanged", 60s, 60s, 60s, 1h, 2h, Of({TimeChange::OffsetChanged})},
                      WakeCase{"AsleepOverATransition", 8h, 60s, 8h, 2h, 1h,
                               Of({TimeChange::OffsetChanged, TimeChange::Resumed})},
                      WakeCase{"SetAcrossATransition", 60s + 100h, 60s, 60s, 1h, 2h,
                               Of({TimeChange::ClockStepped, TimeChange::OffsetChanged})}),
    [](const ::testing::TestParamInfo<WakeCase>& nameInfo) { return nameInfo.param.name; });

TEST(ClassifyWakeUp, HonoursTheThresholds)
{
    const ClockReading previous{1'800'000'000s, 5000s, 5000s};
    // Realtime gains 300ms on boottime, which lies above the 100ms threshold tried first and below
    // the 1s one tried second. Only the threshold differs between the two calls.
    const ClockReading current{previous.realtime + 10s + 300ms, previous.monotonic + 10s, previous.boottime + 10s};
    EXPECT_TRUE(ClassifyWakeUp(previous, current, 0s, 0s, JumpThresholds{100ms, 2s}).Has(TimeChange::ClockStepped));
    EXPECT_TRUE(ClassifyWakeUp(previous, current, 0s, 0s, JumpThresholds{1s, 2s}).Empty());
}

TEST(TimeChanges, ListsEachKindOnceInOrder)
{
    TimeChanges changes;
    // Added out of order and with a repeat, so the list checked below cannot simply mirror the
    // calls.
    changes.Add(TimeChange::Resumed);
    changes.Add(TimeChange::ClockStepped);
    changes.Add(TimeChange::Resumed);
    EXPECT_EQ(changes.List(), (std::vector<TimeChange>{TimeChange::ClockStepped, TimeChange::Resumed}));
    EXPECT_TRUE(TimeChanges().List().empty());
}

}  // namespace
}  // namespace halvern::platform
