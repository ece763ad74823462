// Time jumps the kernel makes itself, in the throw-away test machine only:
// these scenarios set the machine's clock and put it to sleep, then watch the
// monitor report through its real timerfd (ECANCELED on a set clock and after
// a resume) and its offset timer. Anywhere else they skip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/time_change_monitor.h"
#include "zone_test_support.h"

namespace halvern::platform {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using testing::ScopedTz;
using testing::Utc;

// Central European rules written out, so that the machine needs no zone files.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// Reads to end of file instead of asking for a size, because files under /proc report a size of
// zero. A file that can't be opened gives an empty string, so the callers' searches simply find
// nothing.
std::string ReadText(const char* path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The marker on the kernel command line decides. Without a readable /proc/cmdline the text is
// empty and the answer is false, so the clock stays untouched.
bool InTestMachine() {
    return ReadText("/proc/cmdline").find("hwtest.nonce=") != std::string::npos;
}

// Only looks, without consuming anything: the descriptor stays readable until the monitor
// dispatches. A timeout, a failed poll and an event without POLLIN all give false.
bool WaitReadable(int fd, milliseconds timeout) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, static_cast<int>(timeout.count())) == 1 && (entry.revents & POLLIN) != 0;
}

// Collects the reported changes in callback order. An empty result means that the monitor reported
// nothing, even if its descriptor had woken.
std::vector<TimeChange> Dispatch(TimeChangeMonitor& monitor) {
    std::vector<TimeChange> seen;
    monitor.DispatchPending([&seen](TimeChange change) { seen.push_back(change); });
    return seen;
}

bool SetRealtime(nanoseconds since_epoch) {
    // Rounds down, not towards zero, because tv_nsec must lie between 0 and 999999999. A time of
    // -0.25 s becomes -1 s plus 750000000 ns, where truncation would leave a negative nanosecond
    // part.
    const auto whole = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const timespec value{static_cast<std::time_t>(whole.count()), static_cast<long>((since_epoch - whole).count())};
    return clock_settime(CLOCK_REALTIME, &value) == 0;
}

// Writes one value to a sysfs file; the error, if any, as text.
std::string WriteSysfs(const char* path, const std::string& value) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return std::string("open ") + path + ": " + std::strerror(errno);
    const ssize_t written = write(fd, value.data(), value.size());
    // Saved before close, which may overwrite errno.
    const int error = errno;
    close(fd);
    if (written != static_cast<ssize_t>(value.size())) {
        return std::string("write ") + path + ": " + std::strerror(error);
    }
    // Empty text means success, which is why callers compare the result with "".
    return {};
}

class TimeJumpScenario : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here leaves m_directory empty. TearDown still runs after it and uses that to
        // leave the clock alone.
        if (!InTestMachine()) GTEST_SKIP() << "sets the clock: runs only in the throw-away test machine";
        const ClockReading now = ReadClocks();
        // Boottime ignores clock sets and keeps counting through suspend, so this difference is
        // enough to rebuild the wall time later. With wall 1000 s and boot 10 s it is 990 s; at
        // boot 15 s TearDown sets 1005 s, whatever steps came between.
        m_wallMinusBoot = now.realtime - now.boottime;
        std::string pattern = (std::filesystem::temp_directory_path() / "zone-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's own writable
        // buffer, and the path is stored only once the directory exists.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_directory = pattern;
    }

    // Puts the clock back where it would be without the scenario's steps.
    void TearDown() override {
        if (m_directory.empty()) return;
        EXPECT_TRUE(SetRealtime(ReadClocks().boottime + m_wallMinusBoot));
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(m_directory, ignored);
    }

    std::unique_ptr<TimeChangeMonitor> Monitor() const {
        TimeChangeMonitorOptions options;
        options.zoneDirectory = m_directory;
        options.recheckInterval = 0ms;  // only the kernel's own notifications
        return TimeChangeMonitor::Create(options);
    }

    // Relative to the clock as it reads now, so successive steps add up. ASSERT_TRUE returns
    // without a value on failure and therefore needs a void function.
    static void Step(nanoseconds by) { ASSERT_TRUE(SetRealtime(ReadClocks().realtime + by)) << std::strerror(errno); }

    nanoseconds m_wallMinusBoot{};
    std::filesystem::path m_directory;
};

TEST_F(TimeJumpScenario, EachSetClockIsReportedOnce) {
    const ScopedTz zone("UTC0");
    auto monitor = Monitor();
    ASSERT_NE(monitor, nullptr);

    // Covers both directions and a step shorter than the others. The quiet 100 ms after each
    // dispatch shows that one set clock doesn't leave the descriptor readable for a second report.
    for (const nanoseconds step : {nanoseconds(1h), nanoseconds(-1h), nanoseconds(-90s)}) {
        Step(step);
        ASSERT_TRUE(WaitReadable(monitor->Fd(), 1000ms));
        EXPECT_EQ(Dispatch(*monitor), std::vector<TimeChange>{TimeChange::ClockStepped});
        EXPECT_FALSE(WaitReadable(monitor->Fd(), 100ms));
    }
}

TEST_F(TimeJumpScenario, ATinyCorrectionWakesButIsNotReported) {
    const ScopedTz zone("UTC0");
    auto monitor = Monitor();
    ASSERT_NE(monitor, nullptr);

    Step(100ms);
    ASSERT_TRUE(WaitReadable(monitor->Fd(), 1000ms));
    // Setting the clock wakes the timerfd whatever the size of the step; the monitor then judges
    // 100 ms too small to report.
    EXPECT_TRUE(Dispatch(*monitor).empty());
    EXPECT_FALSE(WaitReadable(monitor->Fd(), 100ms));

    // Re-armed: the next real step still shows.
    Step(10s);
    ASSERT_TRUE(WaitReadable(monitor->Fd(), 1000ms));
    EXPECT_EQ(Dispatch(*monitor), std::vector<TimeChange>{TimeChange::ClockStepped});
}

TEST_F(TimeJumpScenario, ClockSetJustBeforeSpringForwardThenTheChange) {
    const ScopedTz zone(kCentralEurope);
    auto monitor = Monitor();
    ASSERT_NE(monitor, nullptr);
    const Instant spring = Utc(2027, 3, 28, 1);
    // The starting offset decides what the jump to March changes. From summer time the offset
    // falls from 2 h to 1 h, so an offset change follows the clock step; from winter time it is 1
    // h on both sides.
    const bool startedInSummer = ProcessTimeZoneRules().UtcOffsetAt(Instant(
                                     std::chrono::floor<milliseconds>(ReadClocks().realtime))) != 1h;

    // Leaves 300 ms to dispatch the step and check the armed instant before the real transition
    // fires, well inside the 1000 ms allowed for the second wait.
    ASSERT_TRUE(SetRealtime(spring.time_since_epoch() - 300ms));
    ASSERT_TRUE(WaitReadable(monitor->Fd(), 1000ms));
    std::vector<TimeChange> expected{TimeChange::ClockStepped};
    if (startedInSummer) expected.push_back(TimeChange::OffsetChanged);
    EXPECT_EQ(Dispatch(*monitor), expected);
    EXPECT_EQ(monitor->ArmedUntil(), spring);

    ASSERT_TRUE(WaitReadable(monitor->Fd(), 1000ms));
    EXPECT_EQ(Dispatch(*monitor), std::vector<TimeChange>{TimeChange::OffsetChanged});
    // Summer time ends at 03:00 local time, two hours ahead of UTC, hence 01:00 UTC on the last
    // Sunday of October.
    EXPECT_EQ(monitor->ArmedUntil(), Utc(2027, 10, 31, 1));
}

// Suspend to RAM (or to idle where the machine offers no deeper sleep), woken
// by the RTC alarm a few seconds later.
TEST_F(TimeJumpScenario, ResumeIsReported) {
    const std::string states = ReadText("/sys/power/state");
    if (states.find("mem") == std::string::npos && states.find("freeze") == std::string::npos) {
        GTEST_SKIP() << "no sleep state: " << states;
    }
    const ScopedTz zone("UTC0");
    auto monitor = Monitor();
    ASSERT_NE(monitor, nullptr);

    const std::string sleepModes = ReadText("/sys/power/mem_sleep");
    // Needs both files to agree. Searching for the bare word works whether or not the kernel puts
    // brackets around the mode now selected.
    const bool deep = states.find("mem") != std::string::npos && sleepModes.find("deep") != std::string::npos;
    std::cout << "sleep states: " << states << "mem_sleep: " << sleepModes;
    if (deep) {
        ASSERT_EQ(WriteSysfs("/sys/power/mem_sleep", "deep"), "");
    }
    // Clears an alarm left pending, since the kernel refuses a new one while another is set. The
    // "+4" that follows counts seconds from the RTC's current time.
    ASSERT_EQ(WriteSysfs("/sys/class/rtc/rtc0/wakealarm", "0"), "");
    ASSERT_EQ(WriteSysfs("/sys/class/rtc/rtc0/wakealarm", "+4"), "");
    const ClockReading before = ReadClocks();
    // This write returns only after the machine has woken, so the readings on either side bracket
    // the sleep. Monotonic stands still meanwhile and boottime doesn't, which makes their growing
    // difference the time slept.
    ASSERT_EQ(WriteSysfs("/sys/power/state", deep ? "mem" : "freeze"), "");
    const ClockReading after = ReadClocks();
    EXPECT_EQ(WriteSysfs("/sys/class/rtc/rtc0/wakealarm", "0"), "");
    std::cout << "slept " << (deep ? "deep" : "to idle") << ": boottime ran ahead of monotonic by "
              << std::chrono::duration_cast<milliseconds>((after.boottime - after.monotonic) -
                                                          (before.boottime - before.monotonic))
                     .count()
              << " ms, realtime against monotonic moved "
              << std::chrono::duration_cast<milliseconds>((after.realtime - after.monotonic) -
                                                          (before.realtime - before.monotonic))
                     .count()
              << " ms\n";

    ASSERT_TRUE(WaitReadable(monitor->Fd(), 3000ms));
    // A resume must arrive as exactly one change, with no clock step reported beside it.
    EXPECT_EQ(Dispatch(*monitor), std::vector<TimeChange>{TimeChange::Resumed});
}

}  // namespace
}  // namespace halvern::platform
