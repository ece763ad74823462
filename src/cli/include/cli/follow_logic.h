// The decisions of halvern-sync --follow, as plain functions and a small
// schedule: which devices to synchronise when, and the line printed for each
// synchronisation. No I/O here.
#pragma once

#include "platform/local_time.h"
#include "protocol/sync_session.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::cli {

using SteadyTime = std::chrono::steady_clock::time_point;

// What is due and when. Devices are known by the node of their command
// interface ("/dev/hidraw3"); every listing of the present ones tells the
// schedule which there are.
class FollowSchedule {
public:
    explicit FollowSchedule(std::chrono::milliseconds arrivalDelay) : m_arrivalDelay(arrivalDelay) {}

    // Every present device is due now: at start, after a time jump, hourly.
    void RequestAll() { m_allDue = true; }
    // A wanted interface arrived at `now`: the devices that were not there
    // at the last listing are due once the arrival delay has passed (counted
    // from the latest arrival, so that a device's interfaces settle together).
    void NoteArrival(SteadyTime now) { m_arrivalDueAt = now + m_arrivalDelay; }
    // A wanted interface went away. Which one is not known by its node, and
    // the same node may come back for a replugged device: every device
    // listed next counts as new.
    void NoteRemoval() { m_known.clear(); }

    // Whether a listing is due at `now`.
    bool Due(SteadyTime now) const { return m_allDue || (m_arrivalDueAt && *m_arrivalDueAt <= now); }
    // When the next listing falls due without any further event; nothing
    // when none is waiting.
    std::optional<SteadyTime> NextDue() const;
    // Given the nodes present now, in the listing's order: those to
    // synchronise now, in that order. The listing becomes what is known.
    std::vector<std::string> TakeDue(SteadyTime now, const std::vector<std::string>& present);

private:
    std::chrono::milliseconds m_arrivalDelay;
    bool m_allDue = false;
    std::optional<SteadyTime> m_arrivalDueAt;
    std::set<std::string> m_known;
};

// "/dev/hidraw3: Sim Clock: Time Correction Successful, sent 2026-12-15 10:31:07\n"
std::string FollowSyncLine(const std::string& node, const protocol::SyncReport& report);

// Said on standard error when a listing found wanted interfaces that this
// user may not open.
std::string FollowNoAccessMessage(int deniedCount);

}  // namespace halvern::cli
