// What halvern-sync --follow prints: the line it starts with, and one line
// or JSON object per synchronisation (also a single run's --json object).
// Pure.
#pragma once

#include "cli/device_state.h"
#include "cli/sync_options.h"
#include "cli/wanted_devices.h"
#include "platform/usb_ids.h"
#include "protocol/sync_session.h"

#include <optional>
#include <string>
#include <vector>

namespace halvern::cli {

// The line --follow starts with: the version, what it follows in words and
// the nodes it found to follow:
// "halvern-sync 1.0: following 2 clocks marked by the udev rule: /dev/hidraw3, /dev/hidraw7",
// "halvern-sync 1.0: following clocks 0C45:800B, none plugged in yet".
std::string FollowStartLine(const WantedDevices& wanted, const SyncOptions& options);

// "/dev/hidraw3: Sim Clock: Time Correction Successful, sent 2026-12-15 10:31:07 (miss +0.4 ms)\n";
// a failure says why and, when the schedule knows it, the next try:
// "/dev/hidraw3: Sim Clock: Time Correction Failed: command 2 answered 0x03; next try 10:31:17\n".
std::string FollowSyncLine(const std::string& node, const protocol::SyncReport& report,
                           const std::optional<WallTime>& nextTry = std::nullopt);

// The same as one JSON object on one line, for scripts:
// {"node":"/dev/hidraw3","vid":"0C45","pid":"800B","port":"pci-0000:00:14.0-usb-0:2:1.3","model":"Sim Clock",
//  "version":"105","outcome":"succeeded","sent":"2026-12-15T09:05:07+01:00",...}
// The device's ids, its port (udev's ID_PATH, the same across replugs) and
// serial where known; "model" and "version" only when a device was talked
// to, "sent" only when a time report went out; then also
// "predicted_arrival_ms" and "measured_arrival_ms" (against the second
// sent), "miss_ms" and "sequences"; after a failure of a command
// "failed_command" (1 to 4), with "device_status" (the status byte it
// answered, a number) or "error" (the system's words); after a device that
// would not open, "error" (the system's words); and "next_try" when
// the schedule knows it.
std::string FollowJsonLine(const DeviceState& device, const protocol::SyncReport& report,
                           const std::optional<WallTime>& nextTry = std::nullopt);

}  // namespace halvern::cli
