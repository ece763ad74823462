// halvern-sync --follow's event loop on its real parts: the device manager
// and the job on the simulated HID stack, the udev monitor on real netlink
// in a private network namespace (uevents broadcast by the kernel there),
// the time change monitor on real timerfds with injected clocks, and the stop
// signal as a real SIGTERM directed at the loop's thread.
#include "cli/follow_run.h"

#include "fake_clock.h"
#include "platform/owned_fd.h"
#include "sim_hid_backend.h"
#include "uevent_injector.h"
#include "zone_test_support.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace halvern::cli {
namespace {

using namespace std::chrono_literals;
using test::ScopedNetworkNamespace;
using test::UeventInjector;
using test::UeventProperty;

// One simulated clock device: its command and bulk interfaces, and the
// uevents of its command interface's HID device and hidraw node.
struct SimClock {
    int number;  // hidraw<number> is the command interface, hidraw<number + 1> the bulk one

    std::string CommandNode() const { return "/dev/hidraw" + std::to_string(number); }
    std::string BulkNode() const { return "/dev/hidraw" + std::to_string(number + 1); }
    std::string HidDevpath() const
    {
        return "/devices/virtual/misc/uhid/0003:0C45:800B.7F4" + std::to_string(number);
    }
    std::string HidrawDevpath() const { return HidDevpath() + "/hidraw/hidraw" + std::to_string(number); }
};

const std::vector<UeventProperty> kHidProperties = {
    {"HID_ID", "0003:00000C45:0000800B"},
    {"HID_NAME", "Halvern test clock"},
    {"HID_PHYS", "halvern-test/input3"},
    {"MODALIAS", "hid:b0003g0001v00000C45p0000800B"},
};

// Where the test can hold the loop: each reading of the loop's steady clock
// passes the gate first, and waits while it is closed.
class ClockGate {
public:
    void Pass()
    {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_closed; });
        --m_waiting;
    }
    void Close()
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    void Open()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_closed = false;
        }
        m_changed.notify_all();
    }
    // Whether a reading waits at the closed gate within `timeout`.
    bool WaitUntilHeld(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [this] { return m_closed && m_waiting > 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_closed = false;
    int m_waiting = 0;
};

class FollowRunTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root: creating a network namespace and broadcasting uevents are privileged";
        }
        std::string whyNot;
        m_namespace = ScopedNetworkNamespace::Enter(whyNot);
        if (!m_namespace) {
            GTEST_SKIP() << "cannot create a network namespace: " << whyNot;
        }
        m_deviceMonitor = platform::HidNotificationMonitor::Create(platform::UeventSource::Kernel);
        m_injector = UeventInjector::Open(whyNot);
        ASSERT_NE(m_deviceMonitor, nullptr);
        ASSERT_NE(m_injector, nullptr) << whyNot;
        std::string pattern = (std::filesystem::temp_directory_path() / "halvern-follow-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_zoneDirectory = pattern;
    }
    void TearDown() override
    {
        Stop();
        if (!m_zoneDirectory.empty()) {
            std::filesystem::remove_all(m_zoneDirectory);
        }
    }

    void Plug(const SimClock& clock, bool announce)
    {
        sim::SimInterface command;
        command.path = clock.CommandNode();
        backend->Plug(command);
        sim::SimInterface bulk;
        bulk.path = clock.BulkNode();
        bulk.descriptor = sim::MakeDescriptor({.outputBytes = 4096, .featureBytes = 0});
        backend->Plug(bulk);
        if (announce) {
            EXPECT_EQ(m_injector->Send("add", clock.HidDevpath(), "hid", kHidProperties), "");
            EXPECT_EQ(m_injector->Send("add", clock.HidrawDevpath(), "hidraw",
                                       {{"DEVNAME", "hidraw" + std::to_string(clock.number)}}),
                      "");
        }
    }
    void Unplug(const SimClock& clock)
    {
        backend->Unplug(clock.CommandNode());
        backend->Unplug(clock.BulkNode());
        EXPECT_EQ(m_injector->Send("remove", clock.HidrawDevpath(), "hidraw",
                                   {{"DEVNAME", "hidraw" + std::to_string(clock.number)}}),
                  "");
        EXPECT_EQ(m_injector->Send("remove", clock.HidDevpath(), "hid", kHidProperties), "");
    }

    void Start()
    {
        auto monitor =
            std::make_shared<std::unique_ptr<platform::HidNotificationMonitor>>(std::move(m_deviceMonitor));
        m_sources.makeDeviceMonitor = [monitor] { return std::move(*monitor); };
        m_sources.makeTimeMonitor = [this] {
            platform::TimeChangeMonitorOptions options;
            options.rules =
                std::make_shared<platform::zone_test::TableZoneRules>(std::chrono::hours(1),
                                                                      std::vector<platform::zone_test::Transition>{});
            options.clocks = m_clock->Clocks();
            options.zoneDirectory = m_zoneDirectory;
            options.recheckInterval = m_recheckInterval;
            return platform::TimeChangeMonitor::Create(options);
        };
        m_sources.arrivalDelay = 100ms;
        m_sources.retryBackOff = m_retryBackOff;
        m_dependencies.markedClocks = [marked = m_marked] { return marked; };
        m_sources.stateDirectory = [directory = m_stateDirectory] { return directory; };
        m_sources.stateRetryPeriod = 200ms;
        m_sources.outputFd = m_outputFd;
        m_sources.outputBuffer = m_outputBuffer;
        // Time passing awake moves the schedule's clock too.
        m_sources.steadyNow = [gate = m_clockGate, clock = m_clock] {
            gate->Pass();
            return clock->SteadyNow();
        };
        m_dependencies.backend = backend;
        m_dependencies.alignToSecond = false;
        std::promise<pthread_t> started;
        auto handle = started.get_future();
        m_loop = std::thread([this, &started] {
            // Blocked before the loop's own handling starts, so that an early
            // stop cannot take the default action on the whole test.
            sigset_t stopSignals;
            sigemptyset(&stopSignals);
            sigaddset(&stopSignals, SIGTERM);
            pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
            started.set_value(pthread_self());
            m_exitStatus = RunFollow(m_options, m_dependencies, m_sources, m_out, m_err);
        });
        m_loopHandle = handle.get();
    }
    // Stops the loop with SIGTERM and waits for it; its exit status.
    int Stop()
    {
        m_clockGate->Open();
        if (m_loop.joinable()) {
            pthread_kill(m_loopHandle, SIGTERM);
            m_loop.join();
        }
        return m_exitStatus;
    }

    // Sends to a node, counted over every time it was plugged.
    int Sends(const std::string& node) const
    {
        int count = 0;
        for (const sim::SimTransfer& transfer : backend->Transfers()) {
            count += transfer.kind == sim::SimTransfer::Kind::Send && transfer.path == node ? 1 : 0;
        }
        return count;
    }
    // Waits until each node has had the given number of sends, then a little
    // longer for any send too many; whether it got there.
    bool SendsReach(const std::vector<std::pair<SimClock, int>>& wanted)
    {
        const auto reached = [&] {
            for (const auto& [clock, count] : wanted) {
                if (Sends(clock.CommandNode()) < count) {
                    return false;
                }
            }
            return true;
        };
        for (int i = 0; i < 300 && !reached(); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(200ms);
        for (const auto& [clock, count] : wanted) {
            EXPECT_EQ(Sends(clock.CommandNode()), count) << clock.CommandNode();
        }
        return reached();
    }

    std::shared_ptr<sim::SimHidBackend> backend = std::make_shared<sim::SimHidBackend>();
    // The machine's clocks, moved by what the test says.
    std::shared_ptr<test::FakeClock> m_clock = test::FakeClock::OnMachineClocks();
    SyncOptions m_options{.follow = true};
    std::ostringstream m_out;
    std::ostringstream m_err;
    std::unique_ptr<UeventInjector> m_injector;
    std::vector<std::chrono::milliseconds> m_retryBackOff{10s};
    // The nodes the udev rule marked as clocks; none by default.
    std::vector<platform::MarkedClockNode> m_marked;
    std::shared_ptr<ClockGate> m_clockGate = std::make_shared<ClockGate>();
    std::unique_ptr<platform::HidNotificationMonitor> m_deviceMonitor;
    // Where the state is kept; nothing: none.
    std::optional<std::string> m_stateDirectory;
    // How often the time change monitor looks at the zone again (each time
    // a wake-up of the loop); zero: never.
    std::chrono::milliseconds m_recheckInterval = 20ms;
    // Where the lines go: m_out, or this descriptor (written as standard
    // output is) with a buffer of that size.
    int m_outputFd = -1;
    std::size_t m_outputBuffer = kLineBufferCapacity;

private:
    std::unique_ptr<ScopedNetworkNamespace> m_namespace;
    std::filesystem::path m_zoneDirectory;
    SyncDependencies m_dependencies;
    FollowSources m_sources;
    std::thread m_loop;
    pthread_t m_loopHandle{};
    int m_exitStatus = -1;
};

const SimClock kFirst{1};
const SimClock kSecond{3};
const SimClock kThird{5};

TEST_F(FollowRunTest, SyncsEachPresentDeviceAtStartThenNothingUntilSomethingHappens)
{
    Plug(kFirst, false);
    Plug(kSecond, false);
    Start();
    EXPECT_TRUE(SendsReach({{kFirst, 4}, {kSecond, 4}}));
    EXPECT_EQ(Stop(), 0);
    EXPECT_EQ(Sends(kFirst.BulkNode()), 0) << "commands go to the command interface only";
    // One line per synchronisation, in the order they end.
    const std::string out = m_out.str();
    const std::regex line(R"(/dev/hidraw([13]): Sim Clock: Time Correction Successful, sent )"
                          R"([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \(miss [+-][0-9]+\.[0-9] ms\)\n)");
    std::set<std::string> nodes;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
        nodes.insert((*it)[1]);
    }
    EXPECT_EQ(nodes, (std::set<std::string>{"1", "3"})) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    EXPECT_EQ(
        m_err.str(),
        "halvern-sync " HALVERN_PROJECT_VERSION
        ": following clocks 0C45:800B: /dev/hidraw1, /dev/hidraw2, /dev/hidraw3, /dev/hidraw4\n");
}

TEST_F(FollowRunTest, SyncsOnlyTheDeviceThatArrives)
{
    Plug(kFirst, false);
    Start();
    ASSERT_TRUE(SendsReach({{kFirst, 4}}));
    Plug(kThird, true);
    EXPECT_TRUE(SendsReach({{kFirst, 4}, {kThird, 4}}));
    EXPECT_EQ(Stop(), 0);
}

// Where the udev rule marks clock nodes, those are followed, of whatever
// model (a rule file for another model is all it takes), and no other
// interface of the device is opened.
TEST_F(FollowRunTest, FollowsTheNodesTheRuleMarksOfAnyModel)
{
    Plug(kFirst, false);
    sim::SimInterface other;
    other.path = "/dev/hidraw7";
    other.ids = {0x1234, 0x5678};
    backend->Plug(other);
    m_marked = {platform::MarkedClockNode{"/dev/hidraw7", {}}, platform::MarkedClockNode{kFirst.CommandNode(), {}}};
    Start();
    EXPECT_TRUE(SendsReach({{kFirst, 4}, {SimClock{7}, 4}}));
    EXPECT_EQ(backend->TimesOpened(kFirst.BulkNode()), 0) << "not marked: never opened";
    EXPECT_EQ(Stop(), 0);
    EXPECT_EQ(m_err.str(), "halvern-sync " HALVERN_PROJECT_VERSION
                           ": following 2 clocks marked by the udev rule: /dev/hidraw1, /dev/hidraw7\n");
}

TEST_F(FollowRunTest, SyncsEveryDeviceAgainAfterAReplugOnTheSameNode)
{
    Plug(kFirst, false);
    Plug(kSecond, false);
    Start();
    ASSERT_TRUE(SendsReach({{kFirst, 4}, {kSecond, 4}}));
    Unplug(kFirst);
    Plug(kFirst, true);
    // The removal and the arrival name the node: only that device again.
    EXPECT_TRUE(SendsReach({{kFirst, 8}, {kSecond, 4}}));
    EXPECT_EQ(Stop(), 0);
}

// A device that does not answer keeps its own session waiting for the
// kernel's timeouts; another device's arrival is served meanwhile.
TEST_F(FollowRunTest, ADeviceThatDoesNotAnswerHoldsUpNoOther)
{
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool gateOpen = false;
    int timeoutsWaited = 0;
    backend->SetTimeoutWait([&](std::chrono::milliseconds) {
        std::unique_lock lock(gateMutex);
        ++timeoutsWaited;
        gateChanged.notify_all();
        gateChanged.wait(lock, [&] { return gateOpen; });
    });
    Plug(kFirst, false);
    backend->SetSilent(kFirst.CommandNode(), true);
    Start();
    {
        std::unique_lock lock(gateMutex);
        ASSERT_TRUE(gateChanged.wait_for(lock, 5s, [&] { return timeoutsWaited > 0; }))
            << "the silent device's session is under way";
    }
    Plug(kThird, true);
    EXPECT_TRUE(SendsReach({{kThird, 4}})) << "served while the silent device's transfer still waits";
    {
        const std::lock_guard lock(gateMutex);
        gateOpen = true;
    }
    gateChanged.notify_all();
    EXPECT_EQ(Stop(), 0);
}

// The loop with its state kept in a folder of its own, and systemd's
// notification socket there too.
class FollowStateRunTest : public FollowRunTest {
protected:
    void SetUp() override
    {
        FollowRunTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "halvern-kept-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        std::filesystem::create_directory(m_folder / "state");
        m_stateDirectory = (m_folder / "state").string();
        m_notify = platform::OwnedFd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(m_notify.Valid());
        const std::string path = (m_folder / "notify").string();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof(address.sun_path));
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(bind(m_notify.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        setenv("NOTIFY_SOCKET", path.c_str(), 1);
    }
    void TearDown() override
    {
        FollowRunTest::TearDown();
        unsetenv("NOTIFY_SOCKET");
        if (!m_folder.empty()) {
            std::filesystem::remove_all(m_folder);
        }
    }
    // The next message the loop sent systemd, waiting up to `timeout`.
    std::optional<std::string> Notified(std::chrono::milliseconds timeout) const
    {
        pollfd ready{m_notify.Get(), POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) {
            return std::nullopt;
        }
        std::array<char, 4096> buffer{};
        const ssize_t length = recv(m_notify.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        return length < 0 ? std::nullopt
                          : std::optional(std::string(buffer.data(), static_cast<std::size_t>(length)));
    }
    std::filesystem::path ServiceFile() const { return m_folder / "state" / "service"; }

    std::filesystem::path m_folder;
    platform::OwnedFd m_notify;
};

// READY=1 comes once the state is written: a check right after systemctl
// start finds it. Held at its first clock reading, the loop has said
// nothing; let go, its service file is there by the time it is ready.
TEST_F(FollowStateRunTest, ReadyFollowsTheFirstStateWritten)
{
    Plug(kFirst, false);
    m_clockGate->Close();
    Start();
    ASSERT_TRUE(m_clockGate->WaitUntilHeld(5s));
    EXPECT_EQ(Notified(0ms), std::nullopt) << "nothing said before the state is written";
    m_clockGate->Open();
    std::optional<std::string> message;
    while ((message = Notified(5s)) && *message != "READY=1") {}
    ASSERT_EQ(message, "READY=1");
    EXPECT_TRUE(std::filesystem::exists(ServiceFile()));
    EXPECT_EQ(Stop(), 0);
}

// A write that failed is tried again on the keeper's timer, with no event
// (nor the time change monitor's re-checks) to wake the loop: here only the
// service's file cannot be written (a folder stands in its way) until the
// folder goes.
TEST_F(FollowStateRunTest, AFailedStateWriteIsTriedAgainWithNoEvent)
{
    m_recheckInterval = 0ms;
    std::filesystem::create_directory(ServiceFile());
    Plug(kFirst, false);
    Start();
    ASSERT_TRUE(SendsReach({{kFirst, 4}}));  // set, and the loop waits for the next hour
    const std::string failed = "halvern-sync: cannot write its state in " + *m_stateDirectory +
                               ": Is a directory; --status says UNKNOWN until it can\n";
    // The device's file says it was set: the keeper has tried the
    // service's file after it, and failed.
    const auto deviceFile = m_folder / "state" / "hidraw1.device";
    const auto setInFile = [&] {
        std::ifstream file(deviceFile);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return text.find("outcome=succeeded") != std::string::npos;
    };
    for (int i = 0; i < 300 && !setInFile(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(setInFile());
    EXPECT_TRUE(std::filesystem::is_directory(ServiceFile()));
    std::filesystem::remove(ServiceFile());
    for (int i = 0; i < 300 && !std::filesystem::is_regular_file(ServiceFile()); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(ServiceFile()));
    EXPECT_EQ(Stop(), 0);
    const std::string err = m_err.str();
    EXPECT_NE(err.find(failed), std::string::npos) << err;
    EXPECT_NE(err.find("halvern-sync: its state in " + *m_stateDirectory + " is written again\n"), std::string::npos)
        << err;
}

TEST_F(FollowRunTest, AFailedSynchronisationIsTriedAgainAfterTheBackOffWithNoEvent)
{
    Plug(kFirst, false);
    backend->FailSends(kFirst.CommandNode(), {0, 1});  // the first command and any resend of it
    m_retryBackOff = {300ms};
    const auto sends = [this] {
        std::vector<sim::SimTransfer> found;
        for (const sim::SimTransfer& transfer : backend->Transfers()) {
            if (transfer.kind == sim::SimTransfer::Kind::Send && transfer.path == kFirst.CommandNode()) {
                found.push_back(transfer);
            }
        }
        return found;
    };
    // The sends after the first pause of at least the back-off.
    const auto afterBackOff = [](const std::vector<sim::SimTransfer>& all) {
        for (std::size_t i = 1; i < all.size(); ++i) {
            if (all[i].at - all[i - 1].at >= 300ms) {
                return std::vector<sim::SimTransfer>(all.begin() + static_cast<std::ptrdiff_t>(i), all.end());
            }
        }
        return std::vector<sim::SimTransfer>{};
    };
    Start();
    for (int i = 0; i < 500 && afterBackOff(sends()).size() < 4; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(100ms);  // for any send too many
    EXPECT_EQ(Stop(), 0);
    const std::vector<sim::SimTransfer> all = sends();
    ASSERT_FALSE(all.empty());
    EXPECT_LT(all.front().result, 0) << "the first attempt failed";
    const std::vector<sim::SimTransfer> retry = afterBackOff(all);
    ASSERT_EQ(retry.size(), 4U) << "one retry, after the back-off, sets the clock";
    for (const sim::SimTransfer& transfer : retry) {
        EXPECT_GT(transfer.result, 0);
    }
    const std::string out = m_out.str();
    // The line says why (the first command's send, refused by the system)
    // and when the schedule tries again.
    static const std::regex failedLine(R"(/dev/hidraw1: Sim Clock: Time Correction Failed: command 1 failed: )"
                                       R"(Broken pipe, sent [^;\n]*; next try \d\d:\d\d:\d\d\n)");
    EXPECT_TRUE(std::regex_search(out, failedLine)) << out;
    const std::size_t failed = out.find("/dev/hidraw1: Sim Clock: Time Correction Failed");
    const std::size_t set = out.find("/dev/hidraw1: Sim Clock: Time Correction Successful");
    ASSERT_NE(failed, std::string::npos) << out;
    ASSERT_NE(set, std::string::npos) << out;
    EXPECT_LT(failed, set) << out;
}

// A device that is there but refuses its open (an I/O error after a USB
// resume, the process out of descriptors) is neither forgotten nor taken
// for gone: its line says why in the system's words, it is tried again
// after the back-off, and set once the fault has gone.
class FollowOpenFault : public FollowRunTest, public testing::WithParamInterface<std::pair<int, std::string>> {};

TEST_P(FollowOpenFault, ADeviceThatWouldNotOpenIsRetriedUntilItOpens)
{
    const auto& [openError, words] = GetParam();
    Plug(kFirst, false);
    backend->SetOpenError(kFirst.CommandNode(), openError);
    m_retryBackOff = {200ms};
    Start();
    for (int i = 0; i < 500 && backend->TimesRefused(kFirst.CommandNode()) < 2; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(backend->TimesRefused(kFirst.CommandNode()), 2) << "tried again after the back-off";
    EXPECT_EQ(Sends(kFirst.CommandNode()), 0) << "nothing is sent to a device that did not open";
    backend->SetOpenError(kFirst.CommandNode(), 0);
    EXPECT_TRUE(SendsReach({{kFirst, 4}}));
    EXPECT_EQ(Stop(), 0);
    // Each refusal has its line, with the system's words, then the success.
    const std::string out = m_out.str();
    const std::string failed = "/dev/hidraw1: Time Correction Failed: would not open: " + words + "; next try ";
    const std::size_t first = out.find(failed);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find(failed, first + 1), std::string::npos) << out;
    const std::size_t set = out.find("/dev/hidraw1: Sim Clock: Time Correction Successful");
    ASSERT_NE(set, std::string::npos) << out;
    EXPECT_GT(set, out.rfind(failed)) << out;
}

INSTANTIATE_TEST_SUITE_P(Faults, FollowOpenFault,
                         testing::Values(std::pair<int, std::string>{EIO, "Input/output error"},
                                         std::pair<int, std::string>{EMFILE, "Too many open files"}),
                         [](const testing::TestParamInfo<std::pair<int, std::string>>& nameInfo) {
                             return nameInfo.param.first == EIO ? std::string("EIO") : std::string("EMFILE");
                         });

// A listing that cannot be made (hidapi's comes back empty when the process
// is out of descriptors) is no word on the devices: a clock present at start
// is set once a listing works, and one already set is neither forgotten nor
// left unset after a time jump whose listings fail.
TEST_F(FollowRunTest, ListingsThatCannotBeMadeForgetNoClock)
{
    Plug(kFirst, false);
    backend->FailNextListings(4);  // the start line's, and the start's three tries
    Start();
    EXPECT_TRUE(SendsReach({{kFirst, 4}})) << "set once a listing works";
    backend->FailNextListings(3);
    m_clock->StepSystemClock(std::chrono::hours(1));
    EXPECT_TRUE(SendsReach({{kFirst, 8}})) << "set after the jump, once a listing works";
    EXPECT_EQ(Stop(), 0);
}

// While listings keep failing the loop lists again less and less often; a
// clock plugged in meanwhile is set once it has settled, not at the next of
// those listings.
TEST_F(FollowRunTest, AClockPluggedInWhileListingsFailIsSetOnceSettled)
{
    backend->FailNextListings(6);  // the start line's, then tries 0, 0.1, 0.3, 0.7 and 1.5 s in
    Start();
    std::this_thread::sleep_for(3200ms);  // the next try would be 3.1 s in, then 6.3 s
    Plug(kFirst, true);
    const auto plugged = std::chrono::steady_clock::now();
    EXPECT_TRUE(SendsReach({{kFirst, 4}}));
    EXPECT_LT(std::chrono::steady_clock::now() - plugged, 2500ms) << "set without waiting for the next try";
    EXPECT_EQ(Stop(), 0);
}

// Everything a pipe's reader can take now, without waiting.
std::string DrainPipe(int fd)
{
    std::string text;
    std::array<char, 4096> buffer{};
    for (ssize_t got = 0; (got = read(fd, buffer.data(), buffer.size())) > 0;) {
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return text;
}

// A reader that stops reading (standard output a full pipe) holds nothing:
// a clock plugged in meanwhile is set, a time jump sets every clock, lines
// that do not fit are dropped and said once, SIGTERM ends the run at once;
// once the reader reads again, what waited goes out and the count is said.
TEST_F(FollowRunTest, AFullOutputPipeHoldsNoClockAndNoStop)
{
    std::array<int, 2> fds{};
    ASSERT_EQ(pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK), 0);
    const platform::OwnedFd reader(fds[0]);
    const platform::OwnedFd writer(fds[1]);
    fcntl(writer.Get(), F_SETPIPE_SZ, 4096);
    const std::string filler(512, 'x');
    while (write(writer.Get(), filler.data(), filler.size()) > 0) {}  // full before the first line
    ASSERT_EQ(fcntl(writer.Get(), F_SETFL, fcntl(writer.Get(), F_GETFL) & ~O_NONBLOCK), 0)
        << "a writer that would block, as standard output is";
    m_outputFd = writer.Get();
    m_outputBuffer = 300;  // three lines
    Plug(kFirst, false);
    Start();
    ASSERT_TRUE(SendsReach({{kFirst, 4}}));
    Plug(kThird, true);
    EXPECT_TRUE(SendsReach({{kFirst, 4}, {kThird, 4}})) << "a new clock is set";
    m_clock->StepSystemClock(std::chrono::hours(1));
    EXPECT_TRUE(SendsReach({{kFirst, 8}, {kThird, 8}})) << "and every clock after a time jump";

    std::string read;
    for (int i = 0; i < 300 && read.find("/dev/hidraw") == std::string::npos; ++i) {
        read += DrainPipe(reader.Get());
        std::this_thread::sleep_for(10ms);
    }
    m_clock->StepSystemClock(std::chrono::hours(1));  // lines again, once the reader reads
    EXPECT_TRUE(SendsReach({{kFirst, 12}, {kThird, 12}}));
    read += DrainPipe(reader.Get());
    const auto stopAsked = std::chrono::steady_clock::now();
    EXPECT_EQ(Stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopAsked, 5s) << "SIGTERM ends it at once";

    const std::string lines = read.substr(read.find_first_not_of('x'));
    EXPECT_TRUE(lines.starts_with("/dev/hidraw1: Sim Clock: Time Correction Successful")) << lines;
    EXPECT_TRUE(lines.ends_with(")\n")) << "whole lines only: " << lines;
    const std::string err = m_err.str();
    const std::string dropping = "halvern-sync: standard output takes no more lines; they are dropped until it does\n";
    const std::size_t first = err.find(dropping);
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(dropping, first + 1), std::string::npos) << "said once: " << err;
    EXPECT_NE(err.find("halvern-sync: standard output takes lines again; "), std::string::npos) << err;
}

// The udev monitor's socket overflows (its buffer as small as the kernel
// allows, a flood of another device's uevents while the loop is held at its
// next clock reading): which removals and arrivals were lost is not known,
// so every present device is synchronised again.
TEST_F(FollowRunTest, LostUdevEventsSyncEveryPresentDeviceAgain)
{
    Plug(kFirst, false);
    Plug(kSecond, false);
    const int tiny = 1;
    ASSERT_EQ(setsockopt(m_deviceMonitor->Fd(), SOL_SOCKET, SO_RCVBUFFORCE, &tiny, sizeof tiny), 0);
    Start();
    ASSERT_TRUE(SendsReach({{kFirst, 4}, {kSecond, 4}}));
    const std::vector<UeventProperty> mouse = {{"HID_ID", "0003:0000046D:0000C077"}, {"HID_PHYS", "usb-1/input0"}};
    const std::string mouseDevpath = "/devices/virtual/misc/uhid/0003:046D:C077.7F50";
    m_clockGate->Close();
    ASSERT_EQ(m_injector->Send("change", mouseDevpath, "hid", mouse), "");  // wakes the loop
    ASSERT_TRUE(m_clockGate->WaitUntilHeld(5s));
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(m_injector->Send("change", mouseDevpath, "hid", mouse), "");
    }
    m_clockGate->Open();
    EXPECT_TRUE(SendsReach({{kFirst, 8}, {kSecond, 8}}));
    EXPECT_EQ(Stop(), 0);
}

// The clock step is the time monitor's; the hour is the schedule's own
// re-sync (the monitor's hourly report is not what sets the clocks).
TEST_F(FollowRunTest, SyncsEveryDeviceAfterAClockStepAndAfterAnHourAwake)
{
    Plug(kFirst, false);
    Plug(kSecond, false);
    Start();
    ASSERT_TRUE(SendsReach({{kFirst, 4}, {kSecond, 4}}));
    m_clock->StepSystemClock(std::chrono::hours(1));
    EXPECT_TRUE(SendsReach({{kFirst, 8}, {kSecond, 8}}));
    m_clock->Pass(std::chrono::hours(1));
    EXPECT_TRUE(SendsReach({{kFirst, 12}, {kSecond, 12}}));
    EXPECT_EQ(Stop(), 0);
}

// Each device settles from its own arrivals: one that keeps coming back
// (a loose cable) holds up no other.
TEST_F(FollowRunTest, ADeviceThatKeepsComingBackDelaysNoOther)
{
    Plug(kFirst, false);
    Start();
    ASSERT_TRUE(SendsReach({{kFirst, 4}}));
    Plug(kSecond, true);
    bool reachedDuringTheStorm = false;
    for (int replug = 0; replug < 250 && !reachedDuringTheStorm; ++replug) {
        Unplug(kFirst);
        Plug(kFirst, true);
        std::this_thread::sleep_for(20ms);  // well inside the 100 ms arrival delay
        reachedDuringTheStorm = Sends(kSecond.CommandNode()) >= 4;
    }
    EXPECT_TRUE(reachedDuringTheStorm) << "the second clock waited for the first to stay";
    EXPECT_EQ(Stop(), 0);
}

TEST_F(FollowRunTest, AnotherDevicesArrivalSyncsNothing)
{
    Plug(kFirst, false);
    Start();
    ASSERT_TRUE(SendsReach({{kFirst, 4}}));
    const std::vector<UeventProperty> mouse = {{"HID_ID", "0003:0000046D:0000C077"}, {"HID_PHYS", "usb-1/input0"}};
    EXPECT_EQ(m_injector->Send("add", "/devices/virtual/misc/uhid/0003:046D:C077.7F50", "hid", mouse), "");
    EXPECT_EQ(m_injector->Send("add", "/devices/virtual/misc/uhid/0003:046D:C077.7F50/hidraw/hidraw9", "hidraw",
                               {{"DEVNAME", "hidraw9"}}),
              "");
    EXPECT_TRUE(SendsReach({{kFirst, 4}}));
    EXPECT_EQ(Stop(), 0);
}

}  // namespace
}  // namespace halvern::cli
