// The time synchronisation job on the real HID stack, against a virtual clock
// plugged in through uhid: what reaches the device, byte for byte, and what
// the job shows.
#include "clock_sequence.h"
#include "protocol/commands.h"
#include "protocol/sync_outcome.h"
#include "protocol/sync_session.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <cmath>
#include <ctime>
#include <thread>

namespace halvern::hwtest {
namespace {

using namespace std::chrono_literals;
using device::CHidManager;
using protocol::SyncOutcome;

std::string Text(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// A wait that ends early, returning false, once `stop` is set.
std::function<bool(std::chrono::milliseconds)> StoppableWait(const std::atomic<bool>& stop)
{
    return [&stop](std::chrono::milliseconds d) {
        const auto until = std::chrono::steady_clock::now() + d;
        while (!stop.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(1ms);
        }
        return !stop.load();
    };
}

class SyncJobScenario : public ::testing::Test {
protected:
    CHidManager m_manager{device::MakeHidapiBackend()};
    protocol::SyncRequest m_request;
    protocol::SyncEnvironment m_environment;
    protocol::SyncProgress m_progress;
    std::vector<std::string> m_texts;  // "name:", "version:", "status:" + text, in order

    void SetUp() override
    {
        struct stat info {};
        ASSERT_EQ(::stat("/dev/uhid", &info), 0) << "these scenarios run inside the test machine";
        // The device is already there; the job need not wait for it to settle.
        m_request.settleDelay = 0ms;
        m_request.filter = device::DeviceFilter{platform::UsbIds{kVendorId, kProductId}, {}};
        m_progress.deviceConnected = [this](const protocol::SyncDevice& device) {
            m_texts.push_back("name:" + Text(device.strProduct));
            m_texts.push_back("version:" + Text(protocol::FormatModelVersion(device.nReleaseNumber)));
            m_texts.push_back("status:" + Text(protocol::kStatusDeviceConnected));
        };
        m_progress.ended = [this](protocol::SyncOutcome outcome) {
            m_texts.push_back("status:" + Text(protocol::StatusTextFor(outcome)));
        };
    }

    protocol::SyncReport RunJobReport()
    {
        return protocol::RunSyncSession(m_manager, m_request, m_environment, m_progress);
    }
    SyncOutcome RunJob() { return RunJobReport().outcome; }

    static std::vector<std::string> ShownTexts(const std::wstring& finalStatus)
    {
        return {"name:Halvern Test Clock", "version:0", "status:Device Connected", "status:" + Text(finalStatus)};
    }

    static std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
};

TEST_F(SyncJobScenario, SetsTheClockToLocalTimeWithFourByteExactReports)
{
    // Local time must differ from UTC, or a tool sending UTC would pass.
    const std::tm probe = LocalFields(std::time(nullptr));
    ASSERT_NE(probe.tm_gmtoff, 0) << "the machine must run in a time zone away from UTC (TZ)";
    VirtualClock clock(TestName());
    ASSERT_TRUE(clock.Node()) << clock.Problem();

    EXPECT_EQ(RunJob(), SyncOutcome::Succeeded);

    EXPECT_EQ(m_texts, ShownTexts(protocol::kStatusTimeCorrected));
    ExpectOneSynchronisation(clock.SetReports());
}

struct FailureCase {
    const char* name;
    ClockOptions clock;
    SyncOutcome outcome;
    int sends;  // SET_REPORTs the device sees
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class SyncJobReplyScenario : public SyncJobScenario, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SyncJobReplyScenario, ShowsTheOutcomeOfTheDevicesReplies)
{
    const FailureCase& c = GetParam();
    VirtualClock clock(std::string("job-") + c.name, c.clock);
    ASSERT_TRUE(clock.Node()) << clock.Problem();

    EXPECT_EQ(RunJob(), c.outcome);

    EXPECT_EQ(m_texts, ShownTexts(c.outcome == SyncOutcome::Succeeded ? protocol::kStatusTimeCorrected
                                                                      : protocol::kStatusTimeCorrectionFailed));
    const auto reports = clock.SetReports();
    EXPECT_EQ(static_cast<int>(reports.size()), c.sends);
    if (!reports.empty()) {
        EXPECT_EQ(reports.front().reportNumber, 0U);
        EXPECT_EQ(Hex(reports.front().bytes), Hex(Command1Report()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SyncJobReplyScenario,
    ::testing::Values(
        // 0xFF once: command 1 goes out again, then the sequence completes.
        FailureCase{"resend_once", ClockOptions{.reply = ReplyMode::ResendOnce}, SyncOutcome::Succeeded, 5},
        // 0xFF always: every command is sent twice, and none succeeds.
        FailureCase{"resend_always", ClockOptions{.reply = ReplyMode::ResendAlways}, SyncOutcome::Failed, 8},
        FailureCase{"error_reply", ClockOptions{.reply = ReplyMode::Error}, SyncOutcome::Failed, 4},
        // Numbered feature report: taken as a command interface, but the
        // device refuses the tool's report number 0 every time.
        FailureCase{"report_id", ClockOptions{.reportId = 5}, SyncOutcome::Failed, 4}),
    [](const ::testing::TestParamInfo<FailureCase>& nameInfo) { return std::string(nameInfo.param.name); });

// The device is pulled out while command 2 is under way.
TEST_F(SyncJobScenario, FailsCleanlyWhenTheClockIsUnpluggedMidSequence)
{
    VirtualClock clock(TestName(), ClockOptions{.removeAfterSets = 2});
    ASSERT_TRUE(clock.Node()) << clock.Problem();
    const std::string node = *clock.Node();

    EXPECT_EQ(RunJob(), SyncOutcome::Failed);

    EXPECT_EQ(m_texts, ShownTexts(protocol::kStatusTimeCorrectionFailed));
    const auto reports = clock.SetReports();
    ASSERT_EQ(reports.size(), 2U);
    EXPECT_EQ(Hex(reports[1].bytes), Hex(Command2Report()));
    EXPECT_TRUE(clock.EndsWithin(5s));
    struct stat info {};
    EXPECT_NE(::stat(node.c_str(), &info), 0) << node << " still exists";
    // The next job finds no device and shows nothing new.
    m_texts.clear();
    EXPECT_EQ(RunJob(), SyncOutcome::NoDevice);
    EXPECT_TRUE(m_texts.empty());
}

TEST_F(SyncJobScenario, NeverTalksToADeviceWithoutA64ByteFeatureReport)
{
    VirtualClock clock(TestName(), ClockOptions{.featureBytes = 32});
    ASSERT_TRUE(clock.Node()) << clock.Problem();

    EXPECT_EQ(RunJob(), SyncOutcome::NoDevice);

    EXPECT_TRUE(m_texts.empty());
    EXPECT_TRUE(clock.SetReports().empty());
    EXPECT_EQ(clock.GetReportCount(), 0);
}

TEST_F(SyncJobScenario, SetsTheFirstOfTwoCommandInterfacesOnly)
{
    VirtualClock first(TestName() + "-a");
    VirtualClock second(TestName() + "-b");
    ASSERT_TRUE(first.Node()) << first.Problem();
    ASSERT_TRUE(second.Node()) << second.Problem();

    EXPECT_EQ(RunJob(), SyncOutcome::Succeeded);

    const std::size_t toFirst = first.SetReports().size();
    const std::size_t toSecond = second.SetReports().size();
    EXPECT_TRUE((toFirst == 4 && toSecond == 0) || (toFirst == 0 && toSecond == 4))
        << "first got " << toFirst << ", second got " << toSecond;
}

TEST_F(SyncJobScenario, RunsAgainAfterTheClockIsReplugged)
{
    for (int plug = 0; plug < 2; ++plug) {
        VirtualClock clock(TestName());
        ASSERT_TRUE(clock.Node()) << clock.Problem();
        m_texts.clear();
        EXPECT_EQ(RunJob(), SyncOutcome::Succeeded) << "plug " << plug;
        ExpectOneSynchronisation(clock.SetReports());
        ASSERT_TRUE(clock.Unplug());
    }
}

}  // namespace
}  // namespace halvern::hwtest

namespace halvern::hwtest {
namespace {

// A guard against a cliff in the timing, not a measurement of it (that is
// bench/vm_clock_error): whether the device answers at once or takes 400 ms
// a transfer, the second the report names is never a large part of a second
// away from the device's answer to it.
TEST_F(SyncJobScenario, TheTimeReportNamesTheSecondOfItsArrival)
{
    constexpr int kSyncsPerDevice = 10;
    for (const int answerDelayMs : {1, 400}) {
        VirtualClock clock(TestName() + "-" + std::to_string(answerDelayMs), {.answerDelayMs = answerDelayMs});
        ASSERT_TRUE(clock.Node()) << clock.Problem();
        std::size_t sequences = 0;
        for (int i = 0; i < kSyncsPerDevice; ++i) {
            const protocol::SyncReport report = RunJobReport();
            EXPECT_EQ(report.outcome, SyncOutcome::Succeeded);
            ASSERT_TRUE(report.timing);
            sequences += static_cast<std::size_t>(report.timing->sequences);
        }
        const auto reports = clock.SetReports();
        ASSERT_EQ(reports.size(), 4U * sequences);
        for (std::size_t i = 2; i < reports.size(); i += 4) {
            const auto error = TimeReportError(reports[i]);
            ASSERT_TRUE(error && reports[i].answeredAt) << Hex(reports[i].bytes);
            EXPECT_LT(std::abs(error->count()), 0.25)
                << "seconds off, answer delay " << answerDelayMs << " ms, sync " << i / 4;
        }
    }
}

// A stall the prediction cannot know: the device answers the first time
// report 200 ms late. The job measures the miss and sends the whole sequence
// again; the device ends set within the bound.
TEST_F(SyncJobScenario, ATimeReportAnsweredLateIsFollowedByASecondSequence)
{
    VirtualClock clock(TestName(), {.answerDelayMs = 1, .delayOnceMs = 200, .delayReport = 3});
    ASSERT_TRUE(clock.Node()) << clock.Problem();

    const protocol::SyncReport report = RunJobReport();

    EXPECT_EQ(report.outcome, SyncOutcome::Succeeded);
    EXPECT_EQ(m_texts, ShownTexts(protocol::kStatusTimeCorrected));
    ASSERT_TRUE(report.timing);
    EXPECT_GE(report.timing->sequences, 2);
    const auto reports = clock.SetReports();
    ASSERT_EQ(reports.size(), 4U * static_cast<std::size_t>(report.timing->sequences));
    for (std::size_t first = 0; first < reports.size(); first += 4) {
        SCOPED_TRACE("sequence from report " + std::to_string(first));
        const std::vector<ReceivedReport> sequence(reports.begin() + static_cast<std::ptrdiff_t>(first),
                                                   reports.begin() + static_cast<std::ptrdiff_t>(first) + 4);
        ExpectOneClockSetting(sequence);
    }
    const auto stalled = TimeReportError(reports[2]);
    ASSERT_TRUE(stalled);
    EXPECT_GT(stalled->count(), 0.15) << "seconds the stalled time report was late";
    const auto last = TimeReportError(reports[reports.size() - 2]);
    ASSERT_TRUE(last);
    // The bound on the miss, the alignment's target and tolerance, and the
    // way from the device's answer back to the end of the host's send.
    const double bound = std::chrono::duration<double>(protocol::kMissBound + protocol::kArrivalTarget +
                                                       protocol::kArrivalTolerance + 5ms)
                             .count();
    EXPECT_LT(std::abs(last->count()), bound) << "seconds off after the last sequence";
    EXPECT_LE(std::abs(report.timing->miss.count()), std::chrono::microseconds(protocol::kMissBound).count());
}

// A clock that answers 0xFF ("send again") to each time report and takes the
// resend, quick and slow: the resend is the send that is timed, so the
// device's clock is off no more than with a clock that takes the first one,
// and the arrival the job measured is the device's own.
TEST_F(SyncJobScenario, AClockThatAsksForEachTimeReportAgainIsSetOnTime)
{
    struct Case {
        int answerDelayMs;
        int syncs;
    };
    for (const Case c : {Case{1, 3}, Case{400, 1}}) {
        SCOPED_TRACE(std::to_string(c.answerDelayMs) + " ms an answer");
        VirtualClock clock(TestName() + "-" + std::to_string(c.answerDelayMs),
                           {.reply = ReplyMode::ResendTimeReport, .answerDelayMs = c.answerDelayMs});
        ASSERT_TRUE(clock.Node()) << clock.Problem();
        for (int sync = 0; sync < c.syncs; ++sync) {
            const std::size_t before = clock.SetReports().size();
            const protocol::SyncReport report = RunJobReport();
            ASSERT_TRUE(report.timing);
            EXPECT_TRUE(report.timing->resent);
            const auto all = clock.SetReports();
            // Commands 1 and 2, the time report and its resend, command 4.
            ASSERT_EQ(all.size() - before, 5U * static_cast<std::size_t>(report.timing->sequences));
            const std::vector<ReceivedReport> last(all.end() - 5, all.end());
            EXPECT_EQ(Hex(last[0].bytes), Hex(Command1Report()));
            EXPECT_EQ(Hex(last[1].bytes), Hex(Command2Report()));
            EXPECT_EQ(Hex(last[4].bytes), Hex(Command4Report()));
            const auto error = TimeReportError(last[3]);
            ASSERT_TRUE(error && last[3].answeredAt) << Hex(last[3].bytes);
            const std::chrono::duration<double> hostError = report.timing->measuredArrival;
            // The host saw the end of the send the device took: its figure is
            // the device's, within the way back from the device's answer.
            EXPECT_NEAR(error->count(), hostError.count(), 0.010) << "seconds, device against host, sync " << sync;
            if (report.outcome == SyncOutcome::Succeeded) {
                EXPECT_LT(std::abs(error->count()), std::chrono::duration<double>(protocol::kMissBound + 5ms).count())
                    << "seconds off, sync " << sync;
            } else {
                // A busy host may have kept it from its second three times over.
                EXPECT_TRUE(report.notAligned);
            }
        }
    }
}

// A stop right after command 1 has gone out (the window closing, SIGTERM)
// cuts neither alignment: the time report is still timed to the start of its
// second. Should a busy host make it miss, no further sequence is sent after
// the stop, and the outcome says the time is not aligned. A cut alignment
// would put the arrival anywhere in its second; three runs make it all but
// certain to be seen.
TEST_F(SyncJobScenario, AStopDuringTheAlignmentLeavesTheTimeReportAligned)
{
    VirtualClock clock(TestName(), {.answerDelayMs = 1});
    ASSERT_TRUE(clock.Node()) << clock.Problem();
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::atomic<bool> stop{false};
        m_environment.stopRequested = [&stop] { return stop.load(); };
        m_environment.wait = StoppableWait(stop);
        const std::size_t before = clock.SetReports().size();
        std::thread owner([&] {
            while (clock.SetReports().size() == before) {
                std::this_thread::sleep_for(1ms);
            }
            stop = true;  // command 1 is out; the alignment is yet to come
        });
        m_texts.clear();
        const protocol::SyncReport report = RunJobReport();
        owner.join();

        const auto all = clock.SetReports();
        const std::vector<ReceivedReport> reports(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        ExpectOneClockSetting(reports);
        ASSERT_TRUE(report.timing);
        // Aligned whole: the clock was read for an arrival at the target, or
        // later by what a busy host added to command 2 and the waits.
        EXPECT_GE(report.timing->predictedArrival, protocol::kArrivalTarget - 1ms);
        EXPECT_LE(report.timing->predictedArrival, protocol::kArrivalTarget + 100ms)
            << "µs into its second the time report was meant to arrive";
        const auto error = TimeReportError(reports[2]);
        ASSERT_TRUE(error);
        if (report.outcome == SyncOutcome::Succeeded) {
            EXPECT_LT(std::abs(error->count()), std::chrono::duration<double>(protocol::kMissBound + 5ms).count())
                << "seconds off";
        } else {
            EXPECT_EQ(report.outcome, SyncOutcome::Failed);
            EXPECT_TRUE(report.notAligned) << "the only failure a stop can leave here";
            EXPECT_GT(std::chrono::abs(report.timing->measuredArrival - protocol::kArrivalTarget),
                      protocol::kMissBound);
        }
        EXPECT_EQ(m_texts.back(), "status:Device Connected") << "no text after the stop";
    }
}

// A device that stops answering: once the owner asks the job to stop, the
// transfer already in the kernel is the last; the job ends when the kernel
// gives up on it (5 s), not after four of them.
TEST_F(SyncJobScenario, AStopWithASilentDeviceEndsAfterTheTransferUnderWay)
{
    VirtualClock clock(TestName(), {.silent = true});
    ASSERT_TRUE(clock.Node()) << clock.Problem();
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> stoppedAtNs{0};
    m_environment.stopRequested = [&stop] { return stop.load(); };
    m_environment.wait = StoppableWait(stop);
    std::thread owner([&] {
        while (clock.SetReports().empty()) {
            std::this_thread::sleep_for(20ms);
        }
        std::this_thread::sleep_for(500ms);  // well inside the hanging send
        stoppedAtNs = std::chrono::steady_clock::now().time_since_epoch().count();
        stop = true;
    });
    EXPECT_EQ(RunJob(), SyncOutcome::Failed);
    const auto endedAt = std::chrono::steady_clock::now();
    owner.join();
    const std::chrono::duration<double> afterStop =
        endedAt - std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(stoppedAtNs.load()));
    EXPECT_LT(afterStop.count(), 6.0) << "seconds from the stop to the job's end";
    EXPECT_EQ(clock.SetReports().size(), 1U) << "nothing is sent after the stop";
    EXPECT_EQ(m_texts.back(), "status:Device Connected") << "no text after the stop";
}

}  // namespace
}  // namespace halvern::hwtest
