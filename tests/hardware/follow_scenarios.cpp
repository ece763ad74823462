// halvern-sync --follow as the service runs it: with systemd-udevd applying
// the shipped udev rule, as a user who is in the rule's group and nothing
// else, against virtual clocks on the real HID stack. It must set a clock at
// plug-in, after the clock is set, after /etc/localtime is replaced and after
// a replug, and must not be able to open another device's node.
#include "clock_sequence.h"
#include "shipped_udev_rule.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace halvern::hwtest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The machine's /etc/group (run_vm_tests.py): the rule's group, and a user
// with a group of its own.
constexpr gid_t kServiceGroup = 901;
constexpr uid_t kUser = 1000;
constexpr gid_t kUserGroup = 1000;
constexpr auto kLineTimeout = 15s;

const char* const kUdevd = "/lib/systemd/systemd-udevd";
const char* const kRulesFolder = "/etc/udev/rules.d";
const char* const kBerlin = "/usr/share/zoneinfo/Europe/Berlin";
const char* const kTokyo = "/usr/share/zoneinfo/Asia/Tokyo";

std::string ProgramBesideUs(const char* name)
{
    std::error_code error;
    const auto self = fs::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / name).string();
}

bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The shipped rule, made to match a uhid clock: a virtual device has no USB
// parent, so the USB id match becomes one on the HID device's kernel name.
// Everything else (the uaccess tag, GROUP, MODE) stays as shipped.
std::string RuleForVirtualClocks()
{
    std::string rules = kShippedUdevRule;
    const std::string usbMatch = R"(SUBSYSTEMS=="usb", ATTRS{idVendor}=="0c45", ATTRS{idProduct}=="800b")";
    const std::size_t at = rules.find(usbMatch);
    if (at == std::string::npos) {
        return {};
    }
    return rules.replace(at, usbMatch.size(), R"(KERNELS=="0003:0C45:800B.*")");
}

// Runs a program as the unprivileged user, in its own group and the rule's
// group, with the machine's zone (no TZ); reads its standard output.
class UserProcess {
public:
    explicit UserProcess(std::vector<std::string> arguments)
    {
        std::array<int, 2> out{-1, -1};
        if (pipe2(out.data(), O_CLOEXEC) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            const gid_t groups[] = {kServiceGroup};
            dup2(out[1], STDOUT_FILENO);
            if (setgroups(1, groups) != 0 || setresgid(kUserGroup, kUserGroup, kUserGroup) != 0 ||
                setresuid(kUser, kUser, kUser) != 0) {
                _exit(125);
            }
            std::vector<char*> argv;
            for (std::string& argument : arguments) {
                argv.push_back(argument.data());
            }
            argv.push_back(nullptr);
            char path[] = "PATH=/bin";
            char* environment[] = {path, nullptr};
            execve(argv[0], argv.data(), environment);
            _exit(126);
        }
        close(out[1]);
        m_out = out[0];
    }
    ~UserProcess()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) {
            close(m_out);
        }
    }
    UserProcess(const UserProcess&) = delete;
    UserProcess& operator=(const UserProcess&) = delete;

    bool Started() const { return m_pid > 0; }

    // Reads until standard output holds `count` lines; false if it did not
    // in time.
    bool WaitForLines(std::size_t count, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (Lines() < count) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd readable{m_out, POLLIN, 0};
            if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            std::array<char, 1024> buffer{};
            const ssize_t got = read(m_out, buffer.data(), buffer.size());
            if (got <= 0) {
                return Lines() >= count;
            }
            m_text.append(buffer.data(), static_cast<std::size_t>(got));
        }
        return true;
    }
    std::size_t Lines() const { return static_cast<std::size_t>(std::count(m_text.begin(), m_text.end(), '\n')); }
    const std::string& Text() const { return m_text; }

    // SIGTERM, then its exit status (-1: it did not end by exit in time).
    int Stop()
    {
        kill(m_pid, SIGTERM);
        int status = 0;
        const bool ended = PollUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, 10s);
        if (!ended) {
            return -1;
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Whether the user may open `node` for reading and writing: 0, or the
    // errno of the failure.
    static int OpenError(const std::string& node)
    {
        const pid_t pid = fork();
        if (pid == 0) {
            const gid_t groups[] = {kServiceGroup};
            if (setgroups(1, groups) != 0 || setresgid(kUserGroup, kUserGroup, kUserGroup) != 0 ||
                setresuid(kUser, kUser, kUser) != 0) {
                _exit(125);
            }
            const int fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
            _exit(fd >= 0 ? 0 : errno);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_text;
};

bool SetClock(std::chrono::seconds by)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec += by.count();
    return clock_settime(CLOCK_REALTIME, &now) == 0;
}

bool LinkZone(const char* zone)
{
    const std::string staging = "/etc/localtime.new";
    std::error_code error;
    fs::remove(staging, error);
    fs::create_symlink(zone, staging, error);
    if (error) {
        return false;
    }
    fs::rename(staging, "/etc/localtime", error);
    tzset();  // this process reads the device's fields in the new zone too
    return !error;
}

// The clock's last setting names the local time at which its time command
// arrived, read in the zone in effect now: the sync used the right zone and
// the stepped clock. (How exact that time is, is the sync job scenarios'
// business; a wrong zone or clock is an hour off.)
void ExpectLastSettingIsCurrent(const std::vector<ReceivedReport>& reports, int settings)
{
    ASSERT_EQ(ClockSettingCount(reports), settings);
    ASSERT_EQ(reports.size(), 4U * static_cast<std::size_t>(settings));
    const auto last = reports.end() - 4;
    EXPECT_EQ(Hex(last[0].bytes), Hex(Command1Report()));
    EXPECT_EQ(Hex(last[1].bytes), Hex(Command2Report()));
    EXPECT_EQ(Hex(last[3].bytes), Hex(Command4Report()));
    const ReceivedReport& time = reports[4 * static_cast<std::size_t>(settings) - 2];
    const auto named = NamedMoment(time.bytes);
    ASSERT_TRUE(named) << Hex(time.bytes);
    const std::chrono::duration<double> late = time.receivedAt - std::chrono::system_clock::from_time_t(*named);
    EXPECT_GE(late.count(), -1.0) << "seconds the time command arrived after the moment it names";
    EXPECT_LT(late.count(), 2.0) << "seconds the time command arrived after the moment it names";
}

class FollowScenario : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct stat info {};
        ASSERT_EQ(::stat("/dev/uhid", &info), 0) << "these scenarios run inside the test machine";
        ASSERT_EQ(::stat(kUdevd, &info), 0) << kUdevd << " is missing";
        // The tool under test reads the machine's zone; so does this process.
        unsetenv("TZ");
        ASSERT_TRUE(LinkZone(kBerlin));

        const std::string rule = RuleForVirtualClocks();
        ASSERT_FALSE(rule.empty()) << "the shipped rule no longer has the USB id match this scenario replaces";
        fs::create_directories(kRulesFolder);
        std::ofstream(std::string(kRulesFolder) + "/70-halvern.rules") << rule;
        if (!fs::exists("/run/udev/control")) {
            ASSERT_EQ(std::system((std::string(kUdevd) + " --daemon").c_str()), 0);
        }
        ASSERT_TRUE(PollUntil([] { return fs::exists("/run/udev/control"); }, 10s)) << "udevd did not start";
    }

    // Leaves the machine as the other scenarios expect it: no udev daemon
    // (they read the kernel's uevents), no rule and no /etc/localtime.
    void TearDown() override
    {
        const pid_t pid = fork();
        if (pid == 0) {
            // The same program is udevadm when called by that name.
            execl(kUdevd, "udevadm", "control", "--exit", static_cast<char*>(nullptr));
            _exit(127);
        }
        waitpid(pid, nullptr, 0);
        std::error_code ignored;
        fs::remove("/run/udev/control", ignored);
        fs::remove(std::string(kRulesFolder) + "/70-halvern.rules", ignored);
        fs::remove("/etc/localtime", ignored);
    }
};

bool HasServiceAccess(const std::string& node)
{
    struct stat info {};
    return ::stat(node.c_str(), &info) == 0 && info.st_gid == kServiceGroup && (info.st_mode & 0777) == 0660;
}

TEST_F(FollowScenario, KeepsAClockRightAsAnUnprivilegedUserOfTheRulesGroup)
{
    UserProcess follow({ProgramBesideUs("halvern-sync"), "--follow"});
    ASSERT_TRUE(follow.Started());
    EXPECT_FALSE(follow.WaitForLines(1, 1s)) << "nothing to set yet: " << follow.Text();

    {
        SCOPED_TRACE("plugged in");
        VirtualClock clock("follow-plugged");
        ASSERT_TRUE(clock.Node()) << clock.Problem();
        EXPECT_TRUE(PollUntil([&] { return HasServiceAccess(*clock.Node()); }, 5s))
            << "udev did not give the node to the group";
        ASSERT_TRUE(follow.WaitForLines(1, kLineTimeout)) << follow.Text();
        EXPECT_NE(follow.Text().find(*clock.Node() + ": Halvern Test Clock: Time Correction Successful, sent "),
                  std::string::npos)
            << follow.Text();
        ExpectLastSettingIsCurrent(clock.SetReports(), 1);

        SCOPED_TRACE("clock set an hour ahead");
        ASSERT_TRUE(SetClock(3600s));
        ASSERT_TRUE(follow.WaitForLines(2, kLineTimeout)) << follow.Text();
        ExpectLastSettingIsCurrent(clock.SetReports(), 2);

        SCOPED_TRACE("another zone linked as /etc/localtime");
        ASSERT_TRUE(LinkZone(kTokyo));
        ASSERT_TRUE(follow.WaitForLines(3, kLineTimeout)) << follow.Text();
        ExpectLastSettingIsCurrent(clock.SetReports(), 3);
        ASSERT_TRUE(clock.Unplug());
    }
    {
        SCOPED_TRACE("plugged in again");
        VirtualClock clock("follow-replugged");
        ASSERT_TRUE(clock.Node()) << clock.Problem();
        ASSERT_TRUE(follow.WaitForLines(4, kLineTimeout)) << follow.Text();
        ExpectLastSettingIsCurrent(clock.SetReports(), 1);

        SCOPED_TRACE("a device with other ids");
        ClockOptions other;
        other.vendorId = 0x1234;
        other.productId = 0x5678;
        VirtualClock stranger("follow-stranger", other);
        ASSERT_TRUE(stranger.Node()) << stranger.Problem();
        EXPECT_EQ(UserProcess::OpenError(*stranger.Node()), EACCES);
        EXPECT_EQ(UserProcess::OpenError(*clock.Node()), 0) << "the clock's node stays open to the group";
        EXPECT_FALSE(follow.WaitForLines(5, 2500ms)) << follow.Text();
        EXPECT_TRUE(stranger.SetReports().empty());
    }
    EXPECT_EQ(follow.Stop(), 0);
    SetClock(-3600s);
}

}  // namespace
}  // namespace halvern::hwtest
