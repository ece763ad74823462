// halvern-sync, the executable as installed, run as a process against a
// virtual clock on the real HID stack: what it prints, how it exits and what
// reaches the device.
#include "clock_sequence.h"
#include "process_runner.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <regex>
#include <thread>

namespace halvern::hwtest {
namespace {

using namespace std::chrono_literals;

constexpr auto kRunTimeout = 20s;
constexpr double kSettleSeconds = 1.5;

// The program sits beside this scenario binary in the machine.
std::string SyncProgram()
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / "halvern-sync").string();
}

std::string TestName()
{
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
}

class SyncCliScenario : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct stat info {};
        ASSERT_EQ(::stat("/dev/uhid", &info), 0) << "these scenarios run inside the test machine";
        ASSERT_EQ(::stat(SyncProgram().c_str(), &info), 0) << SyncProgram() << " is missing";
    }
};

// One run on a plugged clock: how long the tool must let the clock settle.
struct SettleCase {
    const char* name;
    std::vector<std::string> arguments;
    double leastSeconds;  // from the start of the run to the first command
    double mostSeconds;
};

void PrintTo(const SettleCase& c, std::ostream* out)
{
    *out << c.name;
}

class SyncCliSettleScenario : public SyncCliScenario, public ::testing::WithParamInterface<SettleCase> {};

TEST_P(SyncCliSettleScenario, SetsTheClockAndSaysSo)
{
    const SettleCase& c = GetParam();
    VirtualClock clock(TestName());
    ASSERT_TRUE(clock.Node()) << clock.Problem();

    const auto startedAt = std::chrono::system_clock::now();
    const cli::test::ProcessResult run = cli::test::RunProcess(SyncProgram(), c.arguments, kRunTimeout);

    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The miss is measured on the machine's clock: any figure will do.
    EXPECT_TRUE(std::regex_match(run.out,
                                 std::regex("Model name: Halvern Test Clock\n"
                                            "Model version: 0\n"
                                            "Status: Device Connected\n"
                                            "Status: Time Correction Successful \\(miss [+-][0-9]+\\.[0-9] ms\\)\n")))
        << run.out;
    EXPECT_EQ(run.err, "");
    const auto reports = clock.SetReports();
    ExpectOneSynchronisation(reports);
    ASSERT_FALSE(reports.empty());
    const std::chrono::duration<double> settled = reports.front().receivedAt - startedAt;
    EXPECT_GE(settled.count(), c.leastSeconds) << "seconds from the start to the first command";
    EXPECT_LT(settled.count(), c.mostSeconds) << "seconds from the start to the first command";
}

INSTANTIATE_TEST_SUITE_P(
    Waits, SyncCliSettleScenario,
    ::testing::Values(SettleCase{"no_wait", {"--no-wait"}, 0.0, kSettleSeconds},
                      SettleCase{"default_wait", {}, kSettleSeconds, std::numeric_limits<double>::infinity()}),
    [](const ::testing::TestParamInfo<SettleCase>& nameInfo) { return std::string(nameInfo.param.name); });

TEST_F(SyncCliScenario, ExitsWithTwoWhenNoClockIsPlugged)
{
    const cli::test::ProcessResult run = cli::test::RunProcess(SyncProgram(), {"--no-wait"}, kRunTimeout);

    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("halvern-sync: no device 0C45:800B found\n"
                                    "halvern-sync: is it plugged in? 'lsusb -d 0c45:800b' lists it;"))
        << run.err;
}

}  // namespace
}  // namespace halvern::hwtest

namespace halvern::hwtest {
namespace {

// SIGTERM while a device that stopped answering holds the first command: the
// run ends once the kernel gives up on that transfer (5 s), and its status
// says what happened to the device, since a command went out.
TEST_F(SyncCliScenario, SigtermWithASilentDeviceEndsSoonAndReportsTheFailure)
{
    VirtualClock clock(TestName(), {.silent = true});
    ASSERT_TRUE(clock.Node()) << clock.Problem();
    cli::test::ChildProcess run(SyncProgram(), {"--no-wait", "--quiet"});
    ASSERT_TRUE(run.Started());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (clock.SetReports().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(clock.SetReports().size(), 1U) << "command 1 is out and unanswered";
    std::this_thread::sleep_for(500ms);
    const auto signalledAt = std::chrono::steady_clock::now();
    ::kill(run.Pid(), SIGTERM);
    const cli::test::ProcessResult result = run.Finish(kRunTimeout);
    const std::chrono::duration<double> afterSignal = std::chrono::steady_clock::now() - signalledAt;

    EXPECT_FALSE(result.timedOut);
    EXPECT_LT(afterSignal.count(), 6.0) << "seconds from SIGTERM to the end";
    EXPECT_EQ(result.exitCode, 1) << "the device was sent a command: its outcome, not the signal";
    EXPECT_NE(result.err, "") << "one line on failure, even with --quiet";
    EXPECT_EQ(clock.SetReports().size(), 1U);
}

}  // namespace
}  // namespace halvern::hwtest
