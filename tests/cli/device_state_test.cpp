// What --follow keeps of each clock and what --status makes of it: the
// files' texts both ways (a file is outside input to the reader: anything
// malformed gives nothing), and the verdict with the monitoring-plugins exit
// statuses as a table.
#include "cli/device_state.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace halvern::cli {
namespace {

using namespace std::chrono_literals;
using protocol::SyncOutcome;

const WallTime kNow = WallTime(std::chrono::seconds(1'797'321'907));
const std::string kBoot = "0f8fad5bd9cb469fa16570867728950e";
const std::string kEarlierBoot = "7c9e6679742540de944be07fc1f90ae7";
// Now on both clocks: this boot has lasted three days.
const Moment kMoment{kNow, {kBoot, 72h}};

// `ago` before kMoment on both clocks, as the service keeps a stamp.
struct Stamp {
    WallTime wall;
    std::chrono::milliseconds sinceBoot;
};
Stamp Ago(std::chrono::milliseconds ago)
{
    return {kNow - ago, kMoment.boot.sinceBoot - ago};
}

// An empty outcome stands for a clock whose first synchronisation has not ended yet; the verdict
// counts it as "being set", not as failing.
DeviceState Clock(const char* node, std::optional<SyncOutcome> outcome)
{
    DeviceState state;
    state.node = node;
    state.ids = {0x0C45, 0x800B};
    state.phase = DevicePhase::Resting;
    state.outcome = outcome;
    return state;
}

TEST(DeviceStateFile, ReadsBackWhatWasWritten)
{
    DeviceState state = Clock("/dev/hidraw3", SyncOutcome::DeviceBusy);
    state.port = "pci-0000:00:14.0-usb-0:2:1.3";
    state.serial = "A1=2";
    state.model = "Sim Clock";
    state.version = "105";
    state.phase = DevicePhase::BackingOff;
    state.ended = kNow - 5s;
    state.lastSet = kNow - 2h;
    state.failingSince = kNow - 30min;
    state.sent = kNow - 2h;
    state.miss = -1'250us;
    state.nextTry = kNow + 25s;
    state.bootId = kBoot;
    state.lastSetSinceBoot = 70h;
    state.failingSinceSinceBoot = 71h + 30min;
    EXPECT_EQ(ParseDeviceState(DeviceStateText(state)), state);
    const DeviceState bare = Clock("/dev/hidraw0", std::nullopt);
    EXPECT_EQ(ParseDeviceState(DeviceStateText(bare)), bare);
    DeviceState wouldNotOpen = Clock("/dev/hidraw5", SyncOutcome::OpenFailed);
    wouldNotOpen.reason = "Too many open files";
    EXPECT_NE(DeviceStateText(wouldNotOpen).find("\noutcome=open-failed\nreason=Too many open files\n"),
              std::string::npos)
        << DeviceStateText(wouldNotOpen);
    EXPECT_EQ(ParseDeviceState(DeviceStateText(wouldNotOpen)), wouldNotOpen);

    const ServiceState service{4242, kNow - 2h, "1.0.0.2", kNow};
    EXPECT_EQ(ParseServiceState(ServiceStateText(service)), service);
    // A device string cannot add a line of its own.
    state.model = "Evil\nphase=resting";
    EXPECT_EQ(ParseDeviceState(DeviceStateText(state))->model, "Evil phase=resting");
}

TEST(DeviceStateFile, AnythingMalformedGivesNothing)
{
    const std::string good = DeviceStateText(Clock("/dev/hidraw3", SyncOutcome::Succeeded));
    const char* bad[] = {
        "",
        "node=/dev/hidraw3\nvid=0C45\npid=800B\n",                  // no phase
        "node=/tmp/x\nvid=0C45\npid=800B\nphase=resting\n",         // not a hidraw node
        "node=/dev/hidraw3\nvid=C45\npid=800B\nphase=resting\n",    // ids of four digits
        "node=/dev/hidraw3\nvid=0C45\npid=800B\nphase=sleeping\n",  // unknown phase
        "node=/dev/hidraw3\nvid=0C45\npid=800B\nphase=resting\noutcome=great\n",
        "node=/dev/hidraw3\nvid=0C45\npid=800B\nphase=resting\nended=soon\n",
        "node=/dev/hidraw3\nvid=0C45\npid=800B\nphase=resting\nended=99999999999999999\n",
        "node=/dev/hidraw3\nvid=0C45\npid=800B\nphase=resting\nmiss_us=1e3\n",
        "node=/dev/hidraw3\nnode=/dev/hidraw4\nvid=0C45\npid=800B\nphase=resting\n",  // a key twice
        "node=/dev/hidraw3\nvid=0C45\npid=800B\nphase=resting\njunk\n",               // no "="
        "node=/dev/hidraw3\nvid=0C45\npid=800B\nphase=resting\nboot_id=../../etc\n",
        "node=/dev/hidraw3\nvid=0C45\npid=800B\nphase=resting\nboot_id=0F8FAD5B-D9CB-469F-A165-70867728950E\n",
        "node=/dev/hidraw3\nvid=0C45\npid=800B\nphase=resting\nlast_set_boottime=-1\n",
        "node=/dev/hidraw3\nvid=0C45\npid=800B\nphase=resting\nfailing_since_boottime=1h\n",
        "node=/dev/hidraw3\nvid=0C45\npid=800B\nphase=resting\nlast_set_boottime=99999999999999999\n",
    };
    for (const char* text : bad) {
        EXPECT_EQ(ParseDeviceState(text), std::nullopt) << text;
    }
    EXPECT_EQ(ParseDeviceState(good + "model=" + std::string(600, 'x') + "\n"), std::nullopt) << "too long a value";
    std::string many = good;
    for (int i = 0; i < 80; ++i) {
        many += "extra" + std::to_string(i) + "=1\n";
    }
    EXPECT_EQ(ParseDeviceState(many), std::nullopt) << "more lines than any file has";
    for (const char* service : {"", "pid=0\nstarted=1\nwritten=1\n", "pid=12\n", "pid=-3\nstarted=1\nwritten=1\n",
                                "pid=x\nstarted=1\nwritten=1\n", "pid=12\nstarted=1\n" /* when written */,
                                "pid=12\nstarted=1\nwritten=soon\n"}) {
        EXPECT_EQ(ParseServiceState(service), std::nullopt) << service;
    }
    EXPECT_EQ(DeviceStateName("/dev/hidraw12"), "hidraw12.device");
    EXPECT_EQ(DeviceStateName("/dev/../etc/passwd"), std::nullopt);
}

DeviceState SetAgo(const char* node, std::chrono::milliseconds ago)
{
    DeviceState state = Clock(node, SyncOutcome::Succeeded);
    const Stamp at = Ago(ago);
    state.lastSet = at.wall;
    state.ended = at.wall;
    state.miss = 1'200us;
    state.bootId = kBoot;
    state.lastSetSinceBoot = at.sinceBoot;
    return state;
}

DeviceState FailingAgo(const char* node, SyncOutcome outcome, std::chrono::milliseconds since)
{
    DeviceState state = Clock(node, outcome);
    state.phase = DevicePhase::BackingOff;
    const Stamp at = Ago(since);
    state.failingSince = at.wall;
    state.bootId = kBoot;
    state.failingSinceSinceBoot = at.sinceBoot;
    return state;
}

// The verdict at its bounds: failing for exactly kFailingTooLong is still a
// warning, a millisecond more is critical; set exactly the re-sync interval
// and its grace ago is still right, a millisecond more is not.
TEST(Verdict, FollowsTheMonitoringPluginsConventionToItsBounds)
{
    constexpr std::chrono::milliseconds kJustPast = 1ms;
    const auto lateAt = 1h + kResyncGrace;
    const struct {
        const char* name;
        std::vector<DeviceState> devices;
        Health health;
    } cases[] = {
        {"none plugged in", {}, Health::Ok},
        {"all set within the hour", {SetAgo("/dev/hidraw1", 5min), SetAgo("/dev/hidraw3", 59min)}, Health::Ok},
        {"being set for the first time", {Clock("/dev/hidraw1", std::nullopt)}, Health::Ok},
        {"set again right at the end of the grace", {SetAgo("/dev/hidraw1", lateAt)}, Health::Ok},
        {"not set again just past the grace", {SetAgo("/dev/hidraw1", lateAt + kJustPast)}, Health::Warning},
        {"one not set again in time", {SetAgo("/dev/hidraw1", 5min), SetAgo("/dev/hidraw3", 71min)}, Health::Warning},
        {"one retried",
         {SetAgo("/dev/hidraw1", 5min), FailingAgo("/dev/hidraw3", SyncOutcome::Failed, 59min)},
         Health::Warning},
        {"busy", {FailingAgo("/dev/hidraw3", SyncOutcome::DeviceBusy, 1min)}, Health::Warning},
        {"would not open",
         {SetAgo("/dev/hidraw1", 5min), FailingAgo("/dev/hidraw3", SyncOutcome::OpenFailed, 1min)},
         Health::Warning},
        {"would not open for over an hour",
         {FailingAgo("/dev/hidraw3", SyncOutcome::OpenFailed, kFailingTooLong + kJustPast)},
         Health::Critical},
        {"failing exactly the longest it may",
         {FailingAgo("/dev/hidraw3", SyncOutcome::ClockNotSet, kFailingTooLong)},
         Health::Warning},
        {"failing just past the longest it may",
         {FailingAgo("/dev/hidraw3", SyncOutcome::ClockNotSet, kFailingTooLong + kJustPast)},
         Health::Critical},
        {"may not be opened",
         {SetAgo("/dev/hidraw1", 5min), FailingAgo("/dev/hidraw3", SyncOutcome::NoAccess, 0min)},
         Health::Critical},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int>(JudgeClocks(c.devices, kMoment, 1h).health), static_cast<int>(c.health)) << c.name;
    }
}

// The ages are on the boot clock: a system clock stepped back (or on) an
// hour changes none of them; stamps of another boot, or none on the boot
// clock (a file of an earlier version), are judged on the wall clock.
TEST(Verdict, JudgesAgesOnTheBootClock)
{
    const Moment steppedBack{kNow - 1h, kMoment.boot};
    const Moment steppedOn{kNow + 1h, kMoment.boot};
    const auto fromEarlierBoot = [](DeviceState state) {
        state.bootId = kEarlierBoot;
        return state;
    };
    const auto withoutBootStamps = [](DeviceState state) {
        state.bootId.clear();
        state.lastSetSinceBoot.reset();
        state.failingSinceSinceBoot.reset();
        return state;
    };
    DeviceState setLongAgoOnWallOnly = SetAgo("/dev/hidraw1", 5min);
    setLongAgoOnWallOnly.lastSet = kNow - 71min;  // the boot clock says 5 min
    const struct {
        const char* name;
        DeviceState device;
        Moment now;
        Health health;
    } cases[] = {
        {"stale, clock stepped back", SetAgo("/dev/hidraw1", 71min), steppedBack, Health::Warning},
        {"failing too long, clock stepped back", FailingAgo("/dev/hidraw1", SyncOutcome::Failed, 61min), steppedBack,
         Health::Critical},
        {"set lately, clock stepped on", SetAgo("/dev/hidraw1", 5min), steppedOn, Health::Ok},
        {"failing lately, clock stepped on", FailingAgo("/dev/hidraw1", SyncOutcome::Failed, 5min), steppedOn,
         Health::Warning},
        {"the boot clock decides", setLongAgoOnWallOnly, kMoment, Health::Ok},
        {"another boot: the wall clock decides", fromEarlierBoot(setLongAgoOnWallOnly), kMoment, Health::Warning},
        {"no boot stamps: the wall clock decides", withoutBootStamps(setLongAgoOnWallOnly), kMoment, Health::Warning},
        {"no boot id now: the wall clock decides", setLongAgoOnWallOnly, Moment{kNow, {"", 72h}}, Health::Warning},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int>(JudgeClocks({c.device}, c.now, 1h).health), static_cast<int>(c.health)) << c.name;
    }
}

protocol::SyncReport Report(SyncOutcome outcome)
{
    protocol::SyncReport report;
    report.outcome = outcome;
    return report;
}

// failing_since is the first failure of the row, on both clocks, through
// failures of every kind and ends that are no verdict; a success ends the
// row, and the next failure starts another.
TEST(UpdatedState, KeepsTheFirstFailureOfARow)
{
    DeviceState state = Clock("/dev/hidraw3", std::nullopt);
    const Moment first{kNow, {kBoot, 10h}};
    const auto later = [&](std::chrono::minutes by) { return Moment{kNow + by, {kBoot, 10h + by}}; };
    const std::pair<SyncOutcome, std::chrono::minutes> row[] = {
        {SyncOutcome::Failed, 0min},   {SyncOutcome::DeviceBusy, 1min},   {SyncOutcome::Failed, 2min},
        {SyncOutcome::NoDevice, 3min}, {SyncOutcome::ClockNotSet, 10min}, {SyncOutcome::Interrupted, 12min},
        {SyncOutcome::Failed, 61min},
    };
    for (const auto& [outcome, at] : row) {
        state = UpdatedState(state, Report(outcome), later(at));
        EXPECT_EQ(state.failingSince, first.wall) << at.count();
        EXPECT_EQ(state.failingSinceSinceBoot, first.boot.sinceBoot) << at.count();
        EXPECT_EQ(state.ended, later(at).wall);
    }
    EXPECT_EQ(JudgeClocks({state}, later(61min), 1h).health, Health::Critical);
    state = UpdatedState(state, Report(SyncOutcome::Succeeded), later(62min));
    EXPECT_EQ(state.failingSince, std::nullopt);
    EXPECT_EQ(state.failingSinceSinceBoot, std::nullopt);
    EXPECT_EQ(state.lastSet, later(62min).wall);
    EXPECT_EQ(state.lastSetSinceBoot, later(62min).boot.sinceBoot);
    state = UpdatedState(state, Report(SyncOutcome::Failed), later(70min));
    EXPECT_EQ(state.failingSince, later(70min).wall);
    EXPECT_EQ(state.failingSinceSinceBoot, later(70min).boot.sinceBoot);
}

// A state carried into another boot: its boot clock stamps counted from
// another zero, so they go; a row of failures is counted from now on the
// new boot's clock, its first failure still shown.
TEST(UpdatedState, DropsTheBootClockStampsOfAnotherBoot)
{
    DeviceState state = FailingAgo("/dev/hidraw3", SyncOutcome::Failed, 30min);
    state.lastSet = kNow - 2h;
    state.lastSetSinceBoot = kMoment.boot.sinceBoot - 2h;
    const Moment rebooted{kNow, {kEarlierBoot, 2min}};
    const DeviceState after = UpdatedState(state, Report(SyncOutcome::Failed), rebooted);
    EXPECT_EQ(after.bootId, kEarlierBoot);
    EXPECT_EQ(after.lastSetSinceBoot, std::nullopt);
    EXPECT_EQ(after.failingSinceSinceBoot, 2min);
    EXPECT_EQ(after.failingSince, state.failingSince);
    EXPECT_EQ(JudgeClocks({after}, Moment{kNow + 59min, {kEarlierBoot, 2min + 59min}}, 1h).health, Health::Warning);
    EXPECT_EQ(JudgeClocks({after}, Moment{kNow + 61min, {kEarlierBoot, 2min + 61min}}, 1h).health, Health::Critical);
}

// --expect: fewer clocks than expected is critical, as many or more changes
// nothing; a verdict without figures (no state) stays unknown.
TEST(Verdict, ExpectingClocks)
{
    const Verdict two = JudgeClocks({SetAgo("/dev/hidraw1", 1min), SetAgo("/dev/hidraw3", 1min)}, kMoment, 1h);
    const struct {
        std::optional<int> expected;
        Health health;
    } cases[] = {
        {std::nullopt, Health::Ok}, {0, Health::Ok}, {1, Health::Ok}, {2, Health::Ok}, {3, Health::Critical}};
    for (const auto& c : cases) {
        const Verdict judged = ExpectingClocks(two, c.expected);
        EXPECT_EQ(judged.health, c.health) << c.expected.value_or(-1);
        EXPECT_EQ(judged.figures->expected, c.expected);
        EXPECT_EQ(judged.summary.starts_with("2 of 3 expected clocks plugged in; 2 clocks right"),
                  c.health == Health::Critical)
            << judged.summary;
    }
    const Verdict none = ExpectingClocks(JudgeClocks({}, kMoment, 1h), 1);
    EXPECT_EQ(none.health, Health::Critical);
    EXPECT_EQ(none.summary, "0 of 1 expected clocks plugged in; no clock device plugged in");
    const Verdict failing =
        ExpectingClocks(JudgeClocks({FailingAgo("/dev/hidraw3", SyncOutcome::Failed, 1min)}, kMoment, 1h), 2);
    EXPECT_EQ(failing.health, Health::Critical);
    EXPECT_EQ(ExpectingClocks(NoServiceVerdict("/run/halvern-sync"), 2).health, Health::Unknown);
}

// What the performance data is made of: every clock, the ones not right,
// and the largest miss either way.
TEST(Verdict, CountsTheClocksAndTheWorstMiss)
{
    DeviceState early = SetAgo("/dev/hidraw1", 1min);
    early.miss = -3'500us;
    DeviceState late = SetAgo("/dev/hidraw2", 1min);
    late.miss = 2'000us;
    DeviceState stale = SetAgo("/dev/hidraw4", 2h);
    stale.miss.reset();
    const Verdict verdict =
        JudgeClocks({early, late, FailingAgo("/dev/hidraw3", SyncOutcome::Failed, 1min), stale}, kMoment, 1h);
    ASSERT_TRUE(verdict.figures.has_value());
    EXPECT_EQ(verdict.figures->clocks, 4);
    EXPECT_EQ(verdict.figures->failing, 2);
    EXPECT_EQ(verdict.figures->worstMiss, 3'500us);
    EXPECT_TRUE(verdict.summary.starts_with("2 of 4 failing: ")) << verdict.summary;
    const std::string staleSummary = JudgeClocks({stale}, kMoment, 1h).summary;
    EXPECT_TRUE(staleSummary.starts_with("1 of 1 failing: /dev/hidraw4 not set again since ")) << staleSummary;
    EXPECT_EQ(JudgeClocks({}, kMoment, 1h).figures, (Verdict::Figures{0, 0, std::nullopt, std::nullopt}));
    EXPECT_EQ(NoServiceVerdict("/run/halvern-sync").figures, std::nullopt);
}

TEST(Verdict, SaysInOneLineWhatIsWrongOrThatAllIsRight)
{
    DeviceState right = Clock("/dev/hidraw1", SyncOutcome::Succeeded);
    right.lastSet = kNow - 1min;
    right.miss = 1'240us;
    const Verdict ok = JudgeClocks({right, right}, kMoment, 1h);
    EXPECT_TRUE(ok.summary.starts_with("2 clocks right, last set ")) << ok.summary;
    EXPECT_TRUE(ok.summary.ends_with(", miss +1.2 ms")) << ok.summary;

    DeviceState refused = Clock("/dev/hidraw3", SyncOutcome::Failed);
    refused.failingSince = kNow;
    refused.nextTry = kNow + 10s;
    const Verdict warning = JudgeClocks({right, refused}, kMoment, 1h);
    EXPECT_TRUE(warning.summary.starts_with("1 of 2 failing: /dev/hidraw3 failed, next try ")) << warning.summary;
    EXPECT_EQ(JudgeClocks({}, kMoment, 1h).summary, "no clock device plugged in");
    DeviceState wouldNotOpen = Clock("/dev/hidraw3", SyncOutcome::OpenFailed);
    wouldNotOpen.failingSince = kNow;
    wouldNotOpen.reason = "Input/output error";
    const Verdict open = JudgeClocks({right, wouldNotOpen}, kMoment, 1h);
    EXPECT_EQ(open.summary, "1 of 2 failing: /dev/hidraw3 would not open (Input/output error)") << open.summary;

    // What a run tells the state: the outcome, its reason, and since when
    // the device fails.
    protocol::SyncReport report;
    report.outcome = SyncOutcome::OpenFailed;
    report.openError = EMFILE;
    const DeviceState failed = UpdatedState(right, report, kMoment);
    EXPECT_EQ(failed.reason, "Too many open files");
    EXPECT_EQ(failed.failingSince, kNow);
    EXPECT_EQ(failed.lastSet, right.lastSet);
    report.outcome = SyncOutcome::Succeeded;
    EXPECT_EQ(UpdatedState(failed, report, Moment{kNow + 10s, {kBoot, kMoment.boot.sinceBoot + 10s}}).reason, "")
        << "a success clears it";
    const Verdict first = JudgeClocks({right, Clock("/dev/hidraw5", std::nullopt)}, kMoment, 1h);
    EXPECT_EQ(first.health, Health::Ok);
    EXPECT_TRUE(first.summary.starts_with("1 clock right, 1 being set, last set ")) << first.summary;
    EXPECT_EQ(NoServiceVerdict("/run/halvern-sync").health, Health::Unknown);
    const Verdict unreadable = UnreadableStateVerdict("/run/halvern-sync", "Permission denied");
    EXPECT_EQ(unreadable.health, Health::Unknown);
    EXPECT_EQ(unreadable.summary, "cannot read /run/halvern-sync: Permission denied");
}

}  // namespace
}  // namespace halvern::cli
