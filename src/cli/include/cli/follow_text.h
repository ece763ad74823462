// What halvern-sync --follow prints: the line it starts with, and one line
// or JSON object per synchronisation (also a single run's --json object).
// Pure.
#pragma once

#include "cli/device_state.h"
#include "platform/usb_ids.h"
#include "protocol/sync_session.h"

#include <optional>
#include <string>
#include <vector>

namespace halvern::cli {

// The line --follow starts with: the version, the ids it follows (nothing:
// the nodes the udev rule marks) and the interfaces it found to follow.
std::string FollowStartLine(const std::optional<platform::UsbIds>& ids, const std::vector<std::string>& nodes);

// "/dev/hidraw3: Sim Clock: Time Correction Successful, sent 2026-12-15 10:31:07 (miss +0.4 ms)\n"
std::string FollowSyncLine(const std::string& node, const protocol::SyncReport& report);

// The same as one JSON object on one line, for scripts:
// {"node":"/dev/hidraw3","vid":"0C45","pid":"800B","port":"pci-0000:00:14.0-usb-0:2:1.3","model":"Sim Clock",
//  "version":"105","outcome":"succeeded","sent":"2026-12-15T09:05:07+01:00",...}
// The device's ids, its port (udev's ID_PATH, the same across replugs) and
// serial where known; "model" and "version" only when a device was talked
// to, "sent" only when a time report went out; then also
// "predicted_arrival_ms" and "measured_arrival_ms" (against the second
// sent), "miss_ms" and "sequences".
std::string FollowJsonLine(const DeviceState& device, const protocol::SyncReport& report);

}  // namespace halvern::cli
