// The Debian packages on machines where systemd runs as PID 1 (the machines
// run_systemd_vm.py boots, with no HID module loaded at boot). Two machines,
// one test suite each, chosen with --gtest_filter:
//
// HeadlessMachine: an image made with halvern-sync installed alone (apt
// brought what it depends on, in a chroot: its postinst enabled the service
// for the next boot). No Qt, no X and no fonts came with it; systemd started
// halvern-sync.service at boot, with no HID module loaded, after
// modprobe@hid.service, and it became active on its own word that it was
// ready (Type=notify); as its dynamic user it sets a clock plugged in after
// boot, and its status line (systemctl status) and `halvern-sync --status`,
// run by a user with no privilege, say so; `systemctl reload` sets it again;
// a newer version restarts it on the new executable; while a clock that
// refused is retried both say that too, and once the service is stopped
// --status says it does not run;
// removing the package stops it; purging it leaves nothing; installed again
// with systemd running, it is enabled and started at once. Packages:
// HWTEST_SYNC_PACKAGE (the one in the image) and HWTEST_SYNC_UPGRADE (the
// same with a higher version).
//
// UpgradeMachine: the single package halvern of 1.0.0.1 (HWTEST_SINGLE_PACKAGE)
// runs the service and sets a clock; halvern-sync and halvern
// (HWTEST_SYNC_PACKAGE, HWTEST_WINDOW_PACKAGE) replace it in one apt run:
// the moved files change hands, the service stays enabled and goes on with
// the new executable; removing the window keeps the service. Then the two
// packages of 1.0.0.2 as CPack made them (HWTEST_CPACK_SYNC_PACKAGE,
// HWTEST_CPACK_WINDOW_PACKAGE, with maintainer scripts written by hand) run
// the service and set a clock, and the two debhelper made replace them the
// same way; purged, they leave nothing.
//
// The tests of a suite are the steps of the packages' life on one machine
// and run in the order they are written: each starts from where the one
// before left the machine.
#include "clock_sequence.h"
#include "poll_until.h"
#include "process_runner.h"
#include "systemd_machine.h"
#include "udev_rule_check.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <chrono>
#include <cstdlib>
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

constexpr const char* kWantsLink = "/etc/systemd/system/multi-user.target.wants/halvern-sync.service";
constexpr const char* kHelperState = "/var/lib/systemd/deb-systemd-helper-enabled";
constexpr const char* kLocalRule = "/etc/udev/rules.d/70-halvern-virtual.rules";
// The service's RuntimeDirectory=, where it keeps each clock's state.
constexpr const char* kRuntimeDirectory = "/run/halvern-sync";
// systemd's range for DynamicUser= (systemd.exec(5)).
constexpr uid_t kFirstDynamicUid = 61184;
constexpr uid_t kLastDynamicUid = 65519;
// The service waits this long after a device appears before it looks for it.
constexpr auto kSettleDelay = 1500ms;
constexpr auto kSetTimeout = 30s;
constexpr auto kDpkgTimeout = 180s;
// A time of day as the status lines give it.
constexpr const char* kClockTimePattern = "[0-9]{2}:[0-9]{2}:[0-9]{2}";

// What the steps hand on to each other.
struct Machine {
    std::vector<std::string> packageFiles;  // dpkg -L of what is installed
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

std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

ProcessResult Dpkg(const std::vector<std::string>& arguments)
{
    return RunProcess("/usr/bin/dpkg", arguments, kDpkgTimeout);
}

// apt-get install of package files (absolute paths); the machine has no
// network, and needs none: what they depend on is in its image.
ProcessResult AptInstall(const std::vector<std::string>& debs)
{
    std::vector<std::string> arguments{"DEBIAN_FRONTEND=noninteractive",
                                       "/usr/bin/apt-get",
                                       "install",
                                       "--yes",
                                       "--no-install-recommends",
                                       "-o",
                                       "Dpkg::Use-Pty=0"};
    arguments.insert(arguments.end(), debs.begin(), debs.end());
    return RunProcess("/usr/bin/env", arguments, kDpkgTimeout);
}

ProcessResult Systemctl(const std::vector<std::string>& arguments)
{
    return RunProcess("/usr/bin/systemctl", arguments);
}

// The status line once the one clock has been set, as a pattern.
std::string OneClockRightPattern()
{
    return std::string("1 clock right, last set ") + kClockTimePattern + ", miss [+-][0-9]+\\.[0-9] ms";
}

bool Matches(const std::string& text, const std::string& pattern)
{
    return std::regex_match(text, std::regex(pattern));
}

// Whether `text` is one JSON object on one line: its braces, brackets and
// strings close, and nothing follows the object but the line's end.
bool IsOneJsonObjectLine(const std::string& text)
{
    if (!text.starts_with("{") || !text.ends_with("}\n")) {
        return false;
    }
    std::vector<char> open;
    bool inString = false;
    bool escaped = false;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;  // a control character is escaped in a JSON string
            }
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            open.push_back(c == '{' ? '}' : ']');
        } else if (c == '}' || c == ']') {
            if (open.empty() || open.back() != c) {
                return false;
            }
            open.pop_back();
            if (open.empty() && i + 2 != text.size()) {
                return false;  // something after the object
            }
        } else if (c == '\n') {
            return false;
        }
    }
    return open.empty() && !inString;
}

// That, asked until it exits with `wanted` and its verdict (the first line,
// without the performance data) matches `verdict` (the service's
// synchronisations end in their own time); its last answer.
ProcessResult StatusAsNobodyUntil(int wanted, const std::string& verdict, std::chrono::milliseconds timeout)
{
    const std::regex pattern(verdict);
    ProcessResult result;
    PollUntil(
        [&] {
            result = StatusAsNobody();
            return result.exitCode == wanted && std::regex_match(VerdictOf(result.out), pattern);
        },
        timeout);
    return result;
}

// The line the service last sent systemd (STATUS=), once it matches
// `pattern` or 10 s have passed.
std::string StatusTextMatching(const std::string& pattern)
{
    std::string text;
    PollUntil(
        [&] {
            text = ServiceProperty("StatusText");
            return Matches(text, pattern);
        },
        10s);
    return text;
}

// What systemctl status shows, its status line among it.
void ExpectSystemctlStatusShows(const std::string& statusText)
{
    const ProcessResult status = Systemctl({"status", "--no-pager", "--lines=0", kUnit});
    EXPECT_NE(status.out.find("Status: \"" + statusText + "\""), std::string::npos) << Shown(status);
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

std::vector<std::string> Lines(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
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

std::string InstalledVersion(const std::string& package)
{
    return RunProcess("/usr/bin/dpkg-query", {"--show", "--showformat=${Version}", package}).out;
}

std::string VersionOfFile(const std::string& deb)
{
    return Trimmed(RunProcess("/usr/bin/dpkg-deb", {"--field", deb, "Version"}).out);
}

std::vector<std::string> PackageFiles(const std::string& package)
{
    return Lines(Dpkg({"--listfiles", package}).out);
}

// The package that owns `path`, as dpkg --search names it.
std::string OwnerOf(const std::string& path)
{
    const std::string line = Trimmed(Dpkg({"--search", path}).out);
    return line.substr(0, line.find(':'));
}

// Whether a kernel module is loaded (built-in ones are not in /proc/modules).
bool ModuleLoaded(const std::string& name)
{
    std::ifstream modules("/proc/modules");
    for (std::string line; std::getline(modules, line);) {
        if (line.rfind(name + " ", 0) == 0) {
            return true;
        }
    }
    return false;
}

bool HidrawMajorRegistered()
{
    std::ifstream devices("/proc/devices");
    for (std::string line; std::getline(devices, line);) {
        if (line.ends_with(" hidraw")) {
            return true;
        }
    }
    return false;
}

// The virtual clock's driver, as plugging a USB clock loads usbhid: it
// brings the hid module with it where nothing loaded that before.
void LoadUhid()
{
    const ProcessResult modprobe = RunProcess("/sbin/modprobe", {"uhid"});
    ASSERT_EQ(modprobe.exitCode, 0) << Shown(modprobe);
}

// The installed rule, made to match uhid clocks (see RuleForVirtualClocks),
// as a local rule; udev reads it at once.
void InstallRuleForVirtualClocks(const std::vector<std::string>& packageFiles)
{
    const auto shipped = std::find_if(packageFiles.begin(), packageFiles.end(), [](const std::string& path) {
        return path.ends_with("/rules.d/70-halvern.rules");
    });
    ASSERT_NE(shipped, packageFiles.end()) << "the package has no 70-halvern.rules";
    std::ifstream in(*shipped);
    const std::string rules((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string rule = dist::RuleForVirtualClocks(rules);
    ASSERT_FALSE(rule.empty()) << "the installed rule no longer has the USB id match this scenario replaces";
    std::ofstream(kLocalRule) << rule;
    const ProcessResult reload = RunProcess("/usr/bin/udevadm", {"control", "--reload"});
    ASSERT_EQ(reload.exitCode, 0) << Shown(reload);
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

// Enabled (the link of WantedBy=), active, and running halvern-sync from
// /usr/bin as its dynamic user. Its process.
pid_t ExpectServiceRuns()
{
    EXPECT_EQ(Trimmed(Systemctl({"is-enabled", kUnit}).out), "enabled");
    std::error_code error;
    EXPECT_TRUE(fs::is_symlink(kWantsLink, error)) << kWantsLink;
    EXPECT_EQ(Trimmed(Systemctl({"is-active", kUnit}).out), "active");
    const pid_t pid = ServicePid();
    EXPECT_GT(pid, 0);
    if (pid > 0) {
        EXPECT_EQ(ExecutableOf(pid), kExecutable) << "not the installed executable";
        ExpectDynamicUserInRulesGroup(pid);
    }
    return pid;
}

// A new service process on the new executable; the old one gone.
void ExpectRestartedFrom(pid_t oldPid, pid_t newPid)
{
    EXPECT_NE(newPid, oldPid) << "the service was not restarted";
    EXPECT_EQ(::kill(oldPid, 0) == -1 ? errno : 0, ESRCH) << "the old process is still there";
}

// Writes a line the host shows in its summary.
void Record(const std::string& name, const std::string& line)
{
    std::ofstream(ArtifactsDir() + "/" + name, std::ios::app) << line << "\n";
    std::printf("%s: %s\n", name.c_str(), line.c_str());
}

bool JournalHas(const std::string& text)
{
    return PollUntil(
        [&] {
            const auto journal = RunProcess("/usr/bin/journalctl", {"--unit", kUnit, "--output", "cat"});
            return journal.out.find(text) != std::string::npos;
        },
        10s);
}

// Plugs a clock in and waits until the service has set it once: udev gives
// its node to the group halvern, the service sets it after the settle
// delay, and its journal says so.
void PlugAndExpectSet(const std::string& label)
{
    Machine& machine = TheMachine();
    machine.clock = std::make_unique<VirtualClock>(label);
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
    ExpectOneSynchronisation(reports);

    const auto created = clock.CreatedAt();
    ASSERT_TRUE(created);
    ASSERT_GE(reports.size(), 4U);
    ASSERT_TRUE(reports[2].answeredAt) << "the time report was not answered";
    const std::chrono::duration<double> plugToSet = *reports[2].answeredAt - *created;
    char text[80];
    std::snprintf(text, sizeof text, "%s: %.3f s from plug-in to the clock set", label.c_str(), plugToSet.count());
    Record("plug-to-set.txt", text);
    EXPECT_GE(plugToSet, kSettleDelay) << "the service waits for the device to settle";
    EXPECT_LT(plugToSet, 10s);
    const std::string success = *clock.Node() + ": " + kDeviceName + ": Time Correction Successful, sent ";
    EXPECT_TRUE(JournalHas(success)) << "no line in the service's journal: " << success;
}

void UnplugTheClock()
{
    Machine& machine = TheMachine();
    if (machine.clock) {
        EXPECT_TRUE(machine.clock->Unplug());
        machine.clock.reset();
    }
}

// Installed packages whose names say Qt, X or the window's font.
std::vector<std::string> DesktopPackages()
{
    const ProcessResult listed =
        RunProcess("/usr/bin/dpkg-query", {"--show", "--showformat=${Package} ${db:Status-Abbrev}\\n"});
    std::vector<std::string> found;
    for (const std::string& line : Lines(listed.out)) {
        const std::string name = line.substr(0, line.find(' '));
        const bool installed = line.find(" ii") != std::string::npos;
        if (installed && (name.starts_with("libqt") || name.starts_with("qt6") || name.starts_with("libx11") ||
                          name.starts_with("libxcb") || name.starts_with("fonts-"))) {
            found.push_back(name);
        }
    }
    return found;
}

// Qt's libraries anywhere the loader looks.
std::vector<std::string> QtLibraryFiles()
{
    std::vector<std::string> found;
    for (const char* directory : {"/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib", "/lib"}) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(directory, error)) {
            if (entry.path().filename().string().starts_with("libQt")) {
                found.push_back(entry.path().string());
            }
        }
    }
    return found;
}

// The shared libraries a program loads, by name, one line.
std::string LoadedLibraries(const std::string& program)
{
    std::string names;
    for (const std::string& line : Lines(RunProcess("/usr/bin/ldd", {program}).out)) {
        const auto start = line.find_first_not_of(" \t");
        const std::string name = line.substr(start, line.find(' ', start) - start);
        names += (names.empty() ? "" : " ") + name;
    }
    return names;
}

// The package's files all go with a purge, but the directories it shares
// with others (/usr/bin, ...); what Debian keeps on purpose is the system
// group halvern, which other files may still belong to.
void ExpectPurged(const std::vector<std::string>& packageFiles)
{
    EXPECT_TRUE(Gone(kWantsLink)) << kWantsLink;
    EXPECT_TRUE(Gone(std::string(kHelperState) + "/halvern-sync.service.dsh-also"));
    EXPECT_TRUE(Gone(std::string(kHelperState) + "/multi-user.target.wants/halvern-sync.service"));
    EXPECT_NE(Systemctl({"cat", kUnit}).exitCode, 0) << "systemd still knows the unit";
    EXPECT_TRUE(HalvernSyncProcesses().empty());
    for (const std::string& path : packageFiles) {
        if (path.find("halvern") != std::string::npos) {
            EXPECT_TRUE(Gone(path)) << path << " outlived the purge";
        }
    }
}

class HeadlessMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::is_directory("/run/systemd/system")) << "systemd must run as PID 1 here";
        ASSERT_FALSE(Env("HWTEST_SYNC_PACKAGE").empty());
        ASSERT_FALSE(Env("HWTEST_SYNC_UPGRADE").empty());
    }
};

// The case the unit's modprobe@hid.service is for: no HID device at boot,
// so nothing loaded the module before the service was started (the
// initramfs loads none, and the machine has no HID device). The service
// had it loaded first: modprobe@hid.service ran to its end before the
// service's process started, and the hidraw major exists.
TEST_F(HeadlessMachine, BootStartedTheServiceOnceTheHidModuleWasLoaded)
{
    Machine& machine = TheMachine();
    machine.packageFiles = PackageFiles("halvern-sync");
    ASSERT_FALSE(machine.packageFiles.empty()) << "the image has no halvern-sync";
    EXPECT_EQ(InstalledVersion("halvern-sync"), VersionOfFile(Env("HWTEST_SYNC_PACKAGE")));

    machine.servicePid = ExpectServiceRuns();
    ASSERT_GT(machine.servicePid, 0);
    EXPECT_EQ(ServiceProperty("NRestarts"), "0");
    const long modprobeEnded =
        std::stol("0" + ServiceProperty("ExecMainExitTimestampMonotonic", "modprobe@hid.service"));
    const long serviceStarted = std::stol("0" + ServiceProperty("ExecMainStartTimestampMonotonic"));
    EXPECT_GT(modprobeEnded, 0) << "modprobe@hid.service did not run";
    EXPECT_LE(modprobeEnded, serviceStarted) << "the service started before the hid module was loaded";
    EXPECT_EQ(ServiceProperty("Result", "modprobe@hid.service"), "success");
    EXPECT_TRUE(ModuleLoaded("hid"));
    EXPECT_TRUE(HidrawMajorRegistered());
    EXPECT_FALSE(ModuleLoaded("uhid")) << "the machine was to boot as one with no HID device";
}

// Type=notify: systemd made the service active only when it said it was
// ready (READY=1, once it had listed the clocks), and shows the status line
// it sent; --status, run by a user with no privilege, says the same.
TEST_F(HeadlessMachine, TheServiceSaidItWasReadyAndHowItsClocksAre)
{
    ASSERT_GT(TheMachine().servicePid, 0) << "needs the running service";
    EXPECT_EQ(ServiceProperty("Type"), "notify");
    EXPECT_EQ(ServiceProperty("NotifyAccess"), "main");
    EXPECT_EQ(ServiceProperty("ActiveState"), "active");
    EXPECT_EQ(ServiceProperty("SubState"), "running");
    const std::string statusText = StatusTextMatching("no clock device plugged in");
    EXPECT_EQ(statusText, "no clock device plugged in");
    ExpectSystemctlStatusShows(statusText);

    const ProcessResult status = StatusAsNobody();
    EXPECT_EQ(status.exitCode, 0) << Shown(status);
    EXPECT_EQ(status.out, "HALVERN-SYNC OK - no clock device plugged in | 'clocks'=0;;;0; 'failing'=0;;;0;\n")
        << Shown(status);
}

// apt brought halvern-sync's dependencies from the archive, and none of
// them is a desktop's.
TEST_F(HeadlessMachine, NoQtXOrFontCameWithIt)
{
    EXPECT_EQ(DesktopPackages(), std::vector<std::string>{}) << "Qt, X or a font came with halvern-sync";
    EXPECT_EQ(QtLibraryFiles(), std::vector<std::string>{});
    const std::string size =
        RunProcess("/usr/bin/dpkg-query", {"--show", "--showformat=${Installed-Size}", "halvern-sync"}).out;
    const std::size_t packages =
        Lines(RunProcess("/usr/bin/dpkg-query", {"--show", "--showformat=${Package}\\n"}).out).size();
    Record("halvern-sync-installed.txt", "halvern-sync " + InstalledVersion("halvern-sync") + ": Installed-Size " +
                                             size + " KiB; " + std::to_string(packages) + " packages on the machine");
    Record("halvern-sync-installed.txt", "halvern-sync loads " + LoadedLibraries(kExecutable));
}

TEST_F(HeadlessMachine, SetsAClockPluggedInAfterBoot)
{
    Machine& machine = TheMachine();
    ASSERT_GT(machine.servicePid, 0) << "needs the installed package";
    InstallRuleForVirtualClocks(machine.packageFiles);
    LoadUhid();
    PlugAndExpectSet("headless-plugged");
    EXPECT_EQ(ServicePid(), machine.servicePid) << "the service kept running";
    ASSERT_TRUE(machine.clock && machine.clock->Node());
    const std::string node = *machine.clock->Node();

    // Its status line, in systemd and from --status.
    const std::string right = OneClockRightPattern();
    const std::string statusText = StatusTextMatching(right);
    EXPECT_TRUE(Matches(statusText, right)) << statusText;
    ExpectSystemctlStatusShows(statusText);
    const std::string stateFile =
        std::string(kRuntimeDirectory) + "/" + fs::path(node).filename().string() + ".device";
    EXPECT_TRUE(fs::is_regular_file(stateFile)) << stateFile;

    const ProcessResult status = StatusAsNobody();
    EXPECT_EQ(status.exitCode, 0) << Shown(status);
    const std::vector<std::string> lines = Lines(status.out);
    ASSERT_EQ(lines.size(), 2U) << Shown(status);
    EXPECT_EQ(VerdictOf(lines[0]), "HALVERN-SYNC OK - " + statusText);
    EXPECT_TRUE(Matches(lines[0], ".* \\| 'clocks'=1;;;0; 'failing'=0;;;0; 'worst_miss'=[0-9]+\\.[0-9]{3}ms;4;20;0;"))
        << lines[0];
    EXPECT_TRUE(lines[1].starts_with(node + ": " + kDeviceName + ": ")) << lines[1];

    const ProcessResult json = StatusAsNobody({"--json"});
    EXPECT_EQ(json.exitCode, 0) << Shown(json);
    EXPECT_TRUE(IsOneJsonObjectLine(json.out)) << json.out;
    char ids[64];
    std::snprintf(ids, sizeof ids, R"("vid":"%04X","pid":"%04X")", kVendorId, kProductId);
    for (const std::string& member :
         {std::string(R"({"status":"ok","exit":0,)"), R"("devices":[{"node":")" + node + "\",", std::string(ids),
          std::string(R"("outcome":"succeeded")"), std::string(R"("last_set":")")}) {
        EXPECT_NE(json.out.find(member), std::string::npos) << member << " not in " << json.out;
    }
}

// `systemctl reload` is the unit's ExecReload=, SIGHUP to the service: it
// succeeds, the service goes on in the same process, lists the clocks again
// and sets every one (the clock receives another sequence).
TEST_F(HeadlessMachine, ReloadSetsEveryPluggedClockAgain)
{
    Machine& machine = TheMachine();
    ASSERT_GT(machine.servicePid, 0) << "needs the running service";
    ASSERT_TRUE(machine.clock) << "needs the plugged-in clock";
    ASSERT_TRUE(PollUntil([&] { return ClockSettingCount(machine.clock->SetReports()) >= 1; }, kSetTimeout));
    const int settingsBefore = ClockSettingCount(machine.clock->SetReports());

    const ProcessResult reload = Systemctl({"reload", kUnit});
    ASSERT_EQ(reload.exitCode, 0) << Shown(reload);
    EXPECT_TRUE(
        PollUntil([&] { return ClockSettingCount(machine.clock->SetReports()) > settingsBefore; }, kSetTimeout))
        << "the reload did not set the clock again";
    EXPECT_EQ(ServicePid(), machine.servicePid) << "a reload is no restart";
    EXPECT_EQ(ServiceProperty("ActiveState"), "active");
    const ProcessResult status = StatusAsNobodyUntil(0, "HALVERN-SYNC OK - " + OneClockRightPattern(), kSetTimeout);
    EXPECT_EQ(status.exitCode, 0) << Shown(status);
}

TEST_F(HeadlessMachine, UpgradeRestartsTheServiceOnTheNewExecutable)
{
    Machine& machine = TheMachine();
    ASSERT_GT(machine.servicePid, 0) << "needs the installed package";
    ASSERT_TRUE(machine.clock) << "needs the plugged-in clock";
    const int settingsBefore = ClockSettingCount(machine.clock->SetReports());

    const ProcessResult upgrade = Dpkg({"--install", Env("HWTEST_SYNC_UPGRADE")});
    ASSERT_EQ(upgrade.exitCode, 0) << Shown(upgrade);
    EXPECT_EQ(InstalledVersion("halvern-sync"), VersionOfFile(Env("HWTEST_SYNC_UPGRADE")));

    const pid_t pid = ExpectServiceRuns();
    ASSERT_GT(pid, 0);
    ExpectRestartedFrom(machine.servicePid, pid);
    machine.servicePid = pid;

    // The new process sets the clocks it finds plugged in when it starts:
    // it begins a sequence, and its own state says the clock was set (which
    // it writes once the sequence has ended).
    EXPECT_TRUE(
        PollUntil([&] { return ClockSettingCount(machine.clock->SetReports()) > settingsBefore; }, kSetTimeout))
        << "the restarted service did not set the clock";
    const ProcessResult status = StatusAsNobodyUntil(0, "HALVERN-SYNC OK - " + OneClockRightPattern(), kSetTimeout);
    EXPECT_TRUE(status.out.starts_with("HALVERN-SYNC OK - 1 clock right, last set ")) << Shown(status);
}

// A clock that refuses its first synchronisation: while the service waits
// to try it again, its status line and --status name it and when it is
// tried next (exit 1); once the retry has set it, all is right again.
TEST_F(HeadlessMachine, StatusTellsOfARefusingClockUntilTheRetrySetsIt)
{
    Machine& machine = TheMachine();
    ASSERT_GT(machine.servicePid, 0) << "needs the running service";
    UnplugTheClock();
    ClockOptions refusing;
    refusing.refuseFirst = 4;  // each command of the first sequence
    machine.clock = std::make_unique<VirtualClock>("headless-refusing", refusing);
    ASSERT_TRUE(machine.clock->Node()) << machine.clock->Problem();
    const std::string node = *machine.clock->Node();

    const std::string failingLine = "1 of 1 failing: " + node + " failed, next try " + std::string(kClockTimePattern);
    const ProcessResult failing = StatusAsNobodyUntil(1, "HALVERN-SYNC WARNING - " + failingLine, kSetTimeout);
    ASSERT_EQ(failing.exitCode, 1) << Shown(failing);
    EXPECT_GE(machine.clock->GetReportCount(), refusing.refuseFirst) << "the failure shown is not this clock's";
    const std::vector<std::string> lines = Lines(failing.out);
    ASSERT_EQ(lines.size(), 2U) << Shown(failing);
    EXPECT_TRUE(Matches(VerdictOf(lines[0]), "HALVERN-SYNC WARNING - " + failingLine)) << lines[0];
    EXPECT_TRUE(lines[1].starts_with(node + ": ")) << lines[1];
    // The retry comes 10 s after the refusal: the line is still this one.
    const std::string statusText = ServiceProperty("StatusText");
    EXPECT_TRUE(Matches(statusText, failingLine)) << statusText;

    const ProcessResult right = StatusAsNobodyUntil(0, "HALVERN-SYNC OK - " + OneClockRightPattern(), kSetTimeout);
    EXPECT_EQ(right.exitCode, 0) << Shown(right);
    EXPECT_TRUE(right.out.starts_with("HALVERN-SYNC OK - 1 clock right, last set ")) << Shown(right);
    // The retry's sequence may have been sent again on a busy host.
    EXPECT_GE(ClockSettingCount(machine.clock->SetReports()), 2) << "the refused sequence and the retry";
}

// The system clock moved by `by`, as a step by hand or by NTP does.
bool StepSystemClock(std::chrono::seconds by)
{
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return false;
    }
    now.tv_sec += by.count();
    return clock_settime(CLOCK_REALTIME, &now) == 0;
}

// --status as a monitoring check runs it, but in a time namespace whose boot
// clock is `ahead` of the machine's (its wall clock is the machine's): it
// sees the service's state as that much older on the boot clock.
ProcessResult StatusAsNobodyWithBootClockAhead(std::chrono::seconds ahead)
{
    return RunProcess("/usr/bin/unshare",
                      {"--time", "--boottime", std::to_string(ahead.count()), "--fork", "/usr/bin/setpriv",
                       "--reuid=nobody", "--regid=nogroup", "--clear-groups", kExecutable, "--status"});
}

// The system clock stepped back an hour while a clock keeps failing: the
// service's ages are on the boot clock, so an hour after the first failure
// --status says CRITICAL, not an hour later; and a clock set (again, after
// the step) is a warning once 70 min have passed on the boot clock. The hour
// is not waited for: --status runs with its boot clock put ahead. The clock
// is stepped on again at the end.
TEST_F(HeadlessMachine, AStepBackOfTheSystemClockLeavesTheHourLongBoundsRight)
{
    Machine& machine = TheMachine();
    ASSERT_GT(machine.servicePid, 0) << "needs the running service";
    ASSERT_EQ(RunProcess("/usr/bin/unshare", {"--time", "--boottime", "1", "--fork", "/bin/true"}).exitCode, 0)
        << "no time namespace in this kernel";
    UnplugTheClock();
    ClockOptions refusing;
    refusing.refuseFirst = 1000;  // every sequence of this test
    machine.clock = std::make_unique<VirtualClock>("headless-stepped", refusing);
    ASSERT_TRUE(machine.clock->Node()) << machine.clock->Problem();
    const std::string node = *machine.clock->Node();
    const std::string failing = "HALVERN-SYNC WARNING - 1 of 1 failing: " + node + " failed.*";
    ASSERT_EQ(StatusAsNobodyUntil(1, failing, kSetTimeout).exitCode, 1);

    ASSERT_TRUE(StepSystemClock(-1h)) << std::strerror(errno);
    struct StepOnAgain {
        ~StepOnAgain() { StepSystemClock(1h); }
    } stepOnAgain;
    // The service sees the step and tries the clock again: it fails again,
    // and the row of failures goes on from its first.
    const int triesBefore = machine.clock->GetReportCount();
    EXPECT_TRUE(PollUntil([&] { return machine.clock->GetReportCount() > triesBefore; }, kSetTimeout))
        << "the step back brought no new try";
    const ProcessResult stillWarning = StatusAsNobodyWithBootClockAhead(55min);
    EXPECT_EQ(stillWarning.exitCode, 1) << Shown(stillWarning);
    const ProcessResult critical = StatusAsNobodyWithBootClockAhead(62min);
    EXPECT_EQ(critical.exitCode, 2) << Shown(critical);
    EXPECT_TRUE(Matches(VerdictOf(critical.out), "HALVERN-SYNC CRITICAL - 1 of 1 failing: " + node + " failed.*"))
        << Shown(critical);
    Record("status-after-step-back.txt", "wall clock stepped back 1 h, boot clock +62 min: " + critical.out);

    // A clock that is set, on the stepped clock.
    UnplugTheClock();
    PlugAndExpectSet("headless-set-after-step");
    ASSERT_TRUE(machine.clock && machine.clock->Node());
    const std::string setNode = *machine.clock->Node();
    ASSERT_EQ(StatusAsNobodyUntil(0, "HALVERN-SYNC OK - " + OneClockRightPattern(), kSetTimeout).exitCode, 0);
    const ProcessResult right = StatusAsNobodyWithBootClockAhead(65min);
    EXPECT_EQ(right.exitCode, 0) << Shown(right);
    const ProcessResult stale = StatusAsNobodyWithBootClockAhead(75min);
    EXPECT_EQ(stale.exitCode, 1) << Shown(stale);
    EXPECT_TRUE(Matches(VerdictOf(stale.out), "HALVERN-SYNC WARNING - 1 of 1 failing: " + setNode +
                                                  " not set again since " + std::string(kClockTimePattern) + ".*"))
        << Shown(stale);
    Record("status-after-step-back.txt", "set after the step, boot clock +75 min: " + stale.out);
}

// Stopped, the service takes its state with it: --status says it does not
// run (exit 3). Started again, it sets the clock and says so.
TEST_F(HeadlessMachine, StatusSaysWhenTheServiceIsStopped)
{
    Machine& machine = TheMachine();
    ASSERT_GT(machine.servicePid, 0) << "needs the running service";
    const ProcessResult stop = Systemctl({"stop", kUnit});
    ASSERT_EQ(stop.exitCode, 0) << Shown(stop);
    EXPECT_TRUE(Gone(kRuntimeDirectory)) << kRuntimeDirectory;
    const ProcessResult stopped = StatusAsNobody();
    EXPECT_EQ(stopped.exitCode, 3) << Shown(stopped);
    EXPECT_EQ(stopped.out, std::string("HALVERN-SYNC UNKNOWN - no state in ") + kRuntimeDirectory +
                               ": is halvern-sync.service running?\n");
    const ProcessResult quiet = StatusAsNobody({"--quiet"});
    EXPECT_EQ(quiet.exitCode, 3) << Shown(quiet);
    EXPECT_EQ(quiet.out, "");

    const ProcessResult start = Systemctl({"start", kUnit});
    ASSERT_EQ(start.exitCode, 0) << Shown(start);
    machine.servicePid = ExpectServiceRuns();
    ASSERT_GT(machine.servicePid, 0);
    const ProcessResult right = StatusAsNobodyUntil(0, "HALVERN-SYNC OK - " + OneClockRightPattern(), kSetTimeout);
    EXPECT_EQ(right.exitCode, 0) << Shown(right);
    EXPECT_TRUE(right.out.starts_with("HALVERN-SYNC OK - 1 clock right, last set ")) << Shown(right);
}

TEST_F(HeadlessMachine, RemoveStopsTheService)
{
    Machine& machine = TheMachine();
    ASSERT_GT(machine.servicePid, 0) << "needs the installed package";
    const ProcessResult remove = Dpkg({"--remove", "halvern-sync"});
    ASSERT_EQ(remove.exitCode, 0) << Shown(remove);

    EXPECT_TRUE(HalvernSyncProcesses().empty()) << "a halvern-sync process outlived the package";
    EXPECT_NE(Trimmed(Systemctl({"is-active", kUnit}).out), "active");
    EXPECT_TRUE(Gone(kExecutable));
    // Removing keeps the administrator's choice (enabled) until a purge.
    std::error_code error;
    EXPECT_TRUE(fs::is_symlink(kWantsLink, error)) << kWantsLink;
    UnplugTheClock();
}

TEST_F(HeadlessMachine, PurgeLeavesNothingOfThePackage)
{
    Machine& machine = TheMachine();
    ASSERT_FALSE(machine.packageFiles.empty()) << "needs the installed package";
    const ProcessResult purge = Dpkg({"--purge", "halvern-sync"});
    ASSERT_EQ(purge.exitCode, 0) << Shown(purge);
    ExpectPurged(machine.packageFiles);
    const ProcessResult status =
        RunProcess("/usr/bin/dpkg-query", {"--show", "--showformat=${Status}", "halvern-sync"});
    EXPECT_TRUE(status.exitCode != 0 || status.out == "unknown ok not-installed") << Shown(status);
    machine.servicePid = 0;
}

// Where systemd runs, installing enables the service and starts it at once.
TEST_F(HeadlessMachine, InstallEnablesAndStartsTheService)
{
    Machine& machine = TheMachine();
    ASSERT_TRUE(Gone(kWantsLink)) << "needs the purged machine";
    const ProcessResult install = Dpkg({"--install", Env("HWTEST_SYNC_PACKAGE")});
    ASSERT_EQ(install.exitCode, 0) << Shown(install);
    machine.packageFiles = PackageFiles("halvern-sync");
    // deb-systemd-invoke waits for the start job: active at once.
    machine.servicePid = ExpectServiceRuns();
    ASSERT_GT(machine.servicePid, 0);
    InstallRuleForVirtualClocks(machine.packageFiles);
    PlugAndExpectSet("installed-again");
    UnplugTheClock();
    std::error_code ignored;
    fs::remove(kLocalRule, ignored);
}

class UpgradeMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::is_directory("/run/systemd/system")) << "systemd must run as PID 1 here";
        for (const char* name : {"HWTEST_SINGLE_PACKAGE", "HWTEST_SYNC_PACKAGE", "HWTEST_WINDOW_PACKAGE"}) {
            ASSERT_FALSE(Env(name).empty()) << name;
        }
    }
};

// The single package's unit does not load the hid module: this machine has
// it loaded before, as one with a HID device plugged in at boot has.
TEST_F(UpgradeMachine, SinglePackageRunsTheServiceAndSetsAClock)
{
    LoadUhid();
    const ProcessResult install = Dpkg({"--install", Env("HWTEST_SINGLE_PACKAGE")});
    ASSERT_EQ(install.exitCode, 0) << Shown(install);
    Machine& machine = TheMachine();
    machine.packageFiles = PackageFiles("halvern");
    ASSERT_FALSE(machine.packageFiles.empty());
    EXPECT_EQ(OwnerOf(kExecutable), "halvern");
    machine.servicePid = ExpectServiceRuns();
    ASSERT_GT(machine.servicePid, 0);
    InstallRuleForVirtualClocks(machine.packageFiles);
    PlugAndExpectSet("single-package");
}

// After the packages under test replaced what was installed: every file of
// both is there and belongs to its package (what moved belongs to
// halvern-sync now), the service is still enabled and runs the new
// executable, and a clock plugged in now is set by it, through the new rule.
void ExpectReplacedAndTheServiceGoesOn(const std::string& label)
{
    Machine& machine = TheMachine();
    EXPECT_EQ(InstalledVersion("halvern"), VersionOfFile(Env("HWTEST_WINDOW_PACKAGE")));
    EXPECT_EQ(InstalledVersion("halvern-sync"), VersionOfFile(Env("HWTEST_SYNC_PACKAGE")));

    const std::vector<std::string> syncFiles = PackageFiles("halvern-sync");
    for (const auto& [package, files] :
         {std::pair{"halvern-sync", syncFiles}, {"halvern", PackageFiles("halvern")}}) {
        ASSERT_FALSE(files.empty()) << package;
        for (const std::string& path : files) {
            EXPECT_FALSE(Gone(path)) << path << " of " << package;
        }
    }
    EXPECT_EQ(OwnerOf(kExecutable), "halvern-sync");
    EXPECT_EQ(OwnerOf("/usr/bin/halvern"), "halvern");
    for (const char* moved :
         {"/70-halvern.rules", "/halvern-sync.service", "/sysusers.d/halvern.conf", "/halvern-sync.1.gz"}) {
        const auto file = std::find_if(syncFiles.begin(), syncFiles.end(),
                                       [&](const std::string& path) { return path.ends_with(moved); });
        ASSERT_NE(file, syncFiles.end()) << moved;
        EXPECT_EQ(OwnerOf(*file), "halvern-sync") << *file;
    }

    EXPECT_EQ(Trimmed(Systemctl({"is-enabled", kUnit}).out), "enabled");
    const pid_t pid = ExpectServiceRuns();
    ASSERT_GT(pid, 0);
    ExpectRestartedFrom(machine.servicePid, pid);
    machine.servicePid = pid;
    machine.packageFiles = syncFiles;

    UnplugTheClock();
    InstallRuleForVirtualClocks(syncFiles);
    PlugAndExpectSet(label);
}

// Both packages and the service gone, and the test's rule.
void PurgeAndExpectNothingLeft(const std::vector<std::string>& packages)
{
    Machine& machine = TheMachine();
    ASSERT_FALSE(machine.packageFiles.empty()) << "needs halvern-sync installed";
    std::vector<std::string> arguments{"--purge"};
    arguments.insert(arguments.end(), packages.begin(), packages.end());
    const ProcessResult purge = Dpkg(arguments);
    ASSERT_EQ(purge.exitCode, 0) << Shown(purge);
    ExpectPurged(machine.packageFiles);
    UnplugTheClock();
    std::error_code ignored;
    fs::remove(kLocalRule, ignored);
    machine.servicePid = 0;
}

TEST_F(UpgradeMachine, BothPackagesReplaceItAndTheServiceGoesOn)
{
    Machine& machine = TheMachine();
    ASSERT_GT(machine.servicePid, 0) << "needs the single package installed";
    // As an administrator upgrades: apt orders the unpacking around the
    // Breaks (a bare dpkg -i of both refuses, deconfiguration not allowed).
    const ProcessResult upgrade = AptInstall({Env("HWTEST_SYNC_PACKAGE"), Env("HWTEST_WINDOW_PACKAGE")});
    ASSERT_EQ(upgrade.exitCode, 0) << Shown(upgrade);
    ExpectReplacedAndTheServiceGoesOn("after-upgrade");
}

TEST_F(UpgradeMachine, RemovingTheWindowKeepsTheService)
{
    Machine& machine = TheMachine();
    ASSERT_GT(machine.servicePid, 0) << "needs both packages installed";
    const ProcessResult remove = Dpkg({"--purge", "halvern"});
    ASSERT_EQ(remove.exitCode, 0) << Shown(remove);
    EXPECT_TRUE(Gone("/usr/bin/halvern"));
    EXPECT_EQ(ServicePid(), machine.servicePid) << "removing the window touched the service";
    EXPECT_EQ(Trimmed(Systemctl({"is-enabled", kUnit}).out), "enabled");
}

TEST_F(UpgradeMachine, PurgingHalvernSyncLeavesNothingOfIt)
{
    PurgeAndExpectNothingLeft({"halvern-sync"});
}

// 1.0.0.2 as CPack made it, installed on the machine the purge left.
TEST_F(UpgradeMachine, CpackPackagesRunTheServiceAndSetAClock)
{
    Machine& machine = TheMachine();
    ASSERT_TRUE(Gone(kWantsLink)) << "needs the purged machine";
    for (const char* name : {"HWTEST_CPACK_SYNC_PACKAGE", "HWTEST_CPACK_WINDOW_PACKAGE"}) {
        ASSERT_FALSE(Env(name).empty()) << name;
    }
    const ProcessResult install = AptInstall({Env("HWTEST_CPACK_SYNC_PACKAGE"), Env("HWTEST_CPACK_WINDOW_PACKAGE")});
    ASSERT_EQ(install.exitCode, 0) << Shown(install);
    machine.packageFiles = PackageFiles("halvern-sync");
    ASSERT_FALSE(machine.packageFiles.empty());
    machine.servicePid = ExpectServiceRuns();
    ASSERT_GT(machine.servicePid, 0);
    InstallRuleForVirtualClocks(machine.packageFiles);
    PlugAndExpectSet("cpack-packages");
}

// The same version, so dpkg installs the new packages over the old as an
// upgrade (apt would find them installed already): the old scripts leave the
// service to the new ones, which restart it.
TEST_F(UpgradeMachine, DebhelperPackagesReplaceCpacksAndTheServiceGoesOn)
{
    ASSERT_GT(TheMachine().servicePid, 0) << "needs CPack's packages installed";
    const ProcessResult upgrade = Dpkg({"--install", Env("HWTEST_SYNC_PACKAGE"), Env("HWTEST_WINDOW_PACKAGE")});
    ASSERT_EQ(upgrade.exitCode, 0) << Shown(upgrade);
    ExpectReplacedAndTheServiceGoesOn("after-cpack-packages");
}

TEST_F(UpgradeMachine, PurgingBothLeavesNothingOfThem)
{
    PurgeAndExpectNothingLeft({"halvern", "halvern-sync"});
}

}  // namespace
}  // namespace halvern::hwtest
