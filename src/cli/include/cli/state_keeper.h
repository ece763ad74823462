// What halvern-sync --follow tells others of its clocks as they change: a
// state file per device and one for the service in its runtime directory
// (when systemd gave it one), read by halvern-sync --status, and the one
// line `systemctl status` shows (sd_notify STATUS=). The files are written
// atomically, readable by every local user, and removed when the run ends.
#pragma once

#include "cli/device_state.h"
#include "cli/follow_schedule.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace halvern::platform {
class StateDirectory;
}

namespace halvern::cli {

class StateKeeper {
public:
    // How a node new to the keeper is named (ids, port, serial).
    using Identify = std::function<DeviceState(const std::string& node)>;
    // The boot clock the ages are kept on.
    using BootNow = std::function<platform::BootTime()>;

    // `directory`: where the files go; nothing: no files, the status line
    // only.
    StateKeeper(const std::optional<std::string>& directory, const ServiceState& service, Identify identify,
                BootNow bootNow = platform::ReadBootTime);
    ~StateKeeper();
    StateKeeper(const StateKeeper&) = delete;
    StateKeeper& operator=(const StateKeeper&) = delete;

    // A synchronisation of `node` ended with `report` at `now`.
    void NoteReport(const std::string& node, const protocol::SyncReport& report, WallTime now);
    // Brings every device's file and the status line up to the schedule:
    // phases and next tries, devices added and forgotten.
    void Publish(const FollowSchedule& schedule, SteadyTime steadyNow, WallTime wallNow);

    const std::map<std::string, DeviceState>& Devices() const { return m_devices; }

private:
    DeviceState& Known(const std::string& node);
    void Write(const DeviceState& device);
    void Forget(const std::string& node);

    std::unique_ptr<platform::StateDirectory> m_directory;
    Identify m_identify;
    BootNow m_bootNow;
    std::map<std::string, DeviceState> m_devices;
    std::map<std::string, std::string> m_written;  // node -> the text last written
    std::string m_statusLine;
    std::string m_serviceText;  // written at the first Publish, then empty
};

}  // namespace halvern::cli
