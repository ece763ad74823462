// The small scenarios halvern-sync-sim plays on the simulated HID stack,
// chosen with test-only options that the installed tool does not have:
//   --sim-device=present|absent|denied|refusing|unplug-mid|two|other-model
//   --sim-settle-ms=N      the settle wait when --no-wait is not given
//   --sim-product=TEXT     the device's product string (UTF-8)
//   --sim-stop-after-send=N  SIGTERM to the tool itself once its Nth command
//                            (counted from 1 over every device) has gone out
// Every other argument goes on to the tool unchanged.
#pragma once

#include "platform/device_identity.h"
#include "sim_hid_backend.h"

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::cli::test {

enum class SimDevice {
    Present,    // the clock (command and bulk interface) and an unrelated mouse
    Absent,     // only the mouse
    Denied,     // the clock, whose command interface may not be opened
    Refusing,   // the clock, refusing the second command
    UnplugMid,  // the clock, unplugged after the second command went out
    Two,        // two clocks with the same ids, each with its command and bulk interface
    OtherModel, // a clock of another model (1234:5678), its command interface marked by a udev rule
};

struct SimScenario {
    SimDevice device = SimDevice::Present;
    std::optional<std::chrono::milliseconds> settleDelay;
    std::wstring product = L"Sim Clock";
    int stopAfterSend = 0;  // 0: never
};

// Asks this process to stop as a stop from outside would: SIGTERM on Linux
// (sim_stop_posix.cpp), a Ctrl+Break event to its console on Windows.
void StopThisProcess();

struct SimCommandLine {
    SimScenario scenario;
    std::vector<std::string_view> toolArguments;
    std::string error;  // non-empty: a --sim- option was wrong
};

SimCommandLine SplitSimArguments(std::span<const std::string_view> arguments);

// Plugs the scenario's interfaces into the back end and scripts them.
void SetUpScenario(const SimScenario& scenario, sim::SimHidBackend& backend);

// The nodes udev's rule marked in the scenario (none unless it says so).
std::vector<platform::MarkedClockNode> MarkedNodes(const SimScenario& scenario);

}  // namespace halvern::cli::test
