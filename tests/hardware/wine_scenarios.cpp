// The Windows build under wine against the kernel's HID device: wine's HID
// bus (winebus, over hidraw and udev) hands the virtual clock to Windows
// programs, which reach it through SetupAPI and hid.dll as on Windows.
// wine runs as an unprivileged user whom a udev rule lets open interface 3
// of a clock and nothing else (as root, wine's bus would open every
// interface). First a probe of the test tree lists what a Windows program
// sees; then halvern-sync.exe finds the clock, sets it (every report checked
// at the device), lists it by its interface path and sets it by that path,
// and finds no clock whose node the user may not open (wine's stand-in for
// a denied open, see below). Last, the time report's error at the device,
// for halvern-sync.exe under wine beside the Linux build's halvern-sync in
// this same machine (HALVERN_BENCH_WINE_RUNS runs of each, 3 unless set).
#include "clock_sequence.h"
#include "process_runner.h"
#include "udev_daemon.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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

// The machine's /etc/passwd and /etc/group (run_vm_tests.py): the user, its
// own group and the group the rule gives the clock's node to.
const char* const kUser = "1000";
const char* const kUserGroups = "1000,901";

const char* const kWineLoader = "/usr/lib/wine/wine64";
const char* const kWineServer = "/usr/lib/wine/wineserver64";
const char* const kRulesFile = "70-halvern-wine.rules";
// The clock's nodes to the rule's group, for interface 3 only: a virtual
// clock has no USB parent, so its interface is the one its HID device's
// physical path names.
const char* const kWineRule =
    "ACTION==\"add|change\", SUBSYSTEM==\"hidraw\", KERNELS==\"0003:0C45:800B.*\", "
    "PROGRAM=\"/bin/grep -qx HID_PHYS=.*/input3 /sys%p/../../uevent\", GROUP=\"halvern\", MODE=\"0660\"\n";

// A run of halvern-sync.exe under wine takes well under a second once wine
// runs; its first start brings up wine's services too (about 3 s here).
constexpr auto kRunTimeout = 30s;
constexpr auto kFirstStartTimeout = 90s;
// wine's bus sees a new clock through udev's notification, after the rule.
constexpr auto kArrivalTimeout = 20s;

std::string ProgramBesideUs(const char* name)
{
    std::error_code error;
    const auto self = fs::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / name).string();
}

std::string FromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::string WindowsProgram(const char* name)
{
    return FromEnvironment("HWTEST_WINDOWS_PROGRAMS") + "/" + name;
}

std::string TestName()
{
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
}

// `program` with `arguments` as the user.
ProcessResult RunAsUser(const std::string& program, const std::vector<std::string>& arguments,
                        std::chrono::milliseconds timeout)
{
    std::vector<std::string> all = {kUser, kUserGroups, program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return cli::test::RunProcess(ProgramBesideUs("run_as_user"), all, timeout);
}

// The environment wine runs in: the prefix that the machine copied for the
// user, wine's unix libraries, no debug channels (WINEDEBUG overrides it).
std::vector<std::string> WineEnvironment()
{
    const std::string debug = FromEnvironment("WINEDEBUG");
    return {"/bin/env",
            "HOME=/tmp",
            "WINEPREFIX=" + FromEnvironment("HWTEST_WINE_PREFIX"),
            "LD_LIBRARY_PATH=" + FromEnvironment("HWTEST_WINE_LIBRARY_PATH"),
            std::string("WINESERVER=") + kWineServer,
            "WINEDEBUG=" + (debug.empty() ? std::string("warn+hid,warn+plugplay,err+all") : debug),
            "WINEDLLOVERRIDES=mscoree,mshtml="};
}

// A Windows program of the machine under wine, as the user.
ProcessResult RunUnderWine(const std::string& windowsProgram, const std::vector<std::string>& arguments,
                           std::chrono::milliseconds timeout = kRunTimeout)
{
    std::vector<std::string> command = WineEnvironment();
    command.push_back(kWineLoader);
    command.push_back(windowsProgram);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunAsUser(command.front(), {command.begin() + 1, command.end()}, timeout);
}

// Where what wine's server and services write goes: among the artifacts.
std::string WineLog()
{
    return ArtifactsDir() + "/wine-services.log";
}

// A shell command line as the user, in wine's environment, with no stream
// of ours: what it starts (the wine server, wine's services) lives on after
// it, and must not hold the pipes that RunProcess reads to their end. Its
// output goes to WineLog().
ProcessResult RunDetachedInWine(const std::string& commandLine, std::chrono::milliseconds timeout)
{
    std::vector<std::string> command = WineEnvironment();
    command.insert(command.end(), {"/bin/sh", "-c", "exec " + commandLine + " </dev/null >>" + WineLog() + " 2>&1"});
    return RunAsUser(command.front(), {command.begin() + 1, command.end()}, timeout);
}

// The clocks' nodes as the user finds them, for failure messages.
std::string NodeListing()
{
    return cli::test::RunProcess("/bin/sh", {"-c", "ls -l /dev/hidraw*; grep -H . /run/udev/data/c* 2>&1 | head -40"}).out;
}

std::string Describe(const ProcessResult& run)
{
    std::ostringstream text;
    text << "exit " << (run.exitCode ? std::to_string(*run.exitCode) : "none") << " signal " << run.endSignal
         << (run.timedOut ? " (timed out)" : "") << "\nout:\n"
         << run.out << "err:\n"
         << run.err;
    return text.str();
}

// The probe's lines that name a device with the clock's ids.
std::vector<std::string> ProbedClocks(const std::string& probeOutput)
{
    std::vector<std::string> clocks;
    std::istringstream lines(probeOutput);
    for (std::string line; std::getline(lines, line);) {
        if (line.ends_with('\r')) {  // the C runtime's text mode
            line.pop_back();
        }
        if (line.find("vid=0C45 pid=800B") != std::string::npos) {
            clocks.push_back(line);
        }
    }
    return clocks;
}

// Runs the probe until it lists `count` clocks; its last output.
ProcessResult ProbeUntilClocks(std::size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + kArrivalTimeout;
    while (true) {
        ProcessResult probe = RunUnderWine(WindowsProgram("hwtest_hid_probe.exe"), {});
        if (ProbedClocks(probe.out).size() == count || std::chrono::steady_clock::now() > deadline) {
            return probe;
        }
        std::this_thread::sleep_for(200ms);
    }
}

// Once for the whole run: the rule and udev's daemon, one persistent wine
// server and wine's services (its HID bus among them), started by a program
// that exits at once. What went wrong, if anything, is in Problem().
class WineMachine : public ::testing::Environment {
public:
    void SetUp() override { s_problem = Start(); }

    void TearDown() override
    {
        RunDetachedInWine(std::string(kWineServer) + " --kill", 20s);
        StopUdevDaemon(kRulesFile);
    }

    static const std::string& Problem() { return s_problem; }

private:
    static std::string Start()
    {
        struct stat info {};
        if (::stat("/dev/uhid", &info) != 0 || ::stat(kWineLoader, &info) != 0) {
            return "these scenarios run inside the test machine with wine (run_vm_tests.py --wine)";
        }
        std::ofstream(WineLog()).close();
        if (chown(WineLog().c_str(), 1000, 1000) != 0) {
            return "cannot give " + WineLog() + " to the user";
        }
        if (std::string problem = StartUdevDaemon(kRulesFile, kWineRule); !problem.empty()) {
            return problem;
        }
        const auto started = std::chrono::steady_clock::now();
        const ProcessResult server = RunDetachedInWine(std::string(kWineServer) + " --persistent", 20s);
        const ProcessResult first =
            RunDetachedInWine(std::string(kWineLoader) + " cmd.exe /c exit 0", kFirstStartTimeout);
        if (server.exitCode != 0 || first.exitCode != 0) {
            return "wine did not start: server " + Describe(server) + "\nfirst program " + Describe(first);
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        std::printf("wine's server and services started in %.1f s\n", took.count());
        return {};
    }

    static std::string s_problem;
};

std::string WineMachine::s_problem;
[[maybe_unused]] ::testing::Environment* const kWineMachine = ::testing::AddGlobalTestEnvironment(new WineMachine);

class WineScenario : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(WineMachine::Problem(), ""); }
};

// What a Windows program sees: the clock's interface 3, by an interface
// path that names its ids and interface, with its product string; not the
// interface the user may not open.
TEST_F(WineScenario, AWindowsProgramSeesInterfaceThreeOfTheClock)
{
    VirtualClock clock(TestName());
    ASSERT_TRUE(clock.Node()) << clock.Problem();
    VirtualClock otherInterface(TestName() + "-interface0", {.interfaceNumber = 0});
    ASSERT_TRUE(otherInterface.Node()) << otherInterface.Problem();

    const ProcessResult probe = ProbeUntilClocks(1);

    EXPECT_EQ(probe.exitCode, 0) << Describe(probe);
    const std::vector<std::string> clocks = ProbedClocks(probe.out);
    ASSERT_EQ(clocks.size(), 1U) << Describe(probe) << NodeListing();
    EXPECT_TRUE(std::regex_match(clocks[0], std::regex(R"(\\\\\?\\hid#vid_0c45&pid_800b&mi_03#\S+ )"
                                                       R"(vid=0C45 pid=800B release=[0-9A-F]{4} reports-open=0 )"
                                                       R"(product=Halvern Test Clock)")))
        << clocks[0];
}


std::string SyncExe()
{
    return WindowsProgram("halvern-sync.exe");
}

// Its standard output as the Linux build's would read: the C runtime's text
// mode ends each line with CR LF.
std::string Unix(std::string text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            out += text[i];
        }
    }
    return out;
}

// A clock that wine's bus has handed to Windows programs.
class WineClockScenario : public WineScenario {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(WineScenario::SetUp());
        struct stat info {};
        ASSERT_EQ(::stat(SyncExe().c_str(), &info), 0) << SyncExe() << " is missing";
        m_clock.emplace(TestName());
        ASSERT_TRUE(m_clock->Node()) << m_clock->Problem();
        const ProcessResult probe = ProbeUntilClocks(1);
        ASSERT_EQ(ProbedClocks(probe.out).size(), 1U) << Describe(probe) << NodeListing();
    }
    std::optional<VirtualClock> m_clock;
};

TEST_F(WineClockScenario, HalvernSyncExeSetsTheClock)
{
    const ProcessResult run = RunUnderWine(SyncExe(), {"--no-wait"});

    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_TRUE(std::regex_match(Unix(run.out),
                                 std::regex("Model name: Halvern Test Clock\n"
                                            "Model version: 0\n"
                                            "Status: Device Connected\n"
                                            "Status: Time Correction Successful \\(miss [+-][0-9]+\\.[0-9] ms\\)\n")))
        << Describe(run);
    const std::vector<ReceivedReport> reports = m_clock->SetReports();
    ExpectOneSynchronisation(reports);
    ASSERT_GE(reports.size(), 4U);
    const auto error = TimeReportError(reports[reports.size() - 2]);
    ASSERT_TRUE(error);
    std::printf("time report error at the device under wine: %+.1f ms\n", error->count() * 1000.0);
}

// The interface path the probe lists for the one clock it sees, or nothing.
std::string ProbedClockPath()
{
    const std::vector<std::string> clocks = ProbedClocks(RunUnderWine(WindowsProgram("hwtest_hid_probe.exe"), {}).out);
    return clocks.size() == 1 ? clocks[0].substr(0, clocks[0].find(' ')) : std::string();
}

std::string JsonString(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

// --list --json names the clock by the interface path Windows programs see
// (its "mi_03" one), as it is, and --device takes that path.
TEST_F(WineClockScenario, ListsTheClockByItsInterfacePathInJsonAndSetsItByThatPath)
{
    VirtualClock otherInterface(TestName() + "-interface0", {.interfaceNumber = 0});
    ASSERT_TRUE(otherInterface.Node()) << otherInterface.Problem();
    const std::string path = ProbedClockPath();
    ASSERT_TRUE(std::regex_match(path, std::regex(R"(\\\\\?\\hid#vid_0c45&pid_800b&mi_03#\S+)"))) << path;

    const ProcessResult list = RunUnderWine(SyncExe(), {"--list", "--json"});

    EXPECT_EQ(list.exitCode, 0) << Describe(list);
    const std::string out = Unix(list.out);
    EXPECT_NE(out.find("{\"node\":" + JsonString(path) + ","), std::string::npos) << path << "\n" << Describe(list);
    EXPECT_EQ(out.find("mi_00"), std::string::npos) << "the interface the user may not open is not there";
    EXPECT_TRUE(m_clock->SetReports().empty()) << "a listing sends nothing";

    const ProcessResult set = RunUnderWine(SyncExe(), {"--device", path, "--no-wait"});

    EXPECT_EQ(set.exitCode, 0) << Describe(set);
    ExpectOneSynchronisation(m_clock->SetReports());
}

// A clock whose node the user may not open. On Windows, hid.dll's open of
// it would fail with ERROR_ACCESS_DENIED and the tool say "No Access to
// Device"; wine's bus never hands it over at all (it lists only the nodes
// it could open, and every open of a listed one succeeds, exclusive or
// not), so under wine the tool finds no clock and sends nothing.
TEST_F(WineScenario, AClockTheUserMayNotOpenIsNotThereUnderWine)
{
    VirtualClock denied(TestName(), {.interfaceNumber = 0});
    ASSERT_TRUE(denied.Node()) << denied.Problem();

    const ProcessResult run = RunUnderWine(SyncExe(), {"--no-wait"});

    EXPECT_EQ(run.exitCode, 2) << Describe(run);
    EXPECT_EQ(run.out, "") << Describe(run);
    EXPECT_TRUE(Unix(run.err).starts_with("halvern-sync: no device 0C45:800B found\n")) << Describe(run);
    EXPECT_TRUE(denied.SetReports().empty());
}

// Percentiles of a sample, by nearest rank.
struct Spread {
    double median = 0;
    double p95 = 0;
    double max = 0;
};

Spread SpreadOf(std::vector<double> values)
{
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    const auto rank = [&values](double share) {
        const auto index = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
        return values[std::clamp<std::size_t>(index, 1, values.size()) - 1];
    };
    return {rank(0.5), rank(0.95), values.back()};
}

int BenchRuns()
{
    const std::string text = FromEnvironment("HALVERN_BENCH_WINE_RUNS");
    const int runs = text.empty() ? 3 : std::atoi(text.c_str());
    return std::clamp(runs, 1, 1000);
}

// One synchronisation of the clock; the time report's error at the device
// (seconds, the device's answer minus the second it names), or nothing.
std::optional<double> SetOnce(VirtualClock& clock, const std::string& program,
                              const std::function<ProcessResult()>& run)
{
    const std::size_t before = clock.SetReports().size();
    const ProcessResult result = run();
    EXPECT_EQ(result.exitCode, 0) << program << ": " << Describe(result);
    const std::vector<ReceivedReport> all = clock.SetReports();
    const std::vector<ReceivedReport> reports(all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())),
                                              all.end());
    ExpectOneSynchronisation(reports);
    if (reports.size() < 4 || ::testing::Test::HasFailure()) {
        return std::nullopt;
    }
    const auto error = TimeReportError(reports[reports.size() - 2]);
    return error ? std::optional<double>(error->count()) : std::nullopt;
}

// The time report's error at the device, halvern-sync.exe under wine and
// the Linux build's halvern-sync taking turns on one clock, both as the
// same user. The figures go to clock-error.txt among the artifacts.
TEST_F(WineClockScenario, ClockErrorAtTheDeviceUnderWineBesideLinux)
{
    const int runs = BenchRuns();
    std::vector<double> wine;
    std::vector<double> linux;
    std::ostringstream lines;
    for (int i = 0; i < runs && !HasFailure(); ++i) {
        const auto underWine = SetOnce(*m_clock, "halvern-sync.exe", [] { return RunUnderWine(SyncExe(), {"--no-wait"}); });
        const auto onLinux = SetOnce(*m_clock, "halvern-sync", [] {
            return RunAsUser(ProgramBesideUs("halvern-sync"), {"--no-wait"}, kRunTimeout);
        });
        if (underWine && onLinux) {
            wine.push_back(*underWine * 1000.0);
            linux.push_back(*onLinux * 1000.0);
            lines << "run " << i + 1 << ": wine " << wine.back() << " ms, linux " << linux.back() << " ms\n";
        }
    }
    ASSERT_EQ(wine.size(), static_cast<std::size_t>(runs));
    const auto summary = [](const char* name, const std::vector<double>& errors) {
        std::vector<double> sizes;
        for (double error : errors) {
            sizes.push_back(std::abs(error));
        }
        const Spread spread = SpreadOf(sizes);
        char line[200];
        std::snprintf(line, sizeof line,
                      "%s: |error| median %.2f ms, p95 %.2f ms, max %.2f ms; error median %+.2f ms; %zu runs\n",
                      name, spread.median, spread.p95, spread.max, SpreadOf(errors).median, errors.size());
        return std::string(line);
    };
    lines << summary("halvern-sync.exe under wine", wine) << summary("halvern-sync (Linux)", linux);
    std::ofstream(ArtifactsDir() + "/clock-error.txt") << lines.str();
    std::printf("%s", lines.str().c_str());
}

}  // namespace
}  // namespace halvern::hwtest
