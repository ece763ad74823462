// The monitor on real timerfds, inotify and epoll: an offset change just
// ahead, a zone changed by TZ and announced through the zone file or found by
// the periodic re-check, and wake-ups whose injected clock readings show a
// resume or a set clock. The machine's clock is never set.
#include <gtest/gtest.h>
#include <cstring>
#include <sys/stat.h>
#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/time_change_monitor.h"
#include "fake_clock.h"
#include "zone_test_support.h"

namespace halvern::platform {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using zone_test::ScopedTz;
using zone_test::TableZoneRules;

// True only when fd has something to read within the timeout. A timeout, a poll error and an event
// other than POLLIN all give false; 0ms looks without waiting.
bool WaitReadable(int fd, milliseconds timeout)
{
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, static_cast<int>(timeout.count())) == 1 && (entry.revents & POLLIN) != 0;
}

// Runs one dispatch and returns its reports in order. The callback refers to a local vector, so it
// must not be called after DispatchPending returns.
std::vector<TimeChange> Dispatch(TimeChangeMonitor& monitor)
{
    std::vector<TimeChange> seen;
    monitor.DispatchPending([&seen](TimeChange change) { seen.push_back(change); });
    return seen;
}

// With no transitions the offset stays the same for good, so tests of clock jumps and re-syncs get
// no offset report in between.
std::shared_ptr<TimeZoneRules> FixedOffset(std::chrono::seconds offset)
{
    return std::make_shared<TableZoneRules>(offset, std::vector<zone_test::Transition>{});
}

// Rounding down cannot hide that an instant has come: for a change on a whole millisecond, a clock
// even slightly past it still floors to at least that millisecond.
Instant RealNow()
{
    return Instant(std::chrono::floor<milliseconds>(ReadClocks().realtime));
}

// A fresh directory standing in for /etc.
class ZoneDirectory {
public:
    ZoneDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvern-zone-XXXXXX").string();
        // On failure the path stays empty. A constructor cannot use ASSERT, so the fixture's SetUp
        // checks for it, and the destructor then removes nothing.
        if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    ZoneDirectory(const ZoneDirectory&) = delete;
    ZoneDirectory& operator=(const ZoneDirectory&) = delete;
    ~ZoneDirectory()
    {
        // The overload with an error code reports failures there instead of throwing out of a
        // destructor.
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }

    const std::filesystem::path& Path() const { return m_path; }

    // The temporary stream is closed at the end of the statement, so the events of creating,
    // writing and closing are queued before Write returns. The content is no real zone data: the
    // process tests take their zone from TZ.
    void Write(const std::string& name) const { std::ofstream(m_path / name) << "zone\n"; }

    // As timedatectl does: a new link beside the old one, renamed over it.
    void ReplaceLink(const std::string& name, const std::filesystem::path& target) const
    {
        // The rename swaps the link in one step, so the name is never missing and the watch sees a
        // file moved onto it. The target need not exist, as creating a symbolic link does not look
        // at it.
        const auto temporary = m_path / (name + ".new");
        std::filesystem::create_symlink(target, temporary);
        std::filesystem::rename(temporary, m_path / name);
    }

private:
    std::filesystem::path m_path;
};

class TimeChangeMonitorTest : public ::testing::Test {
protected:
    // A fatal failure here makes googletest skip the test body, so no test runs with an empty zone
    // directory.
    void SetUp() override { ASSERT_FALSE(m_directory.Path().empty()); }

    // Without rules the monitor uses those of the process. The zero interval turns the periodic
    // re-check off, so a wake-up comes from what the test does; tests that need a regular one set
    // a short interval.
    TimeChangeMonitorOptions Options(std::shared_ptr<TimeZoneRules> rules = nullptr) const
    {
        TimeChangeMonitorOptions options;
        options.rules = std::move(rules);
        options.zoneDirectory = m_directory.Path();
        options.recheckInterval = 0ms;
        return options;
    }

    // As a fixture member it outlives the monitor local to each test body, so the watched
    // directory is not removed under a live watch.
    ZoneDirectory m_directory;
};

TEST_F(TimeChangeMonitorTest, ReportsAnOffsetChangeOnceWhenItsInstantComes)
{
    const Instant change = RealNow() + 50ms;
    auto monitor = TimeChangeMonitor::Create(
        Options(std::make_shared<TableZoneRules>(1h, std::vector<zone_test::Transition>{{change, 2h}})));
    ASSERT_NE(monitor, nullptr);

    ASSERT_TRUE(WaitReadable(monitor->Fd(), 900ms));
    EXPECT_GE(RealNow(), change);
    EXPECT_EQ(Dispatch(*monitor), std::vector<TimeChange>{TimeChange::OffsetChanged});

    // No change lies ahead: quiet.
    EXPECT_FALSE(WaitReadable(monitor->Fd(), 100ms));
    EXPECT_TRUE(Dispatch(*monitor).empty());
}

// More events in the zone directory than the kernel queues for one inotify
// descriptor: it drops the rest and queues IN_Q_OVERFLOW. Whatever was lost
// may have been the zone changing, so the monitor says events were lost.
TEST_F(TimeChangeMonitorTest, ReportsLostEventsWhenTheWatchsQueueOverflows)
{
    // The limit is a setting of the machine, so it is read and not assumed.
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    int limit = 0;
    limitFile >> limit;
    ASSERT_GT(limit, 0);
    auto monitor = TimeChangeMonitor::Create(Options());
    ASSERT_NE(monitor, nullptr);
    m_directory.Write("a");
    m_directory.Write("b");
    // Alternating names: the kernel folds only identical events in a row.
    const std::filesystem::path files[] = {m_directory.Path() / "a", m_directory.Path() / "b"};
    // Makes limit + 1 changes with no dispatch in between, more than the queue holds by itself.
    // chmod raises only attribute events, so the test depends on the watch covering those.
    for (int i = 0; i <= limit; ++i) {
        // The file alternates on each turn and the mode on every second one: a 0600, b 0600, a
        // 0644, b 0644, then a 0600 again. Each file thus really changes its mode every time.
        const auto mode = (i / 2) % 2 == 0 ? 0600 : 0644;
        ASSERT_EQ(chmod(files[i % 2].c_str(), static_cast<mode_t>(mode)), 0);
    }
    std::vector<TimeChange> seen;
    // A full queue may take more than one dispatch to empty. The cap of 100 ends the loop if the
    // descriptor stays readable for ever.
    for (int dispatch = 0; dispatch < 100 && WaitReadable(monitor->Fd(), 0ms); ++dispatch) {
        for (const TimeChange change : Dispatch(*monitor)) seen.push_back(change);
    }
    // One report for the whole flood. The files a and b are not the zone file, so their own events
    // add nothing.
    EXPECT_EQ(seen, std::vector<TimeChange>{TimeChange::EventsLost});
}

TEST(InotifyRecordsOverflowed, OnlyTheOverflowRecordCounts)
{
    // Builds one record as the kernel lays it out: the header, then the name padded with nulls,
    // with len counting the padding. A name must fit in the 16 bytes reserved here; an overflow
    // record has none and len 0.
    const auto record = [](std::uint32_t mask, std::string_view name) {
        std::vector<char> bytes(sizeof(inotify_event) + (name.empty() ? 0 : 16), '\0');
        inotify_event header{};
        header.mask = mask;
        header.len = name.empty() ? 0 : 16;
        std::memcpy(bytes.data(), &header, sizeof header);
        std::memcpy(bytes.data() + sizeof header, name.data(), name.size());
        return bytes;
    };
    // The overflow comes second, so the reader has to step over the first record by its header and
    // its len, 16 + 16 = 32 bytes, to find it.
    std::vector<char> both = record(IN_CREATE, "other");
    const std::vector<char> overflow = record(IN_Q_OVERFLOW, "");
    both.insert(both.end(), overflow.begin(), overflow.end());
    EXPECT_TRUE(InotifyRecordsOverflowed(both));
    EXPECT_TRUE(InotifyRecordsOverflowed(overflow));
    EXPECT_FALSE(InotifyRecordsOverflowed(record(IN_CREATE, "localtime")));
    EXPECT_FALSE(InotifyRecordsOverflowed({}));
    // Has 15 of the 16 header bytes. The mask lies wholly within them, but an incomplete record
    // must not count.
    EXPECT_FALSE(InotifyRecordsOverflowed(std::span<const char>(overflow.data(), overflow.size() - 1)))
        << "a record cut short is not read";
}

TEST_F(TimeChangeMonitorTest, StaysQuietWhileNothingHappens)
{
    auto monitor = TimeChangeMonitor::Create(Options());
    ASSERT_NE(monitor, nullptr);
    EXPECT_FALSE(WaitReadable(monitor->Fd(), 200ms));
}

// The worker reads the local time while the window's thread reloads the
// zone. glibc's localtime_r empties tzname while it recomputes it, so the
// zone's identity must come from what localtime_r returns, not from tzname.
TEST(ProcessTimeZoneRulesTest, ReloadNamesTheSameZoneWhileAnotherThreadReadsTheLocalTime)
{
    const ScopedTz zone("Europe/Berlin");
    // The name holds abbreviations with their offsets in seconds, so Berlin must show both its
    // winter and its summer entry. Checking this first keeps the loop from comparing against a
    // name that was wrong from the start.
    const std::string expected = ProcessTimeZoneRules().Reload().name;
    ASSERT_NE(expected.find("CET+3600"), std::string::npos) << expected;
    ASSERT_NE(expected.find("CEST+7200"), std::string::npos) << expected;

    std::atomic<bool> stop{false};
    std::thread reader([&stop] {
        // Steps of 30 days move through winter and summer time, so localtime_r keeps switching
        // between the two. Relaxed order is enough, as the flag guards no other data.
        for (std::time_t when = 0; !stop.load(std::memory_order_relaxed); when += 86400 * 30) {
            std::tm local{};
            localtime_r(&when, &local);
        }
    });
    int differing = 0;
    // The two threads collide only now and then, hence the many rounds. Differences are counted,
    // so a broken run gives one number instead of thousands of failures.
    for (int reload = 0; reload < 20000; ++reload) {
        if (ProcessTimeZoneRules().Reload().name != expected) ++differing;
    }
    stop = true;
    reader.join();
    EXPECT_EQ(differing, 0);
}

// The directory must exist when the monitor is created. The zone file need not: other tests start
// with an empty directory and add it later.
TEST_F(TimeChangeMonitorTest, CannotWatchAMissingDirectory)
{
    TimeChangeMonitorOptions options = Options();
    options.zoneDirectory = m_directory.Path() / "missing";
    EXPECT_EQ(TimeChangeMonitor::Create(options), nullptr);
}

enum class Touch { ReplaceZoneLink, RewriteZoneFile, RewriteOtherFile };

struct ZoneFileCase {
    std::string name;
    const char* newTz;
    Touch touch;
    std::vector<TimeChange> expected;

    // googletest finds this by argument lookup and prints the case name in place of the raw bytes
    // of the struct.
    friend void PrintTo(const ZoneFileCase& c, std::ostream* out) { *out << c.name; }
};

class ZoneFileTouched : public TimeChangeMonitorTest, public ::testing::WithParamInterface<ZoneFileCase> {};

TEST_P(ZoneFileTouched, ReportsOnlyAnotherZone)
{
    const ZoneFileCase& c = GetParam();
    // Set before the monitor is created, so that Berlin is the zone it compares with later.
    const ScopedTz zone("Europe/Berlin");
    auto monitor = TimeChangeMonitor::Create(Options());  // this process's own rules
    ASSERT_NE(monitor, nullptr);

    // Changing TZ raises no event by itself. With the re-check off, the monitor can learn of it
    // only through the file touched next.
    ScopedTz::Change(c.newTz);
    switch (c.touch) {
    case Touch::ReplaceZoneLink:
        // The link target only makes the change look real; what the monitor finds is the zone in
        // TZ.
        m_directory.ReplaceLink("localtime", std::string("/usr/share/zoneinfo/") + c.newTz);
        break;
    case Touch::RewriteZoneFile: m_directory.Write("localtime"); break;
    case Touch::RewriteOtherFile: m_directory.Write("hostname"); break;
    }

    // Holds for the unrelated file too: the watch covers the whole directory, and names are sorted
    // out while dispatching.
    ASSERT_TRUE(WaitReadable(monitor->Fd(), 900ms));
    // For OtherFileOnly the list is empty although TZ already names Tokyo, so an event for another
    // name must not lead to a reload.
    EXPECT_EQ(Dispatch(*monitor), c.expected);
    // One dispatch must take all queued events, even when a single write raised several.
    EXPECT_FALSE(WaitReadable(monitor->Fd(), 0ms));
}

// The lambda at the end names each instance after its case. googletest wants these names unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZoneFileTouched,
    ::testing::Values(
        ZoneFileCase{"AnotherZoneLinked", "Asia/Tokyo", Touch::ReplaceZoneLink, {TimeChange::OffsetChanged}},
        ZoneFileCase{"AnotherZoneWritten", "Asia/Tokyo", Touch::RewriteZoneFile, {TimeChange::OffsetChanged}},
        // Same offsets all year, but the zone is another one.
        ZoneFileCase{"ParisInsteadOfBerlin", "Europe/Paris", Touch::ReplaceZoneLink, {TimeChange::OffsetChanged}},
        ZoneFileCase{"SameZoneLinkedAgain", "Europe/Berlin", Touch::ReplaceZoneLink, {}},
        ZoneFileCase{"OtherFileOnly", "Asia/Tokyo", Touch::RewriteOtherFile, {}}),
    [](const ::testing::TestParamInfo<ZoneFileCase>& nameInfo) { return nameInfo.param.name; });

TEST_F(TimeChangeMonitorTest, AfterAnotherZoneTheProcessUsesItsRules)
{
    const ScopedTz zone("Europe/Berlin");
    auto monitor = TimeChangeMonitor::Create(Options());
    ASSERT_NE(monitor, nullptr);

    ScopedTz::Change("Asia/Tokyo");  // without tzset(): the monitor must do that
    m_directory.Write("localtime");
    ASSERT_TRUE(WaitReadable(monitor->Fd(), 900ms));
    Dispatch(*monitor);

    // No Reload() here: the new object sees Tokyo only because the dispatch refreshed the zone
    // state shared by the whole process. Tokyo has no summer time, so 9h holds on any date.
    EXPECT_EQ(ProcessTimeZoneRules().UtcOffsetAt(RealNow()), 9h);
}

TEST_F(TimeChangeMonitorTest, PeriodicRecheckFindsAnotherTz)
{
    const ScopedTz zone("Europe/Berlin");
    TimeChangeMonitorOptions options = Options();
    options.recheckInterval = 30ms;
    auto monitor = TimeChangeMonitor::Create(options);
    ASSERT_NE(monitor, nullptr);

    ScopedTz::Change("America/New_York");
    std::vector<TimeChange> seen;
    // No file is touched, so only the re-check timer can wake the monitor. Up to ten wake-ups are
    // allowed, so the test does not depend on which of them finds the new zone.
    for (int recheck = 0; recheck < 10 && seen.empty(); ++recheck) {
        ASSERT_TRUE(WaitReadable(monitor->Fd(), 200ms));
        seen = Dispatch(*monitor);
    }
    EXPECT_EQ(seen, std::vector<TimeChange>{TimeChange::OffsetChanged});

    // The next rechecks find nothing new.
    ASSERT_TRUE(WaitReadable(monitor->Fd(), 200ms));
    EXPECT_TRUE(Dispatch(*monitor).empty());
}

struct JumpCase {
    std::string name;
    std::chrono::nanoseconds asleep;    // the machine sleeps this long
    std::chrono::nanoseconds clockSet;  // then the clock is set by this much
    std::vector<TimeChange> expected;

    friend void PrintTo(const JumpCase& c, std::ostream* out) { *out << c.name; }
};

class InjectedJump : public TimeChangeMonitorTest, public ::testing::WithParamInterface<JumpCase> {};

TEST_P(InjectedJump, IsReportedOnTheNextWakeUpOnly)
{
    const JumpCase& c = GetParam();
    const auto clock = test::FakeClock::OnMachineClocks();
    TimeChangeMonitorOptions options = Options(FixedOffset(1h));
    options.clocks = clock->Clocks();
    options.recheckInterval = 20ms;
    auto monitor = TimeChangeMonitor::Create(options);
    ASSERT_NE(monitor, nullptr);

    clock->Sleep(c.asleep);
    clock->StepSystemClock(c.clockSet);
    ASSERT_TRUE(WaitReadable(monitor->Fd(), 500ms));
    EXPECT_EQ(Dispatch(*monitor), c.expected);

    ASSERT_TRUE(WaitReadable(monitor->Fd(), 500ms));
    EXPECT_TRUE(Dispatch(*monitor).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InjectedJump,
    ::testing::Values(JumpCase{"Nothing", 0s, 0s, {}}, JumpCase{"Resume", 1h, 0s, {TimeChange::Resumed}},
                      JumpCase{"ClockSetForward", 0s, 1h, {TimeChange::ClockStepped}},
                      JumpCase{"ClockSetBack", 0s, -10s, {TimeChange::ClockStepped}},
                      JumpCase{"ResumeAndSet", 1h, 1h, {TimeChange::ClockStepped, TimeChange::Resumed}}),
    [](const ::testing::TestParamInfo<JumpCase>& nameInfo) { return nameInfo.param.name; });

TEST_F(TimeChangeMonitorTest, SmallStepsAddUpUntilTheyCount)
{
    const auto clock = test::FakeClock::OnMachineClocks();
    TimeChangeMonitorOptions options = Options(FixedOffset(1h));
    options.clocks = clock->Clocks();
    options.recheckInterval = 20ms;
    options.thresholds.step = 500ms;
    auto monitor = TimeChangeMonitor::Create(options);
    ASSERT_NE(monitor, nullptr);

    std::vector<std::vector<TimeChange>> seen;
    for (int step = 0; step < 2; ++step) {
        clock->StepSystemClock(300ms);
        ASSERT_TRUE(WaitReadable(monitor->Fd(), 500ms));
        seen.push_back(Dispatch(*monitor));
    }
    EXPECT_EQ(seen, (std::vector<std::vector<TimeChange>>{{}, {TimeChange::ClockStepped}}));
}

// The hourly re-sync: time passing awake, as the injected clocks show it,
// with what each wake-up reports.
struct ResyncStep {
    std::chrono::nanoseconds awake;        // time passing with the machine awake
    std::chrono::nanoseconds clockSet{0};  // then the clock is set by this much
    std::vector<TimeChange> expected;
};

struct ResyncCase {
    std::string name;
    // Zero turns the re-sync off.
    std::chrono::milliseconds interval;
    std::vector<ResyncStep> steps;

    friend void PrintTo(const ResyncCase& c, std::ostream* out) { *out << c.name; }
};

class HourlyResync : public TimeChangeMonitorTest, public ::testing::WithParamInterface<ResyncCase> {};

TEST_P(HourlyResync, IsReportedOnceAnHourWithNoOtherReport)
{
    const ResyncCase& c = GetParam();
    const auto clock = test::FakeClock::OnMachineClocks();
    TimeChangeMonitorOptions options = Options(FixedOffset(1h));
    options.clocks = clock->Clocks();
    options.recheckInterval = 20ms;
    options.resyncInterval = c.interval;
    auto monitor = TimeChangeMonitor::Create(options);
    ASSERT_NE(monitor, nullptr);

    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        clock->Pass(c.steps[i].awake);
        clock->StepSystemClock(c.steps[i].clockSet);
        ASSERT_TRUE(WaitReadable(monitor->Fd(), 500ms));
        EXPECT_EQ(Dispatch(*monitor), c.steps[i].expected);
    }
}

// OneAnHour is due at 59 + 1 minutes, then again after another 1 + 59. Five hours at once give one
// report, not five, and the count restarts there. In AJumpStartsTheHourAgain the step at 30
// minutes restarts the hour, so 45 minutes later nothing is due and 15 more complete it.
INSTANTIATE_TEST_SUITE_P(
    Cases, HourlyResync,
    ::testing::Values(
        ResyncCase{"OneAnHour",
                   1h,
                   {{59min, 0s, {}},
                    {1min, 0s, {TimeChange::ResyncDue}},
                    {1min, 0s, {}},
                    {59min, 0s, {TimeChange::ResyncDue}}}},
        ResyncCase{"OneAfterSeveralHoursAwake", 1h, {{5h, 0s, {TimeChange::ResyncDue}}, {1min, 0s, {}}}},
        ResyncCase{"AJumpStartsTheHourAgain",
                   1h,
                   {{30min, 1h, {TimeChange::ClockStepped}}, {45min, 0s, {}}, {15min, 0s, {TimeChange::ResyncDue}}}},
        ResyncCase{"NeverWithAZeroInterval", 0ms, {{5h, 0s, {}}, {1h, 0s, {}}}}),
    [](const ::testing::TestParamInfo<ResyncCase>& nameInfo) { return nameInfo.param.name; });

TEST_F(TimeChangeMonitorTest, TheResyncWakesTheMonitorWithoutARecheck)
{
    TimeChangeMonitorOptions options = Options(FixedOffset(1h));
    // Options() already sets zero; it is repeated because the test rests on it. With fixed rules
    // and no file touched, the re-sync must arm a timer of its own.
    options.recheckInterval = 0ms;
    options.resyncInterval = 100ms;
    auto monitor = TimeChangeMonitor::Create(options);
    ASSERT_NE(monitor, nullptr);
    ASSERT_TRUE(WaitReadable(monitor->Fd(), 1000ms));
    // The first wake-up must already report, so the timer may not fire before the interval is
    // over.
    EXPECT_EQ(Dispatch(*monitor), std::vector<TimeChange>{TimeChange::ResyncDue});
}

}  // namespace
}  // namespace halvern::platform
