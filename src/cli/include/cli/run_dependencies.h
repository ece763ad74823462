// What every kind of halvern-sync run is handed from outside: the HID back
// end (hidapi in the installed tool, the simulated one in tests) and the
// timings tests shorten.
#pragma once

#include "device/hid_backend.h"
#include "protocol/sync_session.h"

#include <chrono>
#include <memory>

namespace halvern::cli {

struct SyncDependencies {
    std::shared_ptr<device::HidBackend> backend;
    // The pause before the device is looked for, unless --no-wait is given.
    std::chrono::milliseconds settleDelay = protocol::kSettleDelay;
    // Time the clock reading to the start of a second (see the session).
    bool alignToSecond = true;
    // How long a synchronisation waits for another holder of the device's
    // lock before it gives up with nothing sent.
    std::chrono::milliseconds lockTimeout = protocol::kLongestLockHold;
};

}  // namespace halvern::cli
