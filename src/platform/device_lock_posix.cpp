// The device lock on Linux: an exclusive flock on the device's node.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "device_lock_attempts.h"

namespace halvern::platform {
namespace {

bool IsCharacterDevice(int fd)
{
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return false;
    }
    return S_ISCHR(info.st_mode);
}

}  // namespace

DeviceLockFailure PrepareLock(const std::string& node, OwnedFd& target)
{
    // O_NONBLOCK: opening must not wait on the device; the lock is all we want.
    target = OwnedFd(open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    if (!target.Valid()) {
        return DeviceLockFailure::CannotOpen;
    }
    if (!IsCharacterDevice(target.Get())) {
        return DeviceLockFailure::NotADevice;
    }
    return DeviceLockFailure::None;
}

LockTry TryLock(const std::string& /*node*/, OwnedFd& target)
{
    for (;;) {
        if (flock(target.Get(), LOCK_EX | LOCK_NB) == 0) {
            return LockTry::Locked;
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EWOULDBLOCK ? LockTry::Held : LockTry::Failed;
    }
}

}  // namespace halvern::platform
