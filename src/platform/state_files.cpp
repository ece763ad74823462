// State files on the *at() system calls, relative to one directory
// descriptor.
#include "platform/state_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <variant>

namespace halvern::platform {
namespace {

constexpr mode_t kFileMode = 0644;
constexpr std::string_view kTemporaryMark = ".tmp-";
// A name in use (left by an earlier process with the same id) is skipped;
// this many are tried before giving up.
constexpr int kTemporaryNameAttempts = 16;
constexpr std::size_t kReadChunkBytes = 4096;

struct DirCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// ".<name>.tmp-<pid>-<n>": starts with '.', so neither List nor a caller's
// name can ever be a temporary.
std::string TemporaryName(std::string_view name)
{
    static std::atomic<unsigned> counter{0};
    std::string temporary = ".";
    temporary += name;
    temporary += kTemporaryMark;
    temporary += std::to_string(::getpid());
    temporary += '-';
    temporary += std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
    return temporary;
}

// Whether `entry` is a temporary Write made for a name ending in `suffix`.
bool IsTemporaryFor(std::string_view entry, std::string_view suffix)
{
    if (entry.size() < 2 || entry.front() != '.') return false;
    const std::size_t mark = entry.rfind(kTemporaryMark);
    if (mark == std::string_view::npos) return false;
    const std::string_view name = entry.substr(1, mark - 1);
    return IsStateFileName(name) && name.ends_with(suffix);
}

FileError LastError()
{
    return FileError{errno};
}

std::optional<FileError> WriteAll(int fd, std::string_view content)
{
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return LastError();
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return std::nullopt;
}

// Creates a temporary of its own next to `name`; its descriptor and name.
std::variant<std::pair<OwnedFd, std::string>, FileError> CreateTemporary(int directory, std::string_view name)
{
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        std::string temporary = TemporaryName(name);
        OwnedFd fd(
            ::openat(directory, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode));
        if (fd.Valid()) return std::pair{std::move(fd), std::move(temporary)};
        if (errno != EEXIST) return LastError();
    }
    return FileError{EEXIST};
}

// Fills the temporary and closes it; nothing when all of it reached the file.
std::optional<FileError> FillAndClose(OwnedFd fd, std::string_view content)
{
    // The umask must not take the other users' read access away.
    std::optional<FileError> problem = ::fchmod(fd.Get(), kFileMode) == 0 ? std::nullopt : std::optional(LastError());
    if (!problem) problem = WriteAll(fd.Get(), content);
    if (!problem && ::fsync(fd.Get()) != 0) problem = LastError();
    if (::close(fd.Release()) != 0 && !problem) problem = LastError();
    return problem;
}

bool IsRegularFile(int directory, const dirent& entry)
{
    if (entry.d_type == DT_REG) return true;
    if (entry.d_type != DT_UNKNOWN) return false;
    struct stat info {};
    return ::fstatat(directory, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

// Hands the name of each regular file of `directory` (not a symbolic link)
// to `visit` until it returns false; false when the directory could not be
// listed.
template <typename Visit>
bool ForEachRegularFile(int directory, Visit visit)
{
    // A descriptor of its own: the listing moves its position.
    OwnedFd own(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!own.Valid()) return false;
    const DirPtr listing(::fdopendir(own.Get()));
    if (!listing) return false;
    own.Release();  // the DIR owns it now
    while (const dirent* entry = ::readdir(listing.get())) {
        if (IsRegularFile(::dirfd(listing.get()), *entry) && !visit(std::string_view(entry->d_name))) break;
    }
    return true;
}

}  // namespace

bool IsStateFileName(std::string_view name)
{
    return !name.empty() && name.size() <= kMaxStateFileNameBytes && name.front() != '.' &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::optional<StateDirectory> StateDirectory::Open(const std::string& path)
{
    OwnedFd directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.Valid()) return std::nullopt;
    return StateDirectory(std::move(directory));
}

std::string StateDirectory::OpenProblem(const std::string& path)
{
    const OwnedFd directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.Valid() || errno == ENOENT) return {};
    return std::strerror(errno);
}

std::string FileError::Reason() const
{
    return std::strerror(number);
}

std::optional<FileError> StateDirectory::Write(std::string_view name, std::string_view content) const
{
    if (!IsStateFileName(name)) return FileError{EINVAL};
    auto created = CreateTemporary(m_directory.Get(), name);
    if (const FileError* error = std::get_if<FileError>(&created)) return *error;
    auto& [fd, temporary] = std::get<0>(created);
    const std::string target(name);
    std::optional<FileError> problem = FillAndClose(std::move(fd), content);
    if (!problem && ::renameat(m_directory.Get(), temporary.c_str(), m_directory.Get(), target.c_str()) != 0) {
        problem = LastError();
    }
    if (problem) ::unlinkat(m_directory.Get(), temporary.c_str(), 0);
    return problem;
}

namespace {

// The regular file `name` of the directory, opened for reading; not valid
// when it is missing, a symbolic link or of another kind (O_NONBLOCK: a
// FIFO put there must not hold the caller; it is refused after the open).
OwnedFd OpenRegularFile(int directory, std::string_view name)
{
    const std::string target(name);
    OwnedFd fd(::openat(directory, target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    struct stat info {};
    if (fd.Valid() && (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))) {
        return OwnedFd();
    }
    return fd;
}

struct flock WholeFile(short type)
{
    struct flock whole {};
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0;  // to the end, however long the file grows
    return whole;
}

// An open file description's own lock (not the process's), so that it is
// held exactly as long as the descriptor, whatever other threads open.
bool LockForWriting(int fd)
{
    struct flock whole = WholeFile(F_WRLCK);
    return ::fcntl(fd, F_OFD_SETLK, &whole) == 0;
}

}  // namespace

std::variant<HeldLock, FileError> StateDirectory::CreateHeldLock(std::string_view name) const
{
    if (!IsStateFileName(name)) return FileError{EINVAL};
    auto created = CreateTemporary(m_directory.Get(), name);
    if (const FileError* error = std::get_if<FileError>(&created)) return *error;
    auto& [fd, temporary] = std::get<0>(created);
    const std::string target(name);
    // Nobody else can hold a lock on a file that has only just been made
    // under a name of our own; it is locked before it is renamed into place.
    std::optional<FileError> problem;
    if (::fchmod(fd.Get(), kFileMode) != 0 || !LockForWriting(fd.Get()) ||
        ::renameat(m_directory.Get(), temporary.c_str(), m_directory.Get(), target.c_str()) != 0) {
        problem = LastError();
        ::unlinkat(m_directory.Get(), temporary.c_str(), 0);
        return *problem;
    }
    return HeldLock(std::move(fd));
}

std::optional<bool> StateDirectory::IsLockHeld(std::string_view name) const
{
    if (!IsStateFileName(name)) return std::nullopt;
    const OwnedFd fd = OpenRegularFile(m_directory.Get(), name);
    if (!fd.Valid()) return std::nullopt;
    // Asked, not taken: what would stand in the way of a write lock. Only a
    // write lock counts, and only a process that may write the file can hold
    // one; a read lock anyone else put on it is not the writer.
    struct flock probe = WholeFile(F_WRLCK);
    if (::fcntl(fd.Get(), F_OFD_GETLK, &probe) != 0) return std::nullopt;
    return probe.l_type == F_WRLCK;
}

bool StateDirectory::RemoveTemporaries(std::string_view suffix) const
{
    bool allGone = true;
    const bool listed = ForEachRegularFile(m_directory.Get(), [&](std::string_view name) {
        if (IsTemporaryFor(name, suffix)) {
            allGone = ::unlinkat(m_directory.Get(), std::string(name).c_str(), 0) == 0 && allGone;
        }
        return true;
    });
    return listed && allGone;
}

bool StateDirectory::Remove(std::string_view name) const
{
    if (!IsStateFileName(name)) return false;
    const std::string target(name);
    return ::unlinkat(m_directory.Get(), target.c_str(), 0) == 0 || errno == ENOENT;
}

std::vector<std::string> StateDirectory::List(std::string_view suffix) const
{
    std::vector<std::string> names;
    ForEachRegularFile(m_directory.Get(), [&](std::string_view name) {
        if (name.size() > suffix.size() && name.ends_with(suffix) && IsStateFileName(name)) {
            names.emplace_back(name);
        }
        return names.size() < kMaxStateFilesListed;
    });
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> StateDirectory::Read(std::string_view name, std::size_t maxBytes) const
{
    if (!IsStateFileName(name)) return std::nullopt;
    const OwnedFd fd = OpenRegularFile(m_directory.Get(), name);
    struct stat info {};
    if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0) return std::nullopt;
    if (static_cast<std::size_t>(info.st_size) > maxBytes) return std::nullopt;
    // Read until the end, or until past the limit: the file may have grown since fstat.
    std::string content;
    std::array<char, kReadChunkBytes> chunk{};
    while (content.size() <= maxBytes) {
        const ssize_t got = ::read(fd.Get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return content;
        content.append(chunk.data(), static_cast<std::size_t>(got));
    }
    return std::nullopt;
}

std::string RuntimeDirectory(std::optional<std::string_view> value)
{
    const std::string_view first = value ? value->substr(0, value->find(':')) : std::string_view{};
    if (first.empty() || first.front() != '/') return std::string(kDefaultRuntimeDirectory);
    return std::string(first);
}

std::string RuntimeDirectory()
{
    const char* value = std::getenv("RUNTIME_DIRECTORY");
    return RuntimeDirectory(value ? std::optional<std::string_view>(value) : std::nullopt);
}

}  // namespace halvern::platform
