// The decisions of halvern-sync --follow on injected time points: which
// devices are due when, which arrivals name the wanted ids, and the line
// printed per synchronisation.
#include "cli/follow_logic.h"
#include "cli/journal_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvern::cli {
namespace {

using namespace std::chrono_literals;
using Nodes = std::vector<std::string>;

// Drives a FollowSchedule with made-up steady times and compares the lines that --follow prints
// for made-up reports. Requests, arrivals and removals only change what is due; TakeDue hands out
// the due nodes among those present and counts them as running until NoteFinished is called for
// each. The outcome given there decides whether a retry is planned, and NextDue tells when to look
// again. The later tests need no schedule: they check text and JSON lines, journal priorities and
// small parsers.
const SteadyTime kStart = SteadyTime() + 1h;
using protocol::SyncOutcome;

// Takes what is due at `now` and ends each of those synchronisations at once
// with `outcome`; the nodes taken.
Nodes RunDue(FollowSchedule& schedule, SteadyTime now, const Nodes& present,
             SyncOutcome outcome = SyncOutcome::Succeeded)
{
    // Goes through the same two steps as real use, but in no time: each node ends at the `now` it
    // was taken, so a back-off after a failure counts from `now`. When nothing is due, no end is
    // noted either.
    const Nodes due = schedule.TakeDue(now, present);
    for (const std::string& node : due) {
        schedule.NoteFinished(node, outcome, now);
    }
    return due;
}

TEST(FollowSchedule, AtStartEveryPresentDeviceIsDueAtOnce)
{
    FollowSchedule schedule(1500ms);
    EXPECT_FALSE(schedule.Due(kStart));
    EXPECT_EQ(schedule.NextDue(), std::nullopt) << "nothing to wake up for";
    schedule.RequestAll();
    EXPECT_TRUE(schedule.Due(kStart));
    // RequestAll is given no time, so the due time only has to be no later than now; the exact
    // value is left open.
    EXPECT_LE(*schedule.NextDue(), kStart);
    EXPECT_EQ(RunDue(schedule, kStart, {"/dev/hidraw1", "/dev/hidraw3"}), (Nodes{"/dev/hidraw1", "/dev/hidraw3"}));
    EXPECT_FALSE(schedule.Due(kStart + 1h));
    EXPECT_EQ(schedule.NextDue(), std::nullopt);
}

TEST(FollowSchedule, AnArrivalOfUnknownNodeMakesOnlyNewDevicesDueOnceTheDelayHasPassedSinceTheLatestArrival)
{
    FollowSchedule schedule(1500ms);
    // Makes hidraw1 known as already synchronised, which is what later tells it from the new
    // hidraw3.
    schedule.RequestAll();
    RunDue(schedule, kStart, {"/dev/hidraw1"});

    schedule.NoteArrival(kStart + 10s);
    schedule.NoteArrival(kStart + 10s + 200ms);  // the device's second interface
    // The second arrival starts the delay anew: 10.2 s + 1.5 s = 11.7 s, so one millisecond
    // earlier nothing is due. Counted from the first arrival it would have been due at 11.5 s.
    EXPECT_FALSE(schedule.Due(kStart + 11s + 699ms));
    EXPECT_EQ(schedule.NextDue(), kStart + 11s + 700ms);
    EXPECT_TRUE(schedule.Due(kStart + 11s + 700ms));
    EXPECT_EQ(RunDue(schedule, kStart + 11s + 700ms, {"/dev/hidraw1", "/dev/hidraw3"}), Nodes{"/dev/hidraw3"});
    EXPECT_EQ(schedule.NextDue(), std::nullopt);
}

TEST(FollowSchedule, EachDeviceSettlesFromItsOwnArrivalsSoOneThatKeepsComingBackDelaysNoOther)
{
    FollowSchedule schedule(1500ms);
    // There is no RequestAll in this test, so a device becomes due through its own arrivals only.
    const Nodes present{"/dev/hidraw1", "/dev/hidraw3"};
    // hidraw3 re-enumerates every second; hidraw1 arrives once, in between.
    for (int second = 0; second < 10; ++second) {
        const SteadyTime at = kStart + std::chrono::seconds(second);
        schedule.NoteArrival(at, "/dev/hidraw3");
        if (second == 2) {
            schedule.NoteArrival(at + 300ms, "/dev/hidraw1");
        }
        // hidraw1 arrives at 2.3 s and is due at 3.8 s: too late for the look at 2.999 s, in time
        // for the one at 3.999 s. hidraw3 arrives at each full second and would be due 1.5 s
        // later, but the next arrival comes after 1 s and moves that on, so it is never taken in
        // the loop.
        EXPECT_EQ(RunDue(schedule, at + 999ms, present), second == 3 ? Nodes{"/dev/hidraw1"} : Nodes{})
            << "second " << second;
    }
    EXPECT_EQ(schedule.NextDue(), kStart + 9s + 1500ms) << "hidraw3, once it stays";
    EXPECT_EQ(RunDue(schedule, kStart + 9s + 1500ms, present), Nodes{"/dev/hidraw3"});
}

TEST(FollowSchedule, AnArrivalOnANodeNotListedYetWaitsForItsDelayThenIsForgotten)
{
    FollowSchedule schedule(1500ms);
    schedule.NoteArrival(kStart, "/dev/hidraw4");  // e.g. a bulk interface, or not yet open to us
    // A look before the delay has passed must not drop the arrival just because the node is not
    // listed yet.
    EXPECT_EQ(RunDue(schedule, kStart + 1s, {}), Nodes{});
    EXPECT_EQ(schedule.NextDue(), kStart + 1500ms) << "kept until it has settled";
    // This call is what forgets the arrival: it has settled and its node is still not present.
    // Were it kept, NextDue would stay in the past with nothing to run.
    EXPECT_EQ(RunDue(schedule, kStart + 1500ms, {}), Nodes{});
    EXPECT_EQ(schedule.NextDue(), std::nullopt) << "not listed once settled: forgotten";
}

TEST(FollowSchedule, AfterARemovalTheNextArrivalSyncsWhatIsPresentEvenOnTheSameNode)
{
    FollowSchedule schedule(1500ms);
    schedule.RequestAll();
    RunDue(schedule, kStart, {"/dev/hidraw1", "/dev/hidraw3"});
    // Without a node the schedule cannot tell which device went, so it no longer counts any as
    // already synchronised. That is why the next arrival brings both back, though their nodes are
    // the same as before.
    schedule.NoteRemoval();
    EXPECT_FALSE(schedule.Due(kStart + 1min)) << "a removal alone syncs nothing";
    schedule.NoteArrival(kStart + 1min);
    EXPECT_EQ(RunDue(schedule, kStart + 1min + 1500ms, {"/dev/hidraw1", "/dev/hidraw3"}),
              (Nodes{"/dev/hidraw1", "/dev/hidraw3"}));
}

TEST(FollowSchedule, ATimeJumpWhileAnArrivalWaitsSyncsAllAtOnceAndTheArrivalIsDone)
{
    FollowSchedule schedule(1500ms);
    schedule.RequestAll();
    RunDue(schedule, kStart, {"/dev/hidraw1"});
    schedule.NoteArrival(kStart + 1s);
    // The arrival alone would be due at 2.5 s. The request takes in every present device at 1 s,
    // and the arrival must go with it, or hidraw1 and hidraw3 would be synchronised a second time.
    schedule.RequestAll();
    EXPECT_EQ(RunDue(schedule, kStart + 1s, {"/dev/hidraw1", "/dev/hidraw3"}),
              (Nodes{"/dev/hidraw1", "/dev/hidraw3"}));
    EXPECT_FALSE(schedule.Due(kStart + 1h));
}

TEST(FollowSchedule, AnArrivalThatBringsNothingNewSyncsNothing)
{
    // With no delay the arrival is due at the moment it comes, so the empty result below is due to
    // hidraw1 being known already, not to waiting.
    FollowSchedule schedule(0ms);
    schedule.RequestAll();
    RunDue(schedule, kStart, {"/dev/hidraw1"});
    schedule.NoteArrival(kStart + 1s);
    EXPECT_EQ(RunDue(schedule, kStart + 1s, {"/dev/hidraw1"}), Nodes{});
    EXPECT_FALSE(schedule.Due(kStart + 1h));
}

TEST(FollowSchedule, WhatIsRetried)
{
    // The three outcomes that are retried are those where the device is there and another try may
    // go better. A missing device, or one that may not be opened, waits for a new event instead of
    // the clock.
    const std::pair<SyncOutcome, bool> cases[] = {
        {SyncOutcome::Succeeded, false},   {SyncOutcome::Failed, true},     {SyncOutcome::NoDevice, false},
        {SyncOutcome::NoAccess, false},    {SyncOutcome::DeviceBusy, true}, {SyncOutcome::ClockNotSet, true},
        {SyncOutcome::Interrupted, false},
    };
    for (const auto& [outcome, retried] : cases) {
        EXPECT_EQ(RetriedAfter(outcome), retried) << static_cast<int>(outcome);
        FollowSchedule schedule(1500ms);
        schedule.RequestAll();
        RunDue(schedule, kStart, {"/dev/hidraw1"}, outcome);
        // The first retry comes 10 s after the end of the synchronisation; without one there is
        // nothing to wake up for.
        EXPECT_EQ(schedule.NextDue(), retried ? std::optional(kStart + 10s) : std::nullopt)
            << static_cast<int>(outcome);
    }
}

TEST(FollowSchedule, AFailingDeviceIsRetriedWithAGrowingBackOffWhileOthersStayQuiet)
{
    FollowSchedule schedule(1500ms);
    const Nodes present{"/dev/hidraw1", "/dev/hidraw3"};
    schedule.RequestAll();
    // Taken and ended by hand, since RunDue would give both devices the same outcome and this test
    // needs one to fail and one to succeed.
    EXPECT_EQ(schedule.TakeDue(kStart, present), present);
    schedule.NoteFinished("/dev/hidraw1", SyncOutcome::Failed, kStart);
    schedule.NoteFinished("/dev/hidraw3", SyncOutcome::Succeeded, kStart);

    SteadyTime failedAt = kStart;
    // Each wait counts from the failure before it, so the retries fall at 10, 40, 160, 760, 4360
    // and 7960 s after the start. The second 3600 s shows that the wait stops growing there.
    for (const auto wait : {10s, 30s, 120s, 600s, 3600s, 3600s}) {
        const SteadyTime dueAt = failedAt + wait;
        EXPECT_EQ(schedule.NextDue(), dueAt);
        EXPECT_EQ(RunDue(schedule, dueAt - 1ms, present), Nodes{});
        // The first failure was Failed and these are DeviceBusy, yet the waits go on growing: the
        // back-off counts failures in a row, whatever their kind.
        EXPECT_EQ(RunDue(schedule, dueAt, present, SyncOutcome::DeviceBusy), Nodes{"/dev/hidraw1"});
        failedAt = dueAt;
    }
}

TEST(FollowSchedule, ASuccessOrANewEventStartsTheBackOffAgain)
{
    const Nodes present{"/dev/hidraw1"};
    // Leaves the device two steps into the back-off: it fails at 0 s and again at 10 s, and the
    // second wait of 30 s puts the next try at 40 s. Each block below starts from there.
    const auto failTwice = [&](FollowSchedule& schedule) {
        schedule.RequestAll();
        RunDue(schedule, kStart, present, SyncOutcome::Failed);
        RunDue(schedule, kStart + 10s, present, SyncOutcome::Failed);
        EXPECT_EQ(schedule.NextDue(), kStart + 40s);
    };
    {
        FollowSchedule schedule(1500ms);
        failTwice(schedule);
        schedule.RequestAll();  // a time jump
        // The request brings the try forward to 20 s. Had the count gone on, this third failure
        // would wait 120 s, until 140 s; starting again gives 30 s.
        RunDue(schedule, kStart + 20s, present, SyncOutcome::Failed);
        EXPECT_EQ(schedule.NextDue(), kStart + 30s) << "the first step again";
    }
    {
        FollowSchedule schedule(1500ms);
        failTwice(schedule);
        schedule.NoteRemoval("/dev/hidraw1");  // unplugged and plugged in again
        schedule.NoteArrival(kStart + 20s, "/dev/hidraw1");
        // 20 s + 1.5 s of settling = 21.5 s, and the failure there waits the first 10 s again. The
        // removal has also taken away the retry planned for 40 s.
        RunDue(schedule, kStart + 21500ms, present, SyncOutcome::Failed);
        EXPECT_EQ(schedule.NextDue(), kStart + 31500ms) << "the first step again";
    }
    {
        FollowSchedule schedule(1500ms);
        failTwice(schedule);
        // The retry is taken exactly when it is due. Its success clears both the planned retry and
        // the count of failures, which the failure at one hour then shows.
        RunDue(schedule, kStart + 40s, present, SyncOutcome::Succeeded);
        EXPECT_EQ(schedule.NextDue(), std::nullopt);
        RunDue(schedule, kStart + 1h, present, SyncOutcome::Failed);  // nothing due: nothing runs
        schedule.RequestAll();
        RunDue(schedule, kStart + 1h, present, SyncOutcome::Failed);
        EXPECT_EQ(schedule.NextDue(), kStart + 1h + 10s) << "the first step again";
    }
    {
        FollowSchedule schedule(1500ms);
        failTwice(schedule);
        schedule.NoteRemoval("/dev/hidraw1");
        EXPECT_EQ(schedule.NextDue(), std::nullopt) << "an unplugged device is not retried";
    }
}

TEST(FollowSchedule, TimeJumpStormsWhileADeviceRunsQueueOneMoreSynchronisationOnly)
{
    FollowSchedule schedule(1500ms);
    const Nodes present{"/dev/hidraw1", "/dev/hidraw3"};
    schedule.RequestAll();
    // Both devices are taken and not ended, so they count as running throughout the loop.
    EXPECT_EQ(schedule.TakeDue(kStart, present), present);
    for (int jump = 0; jump < 50; ++jump) {
        // A request for a running device is remembered once; the next 49 add nothing to it.
        schedule.RequestAll();
        EXPECT_EQ(schedule.TakeDue(kStart + std::chrono::milliseconds(jump), present), Nodes{})
            << "one synchronisation per device at a time";
        EXPECT_TRUE(schedule.Running("/dev/hidraw1"));
    }
    // A plain failure would wait 10 s. Here a request is queued, so the device is due at once, and
    // its new run answers both. hidraw3 has a queued run too but has not ended, so it is not
    // handed out yet.
    schedule.NoteFinished("/dev/hidraw1", SyncOutcome::Failed, kStart + 1s);
    EXPECT_EQ(schedule.TakeDue(kStart + 1s, present), Nodes{"/dev/hidraw1"})
        << "the one queued, at once: it came after the failed one began";
    schedule.NoteFinished("/dev/hidraw1", SyncOutcome::Succeeded, kStart + 2s);
    schedule.NoteFinished("/dev/hidraw3", SyncOutcome::Succeeded, kStart + 2s);
    EXPECT_EQ(schedule.TakeDue(kStart + 2s, present), Nodes{"/dev/hidraw3"}) << "its queued one";
    schedule.NoteFinished("/dev/hidraw3", SyncOutcome::Succeeded, kStart + 3s);
    EXPECT_EQ(schedule.NextDue(), std::nullopt) << "fifty jumps, two synchronisations each";
}

// udev's "add" for a device found by the listing at start can come while,
// or after, that device is synchronised: the same device, announced late.
TEST(FollowSchedule, ALateArrivalOfADeviceAlreadyTalkedToSyncsItAgainOnlyIfItCouldNotBeOpened)
{
    const Nodes present{"/dev/hidraw1"};
    const SteadyTime arrival = kStart + 1s;
    const struct {
        SyncOutcome outcome;
        bool retried;             // by the back-off, from the end of the synchronisation
        bool syncedForArrival;  // once the arrival has settled
    } cases[] = {
        {SyncOutcome::Succeeded, false, false}, {SyncOutcome::Failed, true, false},
        {SyncOutcome::DeviceBusy, true, false}, {SyncOutcome::ClockNotSet, true, false},
        {SyncOutcome::NoAccess, false, true},  // udev may have opened it to us since
    };
    // The arrival comes at 1 s and would settle at 2.5 s. The synchronisation ends either at 5 s,
    // with the arrival seen during it, or at 0.5 s, before the arrival.
    for (const auto& c : cases) {
        // Ending while the arrival is seen, and ending before it.
        for (const SteadyTime end : {arrival + 4s, arrival - 500ms}) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(c.outcome) << (end > arrival ? " while" : " before"));
            FollowSchedule schedule(1500ms);
            schedule.RequestAll();
            EXPECT_EQ(schedule.TakeDue(kStart, present), present);
            // The calls are made in the order of their times, as they would come in when
            // following.
            if (end > arrival) {
                schedule.NoteArrival(arrival, "/dev/hidraw1");
                schedule.NoteFinished("/dev/hidraw1", c.outcome, end);
            } else {
                schedule.NoteFinished("/dev/hidraw1", c.outcome, end);
                schedule.NoteArrival(arrival, "/dev/hidraw1");
            }
            // For Failed the next try is at 15 s or 10.5 s: the arrival neither shortens the
            // back-off nor adds a run. For NoAccess it is at 2.5 s in both orders, which in the
            // first is already past when the synchronisation ends, so the device is due at once.
            const std::optional<SteadyTime> next = c.syncedForArrival ? std::optional(arrival + 1500ms)
                                                   : c.retried        ? std::optional(end + 10s)
                                                                      : std::nullopt;
            EXPECT_EQ(schedule.NextDue(), next);
        }
    }
    // A time jump while it runs is another cause: it stays queued.
    FollowSchedule schedule(1500ms);
    schedule.RequestAll();
    EXPECT_EQ(schedule.TakeDue(kStart, present), present);
    schedule.NoteArrival(kStart + 1s, "/dev/hidraw1");
    schedule.RequestAll();
    // Both the arrival and the request are waiting now, but the device still runs, so nothing is
    // handed out.
    EXPECT_EQ(schedule.TakeDue(kStart + 2s, present), Nodes{});
    schedule.NoteFinished("/dev/hidraw1", SyncOutcome::Succeeded, kStart + 5s);
    // The success settles the late arrival but not the request, so one more run is due straight
    // away.
    EXPECT_EQ(schedule.TakeDue(kStart + 5s, present), present);
}

TEST(FollowSchedule, ADeviceUnpluggedWhileItRunsIsForgottenWhenItEndsUnlessItCameBack)
{
    FollowSchedule schedule(1500ms);
    schedule.RequestAll();
    EXPECT_EQ(schedule.TakeDue(kStart, {"/dev/hidraw1"}), Nodes{"/dev/hidraw1"});
    // The removal cannot end the synchronisation. The node has to stay marked as running until
    // NoteFinished, or a second one could start on it meanwhile.
    schedule.NoteRemoval("/dev/hidraw1");
    EXPECT_TRUE(schedule.Running("/dev/hidraw1")) << "its thread still runs";
    EXPECT_EQ(schedule.TakeDue(kStart + 1s, {}), Nodes{});
    schedule.NoteFinished("/dev/hidraw1", SyncOutcome::Failed, kStart + 5s);
    EXPECT_EQ(schedule.NextDue(), std::nullopt) << "not retried: it is gone";

    schedule.RequestAll();
    EXPECT_EQ(schedule.TakeDue(kStart + 10s, {"/dev/hidraw1"}), Nodes{"/dev/hidraw1"});
    schedule.NoteRemoval("/dev/hidraw1");
    schedule.NoteArrival(kStart + 11s, "/dev/hidraw1");
    schedule.NoteFinished("/dev/hidraw1", SyncOutcome::Failed, kStart + 12s);
    // The arrival at 11 s settles at 12.5 s and decides. The failure at 12 s belongs to the device
    // that was unplugged, so its back-off, which would end at 22 s, does not apply.
    EXPECT_EQ(schedule.NextDue(), kStart + 12500ms) << "the replugged device, once settled";
}

// One synchronisation of "/dev/hidraw3" and the line it gives.
struct LineCase {
    SyncOutcome outcome;
    const wchar_t* product;  // null: no device was found
    // When false the report carries no time, and the line must then leave out the part about it.
    bool timeSent;
    std::string line;
};

// Builds the report a synchronisation would have left. A null product leaves the device empty, so
// the line can name only the node that the caller passes in. The version 0x105 is printed in
// hexadecimal, as 105.
protocol::SyncReport ReportOf(const LineCase& c, const platform::LocalTime& sent)
{
    protocol::SyncReport report;
    report.outcome = c.outcome;
    if (c.product != nullptr) {
        report.device = protocol::SyncDevice{c.product, 0x105, "/dev/hidraw3"};
    }
    if (c.timeSent) {
        report.sent = sent;
    }
    return report;
}

TEST(FollowSyncLine, NamesNodeModelOutcomeAndTheTimeSent)
{
    // The day is the fourth number, 15; the 2 before it does not show in any line. The 321
    // milliseconds are dropped from the text line.
    const platform::LocalTime sent{2026, 12, 2, 15, 9, 5, 7, 321};
    // In the last case the escape character and the line break each become U+FFFD, the bytes EF BF
    // BD in UTF-8. The expected literal is split before "Clock" because a C right after \xBD would
    // be read as another hexadecimal digit.
    const LineCase cases[] = {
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
    for (const LineCase& c : cases) {
        const protocol::SyncReport report = ReportOf(c, sent);
        EXPECT_EQ(FollowSyncLine("/dev/hidraw3", report), c.line);
    }
}

TEST(FollowJsonLine, OneObjectPerSynchronisationWithWhatScriptsNeed)
{
    const platform::LocalTime sent{2026, 12, 2, 15, 9, 5, 7, 0};
    // What is not known is left out of the object rather than written as null: no model and
    // version without a device, no "sent" without a time. The bytes of the replacement character
    // stand outside the raw strings, where escapes such as \xEF would not be translated.
    const LineCase cases[] = {
        {SyncOutcome::Succeeded, L"Sim Clock", true,
         R"({"node":"/dev/hidraw3","model":"Sim Clock","version":"105","outcome":"succeeded",)"
         R"("sent":"2026-12-15T09:05:07.000"})"
         "\n"},
        {SyncOutcome::DeviceBusy, L"Sim Clock", false,
         R"({"node":"/dev/hidraw3","model":"Sim Clock","version":"105","outcome":"device-busy"})"
         "\n"},
        {SyncOutcome::NoAccess, nullptr, false,
         R"({"node":"/dev/hidraw3","outcome":"no-access"})"
         "\n"},
        // Quotes and backslashes a device may send are escaped; control
        // characters never get through the sanitiser.
        {SyncOutcome::ClockNotSet, L"A \"B\" \\ C\x1b", false,
         R"({"node":"/dev/hidraw3","model":"A \"B\" \\ C)"
         "\xEF\xBF\xBD"
         R"(","version":"105","outcome":"clock-not-set"})"
         "\n"},
    };
    for (const LineCase& c : cases) {
        const protocol::SyncReport report = ReportOf(c, sent);
        EXPECT_EQ(FollowJsonLine("/dev/hidraw3", report), c.line);
    }
}

TEST(FollowLines, CarryTheTimingFiguresOfTheSequence)
{
    using std::chrono::microseconds;
    protocol::SyncReport report;
    report.outcome = SyncOutcome::Succeeded;
    report.device = protocol::SyncDevice{L"Sim Clock", 0x105, "/dev/hidraw3"};
    report.sent = platform::LocalTime{2026, 12, 2, 15, 9, 5, 7, 0};
    protocol::SyncTiming timing;
    timing.predictedArrival = microseconds(2'000);
    timing.measuredArrival = microseconds(-1'250);
    // The miss is the measured arrival less the predicted one: -1250 - 2000 = -3250 us. That lies
    // halfway between -3.2 and -3.3 ms; the text line shows -3.2, and the JSON line keeps three
    // decimals.
    timing.miss = microseconds(-3'250);
    timing.sequences = 2;
    report.timing = timing;
    EXPECT_EQ(FollowSyncLine("/dev/hidraw3", report),
              "/dev/hidraw3: Sim Clock: Time Correction Successful, sent 2026-12-15 09:05:07"
              " (miss -3.2 ms, 2 sequences)\n");
    EXPECT_EQ(FollowJsonLine("/dev/hidraw3", report),
              R"({"node":"/dev/hidraw3","model":"Sim Clock","version":"105","outcome":"succeeded",)"
              R"("sent":"2026-12-15T09:05:07.000","predicted_arrival_ms":2.000,"measured_arrival_ms":-1.250,)"
              R"("miss_ms":-3.250,"sequences":2})"
              "\n");
}

TEST(JournalLines, PrioritiesOnlyWhenTheStreamIsTheJournal)
{
    EXPECT_EQ(Prioritised(false, LinePriority::Error, "a\nb\n"), "a\nb\n");
    // The journal reads the priority at the start of each line, so every line of a longer text
    // needs its own prefix; with one in front only, the second line would lose its priority.
    EXPECT_EQ(Prioritised(true, LinePriority::Error, "a\nb\n"), "<3>a\n<3>b\n");
    EXPECT_EQ(Prioritised(true, LinePriority::Info, "one"), "<6>one");
    // Empty text gets no prefix, since a lone "<4>" would become an entry of its own.
    EXPECT_EQ(Prioritised(true, LinePriority::Warning, ""), "");
    const std::pair<SyncOutcome, LinePriority> cases[] = {
        {SyncOutcome::Succeeded, LinePriority::Info},    {SyncOutcome::NoAccess, LinePriority::Warning},
        {SyncOutcome::Failed, LinePriority::Error},      {SyncOutcome::DeviceBusy, LinePriority::Error},
        {SyncOutcome::ClockNotSet, LinePriority::Error}, {SyncOutcome::NoDevice, LinePriority::Error},
    };
    for (const auto& [outcome, priority] : cases) {
        EXPECT_EQ(PriorityOf(outcome), priority) << static_cast<int>(outcome);
    }
}

TEST(JournalLines, JournalStreamNamesExactlyOneFile)
{
    // The text has the form of systemd's JOURNAL_STREAM, device number then inode number. Both
    // must match, since inode numbers are unique only within one device.
    EXPECT_TRUE(JournalStreamNames("8:12345", 8, 12345));
    EXPECT_FALSE(JournalStreamNames("8:12345", 8, 12346));
    EXPECT_FALSE(JournalStreamNames("9:12345", 8, 12345));
    // The whole text must be two plain numbers and one colon. "8:12345x" and "8:12345:1" begin
    // with the right pair and are still refused, so reading as far as the digits go is not enough.
    for (const char* bad : {"", ":", "8:", ":12345", "8:12345x", "8 :12345", "-8:12345", "8:12345:1", "x"}) {
        EXPECT_FALSE(JournalStreamNames(bad, 8, 12345)) << bad;
    }
}

TEST(DeviceListLine, NamesNodeIdsInterfaceModelAndVersion)
{
    // The ids are printed as four hexadecimal digits and the interface number as two, so 3 becomes
    // 03.
    device::CommandInterfaceInfo found{"/dev/hidraw3", 0x0C45, 0x800B, L"Halvern Labs", L"Sim Clock", 0x105, 3};
    EXPECT_EQ(DeviceListLine(found, true), "/dev/hidraw3\t0C45:800B\tinterface 03\tSim Clock\t105\tsynchronised\n");
    found.nInterfaceNumber = -1;  // not on USB (Bluetooth, I2C): hidapi has no number
    found.strProduct = L"Tab\tClock";
    // Tabs separate the columns, so a tab in the product name would shift those after it; it is
    // replaced like other control characters. Without the flag the last column is missing
    // altogether, not empty.
    EXPECT_EQ(DeviceListLine(found, false), "/dev/hidraw3\t0C45:800B\tinterface -\tTab\xEF\xBF\xBD"
                                            "Clock\t105\n");
}

TEST(FollowStartLine, NamesVersionIdsAndDevices)
{
    // With no device the line ends after the count, without a colon and an empty list.
    EXPECT_EQ(FollowStartLine(0x0C45, 0x800B, {}),
              "halvern-sync " HALVERN_PROJECT_VERSION ": following devices 0C45:800B, 0 found\n");
    EXPECT_EQ(FollowStartLine(0x0C45, 0x800B, {"/dev/hidraw1", "/dev/hidraw3"}),
              "halvern-sync " HALVERN_PROJECT_VERSION
              ": following devices 0C45:800B, 2 found: /dev/hidraw1, /dev/hidraw3\n");
}

TEST(Utf8Codeset, NamesOfUtf8)
{
    for (const char* name : {"UTF-8", "utf-8", "UTF8", "utf8"}) {
        EXPECT_TRUE(IsUtf8Codeset(name)) << name;
    }
    // "ANSI_X3.4-1968" is what glibc calls plain ASCII, the codeset of the C locale. "UTF-16"
    // shows that beginning with "UTF" is not enough.
    for (const char* name : {"ANSI_X3.4-1968", "ISO-8859-1", "", "UTF-16"}) {
        EXPECT_FALSE(IsUtf8Codeset(name)) << name;
    }
}

}  // namespace
}  // namespace halvern::cli
