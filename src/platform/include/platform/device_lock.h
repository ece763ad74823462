// One synchronisation at a time per device, across processes: an exclusive
// advisory lock (flock) on the device's node (on Windows, whose interface
// paths cannot be flock'ed, see device_lock_windows.cpp). Every process of
// this tool that sends a command sequence holds it for the whole sequence, so
// that two of them never interleave their commands on one device. The lock goes with the
// open file description: it is released when the object is destroyed, and by
// the kernel when the process ends, however it ends.
#pragma once

#include "platform/owned_fd.h"
#include "platform/wait.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace halvern::platform {

// Why no lock was taken.
enum class DeviceLockFailure : std::uint8_t {
    None,
    CannotOpen,  // the node does not exist, may not be read, or is a symbolic link
    NotADevice,  // the node is not a character device
    Busy,        // another holder kept it for the whole timeout
    Stopped,     // the wait was cut short because the caller is stopping
};

inline constexpr std::chrono::milliseconds kDeviceLockPollInterval{20};

class DeviceLock {
public:
    // Opens `node` read-only without following a symbolic link, checks that
    // it is a character device, and takes the lock, trying again every
    // kDeviceLockPollInterval while another holder has it. The time waited is
    // counted from what `wait` was asked for, so an injected waiter makes the
    // timeout exact.
    // Nothing when no lock was taken; `failure` (if given) then says why.
    static std::optional<DeviceLock> Acquire(const std::string& node, const Waiter& wait,
                                             std::chrono::milliseconds timeout, DeviceLockFailure* failure = nullptr);

    // The same, as a handle whose holder need not know its type (the job's
    // session): the lock is held until the last copy goes. Null when no lock
    // was taken.
    static std::shared_ptr<void> AcquireShared(const std::string& node, const Waiter& wait,
                                               std::chrono::milliseconds timeout,
                                               DeviceLockFailure* failure = nullptr);

    DeviceLock(DeviceLock&&) noexcept = default;
    DeviceLock& operator=(DeviceLock&&) noexcept = default;
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;
    ~DeviceLock() = default;  // closing the descriptor releases the lock

private:
    explicit DeviceLock(OwnedFd fd) : m_fd(std::move(fd)) {}
    OwnedFd m_fd;
};

}  // namespace halvern::platform
