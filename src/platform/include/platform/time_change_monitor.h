// Notices when the local time jumps while the tool runs, so that the device's
// clock can be set again:
//  - the system clock is set (by hand, by an NTP step);
//  - the local time's offset from UTC changes (a daylight-saving transition,
//    another time zone chosen);
//  - the machine resumes from suspend.
//
// Nothing here runs a thread or polls. The monitor gathers its kernel objects
// in one epoll descriptor; the event loop watches Fd() for reading and calls
// DispatchPending() whenever it is readable. Between jumps it sleeps, apart
// from one re-check a minute.
//
// How each jump shows:
//  - Clock set: a CLOCK_REALTIME timerfd armed with TFD_TIMER_CANCEL_ON_SET
//    reads ECANCELED (or re-arming it fails with ECANCELED).
//  - Resume: the kernel cancels the same timer on resume
//    (timekeeping_resume -> timerfd_resume -> timerfd_clock_was_set) once the
//    time spent asleep has moved the realtime clock against the monotonic
//    one, or later when an RTC driver injects the sleep time (clock_was_set).
//    A resume is told apart from a set clock by CLOCK_BOOTTIME having run
//    ahead of CLOCK_MONOTONIC (ClassifyWakeUp).
//  - Offset change by the zone's rules: the same timerfd is armed at the next
//    instant the offset changes (NextOffsetChange), or at the end of the scan
//    horizon to scan again.
//  - Another zone: an inotify watch on the directory of /etc/localtime (the
//    file is usually a symlink that gets replaced, so the file itself cannot
//    be watched), and a periodic re-check for the TZ variable and zone files
//    replaced underneath the link. Both call tzset() first: localtime_r alone
//    keeps using the rules it read once. tzset() acts for the whole process,
//    so once OffsetChanged is reported, GetLocalTime() follows the new zone.
//  - Periodic re-check: a CLOCK_BOOTTIME timerfd, so that it also comes due
//    right after a resume the realtime timer did not see.
//
// Besides jumps, the monitor says when a re-sync against the device's own
// drift is due: once resyncInterval (an hour) has passed on CLOCK_BOOTTIME
// with nothing else reported. It needs no timer of its own: the periodic
// re-check's wake-ups look at it too.
#pragma once

#include "platform/owned_fd.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::platform {

// A point on the system (UTC) clock. Zone rules change offsets on whole
// seconds; milliseconds let tests place a change just ahead of now.
using Instant = std::chrono::sys_time<std::chrono::milliseconds>;

// Which zone is in effect, as far as it matters for noticing changes.
struct ZoneIdentity {
    std::string name;        // what the zone is called (TZ or the link target, and abbreviations)
    std::string rulesStamp;  // changes when the zone file is replaced under the same name

    friend bool operator==(const ZoneIdentity&, const ZoneIdentity&) = default;
};

// The local time's offset from UTC at any instant.
class TimeZoneRules {
public:
    virtual ~TimeZoneRules() = default;

    // Seconds east of UTC at `instant` (Berlin in summer: +7200).
    virtual std::chrono::seconds UtcOffsetAt(Instant instant) const = 0;

    // Picks up rules that may have changed since (TZ, /etc/localtime) and
    // names the zone now in effect.
    virtual ZoneIdentity Reload() = 0;
};

// The rules of this process: localtime_r's tm_gmtoff under TZ or
// /etc/localtime. Reload() calls tzset(), which changes the rules for the
// whole process, as every later localtime_r sees them.
class ProcessTimeZoneRules final : public TimeZoneRules {
public:
    std::chrono::seconds UtcOffsetAt(Instant instant) const override;
    ZoneIdentity Reload() override;
};

// How NextOffsetChange searches: forward in steps, then by halving the step
// in which the offset changed. Two changes within one step that cancel out
// are not seen; no zone has such pairs.
inline constexpr std::chrono::hours kOffsetScanStep{3};
inline constexpr std::chrono::days kOffsetScanHorizon{367};

// The first instant after `now` at which the offset differs from the offset
// at `now`, to the millisecond; nullopt when none within the horizon.
// Pure over the rules' UtcOffsetAt.
std::optional<Instant> NextOffsetChange(Instant now, const TimeZoneRules& rules);

enum class TimeChange : std::uint8_t {
    ClockStepped,   // the system clock was set
    OffsetChanged,  // the local time's offset changed, or another zone is in effect
    Resumed,        // the machine woke from suspend
    ResyncDue,      // resyncInterval passed since the last report, with no jump
    EventsLost,     // the zone directory's watch lost events: a change may have gone unseen
};

// A set of kinds; empty means nothing happened.
class TimeChanges {
public:
    void Add(TimeChange change) { m_bits |= Bit(change); }
    void Add(TimeChanges other) { m_bits |= other.m_bits; }
    bool Has(TimeChange change) const { return (m_bits & Bit(change)) != 0; }
    bool Empty() const { return m_bits == 0; }
    // In the order of the enumeration, each kind once.
    std::vector<TimeChange> List() const;

    friend bool operator==(TimeChanges, TimeChanges) = default;

private:
    static std::uint8_t Bit(TimeChange change)
    {
        return static_cast<std::uint8_t>(1U << static_cast<unsigned>(change));
    }
    std::uint8_t m_bits = 0;
};

// The three clocks, read together.
struct ClockReading {
    std::chrono::nanoseconds realtime{};   // CLOCK_REALTIME: UTC since the epoch; jumps when set
    std::chrono::nanoseconds monotonic{};  // CLOCK_MONOTONIC: stands still during suspend
    std::chrono::nanoseconds boottime{};   // CLOCK_BOOTTIME: runs on during suspend

    friend bool operator==(const ClockReading&, const ClockReading&) = default;
};

ClockReading ReadClocks();
using ClockReader = std::function<ClockReading()>;

struct JumpThresholds {
    // Realtime moved against boottime by more than this: the clock was set.
    // Below one second so that a leap second counts; NTP slews never move it.
    std::chrono::milliseconds step{500};
    // Boottime ran ahead of monotonic by more than this: the machine slept.
    std::chrono::milliseconds resume{2000};
};

// What happened between two readings. A clock step is measured as realtime
// against boottime, which a suspend moves together, so that a resume alone
// gives Resumed and not also ClockStepped. `expectedOffset` is the offset
// believed in effect; `currentOffset` the one at `current`.
TimeChanges ClassifyWakeUp(const ClockReading& previous, const ClockReading& current,
                           std::chrono::seconds expectedOffset, std::chrono::seconds currentOffset,
                           const JumpThresholds& thresholds = {});

// Whether a buffer of inotify records names `fileName`, or says events were
// lost (the queue overflowed), so that the file may have changed. Records cut
// short by the buffer's end are ignored.
bool InotifyRecordsTouch(std::span<const char> records, std::string_view fileName);

// Whether a buffer of inotify records holds the kernel's note that its queue
// overflowed (IN_Q_OVERFLOW) and events were dropped.
bool InotifyRecordsOverflowed(std::span<const char> records);

struct TimeChangeMonitorOptions {
    std::shared_ptr<TimeZoneRules> rules;  // null: ProcessTimeZoneRules
    ClockReader clocks;                    // empty: ReadClocks
    // Where the local zone's file lives; its directory is watched.
    std::filesystem::path zoneDirectory = "/etc";
    std::string zoneFileName = "localtime";
    // How often TZ and the zone file are looked at again without any other
    // cause. Zero: never.
    std::chrono::milliseconds recheckInterval = std::chrono::minutes(1);
    // How long after creation or the last report of any kind ResyncDue is
    // reported. It is noticed on the periodic re-check, so it comes at most
    // one recheckInterval late. Zero: never.
    std::chrono::milliseconds resyncInterval = std::chrono::hours(1);
    JumpThresholds thresholds;
};

class TimeChangeMonitor {
public:
    using Sink = std::function<void(TimeChange change)>;

    // nullptr when the timers, the watch or the epoll descriptor cannot be
    // set up (a missing zone directory included).
    static std::unique_ptr<TimeChangeMonitor> Create(TimeChangeMonitorOptions options = {});

    TimeChangeMonitor(const TimeChangeMonitor&) = delete;
    TimeChangeMonitor& operator=(const TimeChangeMonitor&) = delete;
    ~TimeChangeMonitor();

    // One descriptor to watch for reading.
    int Fd() const { return m_epoll.Get(); }

    // Reads what is ready, without blocking, and hands the sink each kind of
    // change found, at most once per kind per call. Leaves every descriptor
    // drained, so Fd() is quiet until something new happens.
    void DispatchPending(const Sink& sink);

    // How many inotify reads one DispatchPending does at most; the rest waits
    // for the next call.
    static constexpr int kMaxInotifyReadsPerDispatch = 16;

private:
    struct Wake {
        bool clockSet = false;
        bool timerExpired = false;
        bool zoneFileTouched = false;
        bool recheckDue = false;
        bool eventsLost = false;  // the zone watch's queue overflowed
        bool Any() const { return clockSet || timerExpired || zoneFileTouched || recheckDue || eventsLost; }
    };

    enum class ArmResult {
        Armed,
        ClockSet,  // armed, and the clock was set since the timer was last read
        Failed,
    };

    explicit TimeChangeMonitor(TimeChangeMonitorOptions options);
    bool SetUp();
    Wake CollectReady();
    void ReadRealtimeTimer(Wake& wake) const;
    // Reads the zone watch's records into `wake`.
    void DrainZoneWatch(Wake& wake) const;
    // Looks at the zone and the clocks after a wake-up and adds what changed.
    ArmResult Evaluate(const Wake& wake, TimeChanges& changes);
    bool ResyncDue(const ClockReading& now) const;
    // Arms the realtime timer at the next offset change after `now`.
    ArmResult ArmRealtimeTimer(const ClockReading& now);

    TimeChangeMonitorOptions m_options;
    OwnedFd m_epoll;
    OwnedFd m_realtimeTimer;
    OwnedFd m_recheckTimer;
    OwnedFd m_zoneWatch;
    ZoneIdentity m_zone;
    ClockReading m_reference;                   // the clocks when the last jump was reported (or at creation)
    std::chrono::nanoseconds m_resyncDueAt{0};  // on CLOCK_BOOTTIME
    std::chrono::seconds m_offset{0};
};

}  // namespace halvern::platform
