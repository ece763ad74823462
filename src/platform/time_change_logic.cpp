// The pure half of noticing local time jumps: where the offset changes next,
// and what a wake-up's clock readings say happened. No I/O.
#include <sys/inotify.h>

#include <algorithm>
#include <array>
#include <cstring>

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

namespace {

// Hands each whole record of an inotify read to `visit` (its mask, and its
// name up to the first NUL), in order, until `visit` says so; a record whose
// name runs past the end of the read ends the walk. Whether `visit` ended it.
template <typename Visit>
bool AnyInotifyRecord(std::span<const char> records, Visit visit)
{
    std::size_t offset = 0;
    while (records.size() - offset >= sizeof(inotify_event)) {
        inotify_event header{};
        std::memcpy(&header, records.data() + offset, sizeof header);
        if (header.len > records.size() - offset - sizeof header) return false;
        // The name is padded with NULs up to len.
        const std::string_view padded(records.data() + offset + sizeof header, header.len);
        if (visit(header.mask, padded.substr(0, padded.find('\0')))) return true;
        offset += sizeof header + header.len;
    }
    return false;
}

}  // namespace

bool InotifyRecordsTouch(std::span<const char> records, std::string_view fileName)
{
    return AnyInotifyRecord(records, [fileName](std::uint32_t mask, std::string_view name) {
        return (mask & IN_Q_OVERFLOW) != 0 || (!name.empty() && name == fileName);
    });
}

bool InotifyRecordsOverflowed(std::span<const char> records)
{
    return AnyInotifyRecord(records,
                            [](std::uint32_t mask, std::string_view) { return (mask & IN_Q_OVERFLOW) != 0; });
}

}  // namespace halvern::platform
