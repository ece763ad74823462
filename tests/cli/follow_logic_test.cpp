// The decisions of halvern-sync --follow on injected time points: which
// devices are due when, which arrivals name the wanted ids, and the line
// printed per synchronisation.
#include "cli/follow_logic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvern::cli {
namespace {

using namespace std::chrono_literals;
using Nodes = std::vector<std::string>;

const SteadyTime kStart = SteadyTime() + 1h;

TEST(FollowSchedule, AtStartEveryPresentDeviceIsDueAtOnce)
{
    FollowSchedule schedule(1500ms);
    EXPECT_FALSE(schedule.Due(kStart));
    EXPECT_EQ(schedule.NextDue(), std::nullopt) << "nothing to wake up for";
    schedule.RequestAll();
    EXPECT_TRUE(schedule.Due(kStart));
    EXPECT_LE(*schedule.NextDue(), kStart);
    EXPECT_EQ(schedule.TakeDue(kStart, {"/dev/hidraw1", "/dev/hidraw3"}), (Nodes{"/dev/hidraw1", "/dev/hidraw3"}));
    EXPECT_FALSE(schedule.Due(kStart + 1h));
}

TEST(FollowSchedule, AnArrivalMakesOnlyNewDevicesDueOnceTheDelayHasPassedSinceTheLatestArrival)
{
    FollowSchedule schedule(1500ms);
    schedule.RequestAll();
    schedule.TakeDue(kStart, {"/dev/hidraw1"});

    schedule.NoteArrival(kStart + 10s);
    schedule.NoteArrival(kStart + 10s + 200ms);  // the device's second interface
    EXPECT_FALSE(schedule.Due(kStart + 11s + 699ms));
    EXPECT_EQ(schedule.NextDue(), kStart + 11s + 700ms);
    EXPECT_TRUE(schedule.Due(kStart + 11s + 700ms));
    EXPECT_EQ(schedule.TakeDue(kStart + 11s + 700ms, {"/dev/hidraw1", "/dev/hidraw3"}), Nodes{"/dev/hidraw3"});
    EXPECT_EQ(schedule.NextDue(), std::nullopt);
}

TEST(FollowSchedule, AfterARemovalTheNextArrivalSyncsWhatIsPresentEvenOnTheSameNode)
{
    FollowSchedule schedule(1500ms);
    schedule.RequestAll();
    schedule.TakeDue(kStart, {"/dev/hidraw1", "/dev/hidraw3"});
    schedule.NoteRemoval();
    EXPECT_FALSE(schedule.Due(kStart + 1min)) << "a removal alone syncs nothing";
    schedule.NoteArrival(kStart + 1min);
    EXPECT_EQ(schedule.TakeDue(kStart + 1min + 1500ms, {"/dev/hidraw1", "/dev/hidraw3"}),
              (Nodes{"/dev/hidraw1", "/dev/hidraw3"}));
}

TEST(FollowSchedule, ATimeJumpWhileAnArrivalWaitsSyncsAllAtOnceAndTheArrivalIsDone)
{
    FollowSchedule schedule(1500ms);
    schedule.RequestAll();
    schedule.TakeDue(kStart, {"/dev/hidraw1"});
    schedule.NoteArrival(kStart + 1s);
    schedule.RequestAll();
    EXPECT_EQ(schedule.TakeDue(kStart + 1s, {"/dev/hidraw1", "/dev/hidraw3"}),
              (Nodes{"/dev/hidraw1", "/dev/hidraw3"}));
    EXPECT_FALSE(schedule.Due(kStart + 1h));
}

TEST(FollowSchedule, AnArrivalThatBringsNothingNewSyncsNothing)
{
    FollowSchedule schedule(0ms);
    schedule.RequestAll();
    schedule.TakeDue(kStart, {"/dev/hidraw1"});
    schedule.NoteArrival(kStart + 1s);
    EXPECT_EQ(schedule.TakeDue(kStart + 1s, {"/dev/hidraw1"}), Nodes{});
    EXPECT_FALSE(schedule.Due(kStart + 1h));
}

TEST(ArrivalNamesIds, MatchesTheIdsComponentOnly)
{
    struct Case {
        const wchar_t* path;
        bool matches;
    };
    const Case cases[] = {
        {LR"(\\?\HID#VID_0C45&PID_800B&MI_03#0003&0C45&800B.0004#{4d1e55b2-f16f-11cf-88cb-001111000030})", true},
        {LR"(\\?\hid#vid_0c45&pid_800b&mi_03#0003&0c45&800b.0004#{4d1e55b2-f16f-11cf-88cb-001111000030})", true},
        {LR"(\\?\HID#VID_0C45&PID_800B#0006&0C45&800B.0009#{4d1e55b2-f16f-11cf-88cb-001111000030})", true},
        {LR"(\\?\HID#VID_0C45&PID_800C&MI_03#0003&0C45&800C.0004#{4d1e55b2-f16f-11cf-88cb-001111000030})", false},
        {LR"(\\?\HID#VID_0C45&PID_800BB&MI_03#0003&0C45&800BB.0004#{4d1e55b2-f16f-11cf-88cb-001111000030})", false},
        {LR"(\\?\HID#VID_046D&PID_C077&MI_00#VID_0C45&PID_800B&X#{4d1e55b2-f16f-11cf-88cb-001111000030})", false},
        {L"", false},
        {L"VID_0C45&PID_800B", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ArrivalNamesIds(c.path, 0x0C45, 0x800B), c.matches) << std::wstring(c.path).size();
    }
}

TEST(FollowSyncLine, NamesNodeModelOutcomeAndTheTimeSent)
{
    const platform::LocalTime sent{2026, 12, 2, 15, 9, 5, 7, 321};
    struct Case {
        FollowSyncReport report;
        std::string line;
    };
    const Case cases[] = {
        {{"/dev/hidraw3", L"Sim Clock", protocol::TimeSyncOutcome::Succeeded, sent},
         "/dev/hidraw3: Sim Clock: Time Correction Successful, sent 2026-12-15 09:05:07\n"},
        {{"/dev/hidraw3", L"Sim Clock", protocol::TimeSyncOutcome::Failed, sent},
         "/dev/hidraw3: Sim Clock: Time Correction Failed, sent 2026-12-15 09:05:07\n"},
        {{"/dev/hidraw3", L"", protocol::TimeSyncOutcome::NoDevice, std::nullopt}, "/dev/hidraw3: Device gone\n"},
        {{"/dev/hidraw3", L"", protocol::TimeSyncOutcome::NoAccess, std::nullopt},
         "/dev/hidraw3: No Access to Device\n"},
        // What the device says is sanitised as the window shows it: no control
        // character reaches the log.
        {{"/dev/hidraw3", L"Evil\x1b[2J\nClock", protocol::TimeSyncOutcome::Succeeded, sent},
         "/dev/hidraw3: Evil\xEF\xBF\xBD[2J\xEF\xBF\xBD"
         "Clock: Time Correction Successful, sent 2026-12-15 09:05:07\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FollowSyncLine(c.report), c.line);
    }
}

}  // namespace
}  // namespace halvern::cli
