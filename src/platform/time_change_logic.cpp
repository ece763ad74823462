// The pure half of noticing local time jumps: where the offset changes next,
// and what a wake-up's clock readings say happened. No I/O.
#include <algorithm>
#include <array>

#include "platform/time_change_monitor.h"

namespace halvern::platform {

namespace {

// Narrows (lo, hi], where the offset is `before` at lo and differs at hi, to
// the first millisecond with the other offset.
Instant FirstInstantWithOtherOffset(Instant lo, Instant hi, std::chrono::seconds before, const TimeZoneRules& rules)
{
    using std::chrono::milliseconds;
    while (hi - lo > milliseconds(1)) {
        const Instant mid = lo + (hi - lo) / 2;
        if (rules.UtcOffsetAt(mid) == before) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return hi;
}

std::chrono::nanoseconds Magnitude(std::chrono::nanoseconds value)
{
    return value < value.zero() ? -value : value;
}

}  // namespace

std::optional<Instant> NextOffsetChange(Instant now, const TimeZoneRules& rules)
{
    const std::chrono::seconds before = rules.UtcOffsetAt(now);
    const Instant end = now + kOffsetScanHorizon;
    for (Instant lo = now; lo < end; lo += kOffsetScanStep) {
        const Instant hi = std::min<Instant>(lo + kOffsetScanStep, end);
        if (rules.UtcOffsetAt(hi) != before) return FirstInstantWithOtherOffset(lo, hi, before, rules);
    }
    return std::nullopt;
}

std::vector<TimeChange> TimeChanges::List() const
{
    constexpr std::array kAll = {TimeChange::ClockStepped, TimeChange::OffsetChanged, TimeChange::Resumed,
                                 TimeChange::ResyncDue, TimeChange::EventsLost};
    std::vector<TimeChange> list;
    for (const TimeChange change : kAll) {
        if (Has(change)) list.push_back(change);
    }
    return list;
}

TimeChanges ClassifyWakeUp(const ClockReading& previous, const ClockReading& current,
                           std::chrono::seconds expectedOffset, std::chrono::seconds currentOffset,
                           const JumpThresholds& thresholds)
{
    // Realtime against boottime moves only when the clock is set (a leap
    // second included); a suspend advances both by the time asleep.
    const auto wallShift = (current.realtime - current.boottime) - (previous.realtime - previous.boottime);
    // Boottime against monotonic moves only by time spent asleep.
    const auto sleptFor = (current.boottime - current.monotonic) - (previous.boottime - previous.monotonic);

    TimeChanges changes;
    if (Magnitude(wallShift) > thresholds.step) changes.Add(TimeChange::ClockStepped);
    if (sleptFor > thresholds.resume) changes.Add(TimeChange::Resumed);
    if (currentOffset != expectedOffset) changes.Add(TimeChange::OffsetChanged);
    return changes;
}

}  // namespace halvern::platform
