// halvern-sync --follow and --device as a process: halvern-sync-sim started
// with two simulated clocks of the same ids (/dev/hidraw1 "Sim Clock" and
// /dev/hidraw3 "Sim Clock 2"), stopped by a real signal between
// synchronisations or in the middle of one.
#include "process_runner.h"

#include <sys/resource.h>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <csignal>
#include <ostream>

namespace halvern::cli::test {
namespace {

using namespace std::chrono_literals;

const std::string kTool = HALVERN_SYNC_SIM;
const std::string kStartLine =
    "halvern-sync " HALVERN_PROJECT_VERSION
    ": following clocks 0C45:800B: /dev/hidraw1, /dev/hidraw2, /dev/hidraw3, /dev/hidraw4\n";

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

// SIGHUP re-lists and sets every device again, as daemons reload; the run
// goes on.
TEST(FollowProcess, HangupSetsEveryDeviceAgain)
{
    ChildProcess child(kTool, {"--follow", "--sim-device=two"});
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.ReadOutputUntilLines(2, 10s)) << child.OutputSoFar();
    kill(child.Pid(), SIGHUP);
    ASSERT_TRUE(child.ReadOutputUntilLines(4, 10s)) << child.OutputSoFar();
    kill(child.Pid(), SIGTERM);
    const ProcessResult result = child.Finish(10s);
    ASSERT_TRUE(result.exitCode.has_value()) << "ended by signal " << result.endSignal;
    EXPECT_EQ(*result.exitCode, 0);
    EXPECT_EQ(Lines(result.out).size(), 4U) << result.out;
    EXPECT_NE(result.err.find("halvern-sync: reloading: every device is set again\n"), std::string::npos)
        << result.err;
}

// A reader that goes away (`--follow --json | head -1`) ends the output, not
// the run: what comes after has nowhere to go, and a stop still ends it
// cleanly.
TEST(FollowProcess, AClosedOutputEndsTheOutputNotTheRun)
{
    ChildProcess child(kTool, {"--follow", "--json", "--sim-device=two"});
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.ReadOutputUntilLines(1, 10s)) << child.OutputSoFar();
    child.CloseOutput();
    kill(child.Pid(), SIGHUP);  // two more lines, written to a closed pipe
    std::this_thread::sleep_for(300ms);
    kill(child.Pid(), SIGTERM);
    const ProcessResult result = child.Finish(10s);
    EXPECT_EQ(result.endSignal, 0) << "it must not die of SIGPIPE";
    ASSERT_TRUE(result.exitCode.has_value());
    EXPECT_EQ(*result.exitCode, 0) << result.err;
}

// A reader that stops reading: once standard output's pipe is full the run
// goes on (each reload sets every device again, its lines wait or are
// dropped) and SIGTERM ends it at once, with nobody reading.
TEST(FollowProcess, AFullOutputPipeDoesNotHoldTheStop)
{
    ChildProcess child(kTool, {"--follow", "--sim-device=two"});
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(fcntl(child.OutputFd(), F_SETPIPE_SZ, 4096), 4096);
    for (int i = 0; i < 500 && HasSignalsBlocked(child.Pid(), {SIGHUP, SIGTERM}) != true; ++i) {
        std::this_thread::sleep_for(10ms);  // until it takes SIGHUP as a reload
    }
    constexpr int kFull = 4096 - 200;  // less room than two lines need
    int held = 0;
    for (int i = 0; i < 500 && held < kFull; ++i) {
        kill(child.Pid(), SIGHUP);
        std::this_thread::sleep_for(20ms);
        ASSERT_EQ(ioctl(child.OutputFd(), FIONREAD, &held), 0);
    }
    ASSERT_GE(held, kFull) << "the pipe is full";
    for (int i = 0; i < 5; ++i) {  // lines that have to wait
        kill(child.Pid(), SIGHUP);
        std::this_thread::sleep_for(20ms);
    }
    kill(child.Pid(), SIGTERM);
    EXPECT_TRUE(child.EndsWithin(5s)) << "SIGTERM ends it with nobody reading";
    const ProcessResult result = child.Finish(10s);
    ASSERT_TRUE(result.exitCode.has_value()) << "ended by signal " << result.endSignal;
    EXPECT_EQ(*result.exitCode, 0) << result.err;
    for (const std::string& line : Lines(result.out)) {
        ExpectSynced(line,
                     line.starts_with("/dev/hidraw1") ? "/dev/hidraw1: Sim Clock" : "/dev/hidraw3: Sim Clock 2");
    }
}

// The state --follow keeps in the runtime directory systemd gives the
// service, as --status reads it: exit 0 once every clock is set, 1 while one
// is retried, 2 for one that may not be opened, 3 once the service is gone.
class FollowState : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvern-state-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_directory = pattern;
        setenv("RUNTIME_DIRECTORY", m_directory.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("RUNTIME_DIRECTORY");
        std::filesystem::remove_all(m_directory);
    }
    // --status, asked until its verdict starts with `verdict` (the sessions
    // end in their own time) or ten seconds have passed; its last result.
    static ProcessResult StatusUntil(const std::string& verdict)
    {
        ProcessResult result;
        for (int i = 0; i < 100; ++i) {
            result = RunProcess(kTool, {"--status"});
            if (result.out.starts_with(verdict)) {
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
        return result;
    }
    std::filesystem::path m_directory;
};

TEST_F(FollowState, StatusSaysHowEveryClockIs)
{
    const struct {
        const char* device;
        int status;
        const char* verdict;
    } cases[] = {
        {"--sim-device=two", 0, "HALVERN-SYNC OK - 2 clocks right, last set "},
        {"--sim-device=refusing", 1, "HALVERN-SYNC WARNING - 1 of 1 failing: /dev/hidraw1 failed, next try "},
        {"--sim-device=denied", 2, "HALVERN-SYNC CRITICAL - 1 of 1 failing: /dev/hidraw1 may not be opened"},
        {"--sim-device=wont-open", 1,
         "HALVERN-SYNC WARNING - 1 of 1 failing: /dev/hidraw1 would not open (Input/output error), next try "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        ChildProcess child(kTool, {"--follow", c.device});
        ASSERT_TRUE(child.Started());
        const ProcessResult status = StatusUntil(c.verdict);
        EXPECT_EQ(status.exitCode, c.status) << status.out;
        EXPECT_TRUE(status.out.starts_with(c.verdict)) << status.out;
        const ProcessResult json = RunProcess(kTool, {"--status", "--json"});
        EXPECT_EQ(json.exitCode, c.status);
        EXPECT_NE(json.out.find(R"("node":"/dev/hidraw1","vid":"0C45","pid":"800B")"), std::string::npos) << json.out;
        if (c.device == std::string("--sim-device=wont-open")) {
            EXPECT_NE(json.out.find(R"("outcome":"open-failed","reason":"Input/output error")"), std::string::npos)
                << json.out;
        }
        EXPECT_EQ(RunProcess(kTool, {"--status", "--quiet"}).out, "");

        kill(child.Pid(), SIGTERM);
        const ProcessResult ended = child.Finish(10s);
        EXPECT_EQ(ended.exitCode, 0);
        const ProcessResult after = RunProcess(kTool, {"--status"});
        EXPECT_EQ(after.exitCode, 3) << "its files go with it";
        EXPECT_TRUE(after.out.starts_with("HALVERN-SYNC UNKNOWN - no state in ")) << after.out;
        EXPECT_TRUE(std::filesystem::is_empty(m_directory));
    }
}

// A service killed with SIGKILL leaves its files, and stays a zombie until
// its parent reaps it: it is not running all the same.
TEST_F(FollowState, AKilledServiceIsNotRunning)
{
    ChildProcess child(kTool, {"--follow", "--sim-device=two"});
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(StatusUntil("HALVERN-SYNC OK - 2 clocks right").exitCode, 0);
    kill(child.Pid(), SIGKILL);
    const ProcessResult status = StatusUntil("HALVERN-SYNC UNKNOWN");
    EXPECT_EQ(status.exitCode, 3) << status.out;
    EXPECT_TRUE(status.out.starts_with("HALVERN-SYNC UNKNOWN - no state in ")) << status.out;
    EXPECT_EQ(kill(child.Pid(), 0), 0) << "not reaped yet";
    EXPECT_TRUE(std::filesystem::exists(m_directory / "service")) << "a killed service leaves its files";
    child.Finish(10s);
}

// A service that cannot write its state (every write fails: its file size
// limit is nothing) says so once, and --status does not take it for a
// stopped one; once it can write again, the next change writes it all.
TEST_F(FollowState, StateThatCannotBeWrittenIsSaidAndWrittenOnceItCan)
{
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit none = before;
    none.rlim_cur = 0;
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);  // inherited: the write fails instead
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    ChildProcess child(kTool, {"--follow", "--sim-device=two"});
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    ASSERT_TRUE(child.Started());
    const std::string notWritten = "HALVERN-SYNC UNKNOWN - halvern-sync runs but cannot write its state in ";
    const ProcessResult full = StatusUntil(notWritten);
    EXPECT_EQ(full.exitCode, 3);
    EXPECT_EQ(full.out, notWritten + m_directory.string() + ": see its journal\n");

    ASSERT_EQ(prlimit(child.Pid(), RLIMIT_FSIZE, &before, nullptr), 0);
    kill(child.Pid(), SIGHUP);  // a change: every clock is set again
    const ProcessResult written = StatusUntil("HALVERN-SYNC OK - 2 clocks right");
    EXPECT_EQ(written.exitCode, 0) << written.out;

    kill(child.Pid(), SIGTERM);
    const ProcessResult ended = child.Finish(10s);
    const std::vector<std::string> lines = Lines(ended.err);
    const std::string failedLine = "halvern-sync: cannot write its state in " + m_directory.string() +
                                   ": File too large; --status says UNKNOWN until it can";
    const std::string againLine = "halvern-sync: its state in " + m_directory.string() + " is written again";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), failedLine), 1) << ended.err;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), againLine), 1) << ended.err;
}

// A state directory that is there but cannot be read is named with the
// reason, not taken for a stopped service.
TEST_F(FollowState, StatusNamesAStateDirectoryItCannotRead)
{
    const std::filesystem::path file = m_directory / "not-a-directory";
    std::ofstream(file) << "x";
    setenv("RUNTIME_DIRECTORY", file.c_str(), 1);
    const ProcessResult status = RunProcess(kTool, {"--status"});
    EXPECT_EQ(status.exitCode, 3);
    EXPECT_EQ(status.out, "HALVERN-SYNC UNKNOWN - cannot read " + file.string() + ": Not a directory\n");
}

// The ages --status judges are on the boot clock, as the service keeps them:
// --status run in a time namespace whose boot clock is ahead (the wall clock
// as it was) sees a clock set 75 min ago and one failing for 62 min, as it
// would after the system clock was stepped back by that much. Needs root
// for the namespace; skips otherwise.
class BootClockAhead : public FollowState {
protected:
    static constexpr const char* kUnshare = "/usr/bin/unshare";
    static bool CanShiftBootClock()
    {
        return std::filesystem::exists(kUnshare) &&
               RunProcess(kUnshare, {"--time", "--boottime", "1", "--fork", "/bin/true"}).exitCode == 0;
    }
    static ProcessResult StatusAhead(std::chrono::seconds ahead, const std::vector<std::string>& options)
    {
        std::vector<std::string> arguments{"--time", "--boottime", std::to_string(ahead.count()),
                                           "--fork", kTool,        "--status"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return RunProcess(kUnshare, arguments);
    }
};

TEST_F(BootClockAhead, StatusJudgesTheServicesAgesOnIt)
{
    if (!CanShiftBootClock()) {
        GTEST_SKIP() << "no time namespace here (needs root and a kernel with CONFIG_TIME_NS)";
    }
    const struct {
        const char* device;
        const char* verdict;
        std::chrono::seconds ahead;
        int status;
        const char* verdictAhead;
    } cases[] = {
        {"--sim-device=two", "HALVERN-SYNC OK - 2 clocks right", 55min, 0, "HALVERN-SYNC OK - 2 clocks right"},
        {"--sim-device=two", "HALVERN-SYNC OK - 2 clocks right", 75min, 1,
         "HALVERN-SYNC WARNING - 2 of 2 failing: /dev/hidraw1 not set again since "},
        {"--sim-device=refusing", "HALVERN-SYNC WARNING - 1 of 1 failing", 59min, 1,
         "HALVERN-SYNC WARNING - 1 of 1 failing: /dev/hidraw1 failed"},
        {"--sim-device=refusing", "HALVERN-SYNC WARNING - 1 of 1 failing", 62min, 2,
         "HALVERN-SYNC CRITICAL - 1 of 1 failing: /dev/hidraw1 failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + std::to_string(c.ahead.count()) + " s ahead");
        ChildProcess child(kTool, {"--follow", c.device});
        ASSERT_TRUE(child.Started());
        ASSERT_TRUE(StatusUntil(c.verdict).out.starts_with(c.verdict));
        const ProcessResult ahead = StatusAhead(c.ahead, {});
        EXPECT_EQ(ahead.exitCode, c.status) << ahead.out << ahead.err;
        EXPECT_TRUE(ahead.out.starts_with(c.verdictAhead)) << ahead.out;
        kill(child.Pid(), SIGTERM);
        EXPECT_EQ(child.Finish(10s).exitCode, 0);
    }
}

// --expect N: fewer clocks than N is critical; the verdict line carries the
// performance data after "|".
TEST_F(FollowState, StatusExpectsClocksAndCarriesPerformanceData)
{
    ChildProcess child(kTool, {"--follow", "--sim-device=two"});
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(StatusUntil("HALVERN-SYNC OK - 2 clocks right").out.starts_with("HALVERN-SYNC OK - 2 clocks right"));
    const struct {
        const char* expect;
        int status;
        const char* verdict;
        const char* clocks;
    } cases[] = {
        {"1", 0, "HALVERN-SYNC OK - 2 clocks right", "'clocks'=2;;1:;0; 'failing'=0;;;0; 'worst_miss'="},
        {"2", 0, "HALVERN-SYNC OK - 2 clocks right", "'clocks'=2;;2:;0; 'failing'=0;;;0; 'worst_miss'="},
        {"3", 2, "HALVERN-SYNC CRITICAL - 2 of 3 expected clocks plugged in; 2 clocks right",
         "'clocks'=2;;3:;0; 'failing'=0;;;0; 'worst_miss'="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expect);
        const ProcessResult status = RunProcess(kTool, {"--status", "--expect", c.expect});
        EXPECT_EQ(status.exitCode, c.status);
        const std::string line = status.out.substr(0, status.out.find('\n'));
        EXPECT_TRUE(line.starts_with(c.verdict)) << line;
        EXPECT_NE(line.find(std::string(" | ") + c.clocks), std::string::npos) << line;
        EXPECT_TRUE(line.ends_with("ms;4;20;0;")) << line;
        const ProcessResult json = RunProcess(kTool, {"--status", "--json", "--expect", c.expect});
        EXPECT_EQ(json.exitCode, c.status);
        EXPECT_NE(json.out.find(std::string(R"("clocks":2,"failing":0,"worst_miss_ms":)")), std::string::npos)
            << json.out;
        EXPECT_NE(json.out.find(std::string(R"("expected":)") + c.expect + R"(,"service":{"process_id":)"),
                  std::string::npos)
            << json.out;
    }
    kill(child.Pid(), SIGTERM);
    EXPECT_EQ(child.Finish(10s).exitCode, 0);
}

}  // namespace
}  // namespace halvern::cli::test
