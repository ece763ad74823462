// --status on a real state directory: the service counts as running only
// while a process holds the lock, whatever the pid in its file (a writer
// that died, a zombie, a pid reused by a live process), and state that is
// not up to date is not believed.
#include "cli/status_run.h"

#include "cli/device_state.h"
#include "platform/state_files.h"

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <variant>

namespace halvern::cli {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const WallTime kNow = WallTime(std::chrono::seconds(1'797'321'907));

// A child process that has ended and is not reaped (a zombie) while this
// lives: kill(pid, 0) still finds it.
class Zombie {
public:
    Zombie() : m_pid(::fork())
    {
        if (m_pid == 0) {
            ::_exit(0);
        }
        siginfo_t info{};
        m_ended = m_pid > 0 && ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT) == 0;
    }
    ~Zombie()
    {
        if (m_pid > 0) {
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Zombie(const Zombie&) = delete;
    Zombie& operator=(const Zombie&) = delete;
    pid_t Pid() const { return m_pid; }
    bool Ended() const { return m_ended; }

private:
    pid_t m_pid;
    bool m_ended = false;
};

// The pid of a process that has ended and been reaped.
pid_t GonePid()
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
    return pid;
}

class StatusRunTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "halvern-status-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        m_directory.emplace(std::move(*platform::StateDirectory::Open(m_folder.string())));
        DeviceState clock;
        clock.node = "/dev/hidraw1";
        clock.ids = {0x0C45, 0x800B};
        clock.phase = DevicePhase::Resting;
        clock.outcome = protocol::SyncOutcome::Succeeded;
        clock.lastSet = kNow - 10min;
        ASSERT_EQ(m_directory->Write("hidraw1.device", DeviceStateText(clock)), std::nullopt);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    void WriteService(long long pid, WallTime written)
    {
        ASSERT_EQ(m_directory->Write(kServiceStateName, ServiceStateText(ServiceState{pid, kNow - 1h, "1", written})),
                  std::nullopt);
    }
    // The lock as a running service holds it.
    std::unique_ptr<platform::HeldLock> HoldLock()
    {
        auto lock = m_directory->CreateHeldLock(kServiceLockName);
        EXPECT_TRUE(std::holds_alternative<platform::HeldLock>(lock));
        return std::make_unique<platform::HeldLock>(std::move(std::get<platform::HeldLock>(lock)));
    }
    // A lock file that nobody holds, as a run that is gone leaves it.
    void LeaveLock() { HoldLock(); }

    std::pair<int, std::string> Status() const
    {
        StatusSources sources;
        sources.directory = [this] { return m_folder.string(); };
        sources.now = [] { return kNow; };
        std::ostringstream out;
        const int status = RunStatus(SyncOptions{}, sources, out);
        return {status, out.str()};
    }

    fs::path m_folder;
    std::optional<platform::StateDirectory> m_directory;
};

TEST_F(StatusRunTest, AWriterThatDoesNotHoldTheLockIsNotRunning)
{
    const Zombie zombie;
    ASSERT_TRUE(zombie.Ended());
    ASSERT_EQ(::kill(zombie.Pid(), 0), 0) << "a zombie answers kill(pid, 0)";
    const struct {
        const char* writer;
        long long pid;
        bool lockFile;
    } cases[] = {
        {"killed, its lock file left", GonePid(), true},
        {"a zombie", zombie.Pid(), true},
        {"its pid reused by a live process", ::getpid(), true},
        {"no lock file at all", ::getpid(), false},
    };
    const std::string noService =
        "HALVERN-SYNC UNKNOWN - no state in " + m_folder.string() + ": is halvern-sync.service running?\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.writer);
        m_directory->Remove(kServiceLockName);
        if (c.lockFile) {
            LeaveLock();
        }
        WriteService(c.pid, kNow - 10s);
        EXPECT_EQ(Status(), std::pair(3, noService));
    }
}

// A live writer holding the lock: its verdict, as long as its file is
// recent; state it has not written for longer than kStateStaleAfter (or
// from ahead of the clock) is not believed; a writer that runs but has no
// file of its own could not write it.
TEST_F(StatusRunTest, ALiveWriterIsBelievedWhileItsStateIsRecent)
{
    const auto lock = HoldLock();
    const struct {
        std::optional<std::chrono::seconds> writtenAgo;  // nothing: no service file
        int status;
        std::string line;
    } cases[] = {
        {10s, 0, "HALVERN-SYNC OK - 1 clock right, last set "},
        {kStateStaleAfter, 0, "HALVERN-SYNC OK - 1 clock right, last set "},
        {kStateStaleAfter + 1s, 3, "HALVERN-SYNC UNKNOWN - state not updated since "},
        {-kStateStaleAfter - 1s, 3, "HALVERN-SYNC UNKNOWN - state not updated since "},
        {std::nullopt, 3,
         "HALVERN-SYNC UNKNOWN - halvern-sync runs but cannot write its state in " + m_folder.string() +
             ": see its journal\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        m_directory->Remove(kServiceStateName);
        if (c.writtenAgo) {
            WriteService(::getpid(), kNow - *c.writtenAgo);
        }
        const auto [status, out] = Status();
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(out.starts_with(c.line)) << out;
    }
}

// The service runs as a user of its own; any user may read its state,
// with read access alone.
TEST_F(StatusRunTest, AnotherUserReadsTheLock)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run as another user";
    }
    fs::permissions(m_folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    WriteService(::getpid(), kNow);
    // 100: could not become nobody; 101: nobody cannot reach the folder (a
    // private TMPDIR above it).
    const auto statusAsNobody = [this] {
        const pid_t child = ::fork();
        if (child == 0) {
            constexpr uid_t kNobody = 65534;
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
                ::_exit(100);
            }
            if (::access(m_folder.c_str(), X_OK) != 0) {
                ::_exit(101);
            }
            ::_exit(Status().first);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    if (statusAsNobody() == 101) {
        GTEST_SKIP() << "nobody cannot reach " << m_folder << " (a directory above it is private)";
    }
    {
        const auto lock = HoldLock();
        EXPECT_EQ(statusAsNobody(), 0);
    }
    EXPECT_EQ(statusAsNobody(), 3);
}

}  // namespace
}  // namespace halvern::cli
