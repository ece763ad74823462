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
    TimeSyncEnvironment environment;
    TimeSyncOutputs outputs;

    void SetUp() override
    {
        environment.wait = [this](std::chrono::milliseconds d) {
            waits.push_back(d);
            return !stop.load();
        };
        environment.localTime = [this] {
            transfersWhenClockRead = backend->Transfers().size();
            return kSaturday;
        };
        environment.stopRequested = [this] { return stop.load(); };
        outputs.setModelName = [this](const std::wstring& t) { texts.push_back(L"name:" + t); };
        outputs.setModelVersion = [this](const std::wstring& t) { texts.push_back(L"version:" + t); };
        outputs.setStatus = [this](const std::wstring& t) { texts.push_back(L"status:" + t); };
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

    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{kSettleDelay});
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
    backend->ScriptReplies("/dev/hidraw0", {{65, 0x01}, {65, 0x03}});  // command 2 refused
    EXPECT_EQ(Run(), TimeSyncOutcome::Failed);
    EXPECT_EQ(backend->SentReports("/dev/hidraw0").size(), 4U);
    EXPECT_EQ(texts.back(), L"status:Time Correction Failed");
}

TEST_F(JobTest, DeviceUnpluggedMidSequenceReportsFailure)
{
    PlugClock("/dev/hidraw0");
    backend->OnSend([this](const std::string& path, int sendIndex) {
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
