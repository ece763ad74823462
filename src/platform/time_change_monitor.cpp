// The kernel side of noticing local time jumps: timerfds, an inotify watch
// and the epoll descriptor that gathers them, plus this process's zone rules.
#include "platform/time_change_monitor.h"

#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <utility>

namespace halvern::platform {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr const char* kSystemZoneFile = "/etc/localtime";
constexpr const char* kSystemZoneDirectory = "/usr/share/zoneinfo";

// Which descriptor an epoll event is about.
enum class Source : std::uint32_t { RealtimeTimer = 1, RecheckTimer = 2, ZoneWatch = 3 };

constexpr std::uint32_t kZoneWatchMask =
    IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE | IN_DELETE | IN_ATTRIB | IN_ONLYDIR;

// A re-arm that finds the clock set again leads to another look; a clock set
// over and over cannot hold the event loop longer than this many looks.
constexpr int kMaxEvaluationsPerDispatch = 3;

Instant ToInstant(nanoseconds realtime)
{
    return Instant(std::chrono::floor<milliseconds>(realtime));
}

timespec ToTimespec(Instant instant)
{
    const auto since = instant.time_since_epoch();
    if (since <= since.zero()) return timespec{0, 1};  // zero would disarm the timer
    const auto whole = std::chrono::floor<seconds>(since);
    return timespec{static_cast<std::time_t>(whole.count()),
                    static_cast<long>(std::chrono::duration_cast<nanoseconds>(since - whole).count())};
}

std::string FileStamp(const std::string& path)
{
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0) return "absent";
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) +
           ":" + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
}

std::string LinkTarget(const char* path)
{
    std::error_code error;
    const auto target = std::filesystem::read_symlink(path, error);
    return error ? std::string() : target.string();
}

// The file glibc reads the rules from for a TZ value (null: TZ unset); empty
// for an empty TZ. A POSIX rule string ("CET-1CEST,...") gives a path that
// does not exist, which stamps as "absent".
std::string ZoneFileFor(const char* tz)
{
    if (tz == nullptr) return kSystemZoneFile;
    std::string_view value(tz);
    if (!value.empty() && value.front() == ':') value.remove_prefix(1);
    if (value.empty()) return {};
    if (value.front() == '/') return std::string(value);
    const char* tzdir = std::getenv("TZDIR");
    return std::string(tzdir != nullptr && *tzdir != '\0' ? tzdir : kSystemZoneDirectory) + "/" + std::string(value);
}

// "CET+3600" for the local time at `when`, from what localtime_r hands back.
// Never from tzname: glibc empties it while any thread's localtime_r
// recomputes it, so reading it races with the worker's clock reading.
std::string AbbreviationAt(std::time_t when)
{
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) return "?";
    const std::string abbreviation = local.tm_zone != nullptr ? local.tm_zone : "";
    return abbreviation + (local.tm_gmtoff < 0 ? "" : "+") + std::to_string(local.tm_gmtoff);
}

// The zone's names and offsets now and half a year on (standard and summer
// time where the zone has both), in a fixed order so that a transition
// between the two does not change the text.
std::string ZoneAbbreviations(std::chrono::sys_seconds now)
{
    constexpr std::chrono::days kHalfYear{182};
    const auto toTime = [](std::chrono::sys_seconds at) {
        return static_cast<std::time_t>(at.time_since_epoch().count());
    };
    std::array names = {AbbreviationAt(toTime(now)), AbbreviationAt(toTime(now + kHalfYear))};
    if (names[1] < names[0]) std::swap(names[0], names[1]);
    return names[0] + "/" + names[1];
}

bool AddToEpoll(int epoll, int fd, Source source)
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = static_cast<std::uint32_t>(source);
    return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

bool StartPeriodic(int timer, milliseconds interval)
{
    itimerspec setting{};
    const auto whole = std::chrono::floor<seconds>(interval);
    setting.it_interval =
        timespec{static_cast<std::time_t>(whole.count()),
                 static_cast<long>(std::chrono::duration_cast<nanoseconds>(interval - whole).count())};
    setting.it_value = setting.it_interval;
    return timerfd_settime(timer, 0, &setting, nullptr) == 0;
}

// The period of the CLOCK_BOOTTIME timer: the re-check, or the re-sync when
// there is no re-check (or it is the shorter). Zero: no timer.
milliseconds BoottimeWakeInterval(const TimeChangeMonitorOptions& options)
{
    const milliseconds recheck = options.recheckInterval;
    const milliseconds resync = options.resyncInterval;
    if (recheck <= milliseconds(0)) return std::max(resync, milliseconds(0));
    if (resync <= milliseconds(0)) return recheck;
    return std::min(recheck, resync);
}

// Reads the expiry count of a timerfd; true when it expired.
bool ConsumeExpiry(int timer)
{
    std::uint64_t expirations = 0;
    return read(timer, &expirations, sizeof expirations) == static_cast<ssize_t>(sizeof expirations);
}

}  // namespace

// ----- file descriptors, clocks and this process's rules -----

seconds ProcessTimeZoneRules::UtcOffsetAt(Instant instant) const
{
    const std::time_t when =
        static_cast<std::time_t>(std::chrono::floor<seconds>(instant).time_since_epoch().count());
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) return seconds(0);
    return seconds(local.tm_gmtoff);
}

ZoneIdentity ProcessTimeZoneRules::Reload()
{
    tzset();
    const char* tz = std::getenv("TZ");
    ZoneIdentity zone;
    zone.name = tz != nullptr ? "TZ=" + std::string(tz) : "localtime=" + LinkTarget(kSystemZoneFile);
    zone.name += " " + ZoneAbbreviations(std::chrono::floor<seconds>(std::chrono::system_clock::now()));
    zone.rulesStamp = FileStamp(ZoneFileFor(tz));
    return zone;
}

// ----- the monitor -----

std::unique_ptr<TimeChangeMonitor> TimeChangeMonitor::Create(TimeChangeMonitorOptions options)
{
    if (!options.rules) options.rules = std::make_shared<ProcessTimeZoneRules>();
    if (!options.clocks) options.clocks = ReadClocks;
    std::unique_ptr<TimeChangeMonitor> monitor(new TimeChangeMonitor(std::move(options)));
    if (!monitor->SetUp()) return nullptr;
    return monitor;
}

TimeChangeMonitor::TimeChangeMonitor(TimeChangeMonitorOptions options) : m_options(std::move(options)) {}

TimeChangeMonitor::~TimeChangeMonitor() = default;

bool TimeChangeMonitor::SetUp()
{
    m_epoll = OwnedFd(epoll_create1(EPOLL_CLOEXEC));
    m_realtimeTimer = OwnedFd(timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC));
    m_zoneWatch = OwnedFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!m_epoll.Valid() || !m_realtimeTimer.Valid() || !m_zoneWatch.Valid()) return false;
    if (inotify_add_watch(m_zoneWatch.Get(), m_options.zoneDirectory.c_str(), kZoneWatchMask) < 0) return false;
    if (!AddToEpoll(m_epoll.Get(), m_realtimeTimer.Get(), Source::RealtimeTimer) ||
        !AddToEpoll(m_epoll.Get(), m_zoneWatch.Get(), Source::ZoneWatch)) {
        return false;
    }
    const milliseconds wakeInterval = BoottimeWakeInterval(m_options);
    if (wakeInterval > milliseconds(0)) {
        m_recheckTimer = OwnedFd(timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC));
        if (!m_recheckTimer.Valid() || !StartPeriodic(m_recheckTimer.Get(), wakeInterval) ||
            !AddToEpoll(m_epoll.Get(), m_recheckTimer.Get(), Source::RecheckTimer)) {
            return false;
        }
    }

    m_zone = m_options.rules->Reload();
    m_reference = m_options.clocks();
    m_resyncDueAt = m_reference.boottime + m_options.resyncInterval;
    m_offset = m_options.rules->UtcOffsetAt(ToInstant(m_reference.realtime));
    // A clock set between creating the timer and arming it needs no report:
    // nothing was known before. Arming again takes the new time.
    for (int attempt = 0; attempt < kMaxEvaluationsPerDispatch; ++attempt) {
        switch (ArmRealtimeTimer(m_reference)) {
        case ArmResult::Armed: return true;
        case ArmResult::ClockSet:
            m_reference = m_options.clocks();
            m_offset = m_options.rules->UtcOffsetAt(ToInstant(m_reference.realtime));
            break;
        case ArmResult::Failed: return false;
        }
    }
    return true;  // armed, even though the clock keeps being set
}

TimeChangeMonitor::ArmResult TimeChangeMonitor::ArmRealtimeTimer(const ClockReading& now)
{
    const Instant at = ToInstant(now.realtime);
    // The next offset change, or the end of the scan horizon.
    const Instant fireAt = NextOffsetChange(at, *m_options.rules).value_or(at + kOffsetScanHorizon);
    itimerspec setting{};
    setting.it_value = ToTimespec(fireAt);
    if (timerfd_settime(m_realtimeTimer.Get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &setting, nullptr) == 0) {
        return ArmResult::Armed;
    }
    // ECANCELED: the clock was set since the timer was last read; the kernel
    // armed it all the same.
    return errno == ECANCELED ? ArmResult::ClockSet : ArmResult::Failed;
}

TimeChangeMonitor::Wake TimeChangeMonitor::CollectReady()
{
    std::array<epoll_event, 4> events{};
    const int ready = epoll_wait(m_epoll.Get(), events.data(), static_cast<int>(events.size()), 0);
    Wake wake;
    for (int i = 0; i < ready; ++i) {
        switch (static_cast<Source>(events[static_cast<std::size_t>(i)].data.u32)) {
        case Source::RealtimeTimer: ReadRealtimeTimer(wake); break;
        case Source::RecheckTimer: wake.recheckDue = ConsumeExpiry(m_recheckTimer.Get()) || wake.recheckDue; break;
        case Source::ZoneWatch: DrainZoneWatch(wake); break;
        }
    }
    return wake;
}

void TimeChangeMonitor::ReadRealtimeTimer(Wake& wake) const
{
    std::uint64_t expirations = 0;
    const ssize_t got = read(m_realtimeTimer.Get(), &expirations, sizeof expirations);
    if (got == static_cast<ssize_t>(sizeof expirations)) {
        wake.timerExpired = true;
    } else if (got < 0 && errno == ECANCELED) {
        wake.clockSet = true;
    }
}

void TimeChangeMonitor::DrainZoneWatch(Wake& wake) const
{
    alignas(inotify_event) std::array<char, 4096> buffer{};
    for (int reads = 0; reads < kMaxInotifyReadsPerDispatch; ++reads) {
        const ssize_t got = read(m_zoneWatch.Get(), buffer.data(), buffer.size());
        if (got <= 0) break;
        const std::span<const char> records(buffer.data(), static_cast<std::size_t>(got));
        wake.zoneFileTouched = InotifyRecordsTouch(records, m_options.zoneFileName) || wake.zoneFileTouched;
        wake.eventsLost = InotifyRecordsOverflowed(records) || wake.eventsLost;
    }
}

bool TimeChangeMonitor::ResyncDue(const ClockReading& now) const
{
    const milliseconds interval = m_options.resyncInterval;
    if (interval <= milliseconds(0)) return false;
    // The timer that wakes the monitor was started a moment before the
    // clocks were first read: a wake-up just short of the instant counts.
    const milliseconds earliness = std::min<milliseconds>(std::chrono::seconds(1), interval / 10);
    return now.boottime + earliness >= m_resyncDueAt;
}

TimeChangeMonitor::ArmResult TimeChangeMonitor::Evaluate(const Wake& wake, TimeChanges& changes)
{
    const ZoneIdentity zone = m_options.rules->Reload();
    const bool zoneRenamed = zone.name != m_zone.name;
    const bool rulesReplaced = zone != m_zone;
    m_zone = zone;

    const ClockReading now = m_options.clocks();
    const seconds offset = m_options.rules->UtcOffsetAt(ToInstant(now.realtime));
    TimeChanges found = ClassifyWakeUp(m_reference, now, m_offset, offset, m_options.thresholds);
    if (zoneRenamed) found.Add(TimeChange::OffsetChanged);
    if (wake.eventsLost) found.Add(TimeChange::EventsLost);
    // A jump already leads to a synchronisation; the hour starts again from it.
    if (found.Empty() && ResyncDue(now)) found.Add(TimeChange::ResyncDue);
    m_offset = offset;
    if (!found.Empty()) {
        m_reference = now;
        m_resyncDueAt = now.boottime + m_options.resyncInterval;
    }
    changes.Add(found);

    // The timer's instant was worked out from the old time and rules.
    const bool rearm = wake.clockSet || wake.timerExpired || rulesReplaced || !found.Empty();
    return rearm ? ArmRealtimeTimer(now) : ArmResult::Armed;
}

void TimeChangeMonitor::DispatchPending(const Sink& sink)
{
    Wake wake = CollectReady();
    TimeChanges changes;
    for (int evaluation = 0; evaluation < kMaxEvaluationsPerDispatch && wake.Any(); ++evaluation) {
        const bool clockSetAgain = Evaluate(wake, changes) == ArmResult::ClockSet;
        wake = Wake{};
        wake.clockSet = clockSetAgain;
    }
    if (!sink) return;
    for (const TimeChange change : changes.List()) sink(change);
}

}  // namespace halvern::platform
