#include "platform/device_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace halvern::platform {
namespace {

enum class TryResult : std::uint8_t { Locked, Held, Failed };

TryResult TryLock(int fd)
{
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return TryResult::Locked;
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EWOULDBLOCK ? TryResult::Held : TryResult::Failed;
    }
}

bool IsCharacterDevice(int fd)
{
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return false;
    }
    return S_ISCHR(info.st_mode);
}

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
    // O_NONBLOCK: opening must not wait on the device; the lock is all we want.
    OwnedFd fd(open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    if (!fd.Valid()) {
        return Fail(DeviceLockFailure::CannotOpen, failure);
    }
    if (!IsCharacterDevice(fd.Get())) {
        return Fail(DeviceLockFailure::NotADevice, failure);
    }
    std::chrono::milliseconds waited{0};
    for (;;) {
        switch (TryLock(fd.Get())) {
        case TryResult::Locked: return DeviceLock(std::move(fd));
        case TryResult::Failed: return Fail(DeviceLockFailure::CannotOpen, failure);
        case TryResult::Held: break;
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
