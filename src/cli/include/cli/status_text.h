// What halvern-sync --status prints: the verdict a monitoring check reads
// first, and one line per device; or all of it as one JSON object. Pure.
#pragma once

#include "cli/device_state.h"

#include <optional>
#include <string>
#include <vector>

namespace halvern::cli {

// "HALVERN-SYNC OK - 2 clocks right, ...": what a monitoring check prints
// first.
std::string VerdictLine(const Verdict& verdict);
// One device as --status shows it:
// "/dev/hidraw3: Sim Clock: Time Correction Successful at 14:05:07 (miss +0.4 ms), next 15:05:07"
std::string DeviceStatusLine(const DeviceState& state);
// --status --json: one object with the verdict and every device, on one line.
std::string StatusJson(const Verdict& verdict, const std::optional<ServiceState>& service,
                       const std::vector<DeviceState>& devices);

}  // namespace halvern::cli
