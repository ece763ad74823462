// What halvern-sync --follow tells others of its clocks as they change: a
// state file per device and one for the service in its runtime directory
// (when systemd gave it one), read by halvern-sync --status, and the one
// line `systemctl status` shows (sd_notify STATUS=).
//
// The files are written atomically and readable by every local user. The
// keeper holds a lock in the directory for as long as it lives (readers
// believe the files only while it is held); when it takes the lock it first
// removes what an earlier run left there, and it removes its files when it
// ends. The service's own file is written last, only when every device's
// file is up to date, and again every kServiceRewritePeriod with the time
// it was written; when a write fails the service's file is removed (readers
// then say the state is not written), the failure is said once with the
// system's reason and shown in the status line, and every write is tried
// again at the next Publish (a change, or the retry period later) until
// it works, which is said once too.
#pragma once

#include "cli/device_state.h"
#include "cli/follow_schedule.h"
#include "cli/journal_stream.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace halvern::platform {
class HeldLock;
class StateDirectory;
}  // namespace halvern::platform

namespace halvern::cli {

class StateKeeper {
public:
    // How a node new to the keeper is named (ids, port, serial).
    using Identify = std::function<DeviceState(const std::string& node)>;
    // Where what the keeper has to say goes.
    struct Outputs {
        // The one status line, each time it changes.
        std::function<void(const std::string& line)> status;
        // A line for the journal (with its end).
        std::function<void(LinePriority priority, const std::string& line)> say;
    };
    // The boot clock the ages are kept on.
    using BootNow = std::function<platform::BootTime()>;

    // `directory`: where the files go; nothing: no files, the status line
    // only. Nothing is written before the first Publish. `retryPeriod`: how
    // soon a failed write is tried again when nothing changes first.
    StateKeeper(const std::optional<std::string>& directory, const ServiceState& service, Identify identify,
                Outputs outputs, std::chrono::milliseconds retryPeriod = kStateRetryPeriod,
                BootNow bootNow = platform::ReadBootTime);
    ~StateKeeper();
    StateKeeper(const StateKeeper&) = delete;
    StateKeeper& operator=(const StateKeeper&) = delete;

    // A synchronisation of `node` ended with `report` at `now`.
    void NoteReport(const std::string& node, const protocol::SyncReport& report, WallTime now);
    // Brings every device's file, the service's and the status line up to
    // the schedule: phases and next tries, devices added and forgotten; tries
    // again what failed before.
    void Publish(const FollowSchedule& schedule, SteadyTime steadyNow, WallTime wallNow);
    // When Publish is due again with no other change: a failed write to try
    // again, or the service's file to write again. Nothing when no files are
    // kept.
    std::optional<SteadyTime> NextWrite() const;

    const std::map<std::string, DeviceState>& Devices() const { return m_devices; }

private:
    DeviceState& Known(const std::string& node);
    void Forget(const std::string& node);
    // Every file brought up to date; why one could not be, if so.
    std::optional<std::string> KeepFiles(const std::vector<DeviceState>& shown, SteadyTime steadyNow,
                                         WallTime wallNow);
    // Takes the lock on the directory, removing what an earlier run left.
    std::optional<std::string> TakeDirectory();
    bool ServiceFileDue(SteadyTime steadyNow, WallTime wallNow) const;
    void NoteProblem(const std::optional<std::string>& problem, SteadyTime steadyNow);

    std::unique_ptr<platform::StateDirectory> m_directory;
    std::string m_path;
    std::unique_ptr<platform::HeldLock> m_lock;
    Identify m_identify;
    Outputs m_outputs;
    std::chrono::milliseconds m_retryPeriod;
    ServiceState m_service;
    BootNow m_bootNow;
    std::map<std::string, DeviceState> m_devices;
    std::map<std::string, std::string> m_written;  // node -> the text its file holds
    std::set<std::string> m_toRemove;              // files of forgotten nodes not removed yet
    // When the service's file was written last, on both clocks; nothing
    // while it is not there.
    std::optional<std::pair<SteadyTime, WallTime>> m_serviceWritten;
    std::optional<std::string> m_problem;  // why the last try to keep the files failed
    SteadyTime m_triedAt;                  // when they were last tried
    std::string m_statusLine;
};

}  // namespace halvern::cli
