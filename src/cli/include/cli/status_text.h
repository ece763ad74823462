// What halvern-sync --status prints: the verdict a monitoring check reads
// first, and one line per device; or all of it as one JSON object. Pure.
#pragma once

#include "cli/device_state.h"

#include <optional>
#include <string>
#include <vector>

namespace halvern::cli {

// The performance data a monitoring check prints after "|", in the
// plugins' syntax 'label'=value[unit];warn;crit;min;max:
// "'clocks'=2;;2:;0; 'failing'=0;;;0; 'worst_miss'=1.240ms;4;20;0;" (the
// critical range of clocks only with --expect, worst_miss only when a miss
// is known: the largest either way, with the bounds of a resend and of a
// miss).
std::string PerformanceData(const Verdict::Figures& figures);
// "HALVERN-SYNC OK - 2 clocks right, ... | 'clocks'=2;...": what a
// monitoring check prints first; the performance data when state was read.
std::string VerdictLine(const Verdict& verdict);
// What --status prints when its options are refused:
// "HALVERN-SYNC UNKNOWN - unrecognised option '--x'; see halvern-sync --help",
// with kExitStatusUsage.
inline constexpr int kExitStatusUsage = static_cast<int>(Health::Unknown);
std::string StatusUsageLine(std::string_view error);
// One device as --status shows it:
// "/dev/hidraw3: Sim Clock: Time Correction Successful at 14:05:07 (miss +0.4 ms), next 15:05:07"
std::string DeviceStatusLine(const DeviceState& state);
// --status --json: one object with the verdict, its figures, the service
// and every device, on one line; every key is always there, null when
// unknown.
std::string StatusJson(const Verdict& verdict, const std::optional<ServiceState>& service,
                       const std::vector<DeviceState>& devices);

}  // namespace halvern::cli
