/*
 * Decides when followed devices are to be synchronised, and words the lines printed about them.
 * Arrivals and removals go into FollowSchedule, which keeps a due time and a run state per node;
 * NextDue tells how long to wait, TakeDue hands out the due nodes and marks them running, and
 * NoteFinished must follow for a node before it can be handed out again. A request made during a
 * run is queued on the device and comes due after that run. The text functions below the schedule
 * use none of its state and build their lines from reports and device data.
 */
#include "cli/follow_logic.h"

#include "cli/printable_text.h"
#include "cli/sync_report.h"
#include "platform/hex.h"
#include "platform/version.h"
#include "protocol/commands.h"
#include "protocol/sync_outcome.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>

namespace halvern::cli {
namespace {

// Success, failure and lack of access use the protocol's own status texts; the other outcomes are
// worded here. A refused year that is not known is passed on as 0.
std::string OutcomeText(const protocol::SyncReport& report)
{
    const protocol::SyncOutcome outcome = report.outcome;
    switch (outcome) {
    case protocol::SyncOutcome::Succeeded:
    case protocol::SyncOutcome::Failed:
    case protocol::SyncOutcome::NoAccess: return ToPrintableUtf8(protocol::StatusTextFor(outcome));
    case protocol::SyncOutcome::DeviceBusy: return "Device busy (locked by another program)";
    case protocol::SyncOutcome::ClockNotSet: return ClockNotSetText(report.refusedYear.value_or(0));
    case protocol::SyncOutcome::NoDevice: return "Device gone";
    case protocol::SyncOutcome::Interrupted: return "Stopped";
    }
    return "Unknown";
}

// The name a script matches an outcome by.
std::string OutcomeKey(protocol::SyncOutcome outcome)
{
    switch (outcome) {
    case protocol::SyncOutcome::Succeeded: return "succeeded";
    case protocol::SyncOutcome::Failed: return "failed";
    case protocol::SyncOutcome::NoDevice: return "no-device";
    case protocol::SyncOutcome::NoAccess: return "no-access";
    case protocol::SyncOutcome::DeviceBusy: return "device-busy";
    case protocol::SyncOutcome::ClockNotSet: return "clock-not-set";
    case protocol::SyncOutcome::Interrupted: return "interrupted";
    }
    return "unknown";
}

// A JSON string of printable UTF-8: quotes and backslashes escaped, any
// control character as \u00XX.
std::string JsonString(std::string_view text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            quoted += "\\u00" + platform::FormatHex(byte, 2);
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// A duration as a JSON number of milliseconds, to the microsecond.
std::string JsonMilliseconds(std::chrono::microseconds duration)
{
    std::array<char, 32> text{};
    // 1234 us gives 1.234. snprintf takes the decimal point from LC_NUMERIC, so that category must
    // stay one that uses a dot, or the JSON breaks.
    std::snprintf(text.data(), text.size(), "%.3f", static_cast<double>(duration.count()) / 1000.0);
    return text.data();
}

}  // namespace

// NoAccess is not retried on a timer; a new arrival of the node asks for another run instead.
bool RetriedAfter(protocol::SyncOutcome outcome)
{
    using protocol::SyncOutcome;
    switch (outcome) {
    case SyncOutcome::Failed:
    case SyncOutcome::DeviceBusy:
    case SyncOutcome::ClockNotSet: return true;
    case SyncOutcome::Succeeded:
    case SyncOutcome::NoDevice:
    case SyncOutcome::NoAccess:
    case SyncOutcome::Interrupted: return false;
    }
    return false;
}

// A fresh request starts the back-off over. While a run is under way it is marked as queued,
// because TakeDue passes over running devices and NoteFinished would otherwise settle the next due
// time itself.
void FollowSchedule::Ask(Device& device, SteadyTime when)
{
    device.failures = 0;
    device.dueAt = when;
    device.queued = device.running;
    device.queuedForLateArrival = false;
}

// True for a node that is running or has finished a run and was not removed since; a newly created
// entry is no late arrival.
bool FollowSchedule::IsLateArrival(const Device& device)
{
    return !device.gone && (device.running || device.lastOutcome.has_value());
}

// The last delay repeats: with delays of 1, 5 and 30 seconds, counts 0, 1 and 2 take them in turn
// and count 7 gives 30 again. The empty case must go first, as size() - 1 would wrap around.
std::chrono::milliseconds FollowSchedule::RetryDelay(std::size_t failures) const
{
    if (m_retryBackOff.empty()) {
        return std::chrono::hours{1};
    }
    return m_retryBackOff[std::min(failures, m_retryBackOff.size() - 1)];
}

// An empty node stands for an arrival whose name is not known. A repeated arrival before the first
// run pushes the due time back, so the delay counts from the latest one. During a run the arrival
// is queued with a mark that lets NoteFinished drop it, unless a request is queued already. After
// a run that had access it changes nothing.
void FollowSchedule::NoteArrival(SteadyTime now, const std::string& node)
{
    if (node.empty()) {
        m_unknownArrivalDueAt = now + m_arrivalDelay;
        return;
    }
    Device& device = m_devices[node];
    if (!IsLateArrival(device)) {
        device.gone = false;
        Ask(device, now + m_arrivalDelay);
    } else if (device.running) {
        if (!device.queued) {
            device.dueAt = now + m_arrivalDelay;
            device.queued = true;
            device.queuedForLateArrival = true;
        }
    } else if (device.lastOutcome == protocol::SyncOutcome::NoAccess) {
        Ask(device, now + m_arrivalDelay);  // udev may have opened it to us since
    }
}

// An empty node removes every device. A running one keeps its entry, stripped of queued work and
// history, because NoteFinished is still to come for it.
void FollowSchedule::NoteRemoval(const std::string& node)
{
    for (auto it = m_devices.begin(); it != m_devices.end();) {
        if (!node.empty() && it->first != node) {
            ++it;
        } else if (it->second.running) {
            it->second = Device{};
            it->second.running = true;
            it->second.gone = true;
            ++it;
        } else {
            it = m_devices.erase(it);
        }
    }
}

bool FollowSchedule::Due(SteadyTime now) const
{
    const std::optional<SteadyTime> next = NextDue();
    return next && *next <= now;
}

// The earliest due time among devices that are not running, or nothing when there is none. A
// queued request does not count until its run has finished.
std::optional<SteadyTime> FollowSchedule::NextDue() const
{
    if (m_allDue) {
        return SteadyTime{};  // long past; not min(), which no clock reading can be subtracted from
    }
    std::optional<SteadyTime> next = m_unknownArrivalDueAt;
    for (const auto& [node, device] : m_devices) {
        if (!device.running && device.dueAt && (!next || *device.dueAt < *next)) {
            next = device.dueAt;
        }
    }
    return next;
}

std::vector<std::string> FollowSchedule::TakeDue(SteadyTime now, const std::vector<std::string>& present)
{
    const std::set<std::string> listed(present.begin(), present.end());
    // Devices no longer listed are forgotten, unless their arrival has not
    // settled yet (the node may not be open to this user until udev is done).
    std::erase_if(m_devices, [&](const auto& entry) {
        const Device& device = entry.second;
        // A due time still ahead may also be a retry, so a device missing from the list for a
        // moment keeps its failure count.
        return !device.running && !listed.contains(entry.first) && (!device.dueAt || *device.dueAt <= now);
    });
    const bool unknownArrivalDue = m_unknownArrivalDueAt && *m_unknownArrivalDueAt <= now;
    std::vector<std::string> due;
    for (const std::string& node : present) {
        auto [it, isNew] = m_devices.try_emplace(node);
        Device& device = it->second;
        // An arrival without a name asks only for nodes not known before; known ones keep their
        // own due times.
        if (m_allDue || (unknownArrivalDue && isNew)) {
            Ask(device, now);
        }
        if (!device.running && device.dueAt && *device.dueAt <= now &&
            std::find(due.begin(), due.end(), node) == due.end()) {
            device.running = true;
            device.dueAt.reset();
            due.push_back(node);
        }
    }
    if (m_allDue || unknownArrivalDue) {
        m_unknownArrivalDueAt.reset();  // every device present is synchronised now
    }
    m_allDue = false;
    return due;
}

void FollowSchedule::NoteFinished(const std::string& node, protocol::SyncOutcome outcome, SteadyTime now)
{
    const auto it = m_devices.find(node);
    if (it == m_devices.end() || !it->second.running) {
        return;
    }
    Device& device = it->second;
    device.running = false;
    device.lastOutcome = outcome;
    // NoAccess is the exception: the queued arrival may be the one after which the node can be
    // opened, so that request stays.
    if (device.queued && device.queuedForLateArrival && outcome != protocol::SyncOutcome::NoAccess) {
        device.queued = false;  // it has talked to the very device that arrival announced
        device.queuedForLateArrival = false;
        device.dueAt.reset();
    }
    if (device.gone || outcome == protocol::SyncOutcome::NoDevice) {
        if (!device.queued) {
            // This ends the life of the reference above, so nothing may use the device afterwards.
            m_devices.erase(it);
            return;
        }
    }
    if (device.queued) {
        device.queued = false;  // its own cause is due: dueAt was set with it
        device.gone = false;
        return;
    }
    if (RetriedAfter(outcome)) {
        // The count is read before it is raised, so the first failure waits for the first delay.
        // An interrupted run leaves the count alone, while success or lack of access clears it.
        device.dueAt = now + RetryDelay(device.failures);
        ++device.failures;
    } else if (outcome != protocol::SyncOutcome::Interrupted) {
        device.failures = 0;
    }
}

bool FollowSchedule::Running(const std::string& node) const
{
    const auto it = m_devices.find(node);
    return it != m_devices.end() && it->second.running;
}

// A report with neither device nor send time gives just "/dev/hidraw3: Device gone". Timing is
// added only after a send time.
std::string FollowSyncLine(const std::string& node, const protocol::SyncReport& report)
{
    std::string line = ToPrintableArgument(node) + ": ";
    if (report.device && !report.device->strProduct.empty()) {
        line += ToPrintableUtf8(report.device->strProduct) + ": ";
    }
    line += OutcomeText(report);
    if (report.sent) {
        line += ", sent " + platform::LocalTimeText(*report.sent, platform::TimeTextPrecision::Seconds);
        if (report.timing) {
            line += TimingNote(*report.timing);
        }
    }
    return line + "\n";
}

// One object per line. Members without a value are left out rather than written as null, so a
// reader must expect them to be missing.
std::string FollowJsonLine(const std::string& node, const protocol::SyncReport& report)
{
    std::string json = "{\"node\":" + JsonString(ToPrintableArgument(node));
    if (report.device) {
        json += ",\"model\":" + JsonString(ToPrintableUtf8(report.device->strProduct));
        json += ",\"version\":" +
                JsonString(ToPrintableUtf8(protocol::FormatModelVersion(report.device->nReleaseNumber)));
    }
    json += ",\"outcome\":" + JsonString(OutcomeKey(report.outcome));
    if (report.sent) {
        json += ",\"sent\":" +
                JsonString(platform::LocalTimeText(*report.sent, platform::TimeTextPrecision::IsoMilliseconds));
    }
    if (report.timing) {
        const protocol::SyncTiming& t = *report.timing;
        json += ",\"predicted_arrival_ms\":" + JsonMilliseconds(t.predictedArrival) +
                ",\"measured_arrival_ms\":" + JsonMilliseconds(t.measuredArrival) +
                ",\"miss_ms\":" + JsonMilliseconds(t.miss) + ",\"sequences\":" + std::to_string(t.sequences);
    }
    return json + "}\n";
}

// With no nodes the line ends at "0 found"; otherwise a colon leads the first node and commas the
// rest.
std::string FollowStartLine(std::uint16_t vendorId, std::uint16_t productId, const std::vector<std::string>& nodes)
{
    std::string line = std::string(kProgramName) + " " + platform::kVersion + ": following devices " +
                       IdsText(vendorId, productId) + ", " + std::to_string(nodes.size()) + " found";
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        line += (i == 0 ? ": " : ", ") + ToPrintableArgument(nodes[i]);
    }
    return line + "\n";
}

// Tab-separated columns. Interface 3 shows as "03"; a number outside 0 to 255, such as a negative
// one, shows as "-" so that the column stays.
std::string DeviceListLine(const device::CommandInterfaceInfo& found, bool usedBySync)
{
    const std::string interface = found.nInterfaceNumber >= 0 && found.nInterfaceNumber <= 0xFF
                                      ? platform::FormatHex(static_cast<unsigned>(found.nInterfaceNumber), 2)
                                      : std::string("-");
    std::string line = ToPrintableArgument(found.strPath) + "\t" + IdsText(found.nVendorId, found.nProductId) +
                       "\tinterface " + interface + "\t" + ToPrintableUtf8(found.strProduct) + "\t" +
                       ToPrintableUtf8(protocol::FormatModelVersion(found.nReleaseNumber));
    return line + (usedBySync ? "\tsynchronised\n" : "\n");
}

bool IsUtf8Codeset(std::string_view codeset)
{
    // Compares whole spellings, so a mixed form such as "Utf-8" does not match.
    return codeset == "UTF-8" || codeset == "utf-8" || codeset == "UTF8" || codeset == "utf8";
}

std::string FollowNoAccessMessage(int deniedCount)
{
    return std::string(kProgramName) + ": " + std::to_string(deniedCount) +
           " interface(s) of the wanted device may not be opened by this user\n";
}

}  // namespace halvern::cli
