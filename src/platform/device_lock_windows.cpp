// The device lock on Windows: an interface path cannot be flock'ed, so the
// lock is a file of the interface's own in the temporary folder, opened with
// no sharing and deleted on close. Another holder's open makes ours fail with
// a sharing violation (Busy); the system closes it, and so releases the lock,
// when the holder ends, however it ends. The file's handle is kept as a C
// runtime descriptor, which the same OwnedFd closes.
#include "device_lock_attempts.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <array>

namespace halvern::platform {
namespace {

// The lock file's path: the interface path with every character that is no
// ASCII letter or digit as '_', in the temporary folder. Paths that differ in
// case alone name one lock file, as Windows's file names ignore case.
std::wstring LockFilePath(const std::string& node)
{
    std::array<wchar_t, MAX_PATH + 1> folder{};
    const DWORD length = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    if (length == 0 || length > folder.size()) return {};
    std::wstring path(folder.data(), length);
    path += L"halvern-lock-";
    for (const char c : node) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        path += plain ? static_cast<wchar_t>(c) : L'_';
    }
    return path;
}

}  // namespace

DeviceLockFailure PrepareLock(const std::string& node, OwnedFd& /*target*/)
{
    return node.empty() || LockFilePath(node).empty() ? DeviceLockFailure::CannotOpen : DeviceLockFailure::None;
}

LockTry TryLock(const std::string& node, OwnedFd& target)
{
    const std::wstring path = LockFilePath(node);
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ? LockTry::Held
                                                                                 : LockTry::Failed;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY);
    if (fd < 0) {
        CloseHandle(file);
        return LockTry::Failed;
    }
    target = OwnedFd(fd);
    return LockTry::Locked;
}

}  // namespace halvern::platform
