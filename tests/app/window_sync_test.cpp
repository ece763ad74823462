// The window's synchronisation as the tool runs it: aligned to the second and
// sent again on a miss, on clocks the test moves; the order of the texts it
// shows; what the status line ends on when the device, or another clock,
// goes away while a synchronisation is under way; and that a later run on the
// same device manager shows nothing of an earlier one's "No Access".
#include "dialog_fixture.h"
#include "fake_clock.h"
#include "protocol/commands.h"

#include <cerrno>
#include <mutex>
#include <thread>

namespace halvern::app::test {
namespace {

using platform::DeviceBroadcast;
using platform::kDbtDeviceArrival;
using platform::kDbtDeviceRemoveComplete;
using platform::kDbtDevTypDeviceInterface;

// The local time of a moment: the seconds of the day from the system clock,
// on a fixed date.
std::optional<platform::LocalTime> LocalTimeAt(std::chrono::system_clock::time_point t)
{
    const auto seconds = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
    platform::LocalTime local{2025, 3, 6, 8, 0, 0, 0, 0};
    local.wHour = static_cast<std::uint16_t>(seconds / 3600 % 24);
    local.wMinute = static_cast<std::uint16_t>(seconds / 60 % 60);
    local.wSecond = static_cast<std::uint16_t>(seconds % 60);
    return local;
}

class WindowSyncTest : public DialogTest {
protected:
    // One clock for the job and the device manager, moved only by the
    // manager's pauses, the alignment waits and what the test adds: runs are
    // exact. The system clock starts 300 ms into a second.
    static constexpr std::chrono::system_clock::time_point kStart{std::chrono::milliseconds(1'765'000'000'300)};
    std::shared_ptr<halvern::test::FakeClock> m_clock = halvern::test::FakeClock::Fixed({.system = kStart});

    // The window's real timing (aligned, sent again on a miss) on the moved
    // clocks.
    void OpenStartedOnMovedClocks()
    {
        m_manager = std::make_unique<device::CHidManager>(m_backend, m_clock->PassingWait(), m_clock->SteadyClock());
        PlugClock();
        DialogServices services = TestServices();
        services.sync.alignToSecond = true;
        services.sync.syncClocks.steadyNow = m_clock->SteadyClock();
        services.sync.syncClocks.systemNow = m_clock->SystemClock();
        services.sync.syncClocks.localTimeAt = LocalTimeAt;
        services.sync.alignmentWait = m_clock->PassingPreciseWait();
        Open(std::move(services));
        ASSERT_TRUE(WaitIdle());
        StartButton()->click();
    }
    void Arrive()
    {
        const DeviceBroadcast arrival{kDbtDevTypDeviceInterface, kClockPath};
        m_dialog->OnDeviceChange(kDbtDeviceArrival, &arrival, kClockNode);
    }
    void Remove()
    {
        const DeviceBroadcast removal{kDbtDevTypDeviceInterface, kClockPath};
        m_dialog->OnDeviceChange(kDbtDeviceRemoveComplete, &removal, kClockNode);
    }
};

// A second clock of the same model beside the first.
const std::wstring kSecondClockPath = platform::HidInterfacePath({0x0C45, 0x800B, 3, "0003&0C45&800B.0007"});
const std::string kSecondClockNode = "/dev/hidraw3";

// The time report reaches the device as the second it names begins. The
// first one is held up 60 ms in its send: the window's synchronisation sends
// the whole sequence again, and that one is on time.
TEST_F(WindowSyncTest, TheTimeReportArrivesAsItsSecondBeginsAndIsSentAgainAfterAMiss)
{
    ASSERT_NO_FATAL_FAILURE(OpenStartedOnMovedClocks());
    std::mutex lock;
    std::vector<std::chrono::system_clock::time_point> sentAt;
    m_backend->OnSend([&](const std::string&, int sendIndex) {
        if (sendIndex == 2) {
            m_clock->Pass(std::chrono::milliseconds(60));
        }
        std::lock_guard guard(lock);
        sentAt.push_back(m_clock->SystemNow());
    });
    Arrive();
    ASSERT_TRUE(ProcessEventsUntil([&] { return Status() == QStringLiteral("Time Correction Successful"); }));
    ASSERT_TRUE(WaitIdle());

    const auto sent = m_backend->SentReports("/dev/hidraw0");
    ASSERT_EQ(sent.size(), 8U) << "a second sequence after the miss";
    std::lock_guard guard(lock);
    ASSERT_EQ(sentAt.size(), 8U);
    for (const std::size_t timeReport : {std::size_t{2}, std::size_t{6}}) {
        SCOPED_TRACE("report " + std::to_string(timeReport));
        const auto arrival = sentAt[timeReport];
        const auto second = std::chrono::round<std::chrono::seconds>(arrival);
        const auto named = LocalTimeAt(second);
        const auto expected = protocol::BuildTimeCommand(*named);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sent[timeReport].begin() + 1))
            << "names the second it arrives in";
        const auto late = arrival - second;
        EXPECT_EQ(late, timeReport == 2 ? std::chrono::milliseconds(60) : std::chrono::milliseconds(0));
    }
}

// The model name is shown before the model version, and both before the
// status says the device is connected.
TEST_F(WindowSyncTest, TheModelNameComesBeforeTheVersion)
{
    PlugClock();
    Open();
    ASSERT_TRUE(WaitIdle());
    QStringList changes;
    for (const char* field : {"IDC_MODEL_NAME", "IDC_MODEL_VERSION"}) {
        QObject::connect(Edit(field), &QLineEdit::textChanged, [&changes, field](const QString& text) {
            changes << QString::fromUtf8(field) + "=" + text;
        });
    }
    StartButton()->click();
    Arrive();
    ASSERT_TRUE(ProcessEventsUntil([&] { return Status() == QStringLiteral("Time Correction Successful"); }));
    EXPECT_EQ(changes, (QStringList{"IDC_MODEL_NAME=Sim Clock", "IDC_MODEL_VERSION=105"}));
}

// The device is pulled while its synchronisation is under way: whichever of
// the removal and the job's end comes last, the status ends on
// "Disconnected". A removal followed by a new arrival of the device before
// the job ends gets one more synchronisation, whose outcome stands.
TEST_F(WindowSyncTest, ADeviceRemovedDuringItsSynchronisationEndsDisconnected)
{
    enum class Order { RemovalFirst, JobEndFirst, RemovedAndBack };
    struct Case {
        const char* name;
        Order order;
        const char* finalStatus;
        int jobs;
    };
    const Case cases[] = {
        {"removal first", Order::RemovalFirst, "Disconnected", 1},
        {"job's end first", Order::JobEndFirst, "Disconnected", 1},
        {"removed and back", Order::RemovedAndBack, "Time Correction Successful", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_backend = std::make_shared<sim::SimHidBackend>();
        m_manager = std::make_unique<device::CHidManager>(m_backend, halvern::test::SkipWait);
        PlugClock();
        Open();
        ASSERT_TRUE(WaitIdle());
        StartButton()->click();
        // The job waits in command 2's send until the test lets it go on.
        HeldAnswer answer;
        // The backend keeps the hook, so the hook must not keep the backend.
        m_backend->OnSend(answer.Hook(1, [backend = m_backend.get(), order = c.order](const std::string& path) {
            if (order != Order::RemovedAndBack) {
                backend->Unplug(path);  // the rest of the sequence fails
            }
        }));
        Arrive();
        ASSERT_TRUE(
            ProcessEventsUntil([&] { return answer.Held() && Status() == QStringLiteral("Device Connected"); }));
        if (c.order == Order::JobEndFirst) {
            answer.Release();
            ASSERT_TRUE(ProcessEventsUntil([&] { return Status() == QStringLiteral("Time Correction Failed"); }));
            Remove();
        } else {
            Remove();
            EXPECT_EQ(Status(), QStringLiteral("Disconnected"));
            if (c.order == Order::RemovedAndBack) {
                Arrive();
            }
            answer.Release();
        }
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(Status(), QString::fromUtf8(c.finalStatus));
        EXPECT_EQ(m_backend->TimesOpened("/dev/hidraw0"), c.jobs);
        m_dialog.reset();
    }
}

// Two clocks plugged in; the window sets the first. Pulling the other one
// while the first is being set leaves the first one's outcome; pulling the
// one being set ends on "Disconnected".
TEST_F(WindowSyncTest, WithTwoClocksOnlyTheOneBeingSetEndsItDisconnected)
{
    struct Case {
        const char* name;
        std::wstring path;
        std::string node;
        const char* finalStatus;
    };
    const Case cases[] = {
        {"the other clock pulled", kSecondClockPath, kSecondClockNode, "Time Correction Successful"},
        {"the clock being set pulled", kClockPath, kClockNode, "Disconnected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_backend = std::make_shared<sim::SimHidBackend>();
        m_manager = std::make_unique<device::CHidManager>(m_backend, halvern::test::SkipWait);
        PlugClock(kClockNode);
        PlugClock(kSecondClockNode, L"Sim Clock 2");
        Open();
        ASSERT_TRUE(WaitIdle());
        StartButton()->click();
        HeldAnswer answer;  // the first clock's command 2 waits for the test
        m_backend->OnSend(answer.Hook(1));
        Arrive();
        ASSERT_TRUE(
            ProcessEventsUntil([&] { return answer.Held() && Status() == QStringLiteral("Device Connected"); }));
        m_backend->Unplug(c.node);
        const DeviceBroadcast removal{kDbtDevTypDeviceInterface, c.path};
        m_dialog->OnDeviceChange(kDbtDeviceRemoveComplete, &removal, c.node);
        EXPECT_EQ(Status(), QStringLiteral("Disconnected"));
        answer.Release();
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(Status(), QString::fromUtf8(c.finalStatus));
        EXPECT_EQ(Edit("IDC_MODEL_NAME")->text(), QStringLiteral("Sim Clock")) << "the first clock was the one set";
        EXPECT_EQ(m_backend->SentReports(kSecondClockNode).size(), 0U);
        m_dialog.reset();
    }
}

// The window's one device manager serves every run: a clock it may not open
// gives "No Access to Device" in its run, and once that clock is gone a later
// run, which finds no clock, shows nothing of it.
TEST_F(WindowSyncTest, ANoAccessIsNotCarriedIntoALaterRun)
{
    sim::SimInterface denied;
    denied.path = kClockNode;
    denied.openError = EACCES;
    m_backend->Plug(denied);
    Open();
    ASSERT_TRUE(WaitIdle());
    StartButton()->click();
    Arrive();
    ASSERT_TRUE(ProcessEventsUntil([&] { return Status() == QStringLiteral("No Access to Device"); }));
    ASSERT_TRUE(WaitIdle());
    m_backend->Unplug(kClockNode);
    Remove();
    ASSERT_EQ(Status(), QStringLiteral("Disconnected"));
    // An arrival of an interface that has gone again by the time the run
    // looks: the run finds no clock.
    const std::size_t mark = m_workerWaits.Mark();
    Arrive();
    ASSERT_TRUE(ProcessEventsUntil([&] { return m_workerWaits.IdleSince(mark); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(Status(), QStringLiteral("Disconnected"));
}

}  // namespace
}  // namespace halvern::app::test
