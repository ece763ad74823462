// When halvern-sync --follow synchronises which device: each device's life
// as a small state machine, and the schedule that holds one per device. No
// I/O here; the loop (follow_run) feeds it events and clock readings and
// starts what it says is due.
//
// A device is known by the node of its command interface ("/dev/hidraw3").
// Its life goes through these phases:
//
//   Settling        it arrived; due once the arrival delay has passed since
//                   its own latest arrival (a device that keeps coming back
//                   delays nobody else). Also a device the listing missed
//                   when it fell due: it is looked for again once the
//                   arrival delay has passed
//   Due             to be synchronised at the next listing that finds it
//   Running         a synchronisation runs on it
//   RunningQueued   one runs, and one more is asked for (once, however often
//                   it is asked); a queued late arrival or change is kept
//                   only if the running one could not open the device
//   BackingOff      the last one failed in a way worth retrying (refused,
//                   would not open, busy, system clock not set); due after
//                   the back-off
//   Resting         the last one set the clock; due again after the re-sync
//                   interval (an hour: the device's own drift)
//   AwaitingAccess  the last one could not open the device; due on an event
//                   that may have granted access (arrival, udev "change",
//                   time jump), and after the re-sync interval at the latest
//   Gone            removed while running: forgotten once that ends, unless
//                   it comes back meanwhile
//
// A device leaves the schedule when udev says it was removed, when its run
// finds no command interface on the node, or when two listings in a row
// miss it (one may come while udev is still at work on the node).
//
// Only a success, a removal or a new arrival starts the back-off again; time
// jumps and the hourly re-sync never do, so a device that keeps failing is
// tried "10 s, 30 s, 2 min, 10 min, then hourly", and a global request never
// cuts an arrival's settle short.
#pragma once

#include "protocol/sync_outcome.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace halvern::cli {

using SteadyTime = std::chrono::steady_clock::time_point;

// How long a device waits after a synchronisation that did not set its
// clock (Failed, OpenFailed, DeviceBusy, ClockNotSet) before it is tried again: the
// first entry after the first such one, the next after the second, and the
// last for every one after that.
inline constexpr std::array<std::chrono::milliseconds, 5> kRetryBackOff = {std::chrono::seconds{10},
                                                                           std::chrono::seconds{30},
                                                                           std::chrono::minutes{2},
                                                                           std::chrono::minutes{10},
                                                                           std::chrono::hours{1}};
// How long a device whose clock was set waits before it is set again,
// against its own drift.
inline constexpr std::chrono::milliseconds kResyncInterval = std::chrono::hours{1};
// How many listings in a row must miss a device before it is forgotten.
inline constexpr std::size_t kListingsMissedToForget = 2;

enum class DevicePhase { Settling, Due, Running, RunningQueued, BackingOff, Resting, AwaitingAccess, Gone };

// Why a synchronisation is (or was last) asked for.
enum class SyncCause {
    Start,     // present when --follow started
    Arrival,   // plugged in
    Change,    // udev re-applied its rules (e.g. after `udevadm trigger`)
    TimeJump,  // the clock was set, the zone or offset changed, the machine resumed
    Relist,    // events were lost, or a reload was asked for: every device is looked at
    Hourly,    // the re-sync interval passed
    Retry,     // the back-off after a failure passed
};

struct ScheduleTiming {
    std::chrono::milliseconds arrivalDelay{1500};
    std::vector<std::chrono::milliseconds> retryBackOff{kRetryBackOff.begin(), kRetryBackOff.end()};
    std::chrono::milliseconds resyncInterval = kResyncInterval;
};

// One device's life.
struct DeviceLife {
    DevicePhase phase = DevicePhase::Due;
    // The cause of the pending (queued) synchronisation, or of the running
    // one when none is pending.
    SyncCause cause = SyncCause::Start;
    // When it falls due: Settling, BackingOff, Resting, AwaitingAccess and
    // a queued arrival (RunningQueued); unset otherwise.
    std::optional<SteadyTime> dueAt;
    // The queued synchronisation stands only if the running one ends in
    // NoAccess: a late arrival or a change of the device being talked to.
    bool queuedOnlyIfNoAccess = false;
    // Failures in a row that the back-off counts.
    std::size_t failures = 0;
    // Listings in a row that did not find the device.
    std::size_t missedListings = 0;
    std::optional<protocol::SyncOutcome> lastOutcome;
    std::optional<SteadyTime> lastEnded;

    bool operator==(const DeviceLife&) const = default;
};

// What the loop does after a transition.
enum class LifeAction {
    None,
    Start,   // start a synchronisation of the device now
    Forget,  // drop the device: it is no longer there
};

struct LifeStep {
    DeviceLife life;
    LifeAction action = LifeAction::None;
};

// The transitions, one per event. Pure: the life before and the event in,
// the life after and what to do out.

// A new device (none known on that node) that has just arrived.
DeviceLife NewArrival(SteadyTime now, const ScheduleTiming& timing);
// A new device found by a listing, due at once for `cause`.
DeviceLife NewlyListed(SyncCause cause);
LifeStep OnArrival(DeviceLife life, SteadyTime now, const ScheduleTiming& timing);
LifeStep OnChange(DeviceLife life, SteadyTime now, const ScheduleTiming& timing);
LifeStep OnRemoval(DeviceLife life);
// A time jump, or a relisting (`cause`): every device is set again at
// once, but one that settles keeps settling.
LifeStep OnTimeJump(DeviceLife life, SyncCause cause = SyncCause::TimeJump);
// The re-sync interval has passed for a device at rest.
LifeStep OnHourly(DeviceLife life);
LifeStep OnFinished(DeviceLife life, protocol::SyncOutcome outcome, SteadyTime now, const ScheduleTiming& timing);
// A listing at `now`; `listed` tells whether the device is in it. Starts a
// device that is due and listed; a device it misses is forgotten at the
// kListingsMissedToForget-th listing in a row that misses it, and one due
// but missed is looked for again after the arrival delay.
LifeStep OnTick(DeviceLife life, SteadyTime now, bool listed, const ScheduleTiming& timing);

// Every device's life, by node.
class FollowSchedule {
public:
    explicit FollowSchedule(ScheduleTiming timing) : m_timing(std::move(timing)) {}

    // Every device present is due at once: at start, after a time jump,
    // after events were lost, on a reload. Devices still settling are not
    // cut short; their back-off is kept.
    void RequestAll(SyncCause cause);
    // A wanted interface arrived at `now` on `node`. With no node (which
    // one is not known), the devices not known at the next listing are due
    // once the arrival delay has passed since the latest such arrival.
    void NoteArrival(SteadyTime now, const std::string& node);
    // udev re-applied its rules to `node`.
    void NoteChange(SteadyTime now, const std::string& node);
    // A wanted interface went away from `node`; with no node, which one is
    // not known: every device is forgotten (the ones running once they end).
    void NoteRemoval(const std::string& node);

    // Whether a listing is due at `now`.
    bool Due(SteadyTime now) const;
    // When the next listing falls due without any further event; nothing
    // when none is waiting.
    std::optional<SteadyTime> NextDue() const;
    // Given the nodes present now, in the listing's order: those to
    // synchronise now, in that order. Each counts as running until
    // NoteFinished.
    std::vector<std::string> TakeDue(SteadyTime now, const std::vector<std::string>& present);
    // The synchronisation of `node` started by TakeDue ended at `now`.
    void NoteFinished(const std::string& node, protocol::SyncOutcome outcome, SteadyTime now);

    const std::map<std::string, DeviceLife>& Devices() const { return m_devices; }

private:
    void Apply(std::map<std::string, DeviceLife>::iterator it, const LifeStep& step);

    ScheduleTiming m_timing;
    std::map<std::string, DeviceLife> m_devices;
    // Present devices not known yet are due at the next listing, for this.
    std::optional<SyncCause> m_newDevicesDue;
    std::optional<SteadyTime> m_unknownArrivalDueAt;
};

}  // namespace halvern::cli
