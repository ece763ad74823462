// What every kind of halvern-sync run is handed from outside: the HID back
// end (hidapi in the installed tool, the simulated one in tests), where the
// marks of udev's rule are read, and the timings tests shorten.
#pragma once

#include "device/hid_backend.h"
#include "platform/device_identity.h"
#include "protocol/sync_session.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace halvern::cli {

struct SyncDependencies {
    std::shared_ptr<device::HidBackend> backend;
    // The clock devices udev's rule marked (HALVERN_CLOCK=1), which every
    // run looks at to choose its devices (see wanted_devices.h).
    std::function<std::vector<platform::MarkedClockNode>()> markedClocks = platform::ListMarkedClockNodes;
    // The pause before the device is looked for, unless --no-wait is given.
    std::chrono::milliseconds settleDelay = protocol::kSettleDelay;
    // Time the clock reading to the start of a second (see the session).
    bool alignToSecond = true;
    // How long a synchronisation waits for another holder of the device's
    // lock before it gives up with nothing sent.
    std::chrono::milliseconds lockTimeout = protocol::kLongestLockHold;
};

}  // namespace halvern::cli
