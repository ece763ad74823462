// Small text files in one directory that other processes read while this one
// rewrites them: the service's per-device state in its runtime directory.
//
// A write replaces the whole file at once (a temporary in the same directory,
// written, flushed and renamed over the target), so a reader sees the old
// content or the new one, never a part. Files are made readable by every
// local user (0644), whatever the umask. The directory is opened once, and
// every file operation is relative to that descriptor, so a directory renamed
// or replaced underneath changes nothing. Names are the caller's: a name is
// refused, not changed, when it is not a plain file name (see
// IsStateFileName). Nothing here throws; failures are values.
//
// Whether the process that keeps the files still runs is told by a lock, not
// by its pid (which outlives it as a zombie, and is reused): the writer holds
// a write lock on a lock file of its own for as long as it runs, and a reader
// asks whether it is held (see CreateHeldLock and IsLockHeld). The file is
// readable by all but writable by its owner alone, so no other user can put
// a write lock on it, not even on a dead run's.
#pragma once

#include "platform/owned_fd.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvern::platform {

// The largest file Read accepts by default, in bytes.
inline constexpr std::size_t kMaxStateFileBytes = 64 * 1024;
// The longest name accepted, in bytes; it leaves room for the temporary's
// decoration within the file system's 255.
inline constexpr std::size_t kMaxStateFileNameBytes = 200;
// How many names List returns at most.
inline constexpr std::size_t kMaxStateFilesListed = 4096;

// A name a file of the directory may have: not empty, at most
// kMaxStateFileNameBytes, no '/' or NUL, and not starting with '.' (which
// also keeps ".", ".." and the temporaries out).
bool IsStateFileName(std::string_view name);

// A failed file operation: the system's error number.
struct FileError {
    int number = 0;
    // In the system's words (strerror): "No space left on device".
    std::string Reason() const;
    bool operator==(const FileError&) const = default;
};

// A lock held for as long as the object lives (the file descriptor that
// holds it, closed on exec).
class HeldLock {
public:
    HeldLock() = default;
    explicit HeldLock(OwnedFd fd) : m_fd(std::move(fd)) {}

private:
    OwnedFd m_fd;
};

class StateDirectory {
public:
    // Opens an existing directory. Nothing when it cannot be opened or is no
    // directory.
    static std::optional<StateDirectory> Open(const std::string& path);
    // Why `path` cannot be opened as one, in the system's words ("Permission
    // denied", "Not a directory"); empty when it opens, or is simply not
    // there.
    static std::string OpenProblem(const std::string& path);

    // Replaces (or creates) the file `name` with `content`, atomically.
    // Nothing when it worked; else why (EINVAL for a refused name), with the
    // old file left as it was and no temporary left behind.
    std::optional<FileError> Write(std::string_view name, std::string_view content) const;

    // Makes the empty file `name` anew (replacing one left there) with a
    // write lock on the whole of it that is taken before the file appears under its
    // name, so no other process can have locked it first. The lock, or why
    // it could not be made.
    std::variant<HeldLock, FileError> CreateHeldLock(std::string_view name) const;
    // Whether some process holds a write lock on the file `name` now;
    // nothing when there is no such file or it cannot be opened. Asking
    // takes no lock; read locks and flocks of others do not count.
    std::optional<bool> IsLockHeld(std::string_view name) const;

    // Removes the temporaries that a process killed while writing left
    // behind: the hidden files Write makes for names that end in `suffix`.
    // True when none is left.
    bool RemoveTemporaries(std::string_view suffix) const;

    // Removes the file `name`. True when it is gone, also when it was not
    // there; false when the name is refused or it could not be removed.
    bool Remove(std::string_view name) const;

    // The names of the regular files whose names end in `suffix` (and are
    // longer than it), sorted, at most kMaxStateFilesListed of them. Names
    // IsStateFileName refuses (temporaries left by a crash among them),
    // symbolic links, directories and other kinds of files are not listed.
    std::vector<std::string> List(std::string_view suffix) const;

    // The whole content of the regular file `name` (not a symbolic link).
    // Nothing when the name is refused, the file is missing or of another
    // kind, cannot be read, or is longer than `maxBytes`.
    std::optional<std::string> Read(std::string_view name, std::size_t maxBytes = kMaxStateFileBytes) const;

private:
    explicit StateDirectory(OwnedFd directory) : m_directory(std::move(directory)) {}
    OwnedFd m_directory;
};

// Where the service keeps its state: the first entry of RUNTIME_DIRECTORY
// (systemd sets it from RuntimeDirectory=, ':' between entries when there
// are several) when that is an absolute path, else kDefaultRuntimeDirectory.
// `value` is the variable's value, nothing when it is unset. Pure.
inline constexpr std::string_view kDefaultRuntimeDirectory = "/run/halvern-sync";
std::string RuntimeDirectory(std::optional<std::string_view> value);

// The same, from this process's environment.
std::string RuntimeDirectory();

}  // namespace halvern::platform
