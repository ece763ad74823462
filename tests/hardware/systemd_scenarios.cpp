// The Debian package on a machine where systemd runs as PID 1 (the machine
// run_systemd_vm.py boots): installing it enables and starts
// halvern-sync.service, which sets a plugged-in virtual clock as its dynamic
// user; installing a newer version restarts it on the new executable;
// removing the package stops it; purging it leaves nothing of the package.
//
// The tests are the steps of one package's life on one machine and run in
// the order they are written: each starts from where the one before left the
// machine. The packages are named by HWTEST_PACKAGE (the one built) and
// HWTEST_UPGRADE (the same with a higher version).
#include "clock_sequence.h"
#include "process_runner.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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

constexpr const char* kUnit = "halvern-sync.service";
constexpr const char* kWantsLink = "/etc/systemd/system/multi-user.target.wants/halvern-sync.service";
constexpr const char* kHelperState = "/var/lib/systemd/deb-systemd-helper-enabled";
constexpr const char* kExecutable = "/usr/bin/halvern-sync";
constexpr const char* kLocalRule = "/etc/udev/rules.d/70-halvern-virtual.rules";
// systemd's range for DynamicUser= (systemd.exec(5)).
constexpr uid_t kFirstDynamicUid = 61184;
constexpr uid_t kLastDynamicUid = 65519;
// The service waits this long after a device appears before it looks for it.
constexpr auto kSettleDelay = 1500ms;
constexpr auto kSetTimeout = 30s;
constexpr auto kDpkgTimeout = 120s;

// What the steps hand on to each other.
struct Machine {
    std::vector<std::string> packageFiles;  // dpkg -L of the installed package
    pid_t servicePid = 0;
    std::unique_ptr<VirtualClock> clock;
};

Machine& TheMachine()
{
    static Machine machine;
    return machine;
}

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

std::string Shown(const ProcessResult& result)
{
    return "exit " + std::to_string(result.exitCode.value_or(-1)) + ": " + result.out + result.err;
}

ProcessResult Dpkg(const std::vector<std::string>& arguments)
{
    return RunProcess("/usr/bin/dpkg", arguments, kDpkgTimeout);
}

ProcessResult Systemctl(const std::vector<std::string>& arguments)
{
    return RunProcess("/usr/bin/systemctl", arguments);
}

std::string ServiceProperty(const char* property)
{
    return Trimmed(Systemctl({"show", "--property", property, "--value", kUnit}).out);
}

pid_t ServicePid()
{
    const std::string text = ServiceProperty("MainPID");
    return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
}

std::string ExecutableOf(pid_t pid)
{
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
}

// The value of one "Name:\t..." line of /proc/PID/status.
std::string StatusField(pid_t pid, const std::string& name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name + ":", 0) == 0) {
            return line.substr(name.size() + 1);
        }
    }
    return {};
}

std::vector<long> Numbers(const std::string& text)
{
    std::istringstream in(text);
    std::vector<long> numbers;
    for (long number = 0; in >> number;) {
        numbers.push_back(number);
    }
    return numbers;
}

// Every process whose name is halvern-sync.
std::vector<pid_t> HalvernSyncProcesses()
{
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        if (std::getline(comm, command) && command == "halvern-sync") {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
}

bool Gone(const fs::path& path)
{
    std::error_code error;
    return !fs::exists(fs::symlink_status(path, error));
}

std::string InstalledVersion()
{
    return RunProcess("/usr/bin/dpkg-query", {"--show", "--showformat=${Version}", "halvern"}).out;
}

// The installed rule, made to match a uhid clock: a virtual device has no USB
// parent, so the USB id match becomes one on the HID device's kernel name.
std::string RuleForVirtualClocks(const std::vector<std::string>& packageFiles)
{
    const auto shipped = std::find_if(packageFiles.begin(), packageFiles.end(), [](const std::string& path) {
        return path.ends_with("/rules.d/70-halvern.rules");
    });
    if (shipped == packageFiles.end()) {
        return {};
    }
    std::ifstream in(*shipped);
    std::string rules((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string usbMatch = R"(SUBSYSTEMS=="usb", ATTRS{idVendor}=="0c45", ATTRS{idProduct}=="800b")";
    const std::size_t at = rules.find(usbMatch);
    if (at == std::string::npos) {
        return {};
    }
    return rules.replace(at, usbMatch.size(), R"(KERNELS=="0003:0C45:800B.*")");
}

bool HasServiceAccess(const std::string& node)
{
    const group* halvern = getgrnam("halvern");
    struct stat info {};
    return halvern != nullptr && ::stat(node.c_str(), &info) == 0 && info.st_gid == halvern->gr_gid &&
           (info.st_mode & 0777) == 0660;
}

// The service's process runs as a user systemd made up for it, in the group
// of the udev rule.
void ExpectDynamicUserInRulesGroup(pid_t pid)
{
    const std::vector<long> uids = Numbers(StatusField(pid, "Uid"));
    ASSERT_EQ(uids.size(), 4U) << StatusField(pid, "Uid");
    EXPECT_GE(uids[0], kFirstDynamicUid);
    EXPECT_LE(uids[0], kLastDynamicUid);
    EXPECT_TRUE(std::all_of(uids.begin(), uids.end(), [&](long uid) { return uid == uids[0]; }));
    const group* halvern = getgrnam("halvern");
    ASSERT_NE(halvern, nullptr) << "the package made no group halvern";
    const std::vector<long> groups = Numbers(StatusField(pid, "Groups"));
    EXPECT_NE(std::find(groups.begin(), groups.end(), static_cast<long>(halvern->gr_gid)), groups.end())
        << "supplementary groups: " << StatusField(pid, "Groups");
}

// Writes a line the host shows in its summary.
void Record(const std::string& name, const std::string& line)
{
    std::ofstream(ArtifactsDir() + "/" + name, std::ios::app) << line << "\n";
    std::printf("%s: %s\n", name.c_str(), line.c_str());
}

class SystemdPackage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::is_directory("/run/systemd/system")) << "systemd must run as PID 1 here";
        ASSERT_FALSE(Env("HWTEST_PACKAGE").empty());
        ASSERT_FALSE(Env("HWTEST_UPGRADE").empty());
    }
};

TEST_F(SystemdPackage, InstallEnablesAndStartsTheService)
{
    ASSERT_TRUE(Gone(kWantsLink)) << "the machine starts without the package";
    const ProcessResult install = Dpkg({"--install", Env("HWTEST_PACKAGE")});
    ASSERT_EQ(install.exitCode, 0) << Shown(install);
    Machine& machine = TheMachine();
    std::istringstream listed(Dpkg({"--listfiles", "halvern"}).out);
    for (std::string path; std::getline(listed, path);) {
        machine.packageFiles.push_back(path);
    }
    ASSERT_FALSE(machine.packageFiles.empty());

    EXPECT_EQ(Trimmed(Systemctl({"is-enabled", kUnit}).out), "enabled");
    std::error_code error;
    EXPECT_TRUE(fs::is_symlink(kWantsLink, error)) << kWantsLink;
    // deb-systemd-invoke start waits for the start job: active at once.
    EXPECT_EQ(Trimmed(Systemctl({"is-active", kUnit}).out), "active");
    const pid_t pid = ServicePid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(ExecutableOf(pid), kExecutable);
    ExpectDynamicUserInRulesGroup(pid);
    machine.servicePid = pid;
}

TEST_F(SystemdPackage, TheServiceSetsAPluggedInClock)
{
    Machine& machine = TheMachine();
    ASSERT_GT(machine.servicePid, 0) << "needs the installed package";
    const std::string rule = RuleForVirtualClocks(machine.packageFiles);
    ASSERT_FALSE(rule.empty()) << "the installed rule no longer has the USB id match this scenario replaces";
    std::ofstream(kLocalRule) << rule;
    const ProcessResult reload = RunProcess("/usr/bin/udevadm", {"control", "--reload"});
    ASSERT_EQ(reload.exitCode, 0) << Shown(reload);

    machine.clock = std::make_unique<VirtualClock>("systemd-plugged");
    VirtualClock& clock = *machine.clock;
    ASSERT_TRUE(clock.Node()) << clock.Problem();
    EXPECT_TRUE(PollUntil([&] { return HasServiceAccess(*clock.Node()); }, 10s))
        << "udev did not give " << *clock.Node() << " to the group halvern";
    ASSERT_TRUE(PollUntil([&] { return ClockSettingCount(clock.SetReports()) >= 1; }, kSetTimeout))
        << "the service did not set the clock";
    // One setting only: a second event for the same plug-in would bring a
    // second one a settle delay later, so that long is waited for.
    std::this_thread::sleep_for(kSettleDelay + 500ms);
    const std::vector<ReceivedReport> reports = clock.SetReports();
    ExpectOneClockSetting(reports);

    const auto created = clock.CreatedAt();
    ASSERT_TRUE(created);
    ASSERT_EQ(reports.size(), 4U);
    ASSERT_TRUE(reports[2].answeredAt) << "the time report was not answered";
    const std::chrono::duration<double> plugToSet = *reports[2].answeredAt - *created;
    char text[80];
    std::snprintf(text, sizeof text, "%.3f s from plug-in to the clock set", plugToSet.count());
    Record("plug-to-set.txt", text);
    EXPECT_GE(plugToSet, kSettleDelay) << "the service waits for the device to settle";
    EXPECT_LT(plugToSet, 10s);

    EXPECT_EQ(ServicePid(), machine.servicePid) << "the service kept running";
    const std::string success = *clock.Node() + ": " + kDeviceName + ": Time Correction Successful, sent ";
    EXPECT_TRUE(PollUntil(
        [&] {
            const auto journal = RunProcess("/usr/bin/journalctl", {"--unit", kUnit, "--output", "cat"});
            return journal.out.find(success) != std::string::npos;
        },
        10s))
        << "no line in the service's journal: " << success;
}

TEST_F(SystemdPackage, UpgradeRestartsTheServiceOnTheNewExecutable)
{
    Machine& machine = TheMachine();
    ASSERT_GT(machine.servicePid, 0) << "needs the installed package";
    ASSERT_TRUE(machine.clock) << "needs the plugged-in clock";
    const std::string oldVersion = InstalledVersion();
    const int settingsBefore = ClockSettingCount(machine.clock->SetReports());

    const ProcessResult upgrade = Dpkg({"--install", Env("HWTEST_UPGRADE")});
    ASSERT_EQ(upgrade.exitCode, 0) << Shown(upgrade);
    EXPECT_NE(InstalledVersion(), oldVersion);

    EXPECT_EQ(Trimmed(Systemctl({"is-active", kUnit}).out), "active");
    const pid_t pid = ServicePid();
    ASSERT_GT(pid, 0);
    EXPECT_NE(pid, machine.servicePid) << "the service was not restarted";
    EXPECT_EQ(ExecutableOf(pid), kExecutable) << "it runs the executable the upgrade installed";
    EXPECT_EQ(::kill(machine.servicePid, 0) == -1 ? errno : 0, ESRCH) << "the old process is still there";
    ExpectDynamicUserInRulesGroup(pid);
    machine.servicePid = pid;

    // The new process sets the clocks it finds plugged in when it starts.
    EXPECT_TRUE(
        PollUntil([&] { return ClockSettingCount(machine.clock->SetReports()) == settingsBefore + 1; }, kSetTimeout))
        << "the restarted service did not set the clock";
}

TEST_F(SystemdPackage, RemoveStopsTheService)
{
    Machine& machine = TheMachine();
    ASSERT_GT(machine.servicePid, 0) << "needs the installed package";
    const ProcessResult remove = Dpkg({"--remove", "halvern"});
    ASSERT_EQ(remove.exitCode, 0) << Shown(remove);

    EXPECT_TRUE(HalvernSyncProcesses().empty()) << "a halvern-sync process outlived the package";
    EXPECT_NE(Trimmed(Systemctl({"is-active", kUnit}).out), "active");
    EXPECT_TRUE(Gone(kExecutable));
    // Removing keeps the administrator's choice (enabled) until a purge.
    std::error_code error;
    EXPECT_TRUE(fs::is_symlink(kWantsLink, error)) << kWantsLink;

    if (machine.clock) {
        const int settings = ClockSettingCount(machine.clock->SetReports());
        EXPECT_TRUE(machine.clock->Unplug());
        machine.clock.reset();
        EXPECT_GT(settings, 0);
    }
}

TEST_F(SystemdPackage, PurgeLeavesNothingOfThePackage)
{
    Machine& machine = TheMachine();
    ASSERT_FALSE(machine.packageFiles.empty()) << "needs the installed package";
    const ProcessResult purge = Dpkg({"--purge", "halvern"});
    ASSERT_EQ(purge.exitCode, 0) << Shown(purge);

    EXPECT_TRUE(Gone(kWantsLink)) << kWantsLink;
    EXPECT_TRUE(Gone(std::string(kHelperState) + "/halvern-sync.service.dsh-also"));
    EXPECT_TRUE(Gone(std::string(kHelperState) + "/multi-user.target.wants/halvern-sync.service"));
    EXPECT_NE(Systemctl({"cat", kUnit}).exitCode, 0) << "systemd still knows the unit";
    EXPECT_TRUE(HalvernSyncProcesses().empty());
    const ProcessResult status = RunProcess("/usr/bin/dpkg-query", {"--show", "--showformat=${Status}", "halvern"});
    EXPECT_TRUE(status.exitCode != 0 || status.out == "unknown ok not-installed") << Shown(status);
    // Directories the package shares with others (/usr/bin, ...) stay; its
    // own files and folders (all named after it) go. What Debian keeps on
    // purpose is the system group halvern, which other files may still
    // belong to.
    for (const std::string& path : machine.packageFiles) {
        if (path.find("halvern") != std::string::npos) {
            EXPECT_TRUE(Gone(path)) << path << " outlived the purge";
        }
    }
    std::error_code ignored;
    fs::remove(kLocalRule, ignored);
}

}  // namespace
}  // namespace halvern::hwtest
