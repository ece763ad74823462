#include "platform/device_lock.h"

#include <algorithm>

#include "device_lock_attempts.h"

namespace halvern::platform {
namespace {

std::optional<DeviceLock> Fail(DeviceLockFailure why, DeviceLockFailure* failure)
{
    if (failure != nullptr) {
        *failure = why;
    }
    return std::nullopt;
}

}  // namespace

std::optional<DeviceLock> DeviceLock::Acquire(const std::string& node, const Waiter& wait,
                                              std::chrono::milliseconds timeout, DeviceLockFailure* failure)
{
    if (failure != nullptr) {
        *failure = DeviceLockFailure::None;
    }
    OwnedFd target;
    const DeviceLockFailure unusable = PrepareLock(node, target);
    if (unusable != DeviceLockFailure::None) {
        return Fail(unusable, failure);
    }
    std::chrono::milliseconds waited{0};
    for (;;) {
        switch (TryLock(node, target)) {
        case LockTry::Locked: return DeviceLock(std::move(target));
        case LockTry::Failed: return Fail(DeviceLockFailure::CannotOpen, failure);
        case LockTry::Held: break;
        }
        if (waited >= timeout) {
            return Fail(DeviceLockFailure::Busy, failure);
        }
        const auto pause = std::min(kDeviceLockPollInterval, timeout - waited);
        if (!wait(pause)) {
            return Fail(DeviceLockFailure::Stopped, failure);
        }
        waited += pause;
    }
}

std::shared_ptr<void> DeviceLock::AcquireShared(const std::string& node, const Waiter& wait,
                                                std::chrono::milliseconds timeout, DeviceLockFailure* failure)
{
    std::optional<DeviceLock> lock = Acquire(node, wait, timeout, failure);
    if (!lock) {
        return nullptr;
    }
    return std::make_shared<DeviceLock>(std::move(*lock));
}

}  // namespace halvern::platform
