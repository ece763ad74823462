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
    EXPECT_EQ(ParseDeviceState(DeviceStateText(state)), state);
    const DeviceState bare = Clock("/dev/hidraw0", std::nullopt);
    EXPECT_EQ(ParseDeviceState(DeviceStateText(bare)), bare);
    DeviceState wouldNotOpen = Clock("/dev/hidraw5", SyncOutcome::OpenFailed);
    wouldNotOpen.reason = "Too many open files";
    EXPECT_NE(DeviceStateText(wouldNotOpen).find("\noutcome=open-failed\nreason=Too many open files\n"),
              std::string::npos)
        << DeviceStateText(wouldNotOpen);
    EXPECT_EQ(ParseDeviceState(DeviceStateText(wouldNotOpen)), wouldNotOpen);

    const ServiceState service{4242, kNow, "1.0.0.2"};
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
    for (const char* service : {"", "pid=0\nstarted=1\n", "pid=12\n", "pid=-3\nstarted=1\n", "pid=x\nstarted=1\n"}) {
        EXPECT_EQ(ParseServiceState(service), std::nullopt) << service;
    }
    EXPECT_EQ(DeviceStateName("/dev/hidraw12"), "hidraw12.device");
    EXPECT_EQ(DeviceStateName("/dev/../etc/passwd"), std::nullopt);
}

TEST(Verdict, FollowsTheMonitoringPluginsConvention)
{
    const auto set = [](const char* node, std::chrono::minutes ago) {
        DeviceState state = Clock(node, SyncOutcome::Succeeded);
        state.lastSet = kNow - ago;
        state.ended = state.lastSet;
        state.miss = 1'200us;
        return state;
    };
    const auto failing = [](const char* node, SyncOutcome outcome, std::chrono::minutes since) {
        DeviceState state = Clock(node, outcome);
        state.phase = DevicePhase::BackingOff;
        state.failingSince = kNow - since;
        return state;
    };
    const struct {
        const char* name;
        std::vector<DeviceState> devices;
        Health health;
    } cases[] = {
        {"none plugged in", {}, Health::Ok},
        {"all set within the hour", {set("/dev/hidraw1", 5min), set("/dev/hidraw3", 59min)}, Health::Ok},
        {"being set for the first time", {Clock("/dev/hidraw1", std::nullopt)}, Health::Ok},
        {"one not set again in time", {set("/dev/hidraw1", 5min), set("/dev/hidraw3", 71min)}, Health::Warning},
        {"one retried",
         {set("/dev/hidraw1", 5min), failing("/dev/hidraw3", SyncOutcome::Failed, 59min)},
         Health::Warning},
        {"busy", {failing("/dev/hidraw3", SyncOutcome::DeviceBusy, 1min)}, Health::Warning},
        {"would not open",
         {set("/dev/hidraw1", 5min), failing("/dev/hidraw3", SyncOutcome::OpenFailed, 1min)},
         Health::Warning},
        {"would not open for over an hour",
         {failing("/dev/hidraw3", SyncOutcome::OpenFailed, 61min)},
         Health::Critical},
        {"failing for over an hour", {failing("/dev/hidraw3", SyncOutcome::ClockNotSet, 61min)}, Health::Critical},
        {"may not be opened",
         {set("/dev/hidraw1", 5min), failing("/dev/hidraw3", SyncOutcome::NoAccess, 0min)},
         Health::Critical},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int>(JudgeClocks(c.devices, kNow, 1h).health), static_cast<int>(c.health)) << c.name;
    }
}

TEST(Verdict, SaysInOneLineWhatIsWrongOrThatAllIsRight)
{
    DeviceState right = Clock("/dev/hidraw1", SyncOutcome::Succeeded);
    right.lastSet = kNow - 1min;
    right.miss = 1'240us;
    const Verdict ok = JudgeClocks({right, right}, kNow, 1h);
    EXPECT_TRUE(ok.summary.starts_with("2 clocks right, last set ")) << ok.summary;
    EXPECT_TRUE(ok.summary.ends_with(", miss +1.2 ms")) << ok.summary;

    DeviceState refused = Clock("/dev/hidraw3", SyncOutcome::Failed);
    refused.failingSince = kNow;
    refused.nextTry = kNow + 10s;
    const Verdict warning = JudgeClocks({right, refused}, kNow, 1h);
    EXPECT_TRUE(warning.summary.starts_with("1 of 2 failing: /dev/hidraw3 failed, next try ")) << warning.summary;
    EXPECT_EQ(JudgeClocks({}, kNow, 1h).summary, "no clock device plugged in");
    DeviceState wouldNotOpen = Clock("/dev/hidraw3", SyncOutcome::OpenFailed);
    wouldNotOpen.failingSince = kNow;
    wouldNotOpen.reason = "Input/output error";
    const Verdict open = JudgeClocks({right, wouldNotOpen}, kNow, 1h);
    EXPECT_EQ(open.summary, "1 of 2 failing: /dev/hidraw3 would not open (Input/output error)") << open.summary;

    // What a run tells the state: the outcome, its reason, and since when
    // the device fails.
    protocol::SyncReport report;
    report.outcome = SyncOutcome::OpenFailed;
    report.openError = EMFILE;
    const DeviceState failed = UpdatedState(right, report, kNow);
    EXPECT_EQ(failed.reason, "Too many open files");
    EXPECT_EQ(failed.failingSince, kNow);
    EXPECT_EQ(failed.lastSet, right.lastSet);
    report.outcome = SyncOutcome::Succeeded;
    EXPECT_EQ(UpdatedState(failed, report, kNow + 10s).reason, "") << "a success clears it";
    const Verdict first = JudgeClocks({right, Clock("/dev/hidraw5", std::nullopt)}, kNow, 1h);
    EXPECT_EQ(first.health, Health::Ok);
    EXPECT_TRUE(first.summary.starts_with("1 clock right, 1 being set, last set ")) << first.summary;
    EXPECT_EQ(NoServiceVerdict("/run/halvern-sync").health, Health::Unknown);
    const Verdict unreadable = UnreadableStateVerdict("/run/halvern-sync", "Permission denied");
    EXPECT_EQ(unreadable.health, Health::Unknown);
    EXPECT_EQ(unreadable.summary, "cannot read /run/halvern-sync: Permission denied");
}

}  // namespace
}  // namespace halvern::cli
