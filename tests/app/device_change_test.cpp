/*
 * Checks how the window reacts to arrival and removal records that the tests hand to
 * OnDeviceChange themselves. The path in a record is matched against the texts of the id fields,
 * while a job finds its device by the manager's numeric filter, which is set by hand here to keep
 * the two apart. OpenStarted brings the window to its started state with the clock plugged in, and
 * JobsRun waits for the worker and takes the number of opens as the number of jobs. To see the
 * queue during a job, tests hold the worker at its settle wait or at a send.
 */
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

// Same ids as kClockPath but interface 0 instead of 3. The next path has interface 3 but other
// ids, the one after has the clock's ids and no interface number.
const std::wstring kOtherInterfacePath = platform::HidInterfacePath({0x0C45, 0x800B, 0, "0003&0C45&800B.0003"});
const std::wstring kOtherDevicePath = platform::HidInterfacePath({0x046D, 0xC077, 3, "0003&046D&C077.0005"});
const std::wstring kNoInterfaceNumberPath =
    platform::HidInterfacePath({0x0C45, 0x800B, std::nullopt, "0006&0C45&800B.0009"});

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
        // The start-up job must finish before a filter is set, so that it opens nothing and does
        // not add to JobsRun.
        ASSERT_TRUE(WaitIdle());
        StartButton()->click();
        StartButton()->click();
        Edit("IDC_VID_EDIT")->setText(QString::fromUtf8(vendor));
        Edit("IDC_PID_EDIT")->setText(QString::fromUtf8(product));
        // START derives its own filter from the fields: "00B" would become 0x00B, and a job would
        // then not find the clock with product 0x800B.
        StartButton()->click();
        // The numeric filter always names the present device, so that only
        // the text matching decides whether a job runs.
        m_manager->SetFilter(0x0C45, 0x800B);
    }
    void OpenStarted(const char* vendor, const char* product) { OpenStarted(vendor, product, TestServices()); }
    // The first wait's result is dropped because the second one reports a timeout; the 20 ms
    // between them let late events queue more work before the count is taken. The count runs from
    // the creation of the backend.
    int JobsRun()
    {
        WaitIdle();
        ProcessEventsFor(20ms);
        EXPECT_TRUE(WaitIdle());
        return m_backend->TimesOpened("/dev/hidraw0");
    }
};

TEST_F(DeviceChangeTest, ArrivalMatching)
{
    struct Case {
        const char* name;
        const char* vendor;
        const char* product;
        std::wstring path;
        bool queues;
    };
    // The ids are looked for as text inside the path, ignoring case. "00B" is found within "800B",
    // and "11CF" within the class GUID of another device's path, so both queue a job; "0x0C45" is
    // the same number as "0C45" but does not occur in the path. An empty product matches, an empty
    // vendor does not.
    const Case cases[] = {
        {"default ids", "0C45", "800B", kClockPath, true},
        {"lower-case path", "0C45", "800B", kLowerCasePath, true},
        {"lower-case ids", "0c45", "800b", kClockPath, true},
        {"another interface", "0C45", "800B", kOtherInterfacePath, false},
        {"no interface number", "0C45", "800B", kNoInterfaceNumberPath, false},
        {"another device", "0C45", "800B", kOtherDevicePath, false},
        {"empty vendor", "", "800B", kClockPath, false},
        {"empty product", "0C45", "", kClockPath, true},
        {"part of the product id", "0C45", "00B", kClockPath, true},
        {"text of the class GUID", "11CF", "", kOtherDevicePath, true},
        {"0x prefix", "0x0C45", "800B", kClockPath, false},
        {"leading blank", " 0C45", "800B", kClockPath, false},
        {"trailing blank", "0C45", "800B ", kClockPath, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenStarted(c.vendor, c.product);
        const DeviceBroadcast arrival{kDbtDevTypDeviceInterface, c.path};
        EXPECT_FALSE(m_dialog->OnDeviceChange(kDbtDeviceArrival, &arrival));
        EXPECT_EQ(JobsRun(), c.queues ? 1 : 0);
        // The window goes first because its services hold a raw pointer to the manager. A new
        // backend starts the open count from zero for the next case.
        m_dialog.reset();
        m_backend = std::make_shared<sim::SimHidBackend>();
        m_manager = std::make_unique<device::CHidManager>(m_backend, platform::SkipWait);
    }
}

TEST_F(DeviceChangeTest, NothingHappensBeforeStartOrAfterStop)
{
    PlugClock();
    Open();
    ASSERT_TRUE(WaitIdle());
    // With the filter set and the clock plugged in, a job queued by mistake would open the device,
    // so the zero below means that no job ran.
    m_manager->SetFilter(0x0C45, 0x800B);
    const DeviceBroadcast record{kDbtDevTypDeviceInterface, kClockPath};
    Label("IDC_STATUS")->setText(QStringLiteral("unchanged"));
    m_dialog->OnDeviceChange(kDbtDeviceArrival, &record);
    m_dialog->OnDeviceChange(kDbtDeviceRemoveComplete, &record);
    StartButton()->click();
    StartButton()->click();
    // START and STOP each reset the status, so the marker text is put back before the records are
    // sent again.
    Label("IDC_STATUS")->setText(QStringLiteral("unchanged"));
    m_dialog->OnDeviceChange(kDbtDeviceArrival, &record);
    m_dialog->OnDeviceChange(kDbtDeviceRemoveComplete, &record);
    EXPECT_EQ(JobsRun(), 0);
    EXPECT_EQ(Status(), QStringLiteral("unchanged"));
}

TEST_F(DeviceChangeTest, OtherEventCodesRecordKindsAndNoRecordAreIgnored)
{
    OpenStarted("0C45", "800B");
    const DeviceBroadcast record{kDbtDevTypDeviceInterface, kClockPath};
    Label("IDC_STATUS")->setText(QStringLiteral("unchanged"));
    // The record itself matches, so the event code alone must stop these calls; in the next loop
    // it is the record kind alone.
    for (std::uint32_t code : {0x8001U, 0x8002U, 0x8003U, 0x0007U, 0x0018U}) {
        EXPECT_FALSE(m_dialog->OnDeviceChange(code, &record));
    }
    for (std::uint32_t kind : {0U, 2U, 3U, 4U, 6U}) {
        const DeviceBroadcast other{kind, kClockPath};
        EXPECT_FALSE(m_dialog->OnDeviceChange(kDbtDeviceArrival, &other));
        EXPECT_FALSE(m_dialog->OnDeviceChange(kDbtDeviceRemoveComplete, &other));
    }
    EXPECT_FALSE(m_dialog->OnDeviceChange(kDbtDeviceArrival, nullptr));
    EXPECT_FALSE(m_dialog->OnDeviceChange(kDbtDeviceRemoveComplete, nullptr));
    EXPECT_EQ(JobsRun(), 0);
    EXPECT_EQ(Status(), QStringLiteral("unchanged"));
}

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
    services.settleDelay = kSettle;
    services.workerWait = [settle](const platform::ManualResetEvent& stop, std::chrono::milliseconds d) {
        // Only a wait of the settle length is held; 7 ms cannot be confused with the 2 ms worker
        // interval.
        settle->waiting = d == kSettle && settle->hold.load();
        // Ends on release, on the stop event or after 1000 steps of 5 ms, about 5 s, so a failed
        // test cannot hang the worker.
        for (int i = 0; settle->waiting && settle->hold.load() && !stop.IsSet() && i < 1000; ++i) {
            std::this_thread::sleep_for(5ms);
        }
        return stop.WaitFor(d);
    };
    OpenStarted("0C45", "800B", std::move(services));
    // Set after OpenStarted, whose own wait for the start-up job would otherwise be held up.
    settle->hold = true;
    const DeviceBroadcast arrival{kDbtDevTypDeviceInterface, kClockPath};
    m_dialog->OnDeviceChange(kDbtDeviceArrival, &arrival);
    ASSERT_TRUE(ProcessEventsUntil([&] { return settle->waiting.load(); })) << "the job has begun";
    for (int i = 0; i < 4; ++i) {
        m_dialog->OnDeviceChange(kDbtDeviceArrival, &arrival);
        // The running request stays in the queue until it is done, and the four arrivals join it
        // instead of adding their own.
        EXPECT_EQ(m_dialog->QueuedRequestCount(), 1U);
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
    m_dialog->OnDeviceChange(kDbtDeviceArrival, &arrival);
    // Held becomes true inside a send, so by then the job has already found and opened the device.
    ASSERT_TRUE(ProcessEventsUntil([&] { return answer.Held(); }));
    m_dialog->OnDeviceChange(kDbtDeviceRemoveComplete, &arrival);
    for (int i = 0; i < 3; ++i) {
        m_dialog->OnDeviceChange(kDbtDeviceArrival, &arrival);
    }
    // One running request plus a single new one that stands for all three arrivals.
    EXPECT_EQ(m_dialog->QueuedRequestCount(), 2U);
    answer.Release();
    EXPECT_EQ(JobsRun(), 2);
    EXPECT_TRUE(ProcessEventsUntil([&] { return Status() == QStringLiteral("Time Correction Successful"); }));
}

TEST_F(DeviceChangeTest, MatchingRemovalShowsDisconnectedAndLeavesTheQueue)
{
    OpenStarted("0C45", "800B");
    const DeviceBroadcast arrival{kDbtDevTypDeviceInterface, kClockPath};
    m_dialog->OnDeviceChange(kDbtDeviceArrival, &arrival);
    ASSERT_TRUE(ProcessEventsUntil([&] { return Status() == QStringLiteral("Time Correction Successful"); }));

    const DeviceBroadcast otherRemoval{kDbtDevTypDeviceInterface, kOtherInterfacePath};
    m_dialog->OnDeviceChange(kDbtDeviceRemoveComplete, &otherRemoval);
    EXPECT_EQ(Status(), QStringLiteral("Time Correction Successful"));

    // A job in progress: its request stays queued until the device answers.
    HeldAnswer answer;
    m_backend->OnSend(answer.Hook());
    // The first synchronisation already left transfers behind, so progress of the new job is
    // measured from this count.
    const std::size_t sentBefore = m_backend->Transfers().size();
    m_dialog->QueueRequest(worker::kRequestTimeSync);
    ASSERT_TRUE(ProcessEventsUntil([&] { return m_backend->Transfers().size() > sentBefore; }));
    const DeviceBroadcast removal{kDbtDevTypDeviceInterface, kLowerCasePath};
    m_dialog->OnDeviceChange(kDbtDeviceRemoveComplete, &removal);
    EXPECT_EQ(Status(), QStringLiteral("Disconnected"));
    EXPECT_EQ(m_dialog->QueuedRequestCount(), 1U) << "the running job's request is left alone";
    answer.Release();
    EXPECT_TRUE(WaitIdle());
}

}  // namespace
}  // namespace halvern::app::test
