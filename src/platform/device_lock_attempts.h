// How each system takes the device lock, one try at a time
// (device_lock_posix.cpp, device_lock_windows.cpp); device_lock.cpp tries
// again every kDeviceLockPollInterval while another holder has it.
#pragma once

#include "platform/device_lock.h"

#include <cstdint>

namespace halvern::platform {

enum class LockTry : std::uint8_t { Locked, Held, Failed };

// Readies the tries on `node` (into `target`, where the system locks an open
// file): None, or why the node cannot be locked at all.
DeviceLockFailure PrepareLock(const std::string& node, OwnedFd& target);

// One try. On Locked, `target` holds the lock.
LockTry TryLock(const std::string& node, OwnedFd& target);

}  // namespace halvern::platform
