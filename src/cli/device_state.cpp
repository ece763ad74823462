#include "cli/device_state.h"

#include "cli/sync_text.h"
#include "platform/hidraw_node.h"
#include "platform/hex.h"
#include "platform/local_time.h"
#include "platform/number_text.h"
#include "platform/utf8.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace halvern::cli {
namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// The longest value a state file carries, and how many lines it may have.
constexpr std::size_t kMaxValueLength = 512;
constexpr std::size_t kMaxLines = 64;

// Searched from the top in both directions. Running and RunningQueued share a name, so a queued
// run is written as "running" and read back as plain Running, the first entry that matches.
constexpr std::pair<DevicePhase, std::string_view> kPhaseNames[] = {
    {DevicePhase::Settling, "settling"},
    {DevicePhase::Due, "due"},
    {DevicePhase::Running, "running"},
    {DevicePhase::RunningQueued, "running"},
    {DevicePhase::BackingOff, "backing-off"},
    {DevicePhase::Resting, "resting"},
    {DevicePhase::AwaitingAccess, "awaiting-access"},
    {DevicePhase::Gone, "gone"},
};

std::optional<DevicePhase> PhaseNamed(std::string_view name)
{
    for (const auto& [phase, known] : kPhaseNames) {
        if (known == name) {
            return phase;
        }
    }
    return std::nullopt;
}

// A text as one line of the file: anything but printable characters
// (controls, the line end) becomes a space; bounded.
std::string OneLine(std::string_view text)
{
    std::string line(text.substr(0, kMaxValueLength));
    std::replace_if(line.begin(), line.end(), platform::IsAsciiControl, ' ');
    return line;
}

// The cast drops what is finer than a millisecond, so a time read back may differ slightly from
// the one written.
std::string Milliseconds(WallTime at)
{
    return std::to_string(duration_cast<milliseconds>(at.time_since_epoch()).count());
}

// A time as the files keep it; nothing when it is not a number, or not a
// time the system clock can hold (about 290 years either side of 1970).
std::optional<WallTime> TimeFrom(std::string_view text)
{
    constexpr long long kLimit = 9'000'000'000'000LL;
    const std::optional<long long> ms = platform::ParseWholeNumber<long long>(text);
    if (!ms || *ms > kLimit || *ms < -kLimit) {
        return std::nullopt;
    }
    return WallTime(duration_cast<WallTime::duration>(milliseconds(*ms)));
}

// The file's lines as keys and values; nothing when a line has no "=", a
// key comes twice, or the file is longer than any the tool writes.
std::optional<std::map<std::string, std::string, std::less<>>> Fields(std::string_view text)
{
    std::map<std::string, std::string, std::less<>> fields;
    std::size_t lines = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // The last line may lack its line end; the whole rest is dropped then, which ends the
        // loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::size_t equals = line.find('=');
        // The test for a missing "=" must come before the subtraction, which needs a real
        // position. The first "=" splits the line, so a value may hold more of them.
        if (++lines > kMaxLines || equals == std::string_view::npos || line.size() - equals - 1 > kMaxValueLength) {
            return std::nullopt;
        }
        if (!fields.emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1))).second) {
            return std::nullopt;
        }
    }
    return fields;
}

class Writer {
public:
    void Add(std::string_view key, std::string_view value)
    {
        m_text += std::string(key) + "=" + OneLine(value) + "\n";
    }
    void Add(std::string_view key, const std::optional<WallTime>& at)
    {
        if (at) {
            Add(key, Milliseconds(*at));
        }
    }
    void AddSinceBoot(std::string_view key, const std::optional<milliseconds>& sinceBoot)
    {
        if (sinceBoot) {
            Add(key, std::to_string(sinceBoot->count()));
        }
    }
    // As VisitStateFields hands them over.
    void Text(std::string_view key, std::string_view value)
    {
        if (!value.empty()) {
            Add(key, value);
        }
    }
    void Time(std::string_view key, const std::optional<WallTime>& at) { Add(key, at); }
    void Miss(const std::optional<microseconds>& miss)
    {
        if (miss) {
            Add("miss_us", std::to_string(miss->count()));
        }
    }
    std::string Result() const { return m_text; }

private:
    std::string m_text;
};

// Reads optional fields, remembering whether any was there but wrong.
class Reader {
public:
    // Keeps a reference, so the map must outlive the reader.
    explicit Reader(const std::map<std::string, std::string, std::less<>>& fields) : m_fields(fields) {}
    std::string Text(std::string_view key) const
    {
        const auto it = m_fields.find(key);
        return it == m_fields.end() ? std::string() : OneLine(it->second);
    }
    bool Has(std::string_view key) const { return m_fields.contains(key); }
    // A missing key gives nothing and is no error; a key whose value is not a time also gives
    // nothing, but sets the flag.
    std::optional<WallTime> Time(std::string_view key)
    {
        if (!Has(key)) {
            return std::nullopt;
        }
        const std::optional<WallTime> at = TimeFrom(Text(key));
        m_bad = m_bad || !at;
        return at;
    }
    template <typename T>
    std::optional<T> Checked(std::string_view key, const std::optional<T>& parsed)
    {
        if (Has(key) && !parsed) {
            m_bad = true;
        }
        return parsed;
    }
    bool Bad() const { return m_bad; }

private:
    const std::map<std::string, std::string, std::less<>>& m_fields;
    bool m_bad = false;
};

std::optional<platform::UsbIds> IdsFrom(std::string_view vid, std::string_view pid)
{
    const std::optional<std::uint32_t> vendor = platform::ParseHexDigits(vid, 4);
    const std::optional<std::uint32_t> product = platform::ParseHexDigits(pid, 4);
    if (!vendor || !product || vid.size() != 4 || pid.size() != 4) {
        return std::nullopt;
    }
    return platform::UsbIds{static_cast<std::uint16_t>(*vendor), static_cast<std::uint16_t>(*product)};
}

// A stamp on the boot clock; nothing when it is not a number of
// milliseconds a boot can have lasted (a thousand years).
std::optional<milliseconds> SinceBootFrom(std::string_view text)
{
    constexpr long long kLimit = 1000LL * 366 * 24 * 3600 * 1000;
    const std::optional<long long> ms = platform::ParseWholeNumber<long long>(text);
    if (!ms || *ms < 0 || *ms > kLimit) {
        return std::nullopt;
    }
    return milliseconds(*ms);
}

std::optional<microseconds> MissFrom(std::string_view text)
{
    const std::optional<long long> us = platform::ParseWholeNumber<long long>(text);
    constexpr long long kLimit = 3'600'000'000LL;  // an hour: no miss is longer
    if (!us || *us > kLimit || *us < -kLimit) {
        return std::nullopt;
    }
    return microseconds(*us);
}

// A device with no outcome yet is not failing. NoAccess gets its own test in JudgeClocks.
bool IsFailing(const DeviceState& state)
{
    return state.outcome && protocol::FactsOf(*state.outcome).retried;
}

// Now on the boot clock, as a stamp of it; nothing without a boot id.
std::optional<milliseconds> SinceBootStamp(const Moment& now)
{
    return now.boot.bootId.empty() ? std::nullopt : std::optional(now.boot.sinceBoot);
}

// How long ago a stamp was: on the boot clock when it has one of this
// boot, else on the wall clock (the only one two boots share).
milliseconds AgeOf(const DeviceState& device, WallTime wall, const std::optional<milliseconds>& sinceBoot,
                   const Moment& now)
{
    if (sinceBoot && !device.bootId.empty() && device.bootId == now.boot.bootId) {
        return now.boot.sinceBoot - *sinceBoot;
    }
    return duration_cast<milliseconds>(now.wall - wall);
}

std::optional<microseconds> Larger(const std::optional<microseconds>& worst, const std::optional<microseconds>& miss)
{
    if (!miss) {
        return worst;
    }
    const microseconds size = miss->count() < 0 ? -*miss : *miss;
    return worst && *worst >= size ? worst : std::optional(size);
}

}  // namespace

std::string_view PhaseName(DevicePhase phase)
{
    for (const auto& [known, name] : kPhaseNames) {
        if (known == phase) {
            return name;
        }
    }
    return "due";
}

std::optional<WallTime> NextTryAt(const DeviceLife& life, SteadyTime steadyNow, WallTime wallNow)
{
    if (!life.dueAt) {
        return std::nullopt;
    }
    return wallNow + std::chrono::duration_cast<WallTime::duration>(*life.dueAt - steadyNow);
}

std::string LocalClockText(WallTime at)
{
    // Skips 11 characters, the width of a date such as 2024-05-01 and one separator, and keeps the
    // 8 of HH:MM:SS.
    return platform::LocalTimeText(platform::ToLocalTime(at), platform::TimeTextPrecision::Seconds).substr(11, 8);
}

std::string MissText(microseconds miss)
{
    char figure[32] = {};
    // 1234 us becomes "+1.2 ms" and -500 us "-0.5 ms".
    std::snprintf(figure, sizeof figure, "%+.1f ms", static_cast<double>(miss.count()) / 1000.0);
    return figure;
}

std::optional<std::string> DeviceStateName(std::string_view node)
{
    if (!platform::HidrawNodeName(node)) {
        return std::nullopt;
    }
    return std::string(node.substr(node.rfind('/') + 1)) + std::string(kDeviceStateSuffix);
}

std::string DeviceStateText(const DeviceState& state)
{
    Writer writer;
    writer.Add("node", state.node);
    writer.Add("vid", platform::FormatHex(state.ids.vendorId, 4));
    writer.Add("pid", platform::FormatHex(state.ids.productId, 4));
    writer.Add("port", state.port);
    writer.Add("serial", state.serial);
    VisitStateFields(state, writer);
    writer.Add("boot_id", state.bootId);
    writer.AddSinceBoot("last_set_boottime", state.lastSetSinceBoot);
    writer.AddSinceBoot("failing_since_boottime", state.failingSinceSinceBoot);
    return writer.Result();
}

std::optional<DeviceState> ParseDeviceState(std::string_view text)
{
    const auto fields = Fields(text);
    if (!fields) {
        return std::nullopt;
    }
    Reader read(*fields);
    DeviceState state;
    state.node = read.Text("node");
    const std::optional<platform::UsbIds> ids = IdsFrom(read.Text("vid"), read.Text("pid"));
    const std::optional<DevicePhase> phase = PhaseNamed(read.Text("phase"));
    if (!platform::HidrawNodeName(state.node) || !ids || !phase) {
        return std::nullopt;
    }
    state.ids = *ids;
    state.phase = *phase;
    state.port = read.Text("port");
    state.serial = read.Text("serial");
    state.model = read.Text("model");
    state.version = read.Text("version");
    if (read.Has("outcome")) {
        const protocol::OutcomeFacts* facts = protocol::FactsOfKey(read.Text("outcome"));
        state.outcome = read.Checked("outcome", facts ? std::optional(facts->outcome) : std::nullopt);
    }
    state.reason = read.Text("reason");
    state.ended = read.Time("ended");
    state.lastSet = read.Time("last_set");
    state.failingSince = read.Time("failing_since");
    state.sent = read.Time("sent");
    if (read.Has("miss_us")) {
        state.miss = read.Checked("miss_us", MissFrom(read.Text("miss_us")));
    }
    state.nextTry = read.Time("next_try");
    if (read.Has("boot_id") && !read.Text("boot_id").empty()) {
        state.bootId = read.Checked("boot_id", platform::ParseBootId(read.Text("boot_id"))).value_or("");
    }
    for (const auto& [key, stamp] : {std::pair{"last_set_boottime", &state.lastSetSinceBoot},
                                     std::pair{"failing_since_boottime", &state.failingSinceSinceBoot}}) {
        if (read.Has(key)) {
            *stamp = read.Checked(key, SinceBootFrom(read.Text(key)));
        }
    }
    if (read.Bad()) {
        return std::nullopt;
    }
    return state;
}

std::string ServiceStateText(const ServiceState& state)
{
    Writer writer;
    writer.Add("pid", std::to_string(state.pid));
    writer.Add("started", std::optional(state.started));
    writer.Add("version", state.version);
    writer.Add("written", std::optional(state.written));
    return writer.Result();
}

std::optional<ServiceState> ParseServiceState(std::string_view text)
{
    const auto fields = Fields(text);
    if (!fields) {
        return std::nullopt;
    }
    Reader read(*fields);
    const std::optional<long long> pid = platform::ParseWholeNumber<long long>(read.Text("pid"));
    const std::optional<WallTime> started = read.Time("started");
    const std::optional<WallTime> written = read.Time("written");
    if (!pid || *pid <= 0 || !started || !written || read.Bad()) {
        return std::nullopt;
    }
    return ServiceState{*pid, *started, read.Text("version"), *written};
}

Verdict NoServiceVerdict(std::string_view directory)
{
    return Verdict{Health::Unknown, "no state in " + OneLine(directory) + ": is halvern-sync.service running?",
                   std::nullopt};
}

Verdict UnreadableStateVerdict(std::string_view directory, std::string_view problem)
{
    return Verdict{Health::Unknown, "cannot read " + OneLine(directory) + ": " + OneLine(problem), std::nullopt};
}

Verdict StateNotWrittenVerdict(std::string_view directory)
{
    return Verdict{Health::Unknown,
                   "halvern-sync runs but cannot write its state in " + OneLine(directory) + ": see its journal",
                   std::nullopt};
}

bool IsStale(const ServiceState& service, WallTime now)
{
    const auto age = now - service.written;
    return age > kStateStaleAfter || age < -kStateStaleAfter;
}

Verdict StaleStateVerdict(const ServiceState& service)
{
    return Verdict{Health::Unknown, "state not updated since " + LocalClockText(service.written) +
                                        ": halvern-sync cannot write it, see its journal",
                   std::nullopt};
}

DeviceState UpdatedState(DeviceState state, const protocol::SyncReport& report, const Moment& now)
{
    if (state.bootId != now.boot.bootId) {
        state.bootId = now.boot.bootId;
        state.lastSetSinceBoot.reset();
        state.failingSinceSinceBoot.reset();
    }
    state.outcome = report.outcome;
    state.reason = OpenErrorText(report);
    state.ended = now.wall;
    if (report.outcome == protocol::SyncOutcome::Succeeded) {
        state.lastSet = now.wall;
        state.lastSetSinceBoot = SinceBootStamp(now);
    }
    if (protocol::FactsOf(report.outcome).retried || report.outcome == protocol::SyncOutcome::NoAccess) {
        // The first failure of a row stays; a row that began in another
        // boot is counted from now on the boot clock.
        if (!state.failingSince) {
            state.failingSince = now.wall;
        }
        if (!state.failingSinceSinceBoot) {
            state.failingSinceSinceBoot = SinceBootStamp(now);
        }
    } else if (report.outcome == protocol::SyncOutcome::Succeeded) {
        state.failingSince.reset();
        state.failingSinceSinceBoot.reset();
    }
    state.sent = report.sentAt;
    state.miss.reset();
    if (report.timing) {
        state.miss = report.timing->miss;
    }
    return state;
}

Verdict JudgeClocks(const std::vector<DeviceState>& devices, const Moment& now, milliseconds resyncInterval)
{
    // The worst device decides; it is named.
    Health health = Health::Ok;
    const DeviceState* worst = nullptr;
    std::string worstWhat;  // what is wrong with it
    int failing = 0;
    int right = 0;
    int beingSet = 0;  // never set yet, and not failing: its first run is under way
    std::optional<WallTime> lastSet;
    std::optional<microseconds> lastMiss;
    std::optional<microseconds> worstMiss;
    const auto note = [&](Health seen, const DeviceState& device, std::string what) {
        if (static_cast<int>(seen) > static_cast<int>(health)) {
            health = seen;
            worst = &device;
            worstWhat = std::move(what);
        }
    };
    // What its last run ended with, and the system's words when it would
    // not open.
    const auto outcomeText = [](const DeviceState& device) {
        std::string what(protocol::FactsOf(device.outcome.value_or(protocol::SyncOutcome::Failed)).shortText);
        if (!device.reason.empty()) {
            what += " (" + device.reason + ")";
        }
        return what;
    };
    for (const DeviceState& device : devices) {
        const bool noAccess = device.outcome == protocol::SyncOutcome::NoAccess;
        const bool failingTooLong = device.failingSince && AgeOf(device, *device.failingSince,
                                                                 device.failingSinceSinceBoot, now) > kFailingTooLong;
        if (noAccess || (IsFailing(device) && failingTooLong)) {
            ++failing;
            note(Health::Critical, device, outcomeText(device));
        } else if (IsFailing(device)) {
            ++failing;
            note(Health::Warning, device, outcomeText(device));
        } else if (device.lastSet &&
                   AgeOf(device, *device.lastSet, device.lastSetSinceBoot, now) > resyncInterval + kResyncGrace) {
            ++failing;
            // It should have been set again by now.
            note(Health::Warning, device, "not set again since " + LocalClockText(*device.lastSet));
        } else if (!device.lastSet) {
            ++beingSet;
        } else {
            ++right;
        }
        if (device.lastSet && (!lastSet || *device.lastSet > *lastSet)) {
            lastSet = device.lastSet;
            lastMiss = device.miss;
        }
        worstMiss = Larger(worstMiss, device.miss);
    }
    Verdict verdict;
    verdict.health = health;
    const std::size_t count = devices.size();
    verdict.figures = Verdict::Figures{static_cast<int>(count), failing, worstMiss, std::nullopt};
    if (count == 0) {
        verdict.summary = "no clock device plugged in";
        return verdict;
    }
    if (worst == nullptr) {
        verdict.summary = std::to_string(right) + (right == 1 ? " clock" : " clocks") + " right";
        if (beingSet > 0) {
            verdict.summary += ", " + std::to_string(beingSet) + " being set";
        }
        if (lastSet) {
            verdict.summary += ", last set " + LocalClockText(*lastSet);
        }
        if (lastMiss) {
            verdict.summary += ", miss " + MissText(*lastMiss);
        }
        return verdict;
    }
    verdict.summary =
        std::to_string(failing) + " of " + std::to_string(count) + " failing: " + worst->node + " " + worstWhat;
    if (worst->nextTry) {
        verdict.summary += ", next try " + LocalClockText(*worst->nextTry);
    }
    return verdict;
}

Verdict ExpectingClocks(Verdict verdict, std::optional<int> expected)
{
    if (!verdict.figures || !expected) {
        return verdict;
    }
    verdict.figures->expected = expected;
    const int plugged = verdict.figures->clocks;
    if (plugged < *expected) {
        verdict.health = Health::Critical;
        verdict.summary = std::to_string(plugged) + " of " + std::to_string(*expected) +
                          " expected clocks plugged in; " + verdict.summary;
    }
    return verdict;
}

}  // namespace halvern::cli
