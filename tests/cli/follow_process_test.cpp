// halvern-sync --follow and --device as a process: halvern-sync-sim started
// with two simulated clocks of the same ids (/dev/hidraw1 "Sim Clock" and
// /dev/hidraw3 "Sim Clock 2"), stopped by a real signal between
// synchronisations or in the middle of one.
#include "process_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ostream>

namespace halvern::cli::test {
namespace {

using namespace std::chrono_literals;

const std::string kTool = HALVERN_SYNC_SIM;
const std::string kStartLine =
    "halvern-sync " HALVERN_PROJECT_VERSION
    ": following devices 0C45:800B, 4 interfaces: /dev/hidraw1, /dev/hidraw2, /dev/hidraw3, /dev/hidraw4\n";

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// "/dev/hidraw1: Sim Clock: Time Correction Successful, sent YYYY-MM-DD hh:mm:ss (miss +0.4 ms)"
void ExpectSynced(const std::string& line, const std::string& nodeAndModel)
{
    const std::string head = nodeAndModel + ": Time Correction Successful, sent ";
    EXPECT_TRUE(line.starts_with(head)) << line;
    const std::size_t timeEnd = head.size() + std::string("2026-12-15 09:05:07").size();
    EXPECT_TRUE(line.size() > timeEnd && line.substr(timeEnd).starts_with(" (miss ") && line.ends_with(" ms)"))
        << line;
}

class FollowStop : public testing::TestWithParam<int> {};

TEST_P(FollowStop, BetweenSynchronisationsEndsWithStatusZero)
{
    ChildProcess child(kTool, {"--follow", "--sim-device=two"});
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.ReadOutputUntilLines(2, 10s)) << child.OutputSoFar();
    kill(child.Pid(), GetParam());
    const ProcessResult result = child.Finish(10s);
    ASSERT_TRUE(result.exitCode.has_value()) << "ended by signal " << result.endSignal;
    EXPECT_EQ(*result.exitCode, 0) << result.err;
    std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 2U) << result.out;
    std::sort(lines.begin(), lines.end());  // the devices are set in parallel
    ExpectSynced(lines[0], "/dev/hidraw1: Sim Clock");
    ExpectSynced(lines[1], "/dev/hidraw3: Sim Clock 2");
    EXPECT_EQ(result.err, kStartLine);
}

INSTANTIATE_TEST_SUITE_P(Signals, FollowStop, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& nameInfo) {
                             return nameInfo.param == SIGTERM ? std::string("SIGTERM") : std::string("SIGINT");
                         });

TEST(FollowProcess, AStopInTheMiddleOfASequenceFinishesWhatHasBegunAndStartsNothingMore)
{
    // The signal comes once the second command (of either device: both are
    // set in parallel) has gone out.
    const ProcessResult result = RunProcess(kTool, {"--follow", "--sim-device=two", "--sim-stop-after-send=2"});
    ASSERT_TRUE(result.exitCode.has_value()) << "ended by signal " << result.endSignal;
    EXPECT_EQ(*result.exitCode, 0) << result.err;
    std::vector<std::string> lines = Lines(result.out);
    ASSERT_GE(lines.size(), 1U) << result.out;
    ASSERT_LE(lines.size(), 2U) << result.out;
    std::sort(lines.begin(), lines.end());
    // Every sequence begun is finished: each line a success, never a cut one.
    for (const std::string& line : lines) {
        ExpectSynced(line,
                     line.starts_with("/dev/hidraw1") ? "/dev/hidraw1: Sim Clock" : "/dev/hidraw3: Sim Clock 2");
    }
    EXPECT_EQ(result.err, kStartLine);
}

TEST(FollowProcess, QuietPrintsNothing)
{
    ChildProcess child(kTool, {"--follow", "--quiet", "--sim-device=two", "--sim-stop-after-send=8"});
    const ProcessResult result = child.Finish(10s);
    ASSERT_TRUE(result.exitCode.has_value()) << "ended by signal " << result.endSignal;
    EXPECT_EQ(*result.exitCode, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

TEST(FollowProcess, WithADeviceGivenFollowsThatNodeOnly)
{
    const ProcessResult result =
        RunProcess(kTool, {"--follow", "--device=/dev/hidraw3", "--sim-device=two", "--sim-stop-after-send=4"});
    ASSERT_TRUE(result.exitCode.has_value()) << "ended by signal " << result.endSignal;
    EXPECT_EQ(*result.exitCode, 0) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 1U) << result.out;
    ExpectSynced(lines[0], "/dev/hidraw3: Sim Clock 2");
}

TEST(DeviceOption, OneRunSyncsTheNamedNodesDeviceOnly)
{
    struct Case {
        const char* node;
        int exitCode;
        std::string out;
    };
    const Case cases[] = {
        {"/dev/hidraw1", 0, "Model name: Sim Clock\n"},
        {"/dev/hidraw3", 0, "Model name: Sim Clock 2\n"},
        {"/dev/hidraw2", 2, ""},  // the first device's bulk interface: no command interface there
        {"/dev/hidraw7", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        const ProcessResult result = RunProcess(kTool, {"--no-wait", "--sim-device=two", "--device", c.node});
        ASSERT_TRUE(result.exitCode.has_value());
        EXPECT_EQ(*result.exitCode, c.exitCode) << result.err;
        EXPECT_TRUE(result.out.starts_with(c.out)) << result.out;
    }
}

}  // namespace
}  // namespace halvern::cli::test
