// halvern-sync --follow as the service runs it: with systemd-udevd applying
// the shipped udev rule, as a user who is in the rule's group and nothing
// else, against virtual clocks on the real HID stack. It must set a clock at
// plug-in, after the clock is set, after /etc/localtime is replaced and after
// a replug, and must not be able to open another device's node.
#include "clock_sequence.h"
#include "poll_until.h"
#include "shipped_udev_rule.h"
#include "udev_daemon.h"
#include "udev_rule_check.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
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
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <regex>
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

const char* const kRulesFile = "70-halvern.rules";
const char* const kBerlin = "/usr/share/zoneinfo/Europe/Berlin";
const char* const kTokyo = "/usr/share/zoneinfo/Asia/Tokyo";

std::string ProgramBesideUs(const char* name)
{
    std::error_code error;
    const auto self = fs::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / name).string();
}

// The shipped rule, made to match a uhid clock: a virtual device has no USB
// parent, so the USB matches become ones on the HID device's kernel name
// (dist::RuleForVirtualClocks). Everything else (the clock mark, the uaccess
// tag, GROUP, MODE) stays as shipped.
std::string RuleForVirtualClocks()
{
    return dist::RuleForVirtualClocks(kShippedUdevRule);
}

// Runs a program as the unprivileged user, in its own group and the rule's
// group, with the machine's zone (no TZ); reads its standard output.
class UserProcess {
public:
    // `maxFiles`: its limit of open file descriptors (ulimit -n); none: the
    // machine's.
    explicit UserProcess(std::vector<std::string> arguments, std::optional<rlim_t> maxFiles = std::nullopt)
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
            const rlimit files{maxFiles.value_or(0), maxFiles.value_or(0)};
            if (maxFiles && setrlimit(RLIMIT_NOFILE, &files) != 0) {
                _exit(124);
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
    pid_t Pid() const { return m_pid; }
    // How many file descriptors it holds open now.
    std::size_t OpenDescriptors() const
    {
        std::error_code error;
        std::size_t count = 0;
        for (fs::directory_iterator it("/proc/" + std::to_string(m_pid) + "/fd", error), end; !error && it != end;
             it.increment(error)) {
            ++count;
        }
        return count;
    }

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
    ASSERT_NO_FATAL_FAILURE(ExpectSequenceCount(reports, settings));
    ASSERT_GE(reports.size(), 4U);
    const auto last = reports.end() - 4;
    EXPECT_EQ(Hex(last[0].bytes), Hex(Command1Report()));
    EXPECT_EQ(Hex(last[1].bytes), Hex(Command2Report()));
    EXPECT_EQ(Hex(last[3].bytes), Hex(Command4Report()));
    const ReceivedReport& time = last[2];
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
        // The tool under test reads the machine's zone; so does this process.
        unsetenv("TZ");
        ASSERT_TRUE(LinkZone(kBerlin));

        const std::string rule = RuleForVirtualClocks();
        ASSERT_FALSE(rule.empty()) << "the shipped rule no longer has the USB id match this scenario replaces";
        ASSERT_EQ(StartUdevDaemon(kRulesFile, rule), "");
    }

    // Leaves the machine as the other scenarios expect it: no udev daemon
    // (they read the kernel's uevents), no rule and no /etc/localtime.
    void TearDown() override
    {
        StopUdevDaemon(kRulesFile);
        std::error_code ignored;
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

// When the clock's time report (command 3 of its first setting) arrived.
std::optional<std::chrono::system_clock::time_point> TimeReportArrival(const std::vector<ReceivedReport>& reports,
                                                                       std::size_t setting)
{
    const std::size_t index = 4 * setting + 2;
    if (reports.size() <= index) {
        return std::nullopt;
    }
    return reports[index].receivedAt;
}

double SecondsBetween(std::chrono::system_clock::time_point from, std::chrono::system_clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// A clock that never answers holds its own synchronisation only until the
// kernel gives up on its first transfer (5 s); a clock plugged in 2 s later
// is set without waiting for it. The kernel itself holds the second clock
// back meanwhile: it creates a hidraw node, and opens one, only while no
// hidraw transfer is under way, so the node appears when the silent clock's
// transfer ends. From there it is the settle delay and one sequence.
// (The start usually finds the silent clock already there; udev's "add" for
// it comes after, and must not bring a second 5 s wait.)
TEST_F(FollowScenario, ASilentClockHoldsUpNoOther)
{
    UserProcess follow({ProgramBesideUs("halvern-sync"), "--follow"});
    ASSERT_TRUE(follow.Started());
    ClockOptions silentOptions;
    silentOptions.silent = true;
    VirtualClock silent("follow-silent", silentOptions);
    ASSERT_TRUE(silent.Node()) << silent.Problem();
    std::this_thread::sleep_for(2s);  // the arrangement under test: the second clock 2 s later

    const auto plugged = std::chrono::system_clock::now();
    VirtualClock answering("follow-answering");
    ASSERT_TRUE(answering.Node()) << answering.Problem();
    ASSERT_TRUE(PollUntil([&] { return TimeReportArrival(answering.SetReports(), 0).has_value(); }, 30s))
        << follow.Text();
    const auto timeReport = *TimeReportArrival(answering.SetReports(), 0);
    const auto appeared = answering.NodeAppearedAt();
    ASSERT_TRUE(appeared);
    const double fromNode = SecondsBetween(*appeared, timeReport);
    std::cout << "MEASURED answering clock beside a silent one: node " << SecondsBetween(plugged, *appeared)
              << " s after plug-in, time report " << fromNode << " s after the node, "
              << SecondsBetween(plugged, timeReport) << " s after plug-in\n";
    EXPECT_LT(fromNode, 3.0) << "seconds from the node's arrival to the time report";
    const std::vector<ReceivedReport> silentReports = silent.SetReports();
    const auto beforeTheOther = std::count_if(silentReports.begin(), silentReports.end(),
                                              [&](const ReceivedReport& r) { return r.receivedAt < timeReport; });
    EXPECT_EQ(beforeTheOther, 1) << "the silent clock's sequence ended at its first timeout, and udev's late "
                                    "announcement of it, when the start found it, brought no second one";
    ASSERT_TRUE(follow.WaitForLines(2, kLineTimeout)) << follow.Text();  // the silent one's failure, then this
    EXPECT_NE(follow.Text().find(*answering.Node() + ": Halvern Test Clock: Time Correction Successful"),
              std::string::npos)
        << follow.Text();
    EXPECT_EQ(follow.Stop(), 0);
}

// A clock that refuses its first synchronisation (status 02 to each of the
// four commands) is set by the retry 10 s later, with no event in between.
TEST_F(FollowScenario, AClockThatRefusesAtFirstIsSetByTheRetry)
{
    // Plugged in first, so that the start alone synchronises it (an arrival
    // seen as well would bring a second synchronisation of its own).
    ClockOptions refusing;
    refusing.refuseFirst = 4;
    VirtualClock clock("follow-refusing", refusing);
    ASSERT_TRUE(clock.Node()) << clock.Problem();
    ASSERT_TRUE(PollUntil([&] { return HasServiceAccess(*clock.Node()); }, 5s));
    UserProcess follow({ProgramBesideUs("halvern-sync"), "--follow"});
    ASSERT_TRUE(follow.Started());
    ASSERT_TRUE(follow.WaitForLines(1, kLineTimeout)) << follow.Text();
    // The line says why (the device's answer to the first command it
    // refused) and when the next try is.
    static const std::regex failedLine(
        R"(: Halvern Test Clock: Time Correction Failed: command 1 answered 0x02[^\n]*; next try \d\d:\d\d:\d\d\n)");
    EXPECT_TRUE(std::regex_search(follow.Text(), failedLine)) << follow.Text();
    ASSERT_TRUE(follow.WaitForLines(2, 20s)) << follow.Text();
    EXPECT_NE(follow.Text().find(": Halvern Test Clock: Time Correction Successful"), std::string::npos)
        << follow.Text();
    const std::vector<ReceivedReport> reports = clock.SetReports();
    ASSERT_GE(ClockSettingCount(reports), 2);
    const double retryAfter = SecondsBetween(reports[0].receivedAt, reports[4].receivedAt);
    std::cout << "MEASURED retry: second sequence " << retryAfter << " s after the refused one began\n";
    EXPECT_GE(retryAfter, 10.0);
    EXPECT_LT(retryAfter, 13.0);
    ExpectLastSettingIsCurrent(reports, 2);
    EXPECT_EQ(follow.Stop(), 0);
}

// Another process holds the node's lock for longer than one sequence can take
// (protocol::kLongestSequence, 80 s): nothing reaches the clock while it is
// held, the waiting synchronisation does not give up on the lock and go
// ahead, and once the lock is released the clock is set. (That a lock held
// past protocol::kLongestLockHold ends the synchronisation as "device busy",
// with nothing sent, is checked on the real lock in the session's tests; the
// retry that follows it in the follow loop's.)
TEST_F(FollowScenario, ANodeLockedByAnotherProcessGetsNothingUntilReleased)
{
    UserProcess follow({ProgramBesideUs("halvern-sync"), "--follow"});
    ASSERT_TRUE(follow.Started());
    VirtualClock clock("follow-locked");
    ASSERT_TRUE(clock.Node()) << clock.Problem();
    const int fd = open(clock.Node()->c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << errno;
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << errno;
    std::this_thread::sleep_for(std::chrono::seconds(85));  // past one whole sequence
    EXPECT_TRUE(clock.SetReports().empty()) << "nothing sent while the lock is held";
    EXPECT_EQ(follow.Text().find(*clock.Node() + ": "), std::string::npos) << follow.Text();
    close(fd);
    const auto released = std::chrono::system_clock::now();
    ASSERT_TRUE(follow.WaitForLines(1, 20s)) << follow.Text();
    EXPECT_NE(follow.Text().find(*clock.Node() + ": Halvern Test Clock: Time Correction Successful"),
              std::string::npos)
        << follow.Text();
    const std::vector<ReceivedReport> reports = clock.SetReports();
    ASSERT_FALSE(reports.empty());
    EXPECT_GT(reports.front().receivedAt, released) << "the first report came after the release";
    ExpectLastSettingIsCurrent(reports, 1);
    EXPECT_EQ(follow.Stop(), 0);
}

// The number of times `text` occurs in `in`.
std::size_t Occurrences(const std::string& in, const std::string& text)
{
    std::size_t count = 0;
    for (std::size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + 1)) {
        ++count;
    }
    return count;
}

// Eight clocks present when the service starts, with too few file
// descriptors allowed (ulimit -n) for every clock's node to be open at once:
// a clock that would not open is shown failing with the system's words
// ("Too many open files"), tried again after the back-off, and every clock
// ends up set, each with one whole sequence.
TEST_F(FollowScenario, ClocksThatCannotBeOpenedForWantOfDescriptorsAreRetriedUntilSet)
{
    constexpr int kClocks = 8;
    std::vector<std::unique_ptr<VirtualClock>> clocks;
    for (int i = 0; i < kClocks; ++i) {
        clocks.push_back(std::make_unique<VirtualClock>("follow-descriptors-" + std::to_string(i)));
        ASSERT_TRUE(clocks.back()->Node()) << clocks.back()->Problem();
    }
    for (const auto& clock : clocks) {
        ASSERT_TRUE(PollUntil([&] { return HasServiceAccess(*clock->Node()); }, 5s));
    }
    // What the service holds idle (measured on a run with no clock to set:
    // --device names a node that is not there), and room for about three
    // synchronisations' nodes (the node, its lock, the report descriptor
    // read from sysfs) at once.
    std::size_t idle = 0;
    {
        UserProcess probe({ProgramBesideUs("halvern-sync"), "--follow", "--device=/dev/hidraw99"});
        ASSERT_TRUE(probe.Started());
        std::this_thread::sleep_for(2s);
        idle = probe.OpenDescriptors();
        EXPECT_EQ(probe.Stop(), 0);
    }
    ASSERT_GT(idle, 3U);
    const auto started = std::chrono::steady_clock::now();
    UserProcess follow({ProgramBesideUs("halvern-sync"), "--follow"}, idle + 8);
    ASSERT_TRUE(follow.Started());
    // Short of descriptors the model's name may not be read (hidapi reads it
    // from sysfs): a line may go without it.
    const std::string set = "Time Correction Successful, sent ";
    const std::string refused = ": Time Correction Failed: would not open: Too many open files; next try ";
    for (std::size_t lines = 1; Occurrences(follow.Text(), set) < kClocks; ++lines) {
        ASSERT_TRUE(follow.WaitForLines(lines, 150s)) << follow.Text();
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::size_t refusals = Occurrences(follow.Text(), refused);
    std::cout << "MEASURED " << kClocks << " clocks with ulimit -n " << idle + 8 << " (" << idle
              << " held idle): " << refusals << " opens refused, every clock set " << took << " s after the start\n";
    EXPECT_GE(refusals, 1U) << "the limit was meant to refuse some opens: " << follow.Text();
    for (const auto& clock : clocks) {
        SCOPED_TRACE(*clock->Node());
        const std::regex line(*clock->Node() + ": (Halvern Test Clock: )?" + set);
        const auto lines = std::distance(std::sregex_iterator(follow.Text().begin(), follow.Text().end(), line),
                                         std::sregex_iterator());
        EXPECT_EQ(lines, 1) << follow.Text();
        ExpectLastSettingIsCurrent(clock->SetReports(), 1);
    }
    EXPECT_EQ(follow.Stop(), 0);
}

}  // namespace
}  // namespace halvern::hwtest
