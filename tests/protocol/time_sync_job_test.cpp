/*
 * Runs the time sync job against a simulated HID back end and checks what it sent, which texts it
 * set and how it ended. The fixture gives the job its clocks, waits and stop flag, so runs need no
 * real time and repeat exactly. Its callbacks also note how many transfers had happened at each
 * wait and at the clock reading, which pins the order of steps. Tests plug interfaces and script
 * trouble first, then call Run. One table test checks the alignment arithmetic alone.
 */
#include "protocol/time_sync_job.h"

#include "protocol/commands.h"
#include "sim_hid_backend.h"

#include <gtest/gtest.h>

#include <atomic>

namespace halvern::protocol {
namespace {

using device::CHidManager;
using sim::SimHidBackend;
using sim::SimInterface;
using sim::SimReply;
using sim::SimTransfer;

constexpr platform::LocalTime kSaturday{2025, 3, 6, 8, 13, 7, 45, 500};

// Builds the 65-byte report as the back end records it: byte 0 stays 0, the id for an interface
// without report ids, and the payload starts at byte 1. A payload over 64 bytes would run past the
// end.
std::array<std::uint8_t, 65> AsReport(const CommandPayload& payload)
{
    std::array<std::uint8_t, 65> report{};
    std::copy(payload.begin(), payload.end(), report.begin() + 1);
    return report;
}

class JobTest : public ::testing::Test {
protected:
    std::shared_ptr<SimHidBackend> backend = std::make_shared<SimHidBackend>();
    CHidManager manager{backend, [](std::chrono::milliseconds) {}};
    std::vector<std::wstring> texts;  // "name:", "version:", "status:" + text, in order
    std::vector<std::chrono::milliseconds> waits;
    std::atomic<bool> stop{false};
    std::size_t transfersWhenClockRead = 0;
    // Filled in step with waits: entry i is the transfer count when wait i began. The pairing
    // holds only while neither is cleared alone.
    std::vector<std::size_t> transfersWhenWaiting;
    std::chrono::milliseconds millisecondOfSecond{0};
    TimeSyncEnvironment environment;
    TimeSyncOutputs outputs;

    void SetUp() override
    {
        // Never sleeps; returning false tells the job that its wait was cut short by a stop.
        environment.wait = [this](std::chrono::milliseconds d) {
            waits.push_back(d);
            transfersWhenWaiting.push_back(backend->Transfers().size());
            return !stop.load();
        };
        // A system clock standing at a chosen point of its second, and a
        // steady clock that stands still: commands take no time.
        environment.systemNow = [this] {
            return std::chrono::system_clock::time_point(std::chrono::seconds(1'765'000'000) + millisecondOfSecond);
        };
        environment.steadyNow = [] { return std::chrono::steady_clock::time_point(); };
        environment.localTime = [this] {
            transfersWhenClockRead = backend->Transfers().size();
            return kSaturday;
        };
        environment.stopRequested = [this] { return stop.load(); };
        outputs.setModelName = [this](const std::wstring& t) { texts.push_back(L"name:" + t); };
        outputs.setModelVersion = [this](const std::wstring& t) { texts.push_back(L"version:" + t); };
        outputs.setStatus = [this](const std::wstring& t) { texts.push_back(L"status:" + t); };
        // These ids are the defaults of SimInterface, so a clock plugged by PlugClock passes the
        // filter.
        manager.SetFilter(0x0C45, 0x800B);
    }
    void PlugClock(const std::string& path, std::wstring product = L"Sim Clock")
    {
        SimInterface i;
        i.path = path;
        i.product = std::move(product);
        backend->Plug(i);
    }
    TimeSyncOutcome Run() { return RunTimeSyncJob(manager, environment, outputs); }
};

TEST_F(JobTest, SetsTheClockAndReportsInOrder)
{
    PlugClock("/dev/hidraw0");
    EXPECT_EQ(Run(), TimeSyncOutcome::Succeeded);

    // The clock stands at phase 0 and commands take no time, so no alignment pause is needed and
    // the settle delay is the only wait.
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{kSettleDelay});
    // The version text is the release number 0x0105 in hex digits without the leading zero, not
    // its decimal value 261.
    const std::vector<std::wstring> expected = {L"name:Sim Clock", L"version:105",
                                                L"status:Device Connected",
                                                L"status:Time Correction Successful"};
    EXPECT_EQ(texts, expected);
    const auto sent = backend->SentReports("/dev/hidraw0");
    ASSERT_EQ(sent.size(), 4U);
    EXPECT_EQ(sent[0], AsReport(BuildCommand1()));
    EXPECT_EQ(sent[1], AsReport(BuildCommand2()));
    EXPECT_EQ(sent[2], AsReport(BuildTimeCommand(kSaturday)));
    EXPECT_EQ(sent[3], AsReport(BuildCommand4()));
    // Read once: after command 2 was sent and answered, before command 3.
    EXPECT_EQ(transfersWhenClockRead, 4U);
    EXPECT_TRUE(manager.m_bReady);
}

TEST(SecondAlignmentTest, PauseEndsTheCommandJustAfterASecondBegins)
{
    using std::chrono::milliseconds;
    struct Case {
        int phase, predicted, pause;
    };
    // A pause makes the command end 2 ms into a second, unless it would end early enough without
    // one. From phase 500 with 25 predicted, 500 + 477 + 25 = 1002. From phase 0, an end at 7
    // needs no pause, but an end at 8 waits 994 to reach 1002.
    const Case cases[] = {
        {0, 0, 0},     {0, 7, 0},      {1, 6, 0},     {0, 8, 994},   {500, 0, 502},
        {500, 25, 477}, {990, 5, 7},   {995, 5, 0},   {995, 25, 982},  {999, 1, 0},   {990, 1000, 12},
        {600, 399, 3}, {600, 402, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SecondAlignmentPause(milliseconds(c.phase), milliseconds(c.predicted)), milliseconds(c.pause))
            << c.phase << " + " << c.predicted;
        const int end = (c.phase + c.pause + c.predicted) % 1000;
        EXPECT_LT(end, kAlignmentWindow.count()) << "lands early in a second";
        EXPECT_LT(c.pause, 1000);
    }
}

TEST_F(JobTest, PausesBetweenCommandOneAndTwoToAlignTheClockReading)
{
    PlugClock("/dev/hidraw0");
    millisecondOfSecond = std::chrono::milliseconds(500);
    EXPECT_EQ(Run(), TimeSyncOutcome::Succeeded);
    ASSERT_EQ(waits.size(), 2U);
    // The steady clock stands still, so the predicted duration is 0 and 500 + 502 = 1002, again 2
    // ms into a second.
    EXPECT_EQ(waits[1], std::chrono::milliseconds(502));
    EXPECT_EQ(transfersWhenWaiting[1], 2U) << "after command 1 was answered, before command 2";
    EXPECT_EQ(transfersWhenClockRead, 4U) << "no pause between command 2 and the clock reading";

    waits.clear();
    environment.alignToSecond = false;
    EXPECT_EQ(Run(), TimeSyncOutcome::Succeeded);
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{kSettleDelay});
}

TEST_F(JobTest, NoDeviceChangesNoTextAndSendsNothing)
{
    EXPECT_EQ(Run(), TimeSyncOutcome::NoDevice);
    EXPECT_TRUE(texts.empty());
    EXPECT_TRUE(backend->Transfers().empty());
    EXPECT_TRUE(manager.m_bReady);
}

TEST_F(JobTest, OnlyTheFirstCommandInterfaceIsShownAndTalkedTo)
{
    PlugClock("/dev/hidraw0", L"First");
    PlugClock("/dev/hidraw1", L"Second");
    EXPECT_EQ(Run(), TimeSyncOutcome::Succeeded);
    EXPECT_EQ(texts.front(), L"name:First");
    EXPECT_EQ(backend->SentReports("/dev/hidraw0").size(), 4U);
    EXPECT_TRUE(backend->SentReports("/dev/hidraw1").empty());
}

TEST_F(JobTest, AFailedCommandStillSendsTheRestAndReportsFailure)
{
    PlugClock("/dev/hidraw0");
    // Reads take the replies in order, so the second one answers command 2. Later reads fall back
    // to status 0x01, which leaves 0x03 as the only cause of failure.
    backend->ScriptReplies("/dev/hidraw0", {{65, 0x01}, {65, 0x03}});  // command 2 refused
    EXPECT_EQ(Run(), TimeSyncOutcome::Failed);
    EXPECT_EQ(backend->SentReports("/dev/hidraw0").size(), 4U);
    EXPECT_EQ(texts.back(), L"status:Time Correction Failed");
}

TEST_F(JobTest, DeviceUnpluggedMidSequenceReportsFailure)
{
    PlugClock("/dev/hidraw0");
    backend->OnSend([this](const std::string& path, int sendIndex) {
        // Indices count from 0, so this is command 2. The hook runs once that send has succeeded,
        // so the first transfer to fail is the read of its reply.
        if (sendIndex == 1) {
            backend->Unplug(path);
        }
    });
    EXPECT_EQ(Run(), TimeSyncOutcome::Failed);
    EXPECT_EQ(texts.back(), L"status:Time Correction Failed");
}

TEST_F(JobTest, ReopensTheDeviceEveryTime)
{
    PlugClock("/dev/hidraw0");
    Run();
    Run();
    EXPECT_EQ(backend->TimesOpened("/dev/hidraw0"), 2);
    EXPECT_EQ(backend->OpenHandleCount(), 1) << "the last job's interface stays open";
}

TEST_F(JobTest, StopDuringTheSettleWaitSendsNothing)
{
    PlugClock("/dev/hidraw0");
    stop = true;
    EXPECT_EQ(Run(), TimeSyncOutcome::Interrupted);
    EXPECT_TRUE(texts.empty());
    EXPECT_TRUE(backend->Transfers().empty());
    EXPECT_EQ(backend->TimesOpened("/dev/hidraw0"), 0);
}

TEST_F(JobTest, StopDuringTheCommandsFinishesTheSequenceSilently)
{
    PlugClock("/dev/hidraw0");
    backend->OnSend([this](const std::string&, int sendIndex) {
        if (sendIndex == 0) {
            stop = true;
        }
    });
    EXPECT_EQ(Run(), TimeSyncOutcome::Succeeded);
    EXPECT_EQ(backend->SentReports("/dev/hidraw0").size(), 4U);
    EXPECT_EQ(texts.back(), L"status:Device Connected") << "no text after the stop";
}

TEST_F(JobTest, DeniedAccessIsShown)
{
    // The ids keep their defaults, so the interface is listed and matches the filter; only opening
    // it fails.
    SimInterface denied;
    denied.path = "/dev/hidraw0";
    denied.openFailure = device::OpenFailure::AccessDenied;
    backend->Plug(denied);
    EXPECT_EQ(Run(), TimeSyncOutcome::NoAccess);
    EXPECT_EQ(texts, std::vector<std::wstring>{L"status:No Access to Device"});
    EXPECT_TRUE(backend->Transfers().empty());
}

}  // namespace
}  // namespace halvern::protocol
