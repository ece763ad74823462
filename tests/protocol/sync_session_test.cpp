#include "protocol/sync_session.h"

#include "protocol/commands.h"
#include "protocol/status_text.h"
#include "sim_hid_backend.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>

namespace halvern::protocol {
namespace {

using device::CHidManager;
using sim::SimHidBackend;
using sim::SimInterface;
using sim::SimReply;
using sim::SimTransfer;

constexpr platform::LocalTime kSaturday{2025, 3, 6, 8, 13, 7, 45, 500};

std::array<std::uint8_t, 65> AsReport(const device::CommandPayload& payload)
{
    std::array<std::uint8_t, 65> report{};
    std::copy(payload.begin(), payload.end(), report.begin() + 1);
    return report;
}

class JobTest : public ::testing::Test {
protected:
    std::shared_ptr<SimHidBackend> m_backend = std::make_shared<SimHidBackend>();
    CHidManager m_manager{m_backend, platform::SkipWait};
    std::vector<std::wstring> m_texts;               // "name:", "version:", "status:" + text, in order
    std::vector<std::chrono::milliseconds> m_waits;  // the job's own, not the manager's 10 ms pauses
    int m_managerPauses = 0;
    std::optional<std::chrono::system_clock::time_point> m_timeAsked;
    bool m_localTimeFails = false;
    platform::LocalTime m_localTime = kSaturday;
    std::atomic<bool> m_stop{false};
    std::size_t m_transfersWhenClockRead = 0;
    std::vector<std::size_t> m_transfersWhenWaiting;
    std::chrono::milliseconds m_millisecondOfSecond{0};
    SyncRequest m_request;
    SyncProgress m_progress;

    void SetUp() override
    {
        m_request.wait = [this](std::chrono::milliseconds d) {
            if (d == device::kTransferPause) {
                ++m_managerPauses;
            } else {
                m_waits.push_back(d);
                m_transfersWhenWaiting.push_back(m_backend->Transfers().size());
            }
            return !m_stop.load();
        };
        // A system clock standing at a chosen point of its second, and a
        // steady clock that stands still: commands take no time.
        m_request.clocks.systemNow = [this] {
            return std::chrono::system_clock::time_point(std::chrono::seconds(1'765'000'000) + m_millisecondOfSecond);
        };
        m_request.clocks.steadyNow = [] { return std::chrono::steady_clock::time_point(); };
        m_request.clocks.localTimeAt = [this](std::chrono::system_clock::time_point when) {
            m_transfersWhenClockRead = m_backend->Transfers().size();
            m_timeAsked = when;
            return m_localTimeFails ? std::nullopt : std::optional(m_localTime);
        };
        m_request.stopRequested = [this] { return m_stop.load(); };
        // The texts a window would show, as the window makes them.
        m_progress.deviceConnected = [this](const SyncDevice& device) {
            m_texts.push_back(L"name:" + device.strProduct);
            m_texts.push_back(L"version:" + FormatModelVersion(device.nReleaseNumber));
            m_texts.push_back(std::wstring(L"status:") + kStatusDeviceConnected);
        };
        m_progress.ended = [this](SyncOutcome outcome) { m_texts.push_back(L"status:" + StatusTextFor(outcome)); };
        m_request.ids = DeviceIds{0x0C45, 0x800B};
        m_request.lockDevice = {};
    }
    void PlugClock(const std::string& path, std::wstring product = L"Sim Clock")
    {
        SimInterface i;
        i.path = path;
        i.product = std::move(product);
        m_backend->Plug(i);
    }
    SyncReport RunReport() { return RunSyncSession(m_manager, m_request, m_progress); }
    SyncOutcome Run() { return RunReport().outcome; }
};

TEST_F(JobTest, SetsTheClockAndReportsInOrder)
{
    PlugClock("/dev/hidraw0");
    // Read 8 ms before a second ends: the report arrives 2 ms into the next.
    m_millisecondOfSecond = std::chrono::milliseconds(992);
    EXPECT_EQ(Run(), SyncOutcome::Succeeded);

    EXPECT_EQ(m_waits, std::vector<std::chrono::milliseconds>{kSettleDelay});
    const std::vector<std::wstring> expected = {L"name:Sim Clock", L"version:105", L"status:Device Connected",
                                                L"status:Time Correction Successful"};
    EXPECT_EQ(m_texts, expected);
    const auto sent = m_backend->SentReports("/dev/hidraw0");
    ASSERT_EQ(sent.size(), 4U);
    EXPECT_EQ(sent[0], AsReport(BuildCommand1()));
    EXPECT_EQ(sent[1], AsReport(BuildCommand2()));
    EXPECT_EQ(sent[2], AsReport(BuildTimeCommand(kSaturday)));
    EXPECT_EQ(sent[3], AsReport(BuildCommand4()));
    // Read once: after command 2 was sent and answered, before command 3.
    EXPECT_EQ(m_transfersWhenClockRead, 4U);
    // The second the report is predicted to reach the device in: the reading
    // plus the 10 ms pause and a send that takes no time.
    EXPECT_EQ(m_timeAsked, std::chrono::system_clock::time_point(std::chrono::seconds(1'765'000'001)));
    EXPECT_EQ(m_managerPauses, 8) << "every exchange pauses before its send and before its read";
    EXPECT_TRUE(m_manager.m_bReady);
}

TEST(ArrivalAlignmentTest, PausePutsThePredictedArrivalJustAfterASecondBegins)
{
    using std::chrono::milliseconds;
    struct Case {
        int phase, untilArrival, pause;
    };
    const Case cases[] = {
        {0, 0, 0},      {0, 2, 0},    {0, 4, 0},    {0, 5, 997},    {999, 1, 0},     {998, 0, 4},      {500, 0, 502},
        {500, 10, 492}, {990, 10, 0}, {989, 10, 3}, {995, 25, 982}, {990, 1000, 12}, {600, 1230, 172}, {0, 412, 590},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AlignmentPause(milliseconds(c.phase), milliseconds(c.untilArrival)), milliseconds(c.pause))
            << c.phase << " + " << c.untilArrival;
        const int arrivalPhase = (c.phase + c.pause + c.untilArrival) % 1000;
        const int offTarget = std::min(std::abs(arrivalPhase - 2), 1000 - std::abs(arrivalPhase - 2));
        EXPECT_LE(offTarget, kArrivalTolerance.count()) << c.phase << " + " << c.untilArrival;
        EXPECT_LT(c.pause, 1000);
    }
}

// However far the real arrival lands from the predicted one, the device is
// off by that much plus the target, never by a whole second: there is no
// point at which a small miss turns into a large error.
TEST(ArrivalAlignmentTest, AMissedPredictionCostsOnlyTheMiss)
{
    using namespace std::chrono;
    for (int phase = 0; phase < 1000; phase += 7) {
        for (int untilArrival : {10, 30, 412, 830, 1230}) {
            const system_clock::time_point now =
                system_clock::time_point(seconds(1'765'000'000)) + milliseconds(phase);
            const milliseconds pause = AlignmentPause(milliseconds(phase), milliseconds(untilArrival));
            const system_clock::time_point predicted = now + pause + milliseconds(untilArrival);
            for (int miss = -40; miss <= 40; miss += 3) {
                const system_clock::time_point arrived = predicted + milliseconds(miss);
                const auto error = duration_cast<milliseconds>(arrived - SecondToSend(predicted));
                EXPECT_LE(std::abs(error.count()),
                          std::abs(miss) + kArrivalTarget.count() + kArrivalTolerance.count())
                    << phase << " + " << untilArrival << ", miss " << miss;
            }
        }
    }
}

TEST(ArrivalAlignmentTest, SendsTheNearestSecondAndPredictsFromTheMeasuredSends)
{
    using namespace std::chrono;
    const system_clock::time_point second(seconds(1'765'000'000));
    EXPECT_EQ(SecondToSend(second + milliseconds(3)), second);
    EXPECT_EQ(SecondToSend(second - milliseconds(3)), second);
    EXPECT_EQ(SecondToSend(second + milliseconds(499)), second);
    EXPECT_EQ(SecondToSend(second + milliseconds(501)), second + seconds(1));

    EXPECT_EQ(PredictedTimeToArrival(std::nullopt, std::nullopt), milliseconds(10));
    EXPECT_EQ(PredictedTimeToArrival(milliseconds(400), std::nullopt), milliseconds(410));
    EXPECT_EQ(PredictedTimeToArrival(std::nullopt, milliseconds(2)), milliseconds(12));
    EXPECT_EQ(PredictedTimeToArrival(milliseconds(398), milliseconds(402)), milliseconds(410));
}

TEST_F(JobTest, PausesBetweenCommandOneAndTwoToAlignTheArrival)
{
    PlugClock("/dev/hidraw0");
    m_millisecondOfSecond = std::chrono::milliseconds(500);
    EXPECT_EQ(Run(), SyncOutcome::Succeeded);
    ASSERT_EQ(m_waits.size(), 2U);
    // Commands take no time here: the report arrives 10 ms after the reading.
    EXPECT_EQ(m_waits[1], std::chrono::milliseconds(492));
    EXPECT_EQ(m_transfersWhenWaiting[1], 2U) << "after command 1 was answered, before command 2";
    EXPECT_EQ(m_transfersWhenClockRead, 4U) << "no pause between command 2 and the clock reading";

    m_waits.clear();
    m_request.alignToSecond = false;
    EXPECT_EQ(Run(), SyncOutcome::Succeeded);
    EXPECT_EQ(m_waits, std::vector<std::chrono::milliseconds>{kSettleDelay});
}

// A system clock that moves on while the commands travel: each send takes
// 400 ms. The time sent is the one read after command 2 was answered, so a
// slow command 2 is not passed on to the device.
TEST_F(JobTest, SendsTheTimeReadAfterCommandTwoNotBefore)
{
    using std::chrono::milliseconds;
    PlugClock("/dev/hidraw0");
    m_request.alignToSecond = false;
    milliseconds elapsed{0};
    m_request.clocks.systemNow = [&elapsed] {
        return std::chrono::system_clock::time_point(std::chrono::seconds(1'765'000'000)) + elapsed;
    };
    m_backend->OnSend([&elapsed](const std::string&, int) { elapsed += milliseconds(400); });
    ASSERT_EQ(Run(), SyncOutcome::Succeeded);
    // Read at 800 ms (after two sends), plus the 10 ms pause: the second
    // nearest 810 ms is the next one. A reading before command 2 (400 ms)
    // or before command 1 (0 ms) would name this one.
    EXPECT_EQ(m_timeAsked, std::chrono::system_clock::time_point(std::chrono::seconds(1'765'000'001)));
}

TEST_F(JobTest, NoDeviceChangesNoTextAndSendsNothing)
{
    EXPECT_EQ(Run(), SyncOutcome::NoDevice);
    EXPECT_TRUE(m_texts.empty());
    EXPECT_TRUE(m_backend->Transfers().empty());
    EXPECT_TRUE(m_manager.m_bReady);
}

TEST_F(JobTest, OnlyTheFirstCommandInterfaceIsShownAndTalkedTo)
{
    PlugClock("/dev/hidraw0", L"First");
    PlugClock("/dev/hidraw1", L"Second");
    EXPECT_EQ(Run(), SyncOutcome::Succeeded);
    EXPECT_EQ(m_texts.front(), L"name:First");
    EXPECT_EQ(m_backend->SentReports("/dev/hidraw0").size(), 4U);
    EXPECT_TRUE(m_backend->SentReports("/dev/hidraw1").empty());
}

TEST_F(JobTest, AFailedCommandStillSendsTheRestAndReportsFailure)
{
    PlugClock("/dev/hidraw0");
    m_backend->ScriptReplies("/dev/hidraw0", {{65, 0x01}, {65, 0x03}});  // command 2 refused
    EXPECT_EQ(Run(), SyncOutcome::Failed);
    EXPECT_EQ(m_backend->SentReports("/dev/hidraw0").size(), 4U);
    EXPECT_EQ(m_texts.back(), L"status:Time Correction Failed");
}

TEST_F(JobTest, DeviceUnpluggedMidSequenceReportsFailure)
{
    PlugClock("/dev/hidraw0");
    m_backend->OnSend([this](const std::string& path, int sendIndex) {
        if (sendIndex == 1) {
            m_backend->Unplug(path);
        }
    });
    EXPECT_EQ(Run(), SyncOutcome::Failed);
    EXPECT_EQ(m_texts.back(), L"status:Time Correction Failed");
}

TEST_F(JobTest, ReopensTheDeviceEveryTime)
{
    PlugClock("/dev/hidraw0");
    Run();
    Run();
    EXPECT_EQ(m_backend->TimesOpened("/dev/hidraw0"), 2);
    EXPECT_EQ(m_backend->OpenHandleCount(), 1) << "the last job's interface stays open";
}

TEST_F(JobTest, StopDuringTheSettleWaitSendsNothing)
{
    PlugClock("/dev/hidraw0");
    m_stop = true;
    EXPECT_EQ(Run(), SyncOutcome::Interrupted);
    EXPECT_TRUE(m_texts.empty());
    EXPECT_TRUE(m_backend->Transfers().empty());
    EXPECT_EQ(m_backend->TimesOpened("/dev/hidraw0"), 0);
}

TEST_F(JobTest, StopDuringTheCommandsFinishesTheSequenceSilently)
{
    PlugClock("/dev/hidraw0");
    m_backend->OnSend([this](const std::string&, int sendIndex) {
        if (sendIndex == 0) {
            m_stop = true;
        }
    });
    EXPECT_EQ(Run(), SyncOutcome::Succeeded);
    EXPECT_EQ(m_backend->SentReports("/dev/hidraw0").size(), 4U);
    EXPECT_EQ(m_texts.back(), L"status:Device Connected") << "no text after the stop";
}

// With a device that does not answer, a stop ends the sequence at the
// exchange that failed; without a stop all four are tried and the outcome is
// a failure.
TEST_F(JobTest, ASilentDeviceEndsTheSequenceOnlyWhenStopping)
{
    PlugClock("/dev/hidraw0");
    m_backend->SetSilent("/dev/hidraw0", true);
    int timeouts = 0;
    m_backend->SetTimeoutWait([&timeouts](std::chrono::milliseconds) { ++timeouts; });
    EXPECT_EQ(Run(), SyncOutcome::Failed);
    EXPECT_EQ(timeouts, 4) << "each command's send times out once";
    EXPECT_EQ(m_texts.back(), L"status:Time Correction Failed");

    timeouts = 0;
    m_texts.clear();
    m_backend->SetTimeoutWait([this, &timeouts](std::chrono::milliseconds) {
        ++timeouts;
        m_stop = true;  // the owner closes while the transfer hangs
    });
    EXPECT_EQ(Run(), SyncOutcome::Failed);
    EXPECT_EQ(timeouts, 1) << "nothing more is sent after the stop";
    EXPECT_EQ(m_texts.back(), L"status:Device Connected") << "no text after the stop";
}

// A local time that cannot be read sends no time report; command 4 still
// closes the sequence.
TEST_F(JobTest, AnUnreadableLocalTimeSendsNoTimeReport)
{
    PlugClock("/dev/hidraw0");
    m_localTimeFails = true;
    EXPECT_EQ(Run(), SyncOutcome::Failed);
    const auto sent = m_backend->SentReports("/dev/hidraw0");
    ASSERT_EQ(sent.size(), 3U);
    EXPECT_EQ(sent[0], AsReport(BuildCommand1()));
    EXPECT_EQ(sent[1], AsReport(BuildCommand2()));
    EXPECT_EQ(sent[2], AsReport(BuildCommand4()));
    EXPECT_EQ(m_texts.back(), L"status:Time Correction Failed");
}

// The device holds the years 2000 to 2255 (one byte from 2000). A system
// clock outside them, such as one not yet set at boot (1970), would be sent
// cut to a byte: nothing is sent, and the outcome says why.
TEST_F(JobTest, ALocalTimeTheDeviceCannotHoldIsNeverSent)
{
    PlugClock("/dev/hidraw0");
    struct Case {
        std::uint16_t year;
        SyncOutcome outcome;
        std::size_t reports;
    };
    const Case cases[] = {
        {1970, SyncOutcome::ClockNotSet, 0}, {1999, SyncOutcome::ClockNotSet, 0},
        {2000, SyncOutcome::Succeeded, 4},   {2255, SyncOutcome::Succeeded, 4},
        {2256, SyncOutcome::ClockNotSet, 0},
    };
    for (const Case& c : cases) {
        const std::size_t before = m_backend->SentReports("/dev/hidraw0").size();
        m_texts.clear();
        m_localTime.wYear = c.year;
        const SyncReport report = RunReport();
        EXPECT_EQ(report.outcome, c.outcome) << c.year;
        EXPECT_EQ(m_backend->SentReports("/dev/hidraw0").size() - before, c.reports) << c.year;
        if (c.outcome == SyncOutcome::ClockNotSet) {
            EXPECT_EQ(report.refusedYear, c.year);
            EXPECT_FALSE(report.sent.has_value());
            EXPECT_EQ(m_texts.back(), L"status:Time Correction Failed") << c.year;
        }
    }
}

TEST_F(JobTest, HoldsTheDeviceLockForTheWholeSequence)
{
    PlugClock("/dev/hidraw0");
    std::string lockedPath;
    std::chrono::milliseconds lockTimeout{};
    std::size_t transfersWhenLocked = 99;
    std::size_t transfersWhenReleased = 0;
    m_request.lockDevice = [&](const std::string& path, const platform::Waiter&, std::chrono::milliseconds timeout,
                               platform::DeviceLockFailure&) {
        lockedPath = path;
        lockTimeout = timeout;
        transfersWhenLocked = m_backend->Transfers().size();
        return std::shared_ptr<void>(static_cast<void*>(&lockedPath),
                                     [&](void*) { transfersWhenReleased = m_backend->Transfers().size(); });
    };
    EXPECT_EQ(Run(), SyncOutcome::Succeeded);
    EXPECT_EQ(lockedPath, "/dev/hidraw0");
    EXPECT_EQ(transfersWhenLocked, 0U);
    EXPECT_EQ(transfersWhenReleased, 8U);
    // Another run's longest sequence (four exchanges of two attempts, each a
    // 5 s send and a 5 s read with their 10 ms pauses) and its alignment
    // pause, under 1 s.
    EXPECT_EQ(lockTimeout, std::chrono::milliseconds(80'160 + 1'000));

    // A stop while waiting for the lock sends nothing.
    m_request.lockDevice = [this](const std::string&, const platform::Waiter&, std::chrono::milliseconds,
                                  platform::DeviceLockFailure& failure) {
        m_stop = true;
        failure = platform::DeviceLockFailure::Stopped;
        return std::shared_ptr<void>();
    };
    EXPECT_EQ(Run(), SyncOutcome::Interrupted);
    EXPECT_EQ(m_backend->Transfers().size(), 8U);
}

// A lock that another holder keeps past the bound is never worked around:
// nothing is sent, and the outcome says why. A node that cannot be locked at
// all (gone, or no device node) is synchronised without the lock. The lock is
// the real one, on a file in place of the device node.
TEST_F(JobTest, ALockHeldPastTheBoundSendsNothing)
{
    PlugClock("/nonexistent/hidraw0");
    char lockFile[] = "/tmp/halvern-session-lock-XXXXXX";
    const int fd = mkstemp(lockFile);
    ASSERT_GE(fd, 0);
    close(fd);
    const auto otherRun = platform::DeviceLock::Acquire(lockFile, platform::SkipWait, std::chrono::milliseconds(0),
                                                        nullptr, platform::LockedNodeKind::AnyFile);
    ASSERT_TRUE(otherRun.has_value());
    std::chrono::milliseconds waitedForLock{};
    m_request.lockDevice = [&](const std::string&, const platform::Waiter&, std::chrono::milliseconds timeout,
                               platform::DeviceLockFailure& failure) {
        const platform::Waiter counting = [&waitedForLock](std::chrono::milliseconds d) {
            waitedForLock += d;
            return true;
        };
        return platform::DeviceLock::AcquireShared(lockFile, counting, timeout, &failure,
                                                   platform::LockedNodeKind::AnyFile);
    };
    const SyncReport report = RunReport();
    EXPECT_EQ(report.outcome, SyncOutcome::DeviceBusy);
    EXPECT_TRUE(m_backend->Transfers().empty());
    EXPECT_GE(waitedForLock, kLongestLockHold);
    EXPECT_FALSE(report.sent.has_value());
    EXPECT_EQ(m_texts.back(), L"status:Time Correction Failed");

    m_request.lockDevice = LockDeviceNode;  // the simulated node does not exist
    EXPECT_EQ(Run(), SyncOutcome::Succeeded);
    unlink(lockFile);
}

TEST_F(JobTest, DeniedAccessIsShown)
{
    SimInterface denied;
    denied.path = "/dev/hidraw0";
    denied.openFailure = device::OpenFailure::AccessDenied;
    m_backend->Plug(denied);
    EXPECT_EQ(Run(), SyncOutcome::NoAccess);
    EXPECT_EQ(m_texts, std::vector<std::wstring>{L"status:No Access to Device"});
    EXPECT_TRUE(m_backend->Transfers().empty());
}

}  // namespace
}  // namespace halvern::protocol
