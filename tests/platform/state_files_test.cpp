// State files on a real file system in a temporary folder: atomic rewrites
// read by another thread, listing, name checks, size bounds.
#include "platform/state_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace halvern::platform {
namespace {

namespace fs = std::filesystem;

// Every test gets a fresh parent folder with the opened directory "run" inside it. The extra level
// lets a test put files beside the state directory or rename it without leaving the temporary
// tree.
class StateFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters in place, so it needs a writable,
        // null-terminated buffer and not a path's const string.
        std::string pattern = (fs::temp_directory_path() / "halvern-state-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_parent = pattern;
        m_folder = m_parent / "run";
        fs::create_directory(m_folder);
        auto opened = StateDirectory::Open(m_folder.string());
        ASSERT_TRUE(opened.has_value());
        m_directory.emplace(std::move(*opened));
    }
    // Removes the parent, not m_folder, so a directory renamed by a test and files placed beside
    // it go too.
    void TearDown() override { fs::remove_all(m_parent); }

    std::vector<std::string> Entries() const
    {
        // A directory iterator has no fixed order, hence the sort. It does return dot files, so a
        // leftover temporary shows up in comparisons.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Writes without going through StateDirectory, so a test can create names and sizes that Write
    // might refuse.
    void MakeFile(const fs::path& path, const std::string& content) const
    {
        std::ofstream(path, std::ios::binary) << content;
    }

    fs::path m_parent;
    fs::path m_folder;
    std::optional<StateDirectory> m_directory;
};

// Restores the umask it replaced.
class ScopedUmask {
public:
    // umask() sets the new mask and returns the old one in one call. The mask belongs to the whole
    // process, so it must be put back before other tests create files.
    explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_previous); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_previous;
};

TEST_F(StateFilesTest, AWriteReplacesTheWholeFileReadableByEveryone)
{
    const ScopedUmask strict(077);
    ASSERT_EQ(m_directory->Write("hidraw3.state", "node=/dev/hidraw3\noutcome=succeeded\n"), std::nullopt);
    ASSERT_EQ(m_directory->Write("hidraw3.state", "node=/dev/hidraw3\n"), std::nullopt);
    EXPECT_EQ(m_directory->Read("hidraw3.state"), std::optional<std::string>("node=/dev/hidraw3\n"));
    ASSERT_EQ(m_directory->Write("empty.state", ""), std::nullopt);
    EXPECT_EQ(m_directory->Read("empty.state"), std::optional<std::string>(""));

    struct stat info {};
    ASSERT_EQ(::stat((m_folder / "hidraw3.state").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644U) << std::oct << info.st_mode;
    EXPECT_EQ(Entries(), (std::vector<std::string>{"empty.state", "hidraw3.state"})) << "no temporary is left";
}

TEST_F(StateFilesTest, AReaderOnAnotherThreadNeverSeesAPartOfAFile)
{
    // Each version is large enough to take several writes' worth of page
    // copies, and says at both ends which version it is.
    constexpr int kVersions = 300;
    constexpr std::size_t kFillBytes = 48 * 1024;
    const auto version = [](int n) {
        const std::string mark = "version " + std::to_string(n) + "\n";
        return mark + std::string(kFillBytes + static_cast<std::size_t>(n), static_cast<char>('a' + n % 26)) + mark;
    };
    ASSERT_EQ(m_directory->Write("clock.state", version(0)), std::nullopt);

    std::atomic<bool> writing{true};
    int reads = 0;
    std::vector<std::string> problems;
    std::thread reader([&] {
        while (writing.load() && problems.size() < 5) {
            const auto content = m_directory->Read("clock.state", 2 * kFillBytes);
            ++reads;
            if (!content) {
                problems.push_back("no file");
                continue;
            }
            const std::string_view text = *content;
            const std::string_view mark = text.substr(0, text.find('\n') + 1);
            int n = -1;
            if (mark.starts_with("version ")) std::from_chars(mark.data() + 8, mark.data() + mark.size(), n);
            if (n < 0 || *content != version(n)) problems.push_back("a mixed or partial file: " + std::string(mark));
        }
    });
    for (int n = 1; n <= kVersions; ++n) ASSERT_EQ(m_directory->Write("clock.state", version(n)), std::nullopt);
    writing = false;
    reader.join();

    EXPECT_TRUE(problems.empty()) << problems.front() << " after " << reads << " reads";
    EXPECT_EQ(m_directory->Read("clock.state", 2 * kFillBytes), version(kVersions));
}

TEST_F(StateFilesTest, TheListingHoldsOnlyRegularFilesWithTheSuffix)
{
    ASSERT_EQ(m_directory->Write("b.state", "b"), std::nullopt);
    ASSERT_EQ(m_directory->Write("a.state", "a"), std::nullopt);
    ASSERT_EQ(m_directory->Write("c.other", "c"), std::nullopt);
    // A temporary left by a writer that crashed half-way.
    MakeFile(m_folder / ".a.state.tmp-4242-0", "par");
    MakeFile(m_folder / ".hidden.state", "h");
    fs::create_directory(m_folder / "d.state");
    fs::create_symlink("a.state", m_folder / "l.state");
    ASSERT_EQ(::mkfifo((m_folder / "f.state").c_str(), 0644), 0);

    EXPECT_EQ(m_directory->List(".state"), (std::vector<std::string>{"a.state", "b.state"}));
    EXPECT_EQ(m_directory->List("a.state"), std::vector<std::string>{}) << "a name longer than the suffix";
    EXPECT_EQ(m_directory->Read("a.state"), std::optional<std::string>("a")) << "the temporary changed nothing";
}

TEST_F(StateFilesTest, ReadsOnlyWholeRegularFilesWithinTheBound)
{
    // The bound is inclusive: exactly kMaxStateFileBytes is read, one byte more is refused.
    MakeFile(m_folder / "limit.state", std::string(kMaxStateFileBytes, 'x'));
    MakeFile(m_folder / "over.state", std::string(kMaxStateFileBytes + 1, 'x'));
    fs::create_symlink("limit.state", m_folder / "link.state");
    fs::create_directory(m_folder / "dir.state");
    // A plain blocking open for reading waits on a FIFO without a writer, so a Read that opened it
    // that way would hang here.
    ASSERT_EQ(::mkfifo((m_folder / "fifo.state").c_str(), 0644), 0);

    // Compares sizes, so a failure does not print the whole content; a refused read counts as size
    // 0.
    EXPECT_EQ(m_directory->Read("limit.state").value_or("").size(), kMaxStateFileBytes);
    EXPECT_EQ(m_directory->Read("over.state"), std::nullopt);
    // The same file was read just above. A smaller bound gives nullopt, not the first 10 bytes.
    EXPECT_EQ(m_directory->Read("limit.state", 10), std::nullopt);
    for (const char* name : {"link.state", "dir.state", "fifo.state", "missing.state"}) {
        EXPECT_EQ(m_directory->Read(name), std::nullopt) << name;
    }
}

TEST_F(StateFilesTest, RemovesAFileAndCountsAMissingOneAsRemoved)
{
    ASSERT_EQ(m_directory->Write("a.state", "a"), std::nullopt);
    fs::create_directory(m_folder / "d.state");
    EXPECT_TRUE(m_directory->Remove("a.state"));
    EXPECT_TRUE(m_directory->Remove("a.state"));
    EXPECT_FALSE(m_directory->Remove("d.state")) << "a directory is not a state file";
    EXPECT_EQ(Entries(), std::vector<std::string>{"d.state"});
}

TEST_F(StateFilesTest, AFailedWriteLeavesNoTemporary)
{
    fs::create_directory(m_folder / "d.state");
    EXPECT_NE(m_directory->Write("d.state", "content"), std::nullopt);
    EXPECT_EQ(Entries(), std::vector<std::string>{"d.state"});
}

// A failed write says why, in the system's words.
TEST_F(StateFilesTest, AFailedWriteSaysWhy)
{
    fs::create_directory(m_folder / "d.state");
    EXPECT_EQ(m_directory->Write("d.state", "content"), FileError{EISDIR});
    EXPECT_EQ(FileError{ENOSPC}.Reason(), "No space left on device");
    EXPECT_EQ(m_directory->Write("a/b", "x"), FileError{EINVAL});
}

// A temporary of the name the next write would take, left by an earlier
// process with the same pid, is neither used nor removed: the write takes
// the next name. Which name is next is learnt from a write watched with
// inotify.
TEST_F(StateFilesTest, ALeftoverTemporaryOfTheSameNameIsSkipped)
{
    const OwnedFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    ASSERT_TRUE(watch.Valid());
    ASSERT_GE(::inotify_add_watch(watch.Get(), m_folder.c_str(), IN_CREATE), 0);
    ASSERT_EQ(m_directory->Write("probe.state", "p"), std::nullopt);
    alignas(inotify_event) char buffer[4096];
    const ssize_t got = ::read(watch.Get(), buffer, sizeof buffer);
    ASSERT_GT(got, static_cast<ssize_t>(sizeof(inotify_event)));
    const std::string probe = reinterpret_cast<const inotify_event*>(buffer)->name;
    const std::string prefix = ".probe.state.tmp-" + std::to_string(::getpid()) + "-";
    ASSERT_TRUE(probe.starts_with(prefix)) << probe;
    const int next = std::stoi(probe.substr(prefix.size())) + 1;
    const std::string leftover = ".a.state.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(next);
    MakeFile(m_folder / leftover, "left over by a process with this pid, much longer than the new content");

    ASSERT_EQ(m_directory->Write("a.state", "new"), std::nullopt);
    EXPECT_EQ(m_directory->Read("a.state"), "new");
    std::ifstream left(m_folder / leftover);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(left), {}),
              "left over by a process with this pid, much longer than the new content");
}

// The lock: taken before its file appears, held while its holder lives,
// seen held by a reader, not held once it is gone; and
// temporaries removed by the suffix of their names.
TEST_F(StateFilesTest, ALockIsSeenHeldWhileItsHolderLives)
{
    EXPECT_EQ(m_directory->IsLockHeld("lock"), std::nullopt) << "no lock file";
    MakeFile(m_folder / "lock", "left by a run that is gone");
    EXPECT_EQ(m_directory->IsLockHeld("lock"), false);
    {
        auto lock = m_directory->CreateHeldLock("lock");
        ASSERT_TRUE(std::holds_alternative<HeldLock>(lock));
        EXPECT_EQ(m_directory->IsLockHeld("lock"), true);
        EXPECT_EQ(m_directory->IsLockHeld("lock"), true) << "asking takes nothing away";
        EXPECT_EQ(m_directory->Read("lock"), "") << "a file of its own, made anew";
        EXPECT_EQ(Entries(), std::vector<std::string>{"lock"});
    }
    EXPECT_EQ(m_directory->IsLockHeld("lock"), false);
    EXPECT_EQ(m_directory->CreateHeldLock("a/b").index(), 1u);

    // Anyone may read a dead run's lock file, and so lock it for reading or
    // flock it; neither makes it the writer's.
    const int reader = ::open((m_folder / "lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    struct flock readLock {};
    readLock.l_type = F_RDLCK;
    readLock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(reader, F_OFD_SETLK, &readLock), 0) << errno;
    ASSERT_EQ(::flock(reader, LOCK_EX | LOCK_NB), 0) << errno;
    EXPECT_EQ(m_directory->IsLockHeld("lock"), false) << "a reader's locks";
    ::close(reader);

    for (const char* name : {".a.device.tmp-1-0", ".b.device.tmp-22-7", ".service.tmp-3-1", ".device.tmp-1-0",
                             "x.device", ".other.tmp-1-0"}) {
        MakeFile(m_folder / name, "x");
    }
    EXPECT_TRUE(m_directory->RemoveTemporaries(".device"));
    EXPECT_EQ(Entries(), (std::vector<std::string>{".device.tmp-1-0", ".other.tmp-1-0", ".service.tmp-3-1", "lock",
                                                   "x.device"}));
}

TEST_F(StateFilesTest, FilesStayInTheDirectoryOpenedEvenWhenItIsRenamed)
{
    fs::rename(m_folder, m_parent / "moved");
    fs::create_directory(m_folder);
    ASSERT_EQ(m_directory->Write("a.state", "a"), std::nullopt);
    EXPECT_TRUE(fs::exists(m_parent / "moved" / "a.state"));
    EXPECT_FALSE(fs::exists(m_folder / "a.state"));
}

TEST_F(StateFilesTest, NamesThatAreNoPlainFileNameAreRefused)
{
    struct Case {
        std::string name;
        bool accepted;
    };
    const Case cases[] = {
        {"hidraw3.state", true},
        {"pci-0000:00:14.0-usb-0:1:1.3.state", true},
        {std::string(kMaxStateFileNameBytes, 'x'), true},
        {std::string(kMaxStateFileNameBytes + 1, 'x'), false},
        {"", false},
        {".", false},
        {"..", false},
        {".hidden", false},
        {"../escape", false},
        {"a/b", false},
        {"/etc/passwd", false},
        {std::string("a\0b", 3), false},
    };
    // A file one level up that a name with ".." or "/" would reach.
    MakeFile(m_parent / "escape", "outside");
    for (const Case& c : cases) {
        SCOPED_TRACE("name \"" + c.name + "\"");
        EXPECT_EQ(IsStateFileName(c.name), c.accepted);
        if (c.accepted) continue;
        EXPECT_NE(m_directory->Write(c.name, "x"), std::nullopt);
        EXPECT_FALSE(m_directory->Remove(c.name));
        EXPECT_EQ(m_directory->Read(c.name), std::nullopt);
    }
    std::ifstream escape(m_parent / "escape");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(escape), {}), "outside");
    EXPECT_EQ(Entries(), std::vector<std::string>{});
}

TEST_F(StateFilesTest, OpeningNeedsAnExistingDirectory)
{
    MakeFile(m_parent / "file", "x");
    EXPECT_FALSE(StateDirectory::Open((m_parent / "file").string()).has_value());
    EXPECT_FALSE(StateDirectory::Open((m_parent / "missing").string()).has_value());
    EXPECT_EQ(StateDirectory::OpenProblem((m_parent / "file").string()), "Not a directory");
    // Open() fails for both paths, but only the file is a problem to tell: a missing directory
    // gives an empty text.
    EXPECT_EQ(StateDirectory::OpenProblem((m_parent / "missing").string()), "") << "no state, no problem";
    EXPECT_EQ(StateDirectory::OpenProblem(m_parent.string()), "");
}

TEST(RuntimeDirectoryTest, FirstAbsoluteEntryOfTheVariableElseTheDefault)
{
    struct Case {
        std::optional<std::string_view> value;
        std::string_view expected;
    };
    // Only the first entry decides, with no search through the rest: ":/run/two" starts with an
    // empty entry and gives the default, not /run/two. An unset variable, an empty one and a
    // relative path do the same.
    const Case cases[] = {
        {std::nullopt, "/run/halvern-sync"},        {"", "/run/halvern-sync"},
        {"/run/halvern-sync", "/run/halvern-sync"}, {"/run/other", "/run/other"},
        {"/run/one:/run/two", "/run/one"},          {":/run/two", "/run/halvern-sync"},
        {"relative/dir", "/run/halvern-sync"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value.value_or("(unset)")));
        EXPECT_EQ(RuntimeDirectory(c.value), c.expected);
    }
}

}  // namespace
}  // namespace halvern::platform
