// How each clock is, as halvern-sync --follow keeps it for others to read:
// one small text file per device in the service's runtime directory, one for
// the service itself, the verdict over all of them that --status prints (with
// the exit statuses of the monitoring-plugins convention that Nagios, Icinga,
// Checkmk and Zabbix agents run), and the one line systemd shows. No I/O
// here: the files' texts in and out, and the judgement.
#pragma once

#include "cli/follow_schedule.h"
#include "platform/boot_time.h"
#include "platform/usb_ids.h"
#include "protocol/sync_session.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::cli {

using WallTime = std::chrono::system_clock::time_point;

// Now on both clocks: the wall clock for what is shown, the boot clock for
// how long ago something was (setting the system clock does not move it).
struct Moment {
    WallTime wall;
    platform::BootTime boot;
};

// The phase as the files and --status name it ("resting", "backing-off").
std::string_view PhaseName(DevicePhase phase);
// "14:05:07", local time.
std::string LocalClockText(WallTime at);
// When the schedule will look at a device next, on the wall clock; nothing
// when it waits for no time.
std::optional<WallTime> NextTryAt(const DeviceLife& life, SteadyTime steadyNow, WallTime wallNow);
// "+1.2 ms": a time report's miss, to a tenth of a millisecond.
std::string MissText(std::chrono::microseconds miss);

// The names of the files: "hidraw3.device" for /dev/hidraw3, "service", and
// "lock", which the running service holds locked for as long as it runs.
inline constexpr std::string_view kDeviceStateSuffix = ".device";
inline constexpr std::string_view kServiceStateName = "service";
inline constexpr std::string_view kServiceLockName = "lock";

// How often the running service writes its file again, so that a reader can
// tell state kept up to date from state the service can no longer write;
// state older than kStateStaleAfter is not believed.
inline constexpr std::chrono::seconds kServiceRewritePeriod{60};
inline constexpr std::chrono::minutes kStateStaleAfter{5};
// How soon a write of the state that failed is tried again, when nothing
// else changes first.
inline constexpr std::chrono::seconds kStateRetryPeriod{10};
// Nothing for a node not of the form /dev/hidrawN.
std::optional<std::string> DeviceStateName(std::string_view node);

// One device, as the files keep it. Texts are printable, one line each.
struct DeviceState {
    std::string node;
    platform::UsbIds ids;
    std::string port;    // udev's ID_PATH: the USB port it is plugged into; empty when unknown
    std::string serial;  // empty when the device has none
    std::string model;
    std::string version;
    DevicePhase phase = DevicePhase::Due;
    std::optional<protocol::SyncOutcome> outcome;  // the last synchronisation's
    std::string reason;  // why it would not open, in the system's words; empty when it did or no word was given
    std::optional<WallTime> ended;         // when it ended
    std::optional<WallTime> lastSet;       // the last time its clock was set
    std::optional<WallTime> failingSince;  // the first of the failures in a row now
    std::optional<WallTime> sent;          // the second the last time report carried
    std::optional<std::chrono::microseconds> miss;
    std::optional<WallTime> nextTry;
    // lastSet and failingSince again on the boot clock, which is what their
    // ages are judged on: milliseconds since the start of the boot `bootId`
    // (empty: the kernel gave no id, and the wall clock judges).
    std::string bootId;
    std::optional<std::chrono::milliseconds> lastSetSinceBoot;
    std::optional<std::chrono::milliseconds> failingSinceSinceBoot;

    bool operator==(const DeviceState&) const = default;
};

struct ServiceState {
    long long pid = 0;
    WallTime started;
    std::string version;
    WallTime written;  // when the file was written last

    bool operator==(const ServiceState&) const = default;
};

// Hands what a device's file and its --status --json object both carry
// after the device's identity to `visit`, every one, in this order:
// visit.Text(key, text; empty when unknown), visit.Time(key, optional time)
// and visit.Miss(optional miss).
template <typename Visitor>
void VisitStateFields(const DeviceState& state, Visitor& visit)
{
    visit.Text("model", state.model);
    visit.Text("version", state.version);
    visit.Text("phase", PhaseName(state.phase));
    visit.Text("outcome", state.outcome ? protocol::FactsOf(*state.outcome).key : std::string_view());
    visit.Text("reason", state.reason);
    visit.Time("ended", state.ended);
    visit.Time("last_set", state.lastSet);
    visit.Time("failing_since", state.failingSince);
    visit.Time("sent", state.sent);
    visit.Miss(state.miss);
    visit.Time("next_try", state.nextTry);
}

// The files' texts: "key=value" lines; times as milliseconds since the
// epoch, the boot clock's stamps as milliseconds since the boot. Reading
// takes what it knows and checks every value: a file that does not parse as
// a whole gives nothing.
std::string DeviceStateText(const DeviceState& state);
std::optional<DeviceState> ParseDeviceState(std::string_view text);
std::string ServiceStateText(const ServiceState& state);
std::optional<ServiceState> ParseServiceState(std::string_view text);

// The monitoring-plugins convention.
enum class Health : int { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

// How long a device that keeps failing is a warning before it is critical.
inline constexpr std::chrono::minutes kFailingTooLong{60};
// How much later than its re-sync interval a clock may have been set last
// and still count as right: the re-sync itself takes a moment.
inline constexpr std::chrono::minutes kResyncGrace{10};

struct Verdict {
    Health health = Health::Unknown;
    // One line without the service's name: "2 clocks right, last set
    // 14:05:07, miss +1.2 ms", "1 of 2 failing: /dev/hidraw3 refused, next
    // try 14:07:10".
    std::string summary;
    // What the performance data carries; nothing when no state was read.
    struct Figures {
        int clocks = 0;
        int failing = 0;                                     // every clock not right
        std::optional<std::chrono::microseconds> worstMiss;  // the largest miss either way
        std::optional<int> expected;                         // --expect
        bool operator==(const Figures&) const = default;
    };
    std::optional<Figures> figures;
};

// The verdict when the service keeps no state.
Verdict NoServiceVerdict(std::string_view directory);
// The verdict when the directory is there but cannot be read.
Verdict UnreadableStateVerdict(std::string_view directory, std::string_view problem);
// The verdict when the service runs (it holds its lock) but its own file
// is not there: it cannot write its state, and says why in the journal.
Verdict StateNotWrittenVerdict(std::string_view directory);

// Whether the service's file is too old (or, after the clock was set back,
// too far ahead) at `now` to be believed: the service writes it every
// kServiceRewritePeriod while it can.
bool IsStale(const ServiceState& service, WallTime now);
// The verdict on stale state: "state not updated since 14:05:07".
Verdict StaleStateVerdict(const ServiceState& service);

// The verdict over every device present: Ok when each was set within the
// last re-sync interval and its grace (or is being set for the first time,
// which the summary says), Warning when one is failing and being retried or
// was not set again in time, Critical when one has failed for longer than
// kFailingTooLong or may not be opened. The ages are on the boot clock where
// the stamps are of this boot, else (a file without them, another boot) on
// the wall clock.
Verdict JudgeClocks(const std::vector<DeviceState>& devices, const Moment& now,
                    std::chrono::milliseconds resyncInterval);

// The verdict of a machine that should have `expected` clocks: Critical,
// saying so, when fewer are plugged in; one without figures (Unknown) and
// one with nothing expected stay as they are.
Verdict ExpectingClocks(Verdict verdict, std::optional<int> expected);

// What the device's run told: the device, its outcome and timing. `now`
// is when it ended. The boot clock's stamps of another boot are dropped:
// they count from another zero.
DeviceState UpdatedState(DeviceState state, const protocol::SyncReport& report, const Moment& now);

}  // namespace halvern::cli
