// The state --follow keeps, on a real directory: what each device's file and
// the status line say through a device's life, what an earlier run left,
// the lock, the service's file written again on time, and writes that fail
// (the process's file size limit set to nothing: every write of a byte fails
// with EFBIG, as on a full file system) tried again, said once and once when
// they work again.
#include "cli/state_keeper.h"

#include "platform/state_files.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <variant>

namespace halvern::cli {
namespace {

using namespace std::chrono_literals;
using protocol::SyncOutcome;
namespace fs = std::filesystem;

const WallTime kWallStart = WallTime(std::chrono::seconds(1'797'321'907));
const SteadyTime kSteadyStart = SteadyTime(100h);
constexpr const char* kNode = "/dev/hidraw1";

// Every write of a regular file fails while it lives (RLIMIT_FSIZE 0;
// SIGXFSZ ignored so that the write fails instead of killing the process).
class NoRoomToWrite {
public:
    NoRoomToWrite()
    {
        ::getrlimit(RLIMIT_FSIZE, &m_before);
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit none = m_before;
        none.rlim_cur = 0;
        m_set = ::setrlimit(RLIMIT_FSIZE, &none) == 0;
    }
    ~NoRoomToWrite()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_signal);
    }
    NoRoomToWrite(const NoRoomToWrite&) = delete;
    NoRoomToWrite& operator=(const NoRoomToWrite&) = delete;
    bool Set() const { return m_set; }

private:
    rlimit m_before{};
    void (*m_signal)(int) = SIG_DFL;
    bool m_set = false;
};

class StateKeeperTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "halvern-keeper-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        m_schedule = FollowSchedule(ScheduleTiming{});
        m_schedule.RequestAll(SyncCause::Start);
    }
    void TearDown() override
    {
        m_keeper.reset();
        fs::remove_all(m_folder);
    }

    StateKeeper& Keeper()
    {
        if (!m_keeper) {
            m_keeper = std::make_unique<StateKeeper>(
                m_folder.string(), ServiceState{4242, kWallStart, "1.0.0.2", kWallStart},
                [](const std::string& node) {
                    DeviceState device;
                    device.node = node;
                    device.ids = {0x0C45, 0x800B};
                    return device;
                },
                StateKeeper::Outputs{[this](const std::string& line) { m_lines.push_back(line); },
                                     [this](LinePriority priority, const std::string& line) {
                                         m_said.push_back({priority, line});
                                     }});
        }
        return *m_keeper;
    }
    // The schedule and the keeper `after` the start.
    void Publish(std::chrono::milliseconds after = 0ms)
    {
        Keeper().Publish(m_schedule, kSteadyStart + after, kWallStart + after + m_wallStep);
    }
    void Start(std::chrono::milliseconds after = 0ms)
    {
        ASSERT_EQ(m_schedule.TakeDue(kSteadyStart + after, {kNode}), std::vector<std::string>{kNode});
    }
    void Finish(SyncOutcome outcome, std::chrono::milliseconds after = 0ms)
    {
        m_schedule.NoteFinished(kNode, outcome, kSteadyStart + after);
        protocol::SyncReport report;
        report.outcome = outcome;
        Keeper().NoteReport(kNode, report, kWallStart + after + m_wallStep);
    }
    std::optional<std::string> FileText(const std::string& name) const
    {
        std::ifstream file(m_folder / name);
        if (!file) {
            return std::nullopt;
        }
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    std::optional<DeviceState> DeviceFile() const
    {
        const std::optional<std::string> text = FileText("hidraw1.device");
        return text ? ParseDeviceState(*text) : std::nullopt;
    }
    std::optional<ServiceState> ServiceFile() const
    {
        const std::optional<std::string> text = FileText("service");
        return text ? ParseServiceState(*text) : std::nullopt;
    }
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::optional<bool> LockHeld() const
    {
        return platform::StateDirectory::Open(m_folder.string())->IsLockHeld(kServiceLockName);
    }

    struct Said {
        LinePriority priority;
        std::string line;
    };
    fs::path m_folder;
    FollowSchedule m_schedule{ScheduleTiming{}};
    std::chrono::milliseconds m_wallStep{0};  // how far the wall clock was set
    std::vector<std::string> m_lines;
    std::vector<Said> m_said;
    std::unique_ptr<StateKeeper> m_keeper;
};

// A device in its first run is being set, not missing; once it has failed
// its file says when it is tried next, and no more once that try runs.
TEST_F(StateKeeperTest, EachPhaseAsTheFileAndTheStatusLineSayIt)
{
    Start();
    Publish();
    ASSERT_TRUE(DeviceFile().has_value());
    EXPECT_EQ(DeviceFile()->phase, DevicePhase::Running);
    ASSERT_FALSE(m_lines.empty());
    EXPECT_EQ(m_lines.back(), "0 clocks right, 1 being set");

    Finish(SyncOutcome::Failed, 2s);
    Publish(2s);
    EXPECT_EQ(DeviceFile()->phase, DevicePhase::BackingOff);
    EXPECT_EQ(DeviceFile()->nextTry, kWallStart + 2s + kRetryBackOff[0]);
    EXPECT_TRUE(m_lines.back().starts_with("1 of 1 failing: /dev/hidraw1 failed, next try ")) << m_lines.back();

    const auto retry = 2s + kRetryBackOff[0];
    Start(retry);
    Publish(retry);
    EXPECT_EQ(DeviceFile()->phase, DevicePhase::Running);
    EXPECT_EQ(DeviceFile()->nextTry, std::nullopt) << "the try it named is under way";
    EXPECT_EQ(m_lines.back(), "1 of 1 failing: /dev/hidraw1 failed");

    Finish(SyncOutcome::Succeeded, retry + 1s);
    Publish(retry + 1s);
    EXPECT_EQ(DeviceFile()->phase, DevicePhase::Resting);
    EXPECT_EQ(DeviceFile()->failingSince, std::nullopt);
    EXPECT_TRUE(m_lines.back().starts_with("1 clock right, last set ")) << m_lines.back();
    EXPECT_TRUE(m_said.empty());
}

// What an earlier run left (killed, or outside systemd) goes before the
// first file is written: device files, the service's, temporaries of
// either. Files that are not the service's stay.
TEST_F(StateKeeperTest, AStartRemovesWhatAnEarlierRunLeft)
{
    for (const char* name : {"hidraw7.device", "service", "lock", ".hidraw7.device.tmp-77-0", ".service.tmp-77-3",
                             ".lock.tmp-77-1", "notes.txt", ".notes.txt.tmp-1-0"}) {
        std::ofstream(m_folder / name) << "old\n";
    }
    Start();
    Publish();
    EXPECT_EQ(Entries(),
              (std::vector<std::string>{".notes.txt.tmp-1-0", "hidraw1.device", "lock", "notes.txt", "service"}));
    EXPECT_EQ(LockHeld(), true);
    EXPECT_EQ(ServiceFile()->pid, 4242);
    m_keeper.reset();
    EXPECT_EQ(Entries(), (std::vector<std::string>{".notes.txt.tmp-1-0", "notes.txt"})) << "its own files go with it";
}

// A directory another run keeps (it holds the lock) is left alone, and the
// keeper takes it over once that run is gone.
TEST_F(StateKeeperTest, ADirectoryAnotherRunKeepsIsLeftAlone)
{
    auto other = std::make_unique<std::variant<platform::HeldLock, platform::FileError>>(
        platform::StateDirectory::Open(m_folder.string())->CreateHeldLock(kServiceLockName));
    ASSERT_TRUE(std::holds_alternative<platform::HeldLock>(*other));
    std::ofstream(m_folder / "service") << "theirs\n";
    Start();
    Publish();
    EXPECT_EQ(FileText("service"), "theirs\n");
    EXPECT_FALSE(DeviceFile().has_value());
    ASSERT_EQ(m_said.size(), 1u);
    EXPECT_EQ(m_said[0].priority, LinePriority::Warning);
    EXPECT_EQ(m_said[0].line,
              "halvern-sync: cannot write its state in " + m_folder.string() +
                  ": another halvern-sync keeps its state there; --status says UNKNOWN until it can\n");
    other.reset();
    Publish(kStateRetryPeriod);
    EXPECT_EQ(ServiceFile()->pid, 4242);
    EXPECT_EQ(m_said.size(), 2u);
}

// The service's file carries when it was written, and is written again
// every kServiceRewritePeriod, and at once when the wall clock was set;
// the loop is woken for it.
TEST_F(StateKeeperTest, TheServiceFileIsWrittenAgainOnTime)
{
    Start();
    Publish();
    EXPECT_EQ(ServiceFile()->written, kWallStart);
    EXPECT_EQ(Keeper().NextWrite(), kSteadyStart + kServiceRewritePeriod);
    Publish(kServiceRewritePeriod - 1ms);
    EXPECT_EQ(ServiceFile()->written, kWallStart);
    Publish(kServiceRewritePeriod);
    EXPECT_EQ(ServiceFile()->written, kWallStart + kServiceRewritePeriod);
    EXPECT_EQ(Keeper().NextWrite(), kSteadyStart + 2 * kServiceRewritePeriod);
    m_wallStep = -1h;
    Publish(kServiceRewritePeriod + 1s);
    EXPECT_EQ(ServiceFile()->written, kWallStart + kServiceRewritePeriod + 1s - 1h) << "after the clock was set back";
}

// Writes that fail, from the first one on (a full /run before the start)
// or after the state was written (full after a set): the service's file is
// not there while any file is behind, the failure is said once with the
// system's reason and shown in the status line, every Publish and a timer
// try again, and the recovery is said once.
TEST_F(StateKeeperTest, AFailedWriteIsTriedAgainAndSaidOnceEachWay)
{
    for (const bool writtenBefore : {false, true}) {
        SCOPED_TRACE(writtenBefore ? "full after a set" : "full before the start");
        TearDown();
        SetUp();
        m_said.clear();
        Start();
        if (writtenBefore) {
            Publish();
            Finish(SyncOutcome::Succeeded, 1s);
            Publish(1s);
            ASSERT_TRUE(ServiceFile().has_value());
            m_schedule.RequestAll(SyncCause::TimeJump);
            Start(2s);  // one more run, which fails
            Finish(SyncOutcome::Failed, 3s);
        }
        {
            const NoRoomToWrite full;
            ASSERT_TRUE(full.Set());
            Publish(3s);
            EXPECT_FALSE(ServiceFile().has_value()) << "readers must not take the old files for the state";
            EXPECT_EQ(LockHeld(), true) << "the service runs";
            ASSERT_EQ(m_said.size(), 1u);
            EXPECT_EQ(m_said[0].priority, LinePriority::Warning);
            EXPECT_EQ(m_said[0].line, "halvern-sync: cannot write its state in " + m_folder.string() +
                                          ": File too large; --status says UNKNOWN until it can\n");
            EXPECT_TRUE(m_lines.back().ends_with("; state not written: File too large")) << m_lines.back();
            EXPECT_EQ(Keeper().NextWrite(), kSteadyStart + 3s + kStateRetryPeriod);
            Publish(3s + kStateRetryPeriod);
            EXPECT_EQ(m_said.size(), 1u) << "said once";
            EXPECT_EQ(Keeper().NextWrite(), kSteadyStart + 3s + 2 * kStateRetryPeriod);
        }
        Publish(4s + kStateRetryPeriod);
        ASSERT_TRUE(ServiceFile().has_value());
        EXPECT_EQ(ServiceFile()->written, kWallStart + 4s + kStateRetryPeriod);
        ASSERT_TRUE(DeviceFile().has_value());
        EXPECT_EQ(DeviceFile()->outcome, writtenBefore ? std::optional(SyncOutcome::Failed) : std::nullopt);
        ASSERT_EQ(m_said.size(), 2u);
        EXPECT_EQ(m_said[1].priority, LinePriority::Info);
        EXPECT_EQ(m_said[1].line, "halvern-sync: its state in " + m_folder.string() + " is written again\n");
        EXPECT_EQ(m_lines.back().find("state not written"), std::string::npos) << m_lines.back();
        EXPECT_EQ(Keeper().NextWrite(), kSteadyStart + 4s + kStateRetryPeriod + kServiceRewritePeriod);
    }
}

// Only the service's own file cannot be written (a directory stands in its
// way): it is tried again until it is there.
TEST_F(StateKeeperTest, TheServiceFileIsTriedAgainUntilItIsWritten)
{
    fs::create_directory(m_folder / "service");
    Start();
    Publish();
    EXPECT_TRUE(DeviceFile().has_value());
    ASSERT_EQ(m_said.size(), 1u);
    EXPECT_TRUE(m_said[0].line.find(": Is a directory;") != std::string::npos) << m_said[0].line;
    fs::remove(m_folder / "service");
    Publish(1s);
    ASSERT_TRUE(ServiceFile().has_value());
    EXPECT_EQ(ServiceFile()->written, kWallStart + 1s);
    EXPECT_EQ(m_said.size(), 2u);
}

}  // namespace
}  // namespace halvern::cli
