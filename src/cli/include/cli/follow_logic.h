// The decisions of halvern-sync --follow, as plain functions and a small
// schedule: which devices to synchronise when, and the line printed for each
// synchronisation. No I/O here.
#pragma once

#include "device/hid_manager.h"
#include "platform/local_time.h"
#include "protocol/sync_session.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::cli {

using SteadyTime = std::chrono::steady_clock::time_point;

// How long a device waits after a synchronisation that did not set its
// clock (Failed, DeviceBusy, ClockNotSet) before it is tried again: the
// first entry after the first such one, the next after the second, and the
// last for every one after that.
inline constexpr std::array<std::chrono::milliseconds, 5> kRetryBackOff = {std::chrono::seconds{10},
                                                                           std::chrono::seconds{30},
                                                                           std::chrono::minutes{2},
                                                                           std::chrono::minutes{10},
                                                                           std::chrono::hours{1}};

// Whether a synchronisation that ended so is tried again by the back-off.
// No access is not: nothing changes that until an event comes.
bool RetriedAfter(protocol::SyncOutcome outcome);

// What is due and when, per device. Devices are known by the node of their
// command interface ("/dev/hidraw3"); every listing of the present ones tells
// the schedule which there are. One synchronisation per device runs at a
// time; one asked for while it runs is kept (once) and due when it ends.
class FollowSchedule {
public:
    explicit FollowSchedule(std::chrono::milliseconds arrivalDelay,
                            std::span<const std::chrono::milliseconds> retryBackOff = kRetryBackOff)
        : m_arrivalDelay(arrivalDelay), m_retryBackOff(retryBackOff.begin(), retryBackOff.end())
    {}

    // Every present device is due now: at start, after a time jump, hourly,
    // after events were lost.
    void RequestAll() { m_allDue = true; }
    // A wanted interface arrived at `now` on `node`: that device is due once
    // the arrival delay has passed since its own latest arrival, so that a
    // device that keeps coming back delays nobody else. With no node, the
    // devices not there at the last listing are due once the delay has
    // passed since the latest such arrival.
    // An arrival on a node already synchronised, or being synchronised, and
    // not removed since is the same device announced late (udev's event can
    // come after the listing at start, or be replayed): it brings another
    // synchronisation only when the device could not be opened, as udev may
    // have opened it to us since.
    void NoteArrival(SteadyTime now, const std::string& node = {});
    // A wanted interface went away from `node`; with no node, which one is
    // not known: every device listed next counts as new.
    void NoteRemoval(const std::string& node = {});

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

    // Whether a synchronisation of `node` runs now.
    bool Running(const std::string& node) const;

private:
    struct Device {
        std::optional<SteadyTime> dueAt;  // arrival settled, or retry
        std::size_t failures = 0;         // back-off step
        bool running = false;
        bool queued = false;  // asked for again while running
        bool gone = false;    // removed while running: forgotten when it ends
        bool queuedForLateArrival = false;  // queued only by the running device's own arrival
        std::optional<protocol::SyncOutcome> lastOutcome;
    };

    std::chrono::milliseconds RetryDelay(std::size_t failures) const;
    // Asks for a synchronisation of a known device at `when`, a fresh cause:
    // the back-off starts again.
    static void Ask(Device& device, SteadyTime when);
    // Whether an arrival on this device's node announces the device already
    // known there.
    static bool IsLateArrival(const Device& device);

    std::chrono::milliseconds m_arrivalDelay;
    std::vector<std::chrono::milliseconds> m_retryBackOff;
    bool m_allDue = false;
    std::optional<SteadyTime> m_unknownArrivalDueAt;
    std::map<std::string, Device> m_devices;
};

// "/dev/hidraw3: Sim Clock: Time Correction Successful, sent 2026-12-15 10:31:07 (miss +0.4 ms)\n"
std::string FollowSyncLine(const std::string& node, const protocol::SyncReport& report);

// The same as one JSON object on one line, for scripts:
// {"node":"/dev/hidraw3","model":"Sim Clock","version":"1.05","outcome":"succeeded","sent":"2026-12-15T09:05:07.321"}
// "model" and "version" only when a device was talked to, "sent" only when
// a time report went out; then also "predicted_arrival_ms" and
// "measured_arrival_ms" (against the second sent), "miss_ms" and "sequences".
std::string FollowJsonLine(const std::string& node, const protocol::SyncReport& report);

// The line --follow starts with: the version, the ids it follows and the
// devices found.
std::string FollowStartLine(std::uint16_t vendorId, std::uint16_t productId, const std::vector<std::string>& nodes);

// One line of --list: node, ids, USB interface number ("-" where the bus has
// none), model and version of a command interface, and whether a
// synchronisation would talk to it.
std::string DeviceListLine(const device::CommandInterfaceInfo& found, bool usedBySync);

// Whether nl_langinfo(CODESET) names UTF-8.
bool IsUtf8Codeset(std::string_view codeset);

// Said on standard error when a listing found wanted interfaces that this
// user may not open.
std::string FollowNoAccessMessage(int deniedCount);

}  // namespace halvern::cli
