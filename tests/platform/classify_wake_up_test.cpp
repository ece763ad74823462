// What a wake-up's clock readings say happened, and which inotify records
// name the zone file.
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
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

// One inotify record: the header, then the name padded with NULs to `len`.
std::vector<char> Record(std::uint32_t mask, const std::string& name, std::uint32_t len)
{
    inotify_event header{};
    header.wd = 1;
    header.mask = mask;
    header.len = len;
    // Zero-filled, so whatever the name leaves of `len` is already its padding. When `len` equals
    // the name's size, as in NameWithoutPadding, no NUL follows the name at all.
    std::vector<char> bytes(sizeof header + len, '\0');
    std::memcpy(bytes.data(), &header, sizeof header);
    // The smaller size wins, so a name longer than `len` is cut and does not write past the
    // vector.
    std::memcpy(bytes.data() + sizeof header, name.data(), std::min<std::size_t>(name.size(), len));
    return bytes;
}

// Lays records end to end, as one read of an inotify descriptor returns them. To reach the second
// record a parser has to step over the first one's header and its `len` name bytes.
std::vector<char> Join(std::initializer_list<std::vector<char>> parts)
{
    std::vector<char> joined;
    for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

struct RecordsCase {
    std::string name;
    std::vector<char> records;
    // Also true when the kernel reports lost events: that record names no file, but a change to
    // the zone file may have been among those dropped.
    bool touches;

    friend void PrintTo(const RecordsCase& c, std::ostream* out) { *out << c.name; }
};

class InotifyRecordsTouchCases : public ::testing::TestWithParam<RecordsCase> {};

TEST_P(InotifyRecordsTouchCases, FindsTheZoneFile)
{
    const RecordsCase& c = GetParam();
    EXPECT_EQ(InotifyRecordsTouch(c.records, "localtime"), c.touches);
}

// The name has to match as a whole, up to its padding or the end of its field, so neither a longer
// name nor a shorter one counts. HeaderCutShort is one byte smaller than a header, so there is no
// complete `len` to read.
INSTANTIATE_TEST_SUITE_P(
    Cases, InotifyRecordsTouchCases,
    ::testing::Values(RecordsCase{"Nothing", {}, false},
                      RecordsCase{"LinkReplaced", Record(IN_MOVED_TO, "localtime", 16), true},
                      RecordsCase{"NameWithoutPadding", Record(IN_CREATE, "localtime", 9), true},
                      RecordsCase{"OtherFile", Record(IN_CLOSE_WRITE, "resolv.conf", 16), false},
                      RecordsCase{"NameThatStartsAlike", Record(IN_CREATE, "localtime.dpkg-new", 32), false},
                      RecordsCase{"NameCutShort", Record(IN_CREATE, "localtim", 16), false},
                      RecordsCase{"AfterOtherFiles",
                                  Join({Record(IN_CLOSE_WRITE, "resolv.conf", 16), Record(IN_ATTRIB, "mtab", 16),
                                        Record(IN_DELETE, "localtime", 16)}),
                                  true},
                      RecordsCase{"EventsLost", Record(IN_Q_OVERFLOW, "", 0), true},
                      RecordsCase{"DirectoryItself", Record(IN_IGNORED, "", 0), false},
                      RecordsCase{"HeaderCutShort", std::vector<char>(sizeof(inotify_event) - 1, '\0'), false},
                      RecordsCase{"NameBeyondTheBuffer",
                                  [] {
                                      auto bytes = Record(IN_CREATE, "localtime", 16);
                                      // Cuts the 16 name bytes to 8, which leaves "localtim",
                                      // while `len` still claims 16. A parser that trusted `len`
                                      // would read past the end of the buffer.
                                      bytes.resize(bytes.size() - 8);
                                      return bytes;
                                  }(),
                                  false},
                      RecordsCase{"LengthFarBeyondTheBuffer",
                                  [] {
                                      auto bytes = Record(IN_CREATE, "localtime", 16);
                                      const std::uint32_t huge = 0xFFFFFFF0U;
                                      // Written with memcpy because the vector holds plain bytes.
                                      // The header is 16 bytes, so 16 + 0xFFFFFFF0 wraps to 0 in
                                      // 32-bit arithmetic; a bounds check that added the two in 32
                                      // bits would let this record through.
                                      std::memcpy(bytes.data() + offsetof(inotify_event, len), &huge, sizeof huge);
                                      return bytes;
                                  }(),
                                  false}),
    [](const ::testing::TestParamInfo<RecordsCase>& nameInfo) { return nameInfo.param.name; });

}  // namespace
}  // namespace halvern::platform
