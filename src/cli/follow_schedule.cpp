#include "cli/follow_schedule.h"

#include <algorithm>
#include <set>

namespace halvern::cli {
namespace {

using protocol::SyncOutcome;

LifeStep Stay(const DeviceLife& life)
{
    return {life, LifeAction::None};
}

LifeStep Forgotten(const DeviceLife& life)
{
    return {life, LifeAction::Forget};
}

// The life in `phase`, for `cause`: due at `dueAt` where the phase waits
// for a time, and (RunningQueued) kept only if the run had no access.
DeviceLife Become(DeviceLife life, DevicePhase phase, SyncCause cause, std::optional<SteadyTime> dueAt = std::nullopt,
                  bool onlyIfNoAccess = false)
{
    life.phase = phase;
    life.cause = cause;
    life.dueAt = dueAt;
    life.queuedOnlyIfNoAccess = onlyIfNoAccess;
    return life;
}

DeviceLife Waiting(const DeviceLife& life, DevicePhase phase, SyncCause cause, SteadyTime dueAt)
{
    return Become(life, phase, cause, dueAt);
}

DeviceLife DueNow(const DeviceLife& life, SyncCause cause)
{
    return Become(life, DevicePhase::Due, cause);
}

DeviceLife Queued(const DeviceLife& life, SyncCause cause, std::optional<SteadyTime> dueAt, bool onlyIfNoAccess)
{
    return Become(life, DevicePhase::RunningQueued, cause, dueAt, onlyIfNoAccess);
}

DeviceLife Started(const DeviceLife& life, SyncCause cause)
{
    return Become(life, DevicePhase::Running, cause);
}

std::chrono::milliseconds RetryDelay(std::size_t failures, const ScheduleTiming& timing)
{
    if (timing.retryBackOff.empty()) {
        return timing.resyncInterval;
    }
    return timing.retryBackOff[std::min(failures, timing.retryBackOff.size() - 1)];
}

// The life after a synchronisation that ended with nothing more queued.
LifeStep Rested(DeviceLife life, SyncOutcome outcome, SteadyTime now, const ScheduleTiming& timing)
{
    const protocol::OutcomeFacts& facts = protocol::FactsOf(outcome);
    if (outcome == SyncOutcome::NoDevice) {
        return Forgotten(life);  // gone without a word from udev, or not its command interface
    }
    if (facts.retried) {
        const std::chrono::milliseconds wait = RetryDelay(life.failures, timing);
        ++life.failures;
        return Stay(Waiting(life, DevicePhase::BackingOff, SyncCause::Retry, now + wait));
    }
    if (outcome == SyncOutcome::Succeeded) {
        life.failures = 0;
    }
    const DevicePhase phase = outcome == SyncOutcome::NoAccess ? DevicePhase::AwaitingAccess : DevicePhase::Resting;
    return Stay(Waiting(life, phase, SyncCause::Hourly, now + timing.resyncInterval));
}

// What an event that may have opened the device to us does to a device
// being talked to: one more synchronisation, kept only if the running one
// could not open it.
LifeStep QueueIfNoAccess(const DeviceLife& life, SyncCause cause, SteadyTime dueAt)
{
    switch (life.phase) {
    case DevicePhase::Running: return Stay(Queued(life, cause, dueAt, true));
    case DevicePhase::RunningQueued:
        return life.queuedOnlyIfNoAccess ? Stay(Queued(life, life.cause, dueAt, true)) : Stay(life);
    default: return Stay(life);
    }
}

}  // namespace

DeviceLife NewArrival(SteadyTime now, const ScheduleTiming& timing)
{
    return Waiting(DeviceLife{}, DevicePhase::Settling, SyncCause::Arrival, now + timing.arrivalDelay);
}

DeviceLife NewlyListed(SyncCause cause)
{
    return DueNow(DeviceLife{}, cause);
}

LifeStep OnArrival(DeviceLife life, SteadyTime now, const ScheduleTiming& timing)
{
    const SteadyTime settled = now + timing.arrivalDelay;
    switch (life.phase) {
    case DevicePhase::Settling:
    case DevicePhase::Due:
    case DevicePhase::AwaitingAccess:  // udev may have opened it to us since
        return Stay(Waiting(life, DevicePhase::Settling, SyncCause::Arrival, settled));
    case DevicePhase::Running:
    case DevicePhase::RunningQueued:
        // The device being talked to, announced late (udev's "add" after the
        // listing at start, or replayed).
        return QueueIfNoAccess(life, SyncCause::Arrival, settled);
    case DevicePhase::BackingOff:
    case DevicePhase::Resting: return Stay(life);  // the same device announced late: it has been talked to
    case DevicePhase::Gone:
        // Plugged in again while the old run still ends: a new device.
        life.failures = 0;
        return Stay(Queued(life, SyncCause::Arrival, settled, false));
    }
    return Stay(life);
}

LifeStep OnChange(DeviceLife life, SteadyTime now, const ScheduleTiming& timing)
{
    const SteadyTime settled = now + timing.arrivalDelay;
    switch (life.phase) {
    case DevicePhase::AwaitingAccess: return Stay(Waiting(life, DevicePhase::Settling, SyncCause::Change, settled));
    case DevicePhase::Running:
    case DevicePhase::RunningQueued: return QueueIfNoAccess(life, SyncCause::Change, settled);
    case DevicePhase::Settling:
    case DevicePhase::Due:
    case DevicePhase::BackingOff:
    case DevicePhase::Resting:
    case DevicePhase::Gone: return Stay(life);
    }
    return Stay(life);
}

LifeStep OnRemoval(DeviceLife life)
{
    switch (life.phase) {
    case DevicePhase::Running:
    case DevicePhase::RunningQueued:
    case DevicePhase::Gone:
        life.phase = DevicePhase::Gone;  // its run still ends; anything queued goes
        life.dueAt.reset();
        life.queuedOnlyIfNoAccess = false;
        return Stay(life);
    case DevicePhase::Settling:
    case DevicePhase::Due:
    case DevicePhase::BackingOff:
    case DevicePhase::Resting:
    case DevicePhase::AwaitingAccess: return Forgotten(life);
    }
    return Forgotten(life);
}

LifeStep OnTimeJump(DeviceLife life, SyncCause cause)
{
    switch (life.phase) {
    case DevicePhase::Settling:  // its own arrival comes first; it is set then
    case DevicePhase::Due:
    case DevicePhase::Gone: return Stay(life);
    case DevicePhase::Running: return Stay(Queued(life, cause, std::nullopt, false));
    case DevicePhase::RunningQueued:
        // A queued replug keeps its settle; a queued late arrival becomes
        // this cause, which stands whatever the running one ends with.
        return life.queuedOnlyIfNoAccess ? Stay(Queued(life, cause, std::nullopt, false)) : Stay(life);
    case DevicePhase::BackingOff:  // at once, but the back-off goes on from where it was
    case DevicePhase::Resting:
    case DevicePhase::AwaitingAccess: return Stay(DueNow(life, cause));
    }
    return Stay(life);
}

LifeStep OnHourly(DeviceLife life)
{
    switch (life.phase) {
    case DevicePhase::Resting:
    case DevicePhase::AwaitingAccess: return Stay(DueNow(life, SyncCause::Hourly));
    case DevicePhase::Settling:
    case DevicePhase::Due:
    case DevicePhase::Running:
    case DevicePhase::RunningQueued:
    case DevicePhase::BackingOff:  // its back-off is never longer than the re-sync interval
    case DevicePhase::Gone: return Stay(life);
    }
    return Stay(life);
}

LifeStep OnFinished(DeviceLife life, SyncOutcome outcome, SteadyTime now, const ScheduleTiming& timing)
{
    const DevicePhase phase = life.phase;
    if (phase != DevicePhase::Running && phase != DevicePhase::RunningQueued && phase != DevicePhase::Gone) {
        return Stay(life);  // no run of it was under way
    }
    life.lastOutcome = outcome;
    life.lastEnded = now;
    if (phase == DevicePhase::Gone) {
        return Forgotten(life);
    }
    const bool queuedStands =
        phase == DevicePhase::RunningQueued && (!life.queuedOnlyIfNoAccess || outcome == SyncOutcome::NoAccess);
    if (!queuedStands) {
        return Rested(life, outcome, now, timing);
    }
    // The queued cause is served next; the back-off still counts this run.
    if (protocol::FactsOf(outcome).retried) {
        ++life.failures;
    } else if (outcome == SyncOutcome::Succeeded) {
        life.failures = 0;
    }
    if (life.dueAt && *life.dueAt > now) {
        return Stay(Waiting(life, DevicePhase::Settling, life.cause, *life.dueAt));
    }
    return Stay(DueNow(life, life.cause));
}

// A listing has missed the device: gone, though udev did not say so, once
// enough listings in a row have. One due now is looked for again once udev
// has had the time to list it.
LifeStep Missed(DeviceLife life, SteadyTime now, bool due, const ScheduleTiming& timing)
{
    if (++life.missedListings >= kListingsMissedToForget) {
        return Forgotten(life);
    }
    if (due) {
        return Stay(Waiting(life, DevicePhase::Settling, life.cause, now + timing.arrivalDelay));
    }
    return Stay(life);
}

LifeStep OnTick(DeviceLife life, SteadyTime now, bool listed, const ScheduleTiming& timing)
{
    if (listed) {
        life.missedListings = 0;
    }
    switch (life.phase) {
    case DevicePhase::Running:
    case DevicePhase::RunningQueued:
    case DevicePhase::Gone: return Stay(life);
    case DevicePhase::Due: break;
    case DevicePhase::Settling:
        // Kept while it settles: the node may not be listed until udev is done.
        if (*life.dueAt > now) {
            return Stay(life);
        }
        break;
    case DevicePhase::BackingOff:
    case DevicePhase::Resting:
    case DevicePhase::AwaitingAccess:
        if (*life.dueAt > now) {
            return listed ? Stay(life) : Missed(life, now, false, timing);
        }
        if (life.phase != DevicePhase::BackingOff) {
            life = OnHourly(life).life;
        }
        break;
    }
    if (!listed) {
        return Missed(life, now, true, timing);
    }
    return {Started(life, life.cause), LifeAction::Start};
}

void FollowSchedule::Apply(std::map<std::string, DeviceLife>::iterator it, const LifeStep& step)
{
    if (step.action == LifeAction::Forget) {
        m_devices.erase(it);
    } else {
        it->second = step.life;
    }
}

void FollowSchedule::RequestAll(SyncCause cause)
{
    for (auto it = m_devices.begin(); it != m_devices.end();) {
        const auto current = it++;
        Apply(current, OnTimeJump(current->second, cause));
    }
    m_newDevicesDue = cause;
}

void FollowSchedule::NoteArrival(SteadyTime now, const std::string& node)
{
    if (node.empty()) {
        m_unknownArrivalDueAt = now + m_timing.arrivalDelay;
        return;
    }
    const auto it = m_devices.find(node);
    if (it == m_devices.end()) {
        m_devices.emplace(node, NewArrival(now, m_timing));
    } else {
        Apply(it, OnArrival(it->second, now, m_timing));
    }
}

void FollowSchedule::NoteChange(SteadyTime now, const std::string& node)
{
    if (node.empty()) {
        return;
    }
    const auto it = m_devices.find(node);
    if (it == m_devices.end()) {
        DeviceLife life = NewArrival(now, m_timing);
        life.cause = SyncCause::Change;  // a wanted device not followed yet (e.g. the rule came later)
        m_devices.emplace(node, life);
    } else {
        Apply(it, OnChange(it->second, now, m_timing));
    }
}

void FollowSchedule::NoteRemoval(const std::string& node)
{
    for (auto it = m_devices.begin(); it != m_devices.end();) {
        const auto current = it++;
        if (node.empty() || current->first == node) {
            Apply(current, OnRemoval(current->second));
        }
    }
}

bool FollowSchedule::Due(SteadyTime now) const
{
    const std::optional<SteadyTime> next = NextDue();
    return next && *next <= now;
}

std::optional<SteadyTime> FollowSchedule::NextDue() const
{
    // Long past; not min(), which no clock reading can be subtracted from.
    const SteadyTime atOnce{};
    if (m_newDevicesDue) {
        return atOnce;
    }
    std::optional<SteadyTime> next = m_unknownArrivalDueAt;
    const auto consider = [&next](SteadyTime at) {
        if (!next || at < *next) {
            next = at;
        }
    };
    for (const auto& [node, life] : m_devices) {
        if (life.phase == DevicePhase::Due) {
            consider(atOnce);
        } else if (life.phase != DevicePhase::Running && life.phase != DevicePhase::RunningQueued &&
                   life.phase != DevicePhase::Gone && life.dueAt) {
            consider(*life.dueAt);
        }
    }
    return next;
}

std::vector<std::string> FollowSchedule::TakeDue(SteadyTime now, const std::vector<std::string>& present)
{
    const std::set<std::string> listed(present.begin(), present.end());
    for (auto it = m_devices.begin(); it != m_devices.end();) {
        const auto current = it++;
        if (!listed.contains(current->first)) {
            Apply(current, OnTick(current->second, now, false, m_timing));
        }
    }
    const bool unknownArrivalDue = m_unknownArrivalDueAt && *m_unknownArrivalDueAt <= now;
    std::vector<std::string> started;
    for (const std::string& node : present) {
        if (std::find(started.begin(), started.end(), node) != started.end()) {
            continue;  // listed twice
        }
        auto it = m_devices.find(node);
        if (it == m_devices.end()) {
            if (!m_newDevicesDue && !unknownArrivalDue) {
                continue;
            }
            it = m_devices.emplace(node, NewlyListed(m_newDevicesDue.value_or(SyncCause::Arrival))).first;
        }
        const LifeStep step = OnTick(it->second, now, true, m_timing);
        Apply(it, step);
        if (step.action == LifeAction::Start) {
            started.push_back(node);
        }
    }
    m_newDevicesDue.reset();
    if (unknownArrivalDue) {
        m_unknownArrivalDueAt.reset();
    }
    return started;
}

void FollowSchedule::NoteFinished(const std::string& node, SyncOutcome outcome, SteadyTime now)
{
    const auto it = m_devices.find(node);
    if (it != m_devices.end()) {
        Apply(it, OnFinished(it->second, outcome, now, m_timing));
    }
}

}  // namespace halvern::cli
