// Notifications against a real window and its worker: which arrival and
// removal counts is the window logic's (window_logic_test.cpp); here the
// worker's progress meets notifications that arrive while it runs.
#include "dialog_fixture.h"

#include <atomic>
#include <cwctype>
#include <string>
#include <thread>

namespace halvern::app::test {
namespace {

using platform::DeviceBroadcast;
using platform::kDbtDeviceArrival;
using platform::kDbtDeviceRemoveComplete;
using platform::kDbtDevTypDeviceInterface;

const std::wstring kOtherInterfacePath = platform::HidInterfacePath({0x0C45, 0x800B, 0, "0003&0C45&800B.0003"});

// The same path in lower case: the window matches whatever the case.
std::wstring LowerCase(std::wstring text)
{
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    return text;
}
const std::wstring kLowerCasePath = LowerCase(kClockPath);

class DeviceChangeTest : public DialogTest {
protected:
    // A window started with these texts, its start-up job done, and the
    // device present so that every job that runs opens it once.
    void OpenStarted(const char* vendor, const char* product, DialogServices services)
    {
        PlugClock();
        Open(std::move(services));
        ASSERT_TRUE(WaitIdle());
        StartButton()->click();
        StartButton()->click();
        Edit("IDC_VID_EDIT")->setText(QString::fromUtf8(vendor));
        Edit("IDC_PID_EDIT")->setText(QString::fromUtf8(product));
        StartButton()->click();
        // The numeric filter always names the present device, so that only
        // the text matching decides whether a job runs.
        m_manager->SetFilter(0x0C45, 0x800B);
    }
    void OpenStarted(const char* vendor, const char* product) { OpenStarted(vendor, product, TestServices()); }
    int JobsRun()
    {
        EXPECT_TRUE(WaitIdle());
        return m_backend->TimesOpened("/dev/hidraw0");
    }
};

TEST_F(DeviceChangeTest, ABurstOfArrivalsRunsOneSynchronisation)
{
    // The job's settle wait lasts until the burst is over, as the real one
    // outlasts the arrivals of one device's interfaces, so that a slow host
    // cannot look for the device between two arrivals (a later arrival would
    // then rightly run another).
    static constexpr std::chrono::milliseconds kSettle{7};
    struct Settle {
        std::atomic<bool> hold{false};
        std::atomic<bool> waiting{false};
    };
    const auto settle = std::make_shared<Settle>();
    DialogServices services = TestServices();
    services.sync.settleDelay = kSettle;
    services.workerWait =
        m_workerWaits.Hook([settle](const platform::ManualResetEvent& stop, std::chrono::milliseconds d) {
            settle->waiting = d == kSettle && settle->hold.load();
            for (int i = 0; settle->waiting && settle->hold.load() && !stop.IsSet() && i < 1000; ++i) {
                std::this_thread::sleep_for(5ms);
            }
            return stop.WaitFor(d);
        });
    OpenStarted("0C45", "800B", std::move(services));
    settle->hold = true;
    const DeviceBroadcast arrival{kDbtDevTypDeviceInterface, kClockPath};
    m_dialog->OnDeviceChange(kDbtDeviceArrival, &arrival, kClockNode);
    ASSERT_TRUE(ProcessEventsUntil([&] { return settle->waiting.load(); })) << "the job has begun";
    for (int i = 0; i < 4; ++i) {
        m_dialog->OnDeviceChange(kDbtDeviceArrival, &arrival, kClockNode);
    }
    settle->hold = false;
    EXPECT_EQ(JobsRun(), 1);
    EXPECT_PRED1(IsOneSynchronisation, m_backend->SentReports("/dev/hidraw0").size());
}

// Plugged again while its synchronisation talks to it: the run looked for
// the device before, so one more runs after it, however many arrivals came.
TEST_F(DeviceChangeTest, AnArrivalAfterTheRunLookedForItsDeviceRunsOneMore)
{
    OpenStarted("0C45", "800B");
    HeldAnswer answer;
    m_backend->OnSend(answer.Hook());
    const DeviceBroadcast arrival{kDbtDevTypDeviceInterface, kClockPath};
    m_dialog->OnDeviceChange(kDbtDeviceArrival, &arrival, kClockNode);
    ASSERT_TRUE(ProcessEventsUntil([&] { return answer.Held(); }));
    m_dialog->OnDeviceChange(kDbtDeviceRemoveComplete, &arrival, kClockNode);
    for (int i = 0; i < 3; ++i) {
        m_dialog->OnDeviceChange(kDbtDeviceArrival, &arrival, kClockNode);
    }
    answer.Release();
    EXPECT_EQ(JobsRun(), 2);
    EXPECT_TRUE(ProcessEventsUntil([&] { return Status() == QStringLiteral("Time Correction Successful"); }));
}

// A removal changes the status line and nothing else: the job under way
// goes on to send its whole sequence, and the status ends on
// "Disconnected" once it has shown its outcome.
TEST_F(DeviceChangeTest, MatchingRemovalShowsDisconnectedAndLeavesTheJobUnderWay)
{
    OpenStarted("0C45", "800B");
    const DeviceBroadcast arrival{kDbtDevTypDeviceInterface, kClockPath};
    m_dialog->OnDeviceChange(kDbtDeviceArrival, &arrival, kClockNode);
    ASSERT_TRUE(ProcessEventsUntil([&] { return Status() == QStringLiteral("Time Correction Successful"); }));

    const DeviceBroadcast otherRemoval{kDbtDevTypDeviceInterface, kOtherInterfacePath};
    m_dialog->OnDeviceChange(kDbtDeviceRemoveComplete, &otherRemoval, "/dev/hidraw1");
    EXPECT_EQ(Status(), QStringLiteral("Time Correction Successful"));

    // A job in progress, held in its first send.
    HeldAnswer answer;
    m_backend->OnSend(answer.Hook());
    const std::size_t sentBefore = m_backend->Transfers().size();
    const std::size_t reportsBefore = m_backend->SentReports("/dev/hidraw0").size();
    m_dialog->QueueRequest(worker::kRequestTimeSync);
    ASSERT_TRUE(ProcessEventsUntil([&] { return m_backend->Transfers().size() > sentBefore; }));
    const DeviceBroadcast removal{kDbtDevTypDeviceInterface, kLowerCasePath};
    m_dialog->OnDeviceChange(kDbtDeviceRemoveComplete, &removal, kClockNode);
    EXPECT_EQ(Status(), QStringLiteral("Disconnected"));
    answer.Release();
    ASSERT_TRUE(WaitIdle());
    EXPECT_PRED1(IsOneSynchronisation, m_backend->SentReports("/dev/hidraw0").size() - reportsBefore)
        << "the job was left alone";
    EXPECT_EQ(m_backend->TimesOpened("/dev/hidraw0"), 2);
    EXPECT_EQ(Status(), QStringLiteral("Disconnected"));
}

}  // namespace
}  // namespace halvern::app::test
