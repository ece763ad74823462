// The service under systemd through the faults a server meets, on the
// headless machine after its package scenarios (systemd_scenarios.cpp) have
// left the service installed, enabled and running. One test suite,
// HeadlessMachineFaults, whose steps run in the order written:
//
// - /run full before the service starts (a tmpfs of 64 KiB mounted on the
//   runtime directory and filled): it starts all the same, sets the clock,
//   and says once in its journal that it cannot write its state; --status
//   says so (UNKNOWN, never "not running"), right after `systemctl start`
//   returns; once there is room again it writes the state within its retry
//   period and says so once.
// - /run full after a clock was set, a clock then refusing: --status never
//   says OK.
// - SIGKILL of the service: its files stay, and --status says it does not
//   run (3) until systemd has restarted it; right after the restart it
//   finds the new run's state.
//
// What --status says in each case is recorded in status-faults.txt among
// the run's artifacts.
#include "clock_sequence.h"
#include "poll_until.h"
#include "process_runner.h"
#include "systemd_machine.h"
#include "udev_rule_check.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace halvern::hwtest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using cli::test::ProcessResult;
using cli::test::RunProcess;

constexpr const char* kRuntimeDirectory = "/run/halvern-sync";
constexpr const char* kFiller = "/run/halvern-sync/filler";
constexpr const char* kLocalRule = "/etc/udev/rules.d/70-halvern-virtual.rules";
constexpr const char* kRecord = "status-faults.txt";
constexpr auto kSetTimeout = 30s;
// The service tries a failed write again this often (kStateRetryPeriod),
// and systemd restarts it this long after it died (RestartSec=).
constexpr auto kRetryPeriod = 10s;
constexpr auto kRestartDelay = 10s;

const std::string kNotWritten =
    std::string("HALVERN-SYNC UNKNOWN - halvern-sync runs but cannot write its state in ") + kRuntimeDirectory +
    ": see its journal\n";
const std::string kNotRunning =
    std::string("HALVERN-SYNC UNKNOWN - no state in ") + kRuntimeDirectory + ": is halvern-sync.service running?\n";
const std::string kOneRight = "HALVERN-SYNC OK - 1 clock right, last set ";
const std::string kFailedLine = std::string("halvern-sync: cannot write its state in ") + kRuntimeDirectory +
                                ": No space left on device; --status says UNKNOWN until it can";
const std::string kWrittenAgainLine =
    std::string("halvern-sync: its state in ") + kRuntimeDirectory + " is written again";

std::string FirstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

// Writes what --status said in a case to the record the host shows.
void Record(const std::string& fault, const ProcessResult& status)
{
    const std::string line =
        fault + ": exit " + std::to_string(status.exitCode.value_or(-1)) + ", \"" + FirstLine(status.out) + "\"";
    std::ofstream(ArtifactsDir() + "/" + kRecord, std::ios::app) << line << "\n";
    std::printf("%s: %s\n", kRecord, line.c_str());
}

// How many lines of the service's journal are `line`.
long JournalCount(const std::string& line)
{
    const ProcessResult journal =
        RunProcess("/usr/bin/journalctl", {"--unit", kUnit, "--output", "cat", "--no-pager"});
    std::istringstream in(journal.out);
    long count = 0;
    for (std::string each; std::getline(in, each);) {
        count += each == line ? 1 : 0;
    }
    return count;
}

// Fills the file system of the runtime directory: a file as large as it
// takes.
void FillTheRuntimeDirectory()
{
    const ProcessResult dd = RunProcess("/bin/dd", {"if=/dev/zero", std::string("of=") + kFiller, "bs=4096"});
    ASSERT_NE(dd.err.find("No space left on device"), std::string::npos) << Shown(dd);
}

void MakeRoom()
{
    std::error_code ignored;
    fs::remove(kFiller, ignored);
}

class HeadlessMachineFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The shipped rule, made to match the virtual clocks.
        std::ifstream in("/usr/lib/udev/rules.d/70-halvern.rules");
        const std::string rules((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(kLocalRule) << dist::RuleForVirtualClocks(rules);
        RunProcess("/usr/bin/udevadm", {"control", "--reload"});
        RunProcess("/sbin/modprobe", {"uhid"});
    }
    static void TearDownTestSuite()
    {
        s_clock.reset();
        RunProcess("/usr/bin/systemctl", {"stop", kUnit});
        RunProcess("/bin/umount", {kRuntimeDirectory});
        std::error_code ignored;
        fs::remove(kLocalRule, ignored);
        RunProcess("/usr/bin/systemctl", {"start", kUnit});
    }
    void SetUp() override { ASSERT_EQ(ServiceProperty("LoadState"), "loaded") << "needs the installed service"; }

    // Plugs a clock in, the one plugged in before out.
    static VirtualClock& Plug(const std::string& label, ClockOptions options = {})
    {
        s_clock.reset();
        s_clock = std::make_unique<VirtualClock>(label, options);
        return *s_clock;
    }
    // Whether the service has set `clock` (the four commands of a sequence
    // reached it) and says so: "1 clock right".
    static bool SetAndSaidSo(VirtualClock& clock)
    {
        return PollUntil([&] { return clock.SetReports().size() >= 4; }, kSetTimeout) &&
               PollUntil([] { return StatusAsNobody().out.starts_with(kOneRight); }, 10s);
    }

    static std::unique_ptr<VirtualClock> s_clock;
};

std::unique_ptr<VirtualClock> HeadlessMachineFaults::s_clock;

TEST_F(HeadlessMachineFaults, AFullRunBeforeTheStartIsSaidAndTheStateWrittenOnceThereIsRoom)
{
    ASSERT_EQ(RunProcess("/usr/bin/systemctl", {"stop", kUnit}).exitCode, 0);
    fs::create_directories(kRuntimeDirectory);
    const ProcessResult mount =
        RunProcess("/bin/mount", {"-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs", kRuntimeDirectory});
    ASSERT_EQ(mount.exitCode, 0) << Shown(mount);
    FillTheRuntimeDirectory();
    VirtualClock& clock = Plug("fault-full-start");
    ASSERT_TRUE(clock.Node()) << clock.Problem();

    const ProcessResult start = RunProcess("/usr/bin/systemctl", {"start", kUnit});
    ASSERT_EQ(start.exitCode, 0) << Shown(start);
    // Ready once it had tried to write: a check at once finds it running.
    const ProcessResult atStart = StatusAsNobody();
    Record("/run full before the start, right after systemctl start", atStart);
    EXPECT_EQ(atStart.exitCode, 3);
    EXPECT_EQ(atStart.out, kNotWritten);

    EXPECT_TRUE(PollUntil([&] { return clock.SetReports().size() >= 4; }, kSetTimeout))
        << "the clock is set all the same";
    const std::regex statusText(".*; state not written: No space left on device");
    std::string text;
    EXPECT_TRUE(PollUntil([&] { return std::regex_match(text = ServiceProperty("StatusText"), statusText); }, 10s))
        << text;
    const ProcessResult whileFull = StatusAsNobody();
    Record("/run full before the start, clock set", whileFull);
    EXPECT_EQ(whileFull.out, kNotWritten);
    EXPECT_TRUE(PollUntil([] { return JournalCount(kFailedLine) >= 1; }, 10s)) << kFailedLine;

    MakeRoom();
    ProcessResult room;
    EXPECT_TRUE(PollUntil([&] { return (room = StatusAsNobody()).out.starts_with(kOneRight); }, kRetryPeriod + 10s))
        << Shown(room);
    Record("/run full before the start, room made", room);
    EXPECT_EQ(room.exitCode, 0);
    EXPECT_TRUE(PollUntil([] { return JournalCount(kWrittenAgainLine) >= 1; }, 10s)) << kWrittenAgainLine;
    EXPECT_EQ(JournalCount(kFailedLine), 1) << "said once";
    EXPECT_EQ(JournalCount(kWrittenAgainLine), 1) << "said once";
}

TEST_F(HeadlessMachineFaults, AFullRunAfterASetIsNeverOkWhileAClockFails)
{
    VirtualClock& set = Plug("fault-full-after-set");
    ASSERT_TRUE(SetAndSaidSo(set));
    s_clock.reset();  // unplugged: its file goes, which frees its room
    ASSERT_TRUE(
        PollUntil([] { return VerdictOf(StatusAsNobody().out) == "HALVERN-SYNC OK - no clock device plugged in"; },
                  10s));
    FillTheRuntimeDirectory();

    ClockOptions refusing;
    refusing.refuseFirst = 4;  // each command of its first sequence
    VirtualClock& clock = Plug("fault-full-refusing", refusing);
    ASSERT_TRUE(clock.Node()) << clock.Problem();
    ASSERT_TRUE(PollUntil([&] { return clock.GetReportCount() >= refusing.refuseFirst; }, kSetTimeout));
    ProcessResult failing;
    ASSERT_TRUE(PollUntil([&] { return (failing = StatusAsNobody()).out == kNotWritten; }, 5s)) << Shown(failing);
    Record("/run full after a set, a clock refusing", failing);
    EXPECT_EQ(failing.exitCode, 3);
    // Until the retry sets it, no answer is OK.
    const auto until = std::chrono::steady_clock::now() + kRetryPeriod;
    while (std::chrono::steady_clock::now() < until && ClockSettingCount(clock.SetReports()) < 2) {
        const ProcessResult status = StatusAsNobody();
        EXPECT_NE(status.exitCode, 0) << Shown(status);
        std::this_thread::sleep_for(200ms);
    }
    MakeRoom();
    ProcessResult room;
    EXPECT_TRUE(PollUntil([&] { return (room = StatusAsNobody()).exitCode == 0; }, kRetryPeriod + kSetTimeout))
        << Shown(room);
    Record("/run full after a set, room made, the retry set the clock", room);
}

TEST_F(HeadlessMachineFaults, AKilledServiceIsNotRunningUntilItIsRestarted)
{
    ASSERT_EQ(RunProcess("/usr/bin/systemctl", {"stop", kUnit}).exitCode, 0);
    RunProcess("/bin/umount", {kRuntimeDirectory});
    ASSERT_EQ(RunProcess("/usr/bin/systemctl", {"start", kUnit}).exitCode, 0);
    VirtualClock& clock = Plug("fault-killed");
    ASSERT_TRUE(SetAndSaidSo(clock));
    const std::string killedPid = ServiceProperty("MainPID");

    const ProcessResult kill =
        RunProcess("/usr/bin/systemctl", {"kill", "--signal=SIGKILL", "--kill-whom=main", kUnit});
    ASSERT_EQ(kill.exitCode, 0) << Shown(kill);
    ProcessResult killed;
    EXPECT_TRUE(PollUntil([&] { return (killed = StatusAsNobody()).exitCode == 3; }, 5s)) << Shown(killed);
    Record("SIGKILL of the service", killed);
    EXPECT_EQ(killed.out, kNotRunning);

    // Restarted: right after systemd has it active again, the new run's
    // state is there.
    ASSERT_TRUE(PollUntil(
        [&] {
            const std::string pid = ServiceProperty("MainPID");
            return pid != "0" && pid != killedPid && ServiceProperty("ActiveState") == "active";
        },
        kRestartDelay + 20s));
    const ProcessResult restarted = StatusAsNobody();
    Record("SIGKILL of the service, right after the restart", restarted);
    EXPECT_NE(restarted.out, kNotRunning);
    EXPECT_NE(restarted.out, kNotWritten);
    EXPECT_NE(restarted.exitCode, 3) << Shown(restarted);
}

}  // namespace
}  // namespace halvern::hwtest
