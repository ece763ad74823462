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

TEST(FollowSyncLine, NamesNodeModelOutcomeAndTheTimeSent)
{
    const platform::LocalTime sent{2026, 12, 2, 15, 9, 5, 7, 321};
    using protocol::SyncOutcome;
    struct Case {
        SyncOutcome outcome;
        const wchar_t* product;  // null: no device was found
        bool timeSent;
        std::string line;
    };
    const Case cases[] = {
        {SyncOutcome::Succeeded, L"Sim Clock", true,
         "/dev/hidraw3: Sim Clock: Time Correction Successful, sent 2026-12-15 09:05:07\n"},
        {SyncOutcome::Failed, L"Sim Clock", true,
         "/dev/hidraw3: Sim Clock: Time Correction Failed, sent 2026-12-15 09:05:07\n"},
        {SyncOutcome::DeviceBusy, L"Sim Clock", false,
         "/dev/hidraw3: Sim Clock: Device busy (locked by another program)\n"},
        {SyncOutcome::NoDevice, nullptr, false, "/dev/hidraw3: Device gone\n"},
        {SyncOutcome::NoAccess, nullptr, false, "/dev/hidraw3: No Access to Device\n"},
        // What the device says is sanitised as the window shows it: no control
        // character reaches the log.
        {SyncOutcome::Succeeded, L"Evil\x1b[2J\nClock", true,
         "/dev/hidraw3: Evil\xEF\xBF\xBD[2J\xEF\xBF\xBD"
         "Clock: Time Correction Successful, sent 2026-12-15 09:05:07\n"},
    };
    for (const Case& c : cases) {
        protocol::SyncReport report;
        report.outcome = c.outcome;
        if (c.product != nullptr) {
            report.device = protocol::SyncDevice{c.product, 0x105, "/dev/hidraw3"};
        }
        if (c.timeSent) {
            report.sent = sent;
        }
        EXPECT_EQ(FollowSyncLine("/dev/hidraw3", report), c.line);
    }
}

}  // namespace
}  // namespace halvern::cli
