// --follow's schedule on injected time points: each device's life as a
// table of (phase, event) -> (phase, action), then the schedule over several
// devices: which are due when, and what the loop wakes up for.
#include "cli/follow_schedule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvern::cli {
namespace {

using namespace std::chrono_literals;
using protocol::SyncOutcome;
using Nodes = std::vector<std::string>;

// The tests pass every time in by hand and count it from here. Starting an hour past the clock's
// epoch keeps kStart apart from a SteadyTime left at its default value, so a field that was not
// set does not pass for one set at kStart.
const SteadyTime kStart = SteadyTime() + 1h;
// The back-off steps differ from one another, so a due time tells which step was used: a third
// failure at kStart must give kStart + 2min. The exception is the last step, which equals
// resyncInterval; a wait of one hour alone does not tell a fifth failure from a success.
const ScheduleTiming kTiming{.arrivalDelay = 1500ms,
                             .retryBackOff = {10s, 30s, 2min, 10min, 1h},
                             .resyncInterval = 1h};

// EXPECT_EQ on two of these results compares the pointers, not the text, and prints the names when
// they differ.
const char* Name(DevicePhase phase)
{
    // The entries must stand in the order of DevicePhase's enumerators, as the phase's number is
    // the index. A phase added or moved there needs the same change here.
    constexpr const char* kNames[] = {"Settling",   "Due",     "Running",        "RunningQueued",
                                      "BackingOff", "Resting", "AwaitingAccess", "Gone"};
    return kNames[static_cast<int>(phase)];
}

// A device in `phase` at kStart, as the schedule leaves one there.
DeviceLife LifeIn(DevicePhase phase)
{
    // What the switch does not set keeps DeviceLife's defaults; the table's rows count on that,
    // for example for queuedOnlyIfNoAccess.
    DeviceLife life;
    life.phase = phase;
    switch (phase) {
    case DevicePhase::Settling:
        life.cause = SyncCause::Arrival;
        // After kStart, where TickListed falls, and before kStart + 2h, where TickLate falls, so
        // that the two ticks give different results. The other waiting phases below are timed by
        // the same rule.
        life.dueAt = kStart + 1s;
        break;
    case DevicePhase::Due: life.cause = SyncCause::TimeJump; break;
    case DevicePhase::Running: life.cause = SyncCause::Start; break;
    // queuedOnlyIfNoAccess stays at its default here, as for a run queued by a time jump. That is
    // why the table expects Due after each way the run can end, success included.
    case DevicePhase::RunningQueued: life.cause = SyncCause::TimeJump; break;
    case DevicePhase::BackingOff:
        life.cause = SyncCause::Retry;
        life.dueAt = kStart + 30s;
        // Two failures have used the steps of 10 s and 30 s, which is why dueAt lies 30 s on. The
        // next failure must take the third step, 2min.
        life.failures = 2;
        life.lastOutcome = SyncOutcome::Failed;
        break;
    case DevicePhase::Resting:
        life.cause = SyncCause::Hourly;
        life.dueAt = kStart + 1h;
        life.lastOutcome = SyncOutcome::Succeeded;
        break;
    case DevicePhase::AwaitingAccess:
        life.cause = SyncCause::Hourly;
        life.dueAt = kStart + 1h;
        life.lastOutcome = SyncOutcome::NoAccess;
        break;
    case DevicePhase::Gone: life.cause = SyncCause::Start; break;
    }
    return life;
}

// The life once a listing has started its synchronisation.
DeviceLife Started(const DeviceLife& life)
{
    return OnTick(life, kStart + 2h, true, kTiming).life;
}

enum class Event {
    Arrival,
    Change,
    Removal,
    TimeJump,
    Hourly,
    FinishedOk,
    FinishedFailed,
    FinishedNoAccess,
    FinishedNoDevice,
    TickListed,          // a listing that finds it, before any time it waits for
    TickLate,            // a listing that finds it, two hours on
    TickNotListed,       // a listing without it, before any time it waits for
    TickNotListedAgain,  // that, and a second listing without it two hours on
};

LifeStep Apply(const DeviceLife& life, Event event)
{
    switch (event) {
    case Event::Arrival: return OnArrival(life, kStart, kTiming);
    case Event::Change: return OnChange(life, kStart, kTiming);
    case Event::Removal: return OnRemoval(life);
    case Event::TimeJump: return OnTimeJump(life);
    case Event::Hourly: return OnHourly(life);
    case Event::FinishedOk: return OnFinished(life, SyncOutcome::Succeeded, kStart, kTiming);
    case Event::FinishedFailed: return OnFinished(life, SyncOutcome::Failed, kStart, kTiming);
    case Event::FinishedNoAccess: return OnFinished(life, SyncOutcome::NoAccess, kStart, kTiming);
    case Event::FinishedNoDevice: return OnFinished(life, SyncOutcome::NoDevice, kStart, kTiming);
    case Event::TickListed: return OnTick(life, kStart, true, kTiming);
    case Event::TickLate: return OnTick(life, kStart + 2h, true, kTiming);
    case Event::TickNotListed: return OnTick(life, kStart, false, kTiming);
    case Event::TickNotListedAgain: {
        const LifeStep first = OnTick(life, kStart, false, kTiming);
        return first.action == LifeAction::Forget ? first : OnTick(first.life, kStart + 2h, false, kTiming);
    }
    }
    return {life, LifeAction::None};
}

// One expected step from the life that LifeIn builds for `from`. Just the phase and the action are
// compared here; due times, causes and the failure count are checked by the tests that follow the
// table's.
struct Transition {
    DevicePhase from;
    Event event;
    DevicePhase to;  // meaningless when forgotten
    LifeAction action;
};

using P = DevicePhase;
using E = Event;
using A = LifeAction;

// clang-format off
const Transition kTransitions[] = {
    // A device that settles keeps settling: nothing global cuts it short.
    {P::Settling, E::Arrival, P::Settling, A::None},
    {P::Settling, E::Change, P::Settling, A::None},
    {P::Settling, E::Removal, P::Settling, A::Forget},
    {P::Settling, E::TimeJump, P::Settling, A::None},
    {P::Settling, E::Hourly, P::Settling, A::None},
    {P::Settling, E::FinishedOk, P::Settling, A::None},
    {P::Settling, E::FinishedFailed, P::Settling, A::None},
    {P::Settling, E::FinishedNoAccess, P::Settling, A::None},
    {P::Settling, E::FinishedNoDevice, P::Settling, A::None},
    {P::Settling, E::TickListed, P::Settling, A::None},
    {P::Settling, E::TickLate, P::Running, A::Start},
    {P::Settling, E::TickNotListed, P::Settling, A::None},  // udev may not be done with it yet
    {P::Settling, E::TickNotListedAgain, P::Settling, A::None},  // only the miss once settled counts

    {P::Due, E::Arrival, P::Settling, A::None},
    {P::Due, E::Change, P::Due, A::None},
    {P::Due, E::Removal, P::Due, A::Forget},
    {P::Due, E::TimeJump, P::Due, A::None},
    {P::Due, E::Hourly, P::Due, A::None},
    {P::Due, E::FinishedOk, P::Due, A::None},
    {P::Due, E::FinishedFailed, P::Due, A::None},
    {P::Due, E::FinishedNoAccess, P::Due, A::None},
    {P::Due, E::FinishedNoDevice, P::Due, A::None},
    {P::Due, E::TickListed, P::Running, A::Start},
    {P::Due, E::TickLate, P::Running, A::Start},
    {P::Due, E::TickNotListed, P::Settling, A::None},  // looked for again after the arrival delay
    {P::Due, E::TickNotListedAgain, P::Due, A::Forget},

    {P::Running, E::Arrival, P::RunningQueued, A::None},
    {P::Running, E::Change, P::RunningQueued, A::None},
    {P::Running, E::Removal, P::Gone, A::None},
    {P::Running, E::TimeJump, P::RunningQueued, A::None},
    {P::Running, E::Hourly, P::Running, A::None},
    {P::Running, E::FinishedOk, P::Resting, A::None},
    {P::Running, E::FinishedFailed, P::BackingOff, A::None},
    {P::Running, E::FinishedNoAccess, P::AwaitingAccess, A::None},
    {P::Running, E::FinishedNoDevice, P::Running, A::Forget},
    {P::Running, E::TickListed, P::Running, A::None},
    {P::Running, E::TickLate, P::Running, A::None},
    {P::Running, E::TickNotListed, P::Running, A::None},
    {P::Running, E::TickNotListedAgain, P::Running, A::None},

    // Queued by a time jump: it stands whatever the run ends with.
    {P::RunningQueued, E::Arrival, P::RunningQueued, A::None},
    {P::RunningQueued, E::Change, P::RunningQueued, A::None},
    {P::RunningQueued, E::Removal, P::Gone, A::None},
    {P::RunningQueued, E::TimeJump, P::RunningQueued, A::None},
    {P::RunningQueued, E::Hourly, P::RunningQueued, A::None},
    {P::RunningQueued, E::FinishedOk, P::Due, A::None},
    {P::RunningQueued, E::FinishedFailed, P::Due, A::None},
    {P::RunningQueued, E::FinishedNoAccess, P::Due, A::None},
    {P::RunningQueued, E::FinishedNoDevice, P::Due, A::None},
    {P::RunningQueued, E::TickListed, P::RunningQueued, A::None},
    {P::RunningQueued, E::TickLate, P::RunningQueued, A::None},
    {P::RunningQueued, E::TickNotListed, P::RunningQueued, A::None},
    {P::RunningQueued, E::TickNotListedAgain, P::RunningQueued, A::None},

    // The same device announced late changes nothing; a time jump tries at
    // once (the back-off goes on where it was); the hourly re-sync does not.
    {P::BackingOff, E::Arrival, P::BackingOff, A::None},
    {P::BackingOff, E::Change, P::BackingOff, A::None},
    {P::BackingOff, E::Removal, P::BackingOff, A::Forget},
    {P::BackingOff, E::TimeJump, P::Due, A::None},
    {P::BackingOff, E::Hourly, P::BackingOff, A::None},
    {P::BackingOff, E::FinishedOk, P::BackingOff, A::None},
    {P::BackingOff, E::FinishedFailed, P::BackingOff, A::None},
    {P::BackingOff, E::FinishedNoAccess, P::BackingOff, A::None},
    {P::BackingOff, E::FinishedNoDevice, P::BackingOff, A::None},
    {P::BackingOff, E::TickListed, P::BackingOff, A::None},
    {P::BackingOff, E::TickLate, P::Running, A::Start},
    {P::BackingOff, E::TickNotListed, P::BackingOff, A::None},
    {P::BackingOff, E::TickNotListedAgain, P::BackingOff, A::Forget},

    {P::Resting, E::Arrival, P::Resting, A::None},
    {P::Resting, E::Change, P::Resting, A::None},
    {P::Resting, E::Removal, P::Resting, A::Forget},
    {P::Resting, E::TimeJump, P::Due, A::None},
    {P::Resting, E::Hourly, P::Due, A::None},
    {P::Resting, E::FinishedOk, P::Resting, A::None},
    {P::Resting, E::FinishedFailed, P::Resting, A::None},
    {P::Resting, E::FinishedNoAccess, P::Resting, A::None},
    {P::Resting, E::FinishedNoDevice, P::Resting, A::None},
    {P::Resting, E::TickListed, P::Resting, A::None},
    {P::Resting, E::TickLate, P::Running, A::Start},
    {P::Resting, E::TickNotListed, P::Resting, A::None},
    {P::Resting, E::TickNotListedAgain, P::Resting, A::Forget},

    // What may have opened the device to us brings it back.
    {P::AwaitingAccess, E::Arrival, P::Settling, A::None},
    {P::AwaitingAccess, E::Change, P::Settling, A::None},
    {P::AwaitingAccess, E::Removal, P::AwaitingAccess, A::Forget},
    {P::AwaitingAccess, E::TimeJump, P::Due, A::None},
    {P::AwaitingAccess, E::Hourly, P::Due, A::None},
    {P::AwaitingAccess, E::FinishedOk, P::AwaitingAccess, A::None},
    {P::AwaitingAccess, E::FinishedFailed, P::AwaitingAccess, A::None},
    {P::AwaitingAccess, E::FinishedNoAccess, P::AwaitingAccess, A::None},
    {P::AwaitingAccess, E::FinishedNoDevice, P::AwaitingAccess, A::None},
    {P::AwaitingAccess, E::TickListed, P::AwaitingAccess, A::None},
    {P::AwaitingAccess, E::TickLate, P::Running, A::Start},
    {P::AwaitingAccess, E::TickNotListed, P::AwaitingAccess, A::None},
    {P::AwaitingAccess, E::TickNotListedAgain, P::AwaitingAccess, A::Forget},

    {P::Gone, E::Arrival, P::RunningQueued, A::None},
    {P::Gone, E::Change, P::Gone, A::None},
    {P::Gone, E::Removal, P::Gone, A::None},
    {P::Gone, E::TimeJump, P::Gone, A::None},
    {P::Gone, E::Hourly, P::Gone, A::None},
    {P::Gone, E::FinishedOk, P::Gone, A::Forget},
    {P::Gone, E::FinishedFailed, P::Gone, A::Forget},
    {P::Gone, E::FinishedNoAccess, P::Gone, A::Forget},
    {P::Gone, E::FinishedNoDevice, P::Gone, A::Forget},
    {P::Gone, E::TickListed, P::Gone, A::None},
    {P::Gone, E::TickLate, P::Gone, A::None},
    {P::Gone, E::TickNotListed, P::Gone, A::None},
    {P::Gone, E::TickNotListedAgain, P::Gone, A::None},
};
// clang-format on

TEST(DeviceLifeTable, EveryPhaseAndEvent)
{
    constexpr int kPhases = 8;
    constexpr int kEvents = 13;
    bool covered[kPhases][kEvents] = {};
    for (const Transition& t : kTransitions) {
        SCOPED_TRACE(testing::Message() << Name(t.from) << " + event " << static_cast<int>(t.event));
        covered[static_cast<int>(t.from)][static_cast<int>(t.event)] = true;
        const LifeStep step = Apply(LifeIn(t.from), t.event);
        EXPECT_EQ(step.action, t.action);
        if (t.action != LifeAction::Forget) {
            EXPECT_EQ(Name(step.life.phase), Name(t.to));
        }
    }
    for (int phase = 0; phase < kPhases; ++phase) {
        for (int event = 0; event < kEvents; ++event) {
            EXPECT_TRUE(covered[phase][event]) << Name(static_cast<DevicePhase>(phase)) << " + event " << event;
        }
    }
}

// What the transitions carry besides the phase: when the device is due
// again, and the back-off's count.
TEST(DeviceLifeTable, TimesAndTheBackOff)
{
    // The OnXxx functions return a new life and leave the one passed in alone. `running` can
    // therefore serve below as the starting point of several separate continuations: a failure, a
    // success and a removal.
    const DeviceLife backingOff = LifeIn(DevicePhase::BackingOff);  // two failures
    const DeviceLife running = Started(backingOff);

    // DeviceBusy instead of Failed, to show that another retried outcome moves the same count: two
    // failures become three, and the third step is 2min.
    const DeviceLife failed = OnFinished(running, SyncOutcome::DeviceBusy, kStart, kTiming).life;
    EXPECT_EQ(failed.dueAt, kStart + 2min) << "the third step";
    EXPECT_EQ(failed.failures, 3U);
    const DeviceLife jumped = OnTimeJump(failed).life;
    EXPECT_EQ(jumped.failures, 3U) << "a time jump keeps the count";
    // The count of 3 survived the jump, so this failure is the fourth and takes the fourth step.
    // Had the jump cleared it, the device would be due at kStart + 10s.
    EXPECT_EQ(OnFinished(Started(jumped), SyncOutcome::Failed, kStart, kTiming).life.dueAt, kStart + 10min);

    const DeviceLife succeeded = OnFinished(running, SyncOutcome::Succeeded, kStart, kTiming).life;
    // Success clears the two earlier failures, so a later failure begins with the 10 s step again.
    EXPECT_EQ(succeeded.failures, 0U);
    EXPECT_EQ(succeeded.dueAt, kStart + 1h) << "the hourly re-sync";
    EXPECT_EQ(succeeded.lastOutcome, SyncOutcome::Succeeded);
    EXPECT_EQ(succeeded.lastEnded, kStart);

    // The life was due at kStart + 1s. The new arrival at kStart + 5s replaces that with 5 s + 1.5
    // s = 6.5 s; the earlier time is not kept, though it is already past.
    const DeviceLife settling = OnArrival(LifeIn(DevicePhase::Settling), kStart + 5s, kTiming).life;
    EXPECT_EQ(settling.dueAt, kStart + 6500ms) << "each arrival settles anew";
    const DeviceLife changed = OnChange(LifeIn(DevicePhase::AwaitingAccess), kStart, kTiming).life;
    // A change that brings back a device without access waits arrivalDelay, as an arrival does,
    // instead of making it due at once.
    EXPECT_EQ(changed.dueAt, kStart + 1500ms);
    EXPECT_EQ(changed.cause, SyncCause::Change);

    // A replug while the old run still ends: a new device, once settled.
    const DeviceLife gone = OnRemoval(running).life;
    // `gone` still has a run that has not ended, so the arrival cannot start another: it is
    // queued, and the two failures counted for the unplugged device are dropped.
    const DeviceLife back = OnArrival(gone, kStart, kTiming).life;
    EXPECT_EQ(back.failures, 0U);
    // The old run fails at kStart + 1s, before the arrival at kStart has settled. Its failure
    // belongs to the unplugged device: the replugged one keeps its own time, kStart + 1500ms,
    // where a first back-off step would have given kStart + 11s.
    const DeviceLife afterBack = OnFinished(back, SyncOutcome::Failed, kStart + 1s, kTiming).life;
    EXPECT_EQ(Name(afterBack.phase), Name(DevicePhase::Settling));
    EXPECT_EQ(afterBack.dueAt, kStart + 1500ms);
}

// A late arrival or a change of the device being talked to is queued, and
// stands only if that run could not open the device.
TEST(DeviceLifeTable, WhatComesWhileItRunsStandsOnlyIfTheRunHadNoAccess)
{
    // Both events, and each way of ending the run, start from this one life, so no case sees what
    // another did.
    const DeviceLife running = LifeIn(DevicePhase::Running);
    for (const Event event : {Event::Arrival, Event::Change}) {
        const DeviceLife queued = Apply(running, event).life;
        // An assertion that stops the test, since the outcomes expected below follow from this
        // flag. Without it the queued run would stand after a success too.
        ASSERT_TRUE(queued.queuedOnlyIfNoAccess);
        EXPECT_EQ(Name(OnFinished(queued, SyncOutcome::Succeeded, kStart, kTiming).life.phase), Name(P::Resting));
        EXPECT_EQ(Name(OnFinished(queued, SyncOutcome::Failed, kStart, kTiming).life.phase), Name(P::BackingOff));
        // The run ends 1 s after the event, inside the delay of 1.5 s, so the device goes to
        // Settling and not to Due. The delay counts from the event: counted from the end of the
        // run it would give kStart + 2500ms.
        const DeviceLife again = OnFinished(queued, SyncOutcome::NoAccess, kStart + 1s, kTiming).life;
        EXPECT_EQ(Name(again.phase), Name(P::Settling));
        EXPECT_EQ(again.dueAt, kStart + 1500ms);
        // A time jump meanwhile is a cause of its own.
        const DeviceLife jumped = OnTimeJump(queued).life;
        // The jump turns the conditional request into one that stands after any outcome, so even
        // the success below leaves the device Due.
        EXPECT_FALSE(jumped.queuedOnlyIfNoAccess);
        EXPECT_EQ(Name(OnFinished(jumped, SyncOutcome::Succeeded, kStart, kTiming).life.phase), Name(P::Due));
    }
}

// Takes what is due at `now` and ends each of those synchronisations at once
// with `outcome`; the nodes taken.
Nodes RunDue(FollowSchedule& schedule, SteadyTime now, const Nodes& present,
             SyncOutcome outcome = SyncOutcome::Succeeded)
{
    // TakeDue does more than pick nodes: it marks those it returns as running and forgets settled
    // or resting devices that `present` lacks. Tests therefore call RunDue for its effect too, and
    // pass the whole listing each time.
    const Nodes due = schedule.TakeDue(now, present);
    for (const std::string& node : due) {
        // Ending the run at `now` makes the next wait count from `now`. A node left unfinished
        // would stay running, and later calls would not return it.
        schedule.NoteFinished(node, outcome, now);
    }
    return due;
}

// Two devices found at start: hidraw1's synchronisation ends with `first`,
// hidraw3's sets its clock. The two nodes.
Nodes StartTwo(FollowSchedule& schedule, SyncOutcome first)
{
    const Nodes present{"/dev/hidraw1", "/dev/hidraw3"};
    schedule.RequestAll(SyncCause::Start);
    // EXPECT and not ASSERT: this function returns a value, and gtest's fatal assertions work only
    // in functions that return void.
    EXPECT_EQ(schedule.TakeDue(kStart, present), present);
    schedule.NoteFinished("/dev/hidraw1", first, kStart);
    schedule.NoteFinished("/dev/hidraw3", SyncOutcome::Succeeded, kStart);
    return present;
}

TEST(FollowSchedule, AtStartEveryPresentDeviceIsDueAtOnceThenHourly)
{
    FollowSchedule schedule(kTiming);
    EXPECT_FALSE(schedule.Due(kStart));
    EXPECT_EQ(schedule.NextDue(), std::nullopt) << "nothing to wake up for";
    schedule.RequestAll(SyncCause::Start);
    EXPECT_TRUE(schedule.Due(kStart));
    EXPECT_EQ(RunDue(schedule, kStart, {"/dev/hidraw1", "/dev/hidraw3"}), (Nodes{"/dev/hidraw1", "/dev/hidraw3"}));
    EXPECT_EQ(schedule.NextDue(), kStart + 1h);
    EXPECT_EQ(RunDue(schedule, kStart + 1h - 1ms, {"/dev/hidraw1", "/dev/hidraw3"}), Nodes{});
    EXPECT_EQ(RunDue(schedule, kStart + 1h, {"/dev/hidraw1", "/dev/hidraw3"}),
              (Nodes{"/dev/hidraw1", "/dev/hidraw3"}));
    EXPECT_EQ(schedule.Devices().at("/dev/hidraw1").cause, SyncCause::Hourly);
}

// The loop sleeps until NextDue: it must be the earliest of all devices'.
TEST(FollowSchedule, WakesForTheEarliestDeviceWhateverItsPhase)
{
    FollowSchedule schedule(kTiming);
    const Nodes present{"/dev/hidraw1", "/dev/hidraw3", "/dev/hidraw5", "/dev/hidraw7"};
    schedule.RequestAll(SyncCause::Start);
    EXPECT_EQ(schedule.TakeDue(kStart, present), present);
    schedule.NoteFinished("/dev/hidraw1", SyncOutcome::Succeeded, kStart);      // +1 h
    schedule.NoteFinished("/dev/hidraw3", SyncOutcome::Failed, kStart + 5s);    // +10 s
    schedule.NoteFinished("/dev/hidraw5", SyncOutcome::NoAccess, kStart + 1s);  // +1 h
    schedule.NoteFinished("/dev/hidraw7", SyncOutcome::Succeeded, kStart);
    schedule.NoteArrival(kStart + 14s, "/dev/hidraw9");  // settles until +15.5 s
    const Nodes listed{"/dev/hidraw1", "/dev/hidraw3", "/dev/hidraw9"};
    EXPECT_EQ(schedule.NextDue(), kStart + 15s);
    EXPECT_EQ(RunDue(schedule, kStart + 15s, listed, SyncOutcome::Failed), Nodes{"/dev/hidraw3"});
    EXPECT_EQ(schedule.NextDue(), kStart + 15500ms);
    EXPECT_EQ(RunDue(schedule, kStart + 15500ms, listed, SyncOutcome::Failed), Nodes{"/dev/hidraw9"});
    EXPECT_EQ(schedule.NextDue(), kStart + 25500ms) << "hidraw9's first back-off step; hidraw3 waits 30 s";
    EXPECT_FALSE(schedule.Devices().contains("/dev/hidraw5")) << "not listed: forgotten";
}

TEST(FollowSchedule, AnArrivalOfUnknownNodeMakesOnlyNewDevicesDueOnceTheDelayHasPassedSinceTheLatestArrival)
{
    FollowSchedule schedule(kTiming);
    schedule.RequestAll(SyncCause::Start);
    RunDue(schedule, kStart, {"/dev/hidraw1"});

    // The arrival names no known device, so the schedule can just wait out the delay and then
    // compare the listing with what it knows.
    schedule.NoteArrival(kStart + 10s, "");
    schedule.NoteArrival(kStart + 10s + 200ms, "");  // the device's second interface
    // The delay runs from the second arrival: 10.2 s + 1.5 s = 11.7 s. Counted from the first it
    // would have ended at 11.5 s, and this check at 11.699 s would find it due.
    EXPECT_FALSE(schedule.Due(kStart + 11s + 699ms));
    EXPECT_EQ(schedule.NextDue(), kStart + 11s + 700ms);
    // hidraw1 is listed as well but is already known and resting, so it is not taken. hidraw3 is
    // new to the schedule and is.
    EXPECT_EQ(RunDue(schedule, kStart + 11s + 700ms, {"/dev/hidraw1", "/dev/hidraw3"}), Nodes{"/dev/hidraw3"});
    // hidraw1 keeps the time set by its run at kStart. hidraw3 ended 11.7 s later, so its hour
    // ends after this one.
    EXPECT_EQ(schedule.NextDue(), kStart + 1h);
}

TEST(FollowSchedule, EachDeviceSettlesFromItsOwnArrivalsSoOneThatKeepsComingBackDelaysNoOther)
{
    FollowSchedule schedule(kTiming);
    const Nodes present{"/dev/hidraw1", "/dev/hidraw3"};
    // hidraw3 re-enumerates every second; hidraw1 arrives once, in between.
    for (int second = 0; second < 10; ++second) {
        // Each pass moves hidraw3's due time to `at` + 1.5 s, and the check comes at `at` + 999
        // ms, so it is not due within the loop.
        const SteadyTime at = kStart + std::chrono::seconds(second);
        schedule.NoteArrival(at, "/dev/hidraw3");
        if (second == 2) {
            schedule.NoteArrival(at + 300ms, "/dev/hidraw1");
        }
        // hidraw1 arrives at 2.3 s and settles until 3.8 s: the check at 2.999 s is too early, the
        // one at 3.999 s takes it. It is in the listing from the first pass, but being listed does
        // not by itself make an unknown node due.
        EXPECT_EQ(RunDue(schedule, at + 999ms, present), second == 3 ? Nodes{"/dev/hidraw1"} : Nodes{})
            << "second " << second;
    }
    EXPECT_EQ(schedule.NextDue(), kStart + 9s + 1500ms) << "hidraw3, once it stays";
    EXPECT_EQ(RunDue(schedule, kStart + 9s + 1500ms, present), Nodes{"/dev/hidraw3"});
}

TEST(FollowSchedule, AnArrivalOnANodeNotListedYetWaitsForItsDelayThenIsForgotten)
{
    FollowSchedule schedule(kTiming);
    schedule.NoteArrival(kStart, "/dev/hidraw4");  // e.g. a bulk interface, or not yet open to us
    EXPECT_EQ(RunDue(schedule, kStart + 1s, {}), Nodes{});
    EXPECT_EQ(schedule.NextDue(), kStart + 1500ms) << "kept until it has settled";
    EXPECT_EQ(RunDue(schedule, kStart + 1500ms, {}), Nodes{});
    EXPECT_EQ(schedule.NextDue(), kStart + 3s) << "not listed once settled: looked for once more";
    EXPECT_EQ(RunDue(schedule, kStart + 3s, {}), Nodes{});
    EXPECT_EQ(schedule.NextDue(), std::nullopt) << "missed by two listings in a row: forgotten";
}

// udev may still be at work on a node when a listing comes: one listing that
// misses a device forgets nothing, two in a row do.
TEST(FollowSchedule, ANodeIsForgottenOnlyWhenTwoListingsInARowMissIt)
{
    FollowSchedule schedule(kTiming);
    StartTwo(schedule, SyncOutcome::Failed);  // hidraw1 backs off, hidraw3 rests
    const Nodes onlyOne{"/dev/hidraw1"};
    EXPECT_EQ(RunDue(schedule, kStart + 10s, onlyOne, SyncOutcome::Failed), onlyOne);
    EXPECT_TRUE(schedule.Devices().contains("/dev/hidraw3")) << "one listing missed it";
    EXPECT_EQ(RunDue(schedule, kStart + 40s, {"/dev/hidraw1", "/dev/hidraw3"}, SyncOutcome::Failed), onlyOne);
    EXPECT_EQ(RunDue(schedule, kStart + 40s + 2min, onlyOne, SyncOutcome::Failed), onlyOne);
    EXPECT_TRUE(schedule.Devices().contains("/dev/hidraw3")) << "a listing that found it came between";
    EXPECT_EQ(RunDue(schedule, kStart + 40s + 12min, onlyOne, SyncOutcome::Failed), onlyOne);
    EXPECT_FALSE(schedule.Devices().contains("/dev/hidraw3")) << "two listings in a row missed it";

    // One due when the listing misses it is looked for again after the
    // arrival delay, with its back-off as it was.
    const SteadyTime due = kStart + 40s + 12min + 1h;
    EXPECT_EQ(schedule.NextDue(), due);
    EXPECT_EQ(RunDue(schedule, due, {}), Nodes{});
    EXPECT_EQ(schedule.NextDue(), due + 1500ms);
    EXPECT_EQ(RunDue(schedule, due + 1500ms, onlyOne, SyncOutcome::Failed), onlyOne);
    EXPECT_EQ(schedule.Devices().at("/dev/hidraw1").failures, 6U);
    EXPECT_EQ(schedule.NextDue(), due + 1500ms + 1h);
}

// A failure while a time jump is queued counts for the back-off as any
// other; the queued run goes at once, and a failure of it waits the next
// step, not the first.
TEST(FollowSchedule, TheBackOffCountsTheRunsOfAQueuedTimeJump)
{
    const Nodes present{"/dev/hidraw1"};
    const struct {
        SyncOutcome whileQueued;
        std::chrono::milliseconds thenFailedWaits;
    } cases[] = {
        {SyncOutcome::Failed, 30s},
        {SyncOutcome::OpenFailed, 30s},
        {SyncOutcome::DeviceBusy, 30s},
        {SyncOutcome::Succeeded, 10s},  // a success starts it again
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.whileQueued));
        FollowSchedule schedule(kTiming);
        schedule.RequestAll(SyncCause::Start);
        EXPECT_EQ(schedule.TakeDue(kStart, present), present);
        schedule.RequestAll(SyncCause::TimeJump);
        schedule.NoteFinished("/dev/hidraw1", c.whileQueued, kStart + 1s);
        EXPECT_EQ(schedule.Devices().at("/dev/hidraw1").cause, SyncCause::TimeJump);
        EXPECT_EQ(schedule.TakeDue(kStart + 1s, present), present) << "the queued jump, at once";
        schedule.NoteFinished("/dev/hidraw1", SyncOutcome::Failed, kStart + 2s);
        EXPECT_EQ(schedule.NextDue(), kStart + 2s + c.thenFailedWaits);
        EXPECT_EQ(RunDue(schedule, kStart + 2s + c.thenFailedWaits, present, SyncOutcome::Failed), present);
        EXPECT_EQ(schedule.NextDue(), kStart + 2s + c.thenFailedWaits + (c.thenFailedWaits == 30s ? 2min : 30s));
    }
}

// The loop sleeps until NextDue. A device that runs with one more queued
// cannot start before its run ends (which wakes the loop anyway): it gives
// no time to wake for, however soon its queued arrival settles; the others
// still do.
TEST(FollowSchedule, ARunWithOneMoreQueuedGivesNoWakeUpOfItsOwn)
{
    FollowSchedule schedule(kTiming);
    schedule.RequestAll(SyncCause::Start);
    EXPECT_EQ(schedule.TakeDue(kStart, {"/dev/hidraw1"}), Nodes{"/dev/hidraw1"});
    schedule.NoteArrival(kStart + 1s, "/dev/hidraw1");  // udev's late "add": queued, settles until +2.5 s
    ASSERT_EQ(schedule.Devices().at("/dev/hidraw1").phase, DevicePhase::RunningQueued);
    EXPECT_EQ(schedule.NextDue(), std::nullopt);
    EXPECT_FALSE(schedule.Due(kStart + 1h));
    schedule.RequestAll(SyncCause::TimeJump);  // now it stands whatever the run ends with
    EXPECT_EQ(schedule.TakeDue(kStart + 1s, {"/dev/hidraw1"}), Nodes{});
    EXPECT_EQ(schedule.NextDue(), std::nullopt);

    schedule.NoteArrival(kStart + 2s, "/dev/hidraw3");
    EXPECT_EQ(schedule.NextDue(), kStart + 3500ms) << "another device's settle";
    schedule.NoteFinished("/dev/hidraw1", SyncOutcome::Failed, kStart + 3s);
    EXPECT_TRUE(schedule.Due(kStart + 3s)) << "the queued one, once the run has ended";
}

TEST(FollowSchedule, AfterARemovalTheNextArrivalSyncsWhatIsPresentEvenOnTheSameNode)
{
    FollowSchedule schedule(kTiming);
    schedule.RequestAll(SyncCause::Start);
    RunDue(schedule, kStart, {"/dev/hidraw1", "/dev/hidraw3"});
    // With no known node to remove, the schedule forgets both devices, even though both were
    // resting. The next listing then counts whatever it finds as new, including a device on a node
    // used before.
    schedule.NoteRemoval("");
    EXPECT_EQ(schedule.NextDue(), std::nullopt) << "a removal alone syncs nothing";
    schedule.NoteArrival(kStart + 1min, "");
    // The devices are taken 1.5 s after the arrival, not with it: the arrival of an unknown node
    // has to settle first.
    EXPECT_EQ(RunDue(schedule, kStart + 1min + 1500ms, {"/dev/hidraw1", "/dev/hidraw3"}),
              (Nodes{"/dev/hidraw1", "/dev/hidraw3"}));
}

// A device still settling after its arrival is not cut short by a time jump
// (it may not be open to us yet): it is set once it has settled.
TEST(FollowSchedule, ATimeJumpSyncsEveryDeviceButOneThatSettles)
{
    FollowSchedule schedule(kTiming);
    schedule.RequestAll(SyncCause::Start);
    RunDue(schedule, kStart, {"/dev/hidraw1"});
    schedule.NoteArrival(kStart + 1s, "/dev/hidraw3");
    // The order matters: hidraw3 must already be settling when the jump comes. hidraw1 is resting
    // and becomes due; hidraw3 keeps its time, 1 s + 1.5 s = 2.5 s.
    schedule.RequestAll(SyncCause::TimeJump);
    EXPECT_EQ(RunDue(schedule, kStart + 1s, {"/dev/hidraw1", "/dev/hidraw3"}), Nodes{"/dev/hidraw1"});
    EXPECT_EQ(schedule.NextDue(), kStart + 2500ms);
    EXPECT_EQ(RunDue(schedule, kStart + 2500ms, {"/dev/hidraw1", "/dev/hidraw3"}), Nodes{"/dev/hidraw3"});
}

TEST(FollowSchedule, AnArrivalThatBringsNothingNewSyncsNothing)
{
    // With no delay an arrival is due in the same instant, so an unwanted synchronisation would
    // show in the very next call. The other timings are ScheduleTiming's defaults, and the last
    // check relies on the default re-sync interval being one hour.
    FollowSchedule schedule(ScheduleTiming{.arrivalDelay = 0ms});
    schedule.RequestAll(SyncCause::Start);
    RunDue(schedule, kStart, {"/dev/hidraw1"});
    schedule.NoteArrival(kStart + 1s, "");
    schedule.NoteArrival(kStart + 1s, "/dev/hidraw1");  // udev's late "add" of the device found at start
    EXPECT_EQ(RunDue(schedule, kStart + 1s, {"/dev/hidraw1"}), Nodes{});
    // Neither arrival moved hidraw1's next re-sync, which still counts from its run at kStart and
    // not from kStart + 1s.
    EXPECT_EQ(schedule.NextDue(), kStart + 1h);
}

TEST(FollowSchedule, WhenEachOutcomeIsTriedAgain)
{
    const struct {
        SyncOutcome outcome;
        std::optional<std::chrono::milliseconds> next;
    } cases[] = {
        {SyncOutcome::Succeeded, 1h},   {SyncOutcome::Failed, 10s},     {SyncOutcome::NoDevice, std::nullopt},
        {SyncOutcome::NoAccess, 1h},    {SyncOutcome::DeviceBusy, 10s}, {SyncOutcome::ClockNotSet, 10s},
        {SyncOutcome::Interrupted, 1h}, {SyncOutcome::OpenFailed, 10s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.outcome));
        EXPECT_EQ(protocol::FactsOf(c.outcome).retried, c.next == 10s);
        FollowSchedule schedule(kTiming);
        schedule.RequestAll(SyncCause::Start);
        RunDue(schedule, kStart, {"/dev/hidraw1"}, c.outcome);
        EXPECT_EQ(schedule.NextDue(), c.next ? std::optional(kStart + *c.next) : std::nullopt);
    }
}

TEST(FollowSchedule, AFailingDeviceIsRetriedWithAGrowingBackOffWhileOthersStayQuiet)
{
    // The interval is longer than the whole test, whose waits add up to 7960 s or about 2 h 13
    // min. hidraw3 therefore stays quiet, and NextDue speaks for hidraw1 alone. The back-off steps
    // are the type's defaults.
    FollowSchedule schedule(ScheduleTiming{.arrivalDelay = 1500ms, .resyncInterval = 24h});
    const Nodes present{"/dev/hidraw1", "/dev/hidraw3"};
    schedule.RequestAll(SyncCause::Start);
    EXPECT_EQ(schedule.TakeDue(kStart, present), present);
    schedule.NoteFinished("/dev/hidraw1", SyncOutcome::Failed, kStart);
    schedule.NoteFinished("/dev/hidraw3", SyncOutcome::Succeeded, kStart);

    SteadyTime failedAt = kStart;
    // The final 3600 s comes twice to show that the last step repeats once the list is used up.
    for (const auto wait : {10s, 30s, 120s, 600s, 3600s, 3600s}) {
        const SteadyTime dueAt = failedAt + wait;
        EXPECT_EQ(schedule.NextDue(), dueAt);
        EXPECT_EQ(RunDue(schedule, dueAt - 1ms, present), Nodes{});
        // Failing exactly when due makes the next wait count from `dueAt`, so the loop's own sum
        // in failedAt stays in line with the schedule.
        EXPECT_EQ(RunDue(schedule, dueAt, present, SyncOutcome::DeviceBusy), Nodes{"/dev/hidraw1"});
        failedAt = dueAt;
    }
}

// Every hour brings a time jump (say, a zone whose offset the administrator
// keeps changing) and the hourly re-sync of the other devices: a device that
// keeps failing is still tried once its back-off has passed, plus once per
// jump, never from the first step again.
TEST(FollowSchedule, HourlyResyncsAndTimeJumpsNeverStartTheBackOffAgain)
{
    FollowSchedule schedule(kTiming);
    const Nodes present = StartTwo(schedule, SyncOutcome::Failed);
    int tries = 1;
    SteadyTime now = kStart;
    const SteadyTime end = kStart + 5h;
    while (now < end) {
        now = std::min(*schedule.NextDue(), end);
        if (now >= kStart + 2h && (now - kStart) % 1h == 0s) {
            schedule.RequestAll(SyncCause::TimeJump);
        }
        for (const std::string& node : schedule.TakeDue(now, present)) {
            tries += node == "/dev/hidraw1" ? 1 : 0;
            schedule.NoteFinished(node, node == "/dev/hidraw1" ? SyncOutcome::Failed : SyncOutcome::Succeeded, now);
        }
    }
    // 0, 10 s, 40 s, 2 min 40 s, 12 min 40 s, 1 h 12 min 40 s, then hourly,
    // and the jumps at 2 h, 3 h, 4 h.
    EXPECT_LE(tries, 6 + 3 + 3 + 1);
    EXPECT_GE(tries, 6 + 3);
    EXPECT_EQ(schedule.Devices().at("/dev/hidraw1").failures, static_cast<std::size_t>(tries));
}

TEST(FollowSchedule, ASuccessOrANewArrivalStartsTheBackOffAgain)
{
    const Nodes present{"/dev/hidraw1"};
    // Leaves the device backing off with two failures: at 0 s and at 10 s, the second followed by
    // the 30 s step. Each block below makes its own schedule, so each continues from exactly this
    // state.
    const auto failTwice = [&](FollowSchedule& schedule) {
        schedule.RequestAll(SyncCause::Start);
        RunDue(schedule, kStart, present, SyncOutcome::Failed);
        RunDue(schedule, kStart + 10s, present, SyncOutcome::Failed);
        EXPECT_EQ(schedule.NextDue(), kStart + 40s);
    };
    {
        FollowSchedule schedule(kTiming);
        failTwice(schedule);
        schedule.RequestAll(SyncCause::TimeJump);
        // The jump brings the retry forward from 40 s to 20 s. The failure is then the third and
        // waits 2min from there.
        RunDue(schedule, kStart + 20s, present, SyncOutcome::Failed);
        EXPECT_EQ(schedule.NextDue(), kStart + 20s + 2min) << "a time jump: the third step";
    }
    {
        FollowSchedule schedule(kTiming);
        failTwice(schedule);
        schedule.NoteRemoval("/dev/hidraw1");  // unplugged and plugged in again
        // The removal has dropped the device and its count, so this arrival is a new one: it
        // settles until 21.5 s, fails, and waits the first 10 s.
        schedule.NoteArrival(kStart + 20s, "/dev/hidraw1");
        RunDue(schedule, kStart + 21500ms, present, SyncOutcome::Failed);
        EXPECT_EQ(schedule.NextDue(), kStart + 31500ms) << "the first step again";
    }
    {
        FollowSchedule schedule(kTiming);
        failTwice(schedule);
        RunDue(schedule, kStart + 40s, present, SyncOutcome::Succeeded);
        EXPECT_EQ(schedule.NextDue(), kStart + 40s + 1h);
        schedule.RequestAll(SyncCause::TimeJump);
        // The jump is what makes this run possible, as the success at 40 s has put the next
        // re-sync an hour away.
        RunDue(schedule, kStart + 1min, present, SyncOutcome::Failed);
        EXPECT_EQ(schedule.NextDue(), kStart + 1min + 10s) << "the first step again";
    }
    {
        FollowSchedule schedule(kTiming);
        failTwice(schedule);
        schedule.NoteRemoval("/dev/hidraw1");
        EXPECT_EQ(schedule.NextDue(), std::nullopt) << "an unplugged device is not retried";
    }
}

// udev's "change" (what `udevadm trigger` and the package's installation
// send once the rule is in place) gives a device that could not be opened
// another try, and leaves the others alone.
TEST(FollowSchedule, AChangeRetriesADeviceThatCouldNotBeOpened)
{
    FollowSchedule schedule(kTiming);
    const Nodes present = StartTwo(schedule, SyncOutcome::NoAccess);
    schedule.NoteChange(kStart + 1min, "/dev/hidraw1");
    schedule.NoteChange(kStart + 1min, "/dev/hidraw3");
    EXPECT_EQ(schedule.NextDue(), kStart + 1min + 1500ms);
    EXPECT_EQ(schedule.TakeDue(kStart + 1min + 1500ms, present), Nodes{"/dev/hidraw1"});
    EXPECT_EQ(schedule.Devices().at("/dev/hidraw1").cause, SyncCause::Change);
}

TEST(FollowSchedule, TimeJumpStormsWhileADeviceRunsQueueOneMoreSynchronisationOnly)
{
    FollowSchedule schedule(kTiming);
    const Nodes present{"/dev/hidraw1", "/dev/hidraw3"};
    schedule.RequestAll(SyncCause::Start);
    EXPECT_EQ(schedule.TakeDue(kStart, present), present);
    for (int jump = 0; jump < 50; ++jump) {
        schedule.RequestAll(SyncCause::TimeJump);
        EXPECT_EQ(schedule.TakeDue(kStart + std::chrono::milliseconds(jump), present), Nodes{})
            << "one synchronisation per device at a time";
        EXPECT_EQ(schedule.Devices().at("/dev/hidraw1").phase, DevicePhase::RunningQueued);
    }
    schedule.NoteFinished("/dev/hidraw1", SyncOutcome::Failed, kStart + 1s);
    EXPECT_EQ(schedule.TakeDue(kStart + 1s, present), Nodes{"/dev/hidraw1"})
        << "the one queued, at once: it came after the failed one began";
    schedule.NoteFinished("/dev/hidraw1", SyncOutcome::Succeeded, kStart + 2s);
    schedule.NoteFinished("/dev/hidraw3", SyncOutcome::Succeeded, kStart + 2s);
    EXPECT_EQ(schedule.TakeDue(kStart + 2s, present), Nodes{"/dev/hidraw3"}) << "its queued one";
    schedule.NoteFinished("/dev/hidraw3", SyncOutcome::Succeeded, kStart + 3s);
    EXPECT_EQ(schedule.NextDue(), kStart + 2s + 1h) << "fifty jumps, two synchronisations each";
}

// udev's "add" for a device found by the listing at start can come while,
// or after, that device is synchronised: the same device, announced late.
TEST(FollowSchedule, ALateArrivalOfADeviceAlreadyTalkedToSyncsItAgainOnlyIfItCouldNotBeOpened)
{
    const Nodes present{"/dev/hidraw1"};
    const SteadyTime arrival = kStart + 1s;
    const struct {
        SyncOutcome outcome;
        std::chrono::milliseconds next;  // from the end of the synchronisation
        bool syncedForArrival;           // once the arrival has settled
    } cases[] = {
        {SyncOutcome::Succeeded, 1h, false},
        {SyncOutcome::Failed, 10s, false},
        {SyncOutcome::DeviceBusy, 10s, false},
        {SyncOutcome::ClockNotSet, 10s, false},
        {SyncOutcome::OpenFailed, 10s, false},
        {SyncOutcome::NoAccess, 1h, true},  // udev may have opened it to us since
    };
    for (const auto& c : cases) {
        // Ending while the arrival is seen, and ending before it.
        for (const SteadyTime end : {arrival + 4s, arrival - 500ms}) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(c.outcome) << (end > arrival ? " while" : " before"));
            FollowSchedule schedule(kTiming);
            schedule.RequestAll(SyncCause::Start);
            EXPECT_EQ(schedule.TakeDue(kStart, present), present);
            if (end > arrival) {
                schedule.NoteArrival(arrival, "/dev/hidraw1");
                schedule.NoteFinished("/dev/hidraw1", c.outcome, end);
            } else {
                schedule.NoteFinished("/dev/hidraw1", c.outcome, end);
                schedule.NoteArrival(arrival, "/dev/hidraw1");
            }
            if (c.syncedForArrival && end > arrival) {
                EXPECT_TRUE(schedule.Due(end)) << "settled while it ran: due at once";
            } else {
                EXPECT_EQ(schedule.NextDue(), c.syncedForArrival ? arrival + 1500ms : end + c.next);
            }
        }
    }
}

TEST(FollowSchedule, ADeviceUnpluggedWhileItRunsIsForgottenWhenItEndsUnlessItCameBack)
{
    FollowSchedule schedule(kTiming);
    schedule.RequestAll(SyncCause::Start);
    EXPECT_EQ(schedule.TakeDue(kStart, {"/dev/hidraw1"}), Nodes{"/dev/hidraw1"});
    schedule.NoteRemoval("/dev/hidraw1");
    EXPECT_EQ(schedule.Devices().at("/dev/hidraw1").phase, DevicePhase::Gone) << "its thread still runs";
    EXPECT_EQ(schedule.TakeDue(kStart + 1s, {}), Nodes{});
    schedule.NoteFinished("/dev/hidraw1", SyncOutcome::Failed, kStart + 5s);
    EXPECT_EQ(schedule.NextDue(), std::nullopt) << "not retried: it is gone";

    schedule.RequestAll(SyncCause::TimeJump);
    EXPECT_EQ(schedule.TakeDue(kStart + 10s, {"/dev/hidraw1"}), Nodes{"/dev/hidraw1"});
    schedule.NoteRemoval("/dev/hidraw1");
    schedule.NoteArrival(kStart + 11s, "/dev/hidraw1");
    schedule.NoteFinished("/dev/hidraw1", SyncOutcome::Failed, kStart + 12s);
    EXPECT_EQ(schedule.NextDue(), kStart + 12500ms) << "the replugged device, once settled";
}

}  // namespace
}  // namespace halvern::cli
