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

bool WriteAll(int fd, std::string_view content)
{
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Creates a temporary of its own next to `name`; its descriptor and name.
std::optional<std::pair<OwnedFd, std::string>> CreateTemporary(int directory, std::string_view name)
{
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        std::string temporary = TemporaryName(name);
        OwnedFd fd(
            ::openat(directory, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode));
        if (fd.Valid()) return std::pair{std::move(fd), std::move(temporary)};
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

// Fills the temporary and closes it; true when all of it reached the file.
bool FillAndClose(OwnedFd fd, std::string_view content)
{
    // The umask must not take the other users' read access away.
    const bool filled = ::fchmod(fd.Get(), kFileMode) == 0 && WriteAll(fd.Get(), content) && ::fsync(fd.Get()) == 0;
    return ::close(fd.Release()) == 0 && filled;
}

bool IsRegularFile(int directory, const dirent& entry)
{
    if (entry.d_type == DT_REG) return true;
    if (entry.d_type != DT_UNKNOWN) return false;
    struct stat info {};
    return ::fstatat(directory, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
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

bool StateDirectory::Write(std::string_view name, std::string_view content) const
{
    if (!IsStateFileName(name)) return false;
    auto temporary = CreateTemporary(m_directory.Get(), name);
    if (!temporary) return false;
    const std::string target(name);
    if (FillAndClose(std::move(temporary->first), content) &&
        ::renameat(m_directory.Get(), temporary->second.c_str(), m_directory.Get(), target.c_str()) == 0) {
        return true;
    }
    ::unlinkat(m_directory.Get(), temporary->second.c_str(), 0);
    return false;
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
    // A descriptor of its own: the listing moves its position.
    OwnedFd own(::openat(m_directory.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!own.Valid()) return names;
    const DirPtr directory(::fdopendir(own.Get()));
    if (!directory) return names;
    own.Release();  // the DIR owns it now
    while (names.size() < kMaxStateFilesListed) {
        const dirent* entry = ::readdir(directory.get());
        if (entry == nullptr) break;
        const std::string_view name = entry->d_name;
        if (name.size() > suffix.size() && name.ends_with(suffix) && IsStateFileName(name) &&
            IsRegularFile(::dirfd(directory.get()), *entry)) {
            names.emplace_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> StateDirectory::Read(std::string_view name, std::size_t maxBytes) const
{
    if (!IsStateFileName(name)) return std::nullopt;
    const std::string target(name);
    // O_NONBLOCK: a FIFO put there must not hold the caller; it is refused below.
    const OwnedFd fd(
        ::openat(m_directory.Get(), target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    struct stat info {};
    if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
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
