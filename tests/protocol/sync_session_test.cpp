#include "protocol/sync_session.h"

#include "protocol/commands.h"
#include "own_device_node.h"
#include "protocol/sync_outcome.h"
#include "fake_clock.h"
#include "sim_hid_backend.h"
#include "skip_wait.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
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
    // Clocks that move only when a wait is taken (or a test moves them):
    // sends and reads take no time. The system clock starts at a whole
    // second; a test sets it to a chosen point of that second.
    std::shared_ptr<test::FakeClock> m_clock = test::FakeClock::Fixed(
        {.system = std::chrono::system_clock::time_point(std::chrono::seconds(1'765'000'000))});
    std::shared_ptr<SimHidBackend> m_backend = std::make_shared<SimHidBackend>();
    // The manager's 10 ms pauses, taken whole on the fake clocks.
    CHidManager m_manager{m_backend,
                          [this](std::chrono::milliseconds d) {
                              ++m_managerPauses;
                              m_clock->Pass(d);
                              return true;
                          },
                          m_clock->SteadyClock()};
    std::vector<std::wstring> m_texts;               // "name:", "version:", "status:" + text, in order
    std::vector<std::chrono::milliseconds> m_waits;  // the job's own, not the manager's 10 ms pauses
    std::vector<std::chrono::microseconds> m_alignmentWaits;
    int m_managerPauses = 0;
    std::optional<std::chrono::system_clock::time_point> m_timeAsked;  // the last local time asked for
    std::vector<std::chrono::system_clock::time_point> m_timesAsked;
    std::vector<std::size_t> m_alignmentWaitsWhenTimeAsked;
    bool m_localTimeFails = false;
    platform::LocalTime m_localTime = kSaturday;
    std::atomic<bool> m_stop{false};
    std::size_t m_transfersWhenClockRead = 0;
    std::vector<std::size_t> m_transfersWhenWaiting;
    std::vector<std::size_t> m_transfersWhenAligning;
    SyncRequest m_request;
    SyncEnvironment m_environment;
    SyncProgress m_progress;

    void SetUp() override
    {
        // The job's own waits pass on the clocks; once stopped, one returns
        // at once.
        m_environment.wait = [this](std::chrono::milliseconds d) {
            m_waits.push_back(d);
            m_transfersWhenWaiting.push_back(m_backend->Transfers().size());
            if (m_stop.load()) {
                return false;
            }
            m_clock->Pass(d);
            return true;
        };
        // The alignment pauses pass whole on the clocks, stop or not.
        m_environment.alignmentWait = [this](std::chrono::microseconds d) {
            m_alignmentWaits.push_back(d);
            m_transfersWhenAligning.push_back(m_backend->Transfers().size());
            m_clock->Pass(d);
        };
        m_environment.clocks.systemNow = m_clock->SystemClock();
        m_environment.clocks.steadyNow = m_clock->SteadyClock();
        m_environment.clocks.localTimeAt = [this](std::chrono::system_clock::time_point when) {
            m_transfersWhenClockRead = m_backend->Transfers().size();
            m_timeAsked = when;
            m_timesAsked.push_back(when);
            m_alignmentWaitsWhenTimeAsked.push_back(m_alignmentWaits.size());
            return m_localTimeFails ? std::nullopt : std::optional(m_localTime);
        };
        m_environment.stopRequested = [this] { return m_stop.load(); };
        // The texts a window would show, as the window makes them.
        m_progress.deviceConnected = [this](const SyncDevice& device) {
            m_texts.push_back(L"name:" + device.strProduct);
            m_texts.push_back(L"version:" + FormatModelVersion(device.nReleaseNumber));
            m_texts.push_back(std::wstring(L"status:") + kStatusDeviceConnected);
        };
        m_progress.ended = [this](SyncOutcome outcome) { m_texts.push_back(L"status:" + StatusTextFor(outcome)); };
        m_request.filter = device::DeviceFilter{platform::UsbIds{0x0C45, 0x800B}, {}};
        m_environment.lockDevice = {};
    }
    void PlugClock(const std::string& path, std::wstring product = L"Sim Clock")
    {
        SimInterface i;
        i.path = path;
        i.product = std::move(product);
        m_backend->Plug(i);
    }
    SyncReport RunReport() { return RunSyncSession(m_manager, m_request, m_environment, m_progress); }
    SyncOutcome Run() { return RunReport().outcome; }
};

TEST_F(JobTest, SetsTheClockAndReportsInOrder)
{
    PlugClock("/dev/hidraw0");
    // After the settle wait (1.5 s) and command 1 (its two 10 ms pauses) the
    // clock shows .972; command 2 takes 20 ms and the time report's pause
    // 10 ms, and its send is predicted to take no time: it arrives 2 ms into
    // the next second, close enough for no pause before command 2, and too
    // late to be waited for after its own pause.
    m_clock->StepSystemClock(std::chrono::milliseconds(452));
    const SyncReport report = RunReport();
    EXPECT_EQ(report.outcome, SyncOutcome::Succeeded);
    EXPECT_EQ(report.failedCommand, std::nullopt);

    EXPECT_EQ(m_waits, std::vector<std::chrono::milliseconds>{kSettleDelay});
    EXPECT_TRUE(m_alignmentWaits.empty());
    const std::vector<std::wstring> expected = {L"name:Sim Clock", L"version:105", L"status:Device Connected",
                                                L"status:Time Correction Successful"};
    EXPECT_EQ(m_texts, expected);
    const auto sent = m_backend->SentReports("/dev/hidraw0");
    ASSERT_EQ(sent.size(), 4U);
    EXPECT_EQ(sent[0], AsReport(BuildCommand1()));
    EXPECT_EQ(sent[1], AsReport(BuildCommand2()));
    EXPECT_EQ(sent[2], AsReport(BuildTimeCommand(kSaturday)));
    EXPECT_EQ(sent[3], AsReport(BuildCommand4()));
    // Made for the report after command 2 was sent and answered and the
    // report's own pause was made, before its send.
    EXPECT_EQ(m_transfersWhenClockRead, 4U);
    // The second the report is predicted to reach the device in: the reading
    // (2.002 s after the start) plus a send that takes no time.
    EXPECT_EQ(m_timeAsked, std::chrono::system_clock::time_point(std::chrono::seconds(1'765'000'002)));
    EXPECT_EQ(m_managerPauses, 8) << "every exchange pauses before its send and before its read";
    EXPECT_TRUE(m_manager.m_bReady);
    // The report arrived as predicted, 2 ms into the second it named.
    ASSERT_TRUE(report.timing.has_value());
    EXPECT_EQ(report.timing->predictedArrival, std::chrono::milliseconds(2));
    EXPECT_EQ(report.timing->measuredArrival, std::chrono::milliseconds(2));
    EXPECT_EQ(report.timing->miss, std::chrono::milliseconds(0));
    EXPECT_EQ(report.timing->sequences, 1);
    EXPECT_FALSE(report.timing->resent);
    EXPECT_FALSE(report.notAligned);
}

TEST(ArrivalAlignmentTest, PausePutsThePredictedArrivalOntoTheStartOfASecond)
{
    using std::chrono::milliseconds;
    struct Case {
        int phase, untilArrival, pause;
    };
    const Case cases[] = {
        {0, 0, 0},    {0, 2, 0},      {0, 3, 997},     {999, 1, 0},      {998, 0, 0},
        {997, 0, 3},  {500, 0, 500},  {500, 10, 490},  {990, 10, 0},     {988, 10, 0},
        {987, 10, 3}, {995, 25, 980}, {990, 1000, 10}, {600, 1230, 170}, {0, 412, 588},
    };
    const int target = static_cast<int>(std::chrono::duration_cast<milliseconds>(kArrivalTarget).count());
    for (const Case& c : cases) {
        EXPECT_EQ(AlignmentPause(milliseconds(c.phase), milliseconds(c.untilArrival)), milliseconds(c.pause))
            << c.phase << " + " << c.untilArrival;
        const int arrivalPhase = (c.phase + c.pause + c.untilArrival) % 1000;
        const int fromTarget = std::abs(arrivalPhase - target);
        const int offTarget = std::min(fromTarget, 1000 - fromTarget);
        EXPECT_LE(offTarget, kArrivalTolerance.count()) << c.phase << " + " << c.untilArrival;
        EXPECT_LT(c.pause, 1000);
    }
}

// The first alignment aims 30 ms early; the one before the send waits out
// the rest to the microsecond, at most 500 ms and never for an arrival that
// would already be late. Before a resend the wait is made whatever its
// length.
TEST(ArrivalAlignmentTest, TheFirstAlignmentAimsEarlyAndTheSendAlignmentOnlyWaitsOutWhatIsLeft)
{
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    struct Case {
        int phase, untilArrival, coarse, send, resend;
    };
    const Case cases[] = {
        {500, 0, 470, 500, 500},                         // the first does most of it, the second may wait it all
        {501, 0, 469, 499, 499}, {499, 0, 471, 0, 501},  // the second would wait too long; not so before a resend
        {990, 10, 0, 0, 0},                              // on the target
        {980, 10, 0, 10, 10},                            // close enough for the first, not for the second
        {960, 10, 0, 30, 30},    {0, 5, 965, 0, 995},    // 5 ms late: a second away
        {5, 10, 955, 0, 985},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CoarseAlignmentPause(milliseconds(c.phase), milliseconds(c.untilArrival)), milliseconds(c.coarse))
            << c.phase << " + " << c.untilArrival;
        EXPECT_EQ(SendAlignmentPause(milliseconds(c.phase), milliseconds(c.untilArrival)), milliseconds(c.send))
            << c.phase << " + " << c.untilArrival;
        EXPECT_EQ(ResendAlignmentPause(milliseconds(c.phase), milliseconds(c.untilArrival)), milliseconds(c.resend))
            << c.phase << " + " << c.untilArrival;
    }
    struct FineCase {
        int phaseUs, untilArrivalUs, sendUs, resendUs;
    };
    const FineCase fineCases[] = {
        {999'600, 0, 400, 400},
        {0, 600, 0, 999'400},  // 0.6 ms late
        {612'345, 10'055, 377'600, 377'600},
        {10'000, 400'000, 0, 590'000},  // a 0xFF answered 10 ms into the second, a send of 400 ms
    };
    for (const FineCase& c : fineCases) {
        EXPECT_EQ(SendAlignmentPause(microseconds(c.phaseUs), microseconds(c.untilArrivalUs)), microseconds(c.sendUs))
            << c.phaseUs << " + " << c.untilArrivalUs;
        EXPECT_EQ(ResendAlignmentPause(microseconds(c.phaseUs), microseconds(c.untilArrivalUs)),
                  microseconds(c.resendUs))
            << c.phaseUs << " + " << c.untilArrivalUs;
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
                EXPECT_LE(std::abs(error.count()), std::abs(miss) +
                                                       duration_cast<milliseconds>(kArrivalTarget).count() +
                                                       kArrivalTolerance.count())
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

    EXPECT_EQ(PredictedSend(std::nullopt, std::nullopt), milliseconds(0));
    EXPECT_EQ(PredictedSend(milliseconds(3), std::nullopt), milliseconds(3));
    EXPECT_EQ(PredictedSend(std::nullopt, milliseconds(402)), milliseconds(402));
    EXPECT_EQ(PredictedSend(milliseconds(1), milliseconds(5)), milliseconds(1));
    EXPECT_EQ(PredictedSend(milliseconds(402), milliseconds(395)), milliseconds(395));
}

// The miss from the clock readings of one time report, whether it is on time,
// and whether the sequence is sent again.
TEST(ArrivalCheckTest, MeasuresTheMissAndSendsAgainOnlyBeyondTheBound)
{
    using namespace std::chrono;
    struct Case {
        int readAtMs;      // the system clock's position in its second at the reading
        int predictedMs;   // predicted time from the reading to the end of the send
        int tookUs;        // measured time from the reading to the end of the send
        int sequences;     // sent so far, this one included
        int predictedRel;  // predicted arrival against the named second, ms
        int measuredRelUs;
        bool onTime;
        bool again;
        bool aligned = true;  // the sequence was timed to arrive kArrivalTarget into a second
    };
    const Case cases[] = {
        {0, 0, 0, 1, 0, 0, true, false},                          // on time
        {0, 0, 2'500, 1, 0, 2'500, true, false},                  // a little late
        {0, 0, 4'000, 1, 0, 4'000, true, false},                  // late by exactly the resend bound
        {0, 0, 4'001, 1, 0, 4'001, true, true},                   // late by more: sent again
        {0, 0, 4'001, 2, 0, 4'001, true, true},                   // and again
        {0, 0, 4'001, 3, 0, 4'001, true, false},                  // three sequences are the most
        {0, 0, 20'000, 1, 0, 20'000, true, true},                 // late by exactly the bound
        {0, 0, 20'001, 1, 0, 20'001, false, true},                // late by more: off
        {0, 0, 20'001, 3, 0, 20'001, false, false},               // and the last sequence
        {0, 0, 20'000, 1, 0, 20'000, true, false, false},         // not aligned: kept up to the bound
        {590, 410, 406'000, 1, 0, -4'000, true, false},           // early within the resend bound
        {590, 410, 395'000, 1, 0, -15'000, true, true},           // early within the bound
        {590, 410, 390'000, 1, 0, -20'000, true, true},           // early by exactly the bound
        {590, 410, 389'999, 1, 0, -20'001, false, true},          // early beyond it
        {400, 10, 250'000, 1, 410, 650'000, false, true, false},  // a host stall of 240 ms, not aligned
        {0, 10, 175'000, 1, 10, 175'000, false, true},            // a host stall of 165 ms
        // The prediction held, but the report was read 30 ms too late: the
        // device would be 30 ms off. Without alignment the nearest second is
        // all that was asked for.
        {970, 60, 61'000, 1, 30, 31'000, false, true},
        {970, 60, 61'000, 1, 30, 31'000, true, false, false},
        {970, 40, 41'000, 1, 10, 11'000, true, true},
        {970, 34, 35'000, 1, 4, 5'000, true, true},  // read 4 ms late and 1 ms slower: 5 ms off
    };
    const system_clock::time_point second(seconds(1'765'000'000));
    const steady_clock::time_point steadyRead(seconds(77));
    for (const Case& c : cases) {
        ArrivalReadings readings;
        readings.clockRead = second + milliseconds(c.readAtMs);
        readings.steadyAtRead = steadyRead;
        readings.sendEnd = steadyRead + microseconds(c.tookUs);
        readings.predictedLead = milliseconds(c.predictedMs);
        SyncTiming timing = MeasureArrival(readings);
        timing.sequences = c.sequences;
        EXPECT_EQ(timing.predictedArrival, milliseconds(c.predictedRel)) << c.readAtMs << " + " << c.tookUs;
        EXPECT_EQ(timing.measuredArrival, microseconds(c.measuredRelUs)) << c.readAtMs << " + " << c.tookUs;
        EXPECT_EQ(timing.miss, microseconds(c.tookUs) - milliseconds(c.predictedMs));
        EXPECT_EQ(OnTime(timing, c.aligned), c.onTime) << c.readAtMs << " + " << c.tookUs;
        EXPECT_EQ(ShouldSendAgain(timing, c.aligned), c.again)
            << c.readAtMs << " + " << c.tookUs << ", " << c.sequences;
    }
}

TEST_F(JobTest, AlignsTheArrivalBeforeCommandTwoAndAgainJustBeforeTheTimeReportsSend)
{
    PlugClock("/dev/hidraw0");
    m_clock->StepSystemClock(std::chrono::milliseconds(0));
    const SyncReport report = RunReport();
    EXPECT_EQ(report.outcome, SyncOutcome::Succeeded);
    EXPECT_EQ(m_waits, std::vector<std::chrono::milliseconds>{kSettleDelay}) << "no alignment on the caller's wait";
    ASSERT_EQ(m_alignmentWaits.size(), 2U);
    // Transfers take no time here, pauses their 10 ms: command 1 ends at
    // .520 (after the 1.5 s settle wait), command 2 will take 20 ms and the
    // time report's pause 10 ms. The first pause aims 30 ms early.
    EXPECT_EQ(m_alignmentWaits[0], std::chrono::milliseconds(450 - 30));
    EXPECT_EQ(m_transfersWhenAligning[0], 2U) << "after command 1 was answered, before command 2";
    // The time report's pause ended at .970: the rest of the way to .000.
    EXPECT_EQ(m_alignmentWaits[1], std::chrono::milliseconds(30));
    EXPECT_EQ(m_transfersWhenAligning[1], 4U) << "after command 2 was answered";
    EXPECT_EQ(m_transfersWhenClockRead, 4U) << "and before the clock reading";
    EXPECT_EQ(m_timeAsked, std::chrono::system_clock::time_point(std::chrono::seconds(1'765'000'002)));
    // The time sent is made before that last wait: only the send follows it.
    EXPECT_EQ(m_alignmentWaitsWhenTimeAsked.back(), 1U);
    ASSERT_TRUE(report.timing.has_value());
    EXPECT_EQ(report.timing->measuredArrival, kArrivalTarget);

    m_alignmentWaits.clear();
    m_request.alignToSecond = false;
    EXPECT_EQ(Run(), SyncOutcome::Succeeded);
    EXPECT_TRUE(m_alignmentWaits.empty());
}

// A system clock that moves on only while the commands travel: each send
// takes 400 ms. The time sent is the one read after command 2 was answered,
// so a slow command 2 is not passed on to the device.
TEST_F(JobTest, SendsTheTimeReadAfterCommandTwoNotBefore)
{
    using std::chrono::milliseconds;
    PlugClock("/dev/hidraw0");
    m_request.alignToSecond = false;
    const auto sending = test::FakeClock::Fixed(
        {.system = std::chrono::system_clock::time_point(std::chrono::seconds(1'765'000'000))});
    m_environment.clocks.systemNow = sending->SystemClock();
    m_backend->OnSend([sending](const std::string&, int) { sending->Pass(milliseconds(400)); });
    ASSERT_EQ(Run(), SyncOutcome::Succeeded);
    // Read at 800 ms (after two sends): the second nearest is the next one.
    // A reading before command 2 (400 ms) or before command 1 (0 ms) would
    // name this one.
    EXPECT_EQ(m_timeAsked, std::chrono::system_clock::time_point(std::chrono::seconds(1'765'000'001)));
}

// A stall between the clock reading and the end of the time report's send
// (here: the time report's send takes 60 ms once) is noticed, and the whole
// sequence is sent again with fresh timing; the texts are those of one
// synchronisation. A report still off after the last sequence is a failure.
TEST_F(JobTest, ATimeReportThatMissedIsSentAgainWithTheWholeSequence)
{
    PlugClock("/dev/hidraw0");
    m_clock->StepSystemClock(std::chrono::milliseconds(992));
    struct Case {
        int stallMs;
        std::vector<int> stalledSends;  // send indices whose send takes that long
        int sequences;
        SyncOutcome outcome = SyncOutcome::Succeeded;
    };
    const Case cases[] = {
        {0, {}, 1},
        {4, {2}, 1},   // a miss of exactly the resend bound is kept
        {5, {2}, 2},   // beyond it: sent again
        {60, {2}, 2},
        {60, {2, 6}, 3},                           // missed twice
        {10, {2, 6, 10}, 3},                       // missed three times, the last still within the bound
        {60, {2, 6, 10}, 3, SyncOutcome::Failed},  // missed three times: the device is 60 ms off
        {60, {1}, 2},  // a slow command 2 makes the report late for the second it was aligned to:
                       // it arrives 30 ms into that second, and is sent again
        {30, {1}, 1},  // no later than the first alignment's lead: the second alignment waits less
        {60, {0}, 1},  // a slow command 1 misleads the first alignment; the second one mends it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("stall " + std::to_string(c.stallMs) + " ms, first at send " +
                     (c.stalledSends.empty() ? std::string("-") : std::to_string(c.stalledSends.front())));
        m_backend = std::make_shared<SimHidBackend>();
        CHidManager manager(m_backend, m_clock->PassingWait(), m_clock->SteadyClock());
        PlugClock("/dev/hidraw0");
        m_backend->OnSend([this, &c](const std::string&, int sendIndex) {
            if (std::find(c.stalledSends.begin(), c.stalledSends.end(), sendIndex) != c.stalledSends.end()) {
                m_clock->Pass(std::chrono::milliseconds(c.stallMs));
            }
        });
        m_texts.clear();
        const SyncReport report = RunSyncSession(manager, m_request, m_environment, m_progress);
        EXPECT_EQ(report.outcome, c.outcome);
        EXPECT_EQ(report.notAligned, c.outcome == SyncOutcome::Failed);
        ASSERT_TRUE(report.timing.has_value());
        EXPECT_EQ(report.timing->sequences, c.sequences);
        const auto sent = m_backend->SentReports("/dev/hidraw0");
        ASSERT_EQ(sent.size(), 4U * static_cast<std::size_t>(c.sequences));
        for (std::size_t first = 0; first < sent.size(); first += 4) {
            EXPECT_EQ(sent[first], AsReport(BuildCommand1()));
            EXPECT_EQ(sent[first + 1], AsReport(BuildCommand2()));
            EXPECT_EQ(sent[first + 2], AsReport(BuildTimeCommand(kSaturday)));
            EXPECT_EQ(sent[first + 3], AsReport(BuildCommand4()));
        }
        const std::vector<std::wstring> expected = {L"name:Sim Clock", L"version:105", L"status:Device Connected",
                                                    L"status:" + StatusTextFor(c.outcome)};
        EXPECT_EQ(m_texts, expected);
    }
}

// No sequence is sent again once the caller is stopping, and none after a
// failed one. A stop after a time report that missed leaves a device that is
// off: when alignment was asked for, the outcome says so.
TEST_F(JobTest, NoSequenceIsSentAgainAfterAStopOrAFailure)
{
    PlugClock("/dev/hidraw0");
    // Every time report's send takes 100 ms, and the owner stops meanwhile.
    m_backend->OnSend([this](const std::string&, int sendIndex) {
        if (sendIndex % 4 == 2) {
            m_clock->Pass(std::chrono::milliseconds(100));
            m_stop = true;
        }
    });
    for (const bool aligned : {true, false}) {
        SCOPED_TRACE(aligned ? "aligned" : "not aligned");
        m_stop = false;
        m_request.alignToSecond = aligned;
        const std::size_t before = m_backend->SentReports("/dev/hidraw0").size();
        const SyncReport stopped = RunReport();
        EXPECT_EQ(stopped.outcome, aligned ? SyncOutcome::Failed : SyncOutcome::Succeeded);
        EXPECT_EQ(stopped.notAligned, aligned);
        ASSERT_TRUE(stopped.timing.has_value());
        EXPECT_GT(stopped.timing->miss, kMissBound);
        EXPECT_EQ(m_backend->SentReports("/dev/hidraw0").size() - before, 4U);
    }

    m_stop = false;
    m_request.alignToSecond = true;
    m_backend->OnSend([this](const std::string&, int sendIndex) {
        if (sendIndex % 4 == 2) {
            m_clock->Pass(std::chrono::milliseconds(100));
        }
    });
    m_backend->ScriptReplies("/dev/hidraw0", {{65, 0x01}, {65, 0x01}, {65, 0x01}, {65, 0x03}});  // command 4 refused
    const SyncReport refused = RunReport();
    EXPECT_EQ(refused.outcome, SyncOutcome::Failed);
    EXPECT_FALSE(refused.notAligned);
    EXPECT_EQ(m_backend->SentReports("/dev/hidraw0").size(), 12U);
}

// A stop in the middle of the sequence (the owner closes) cuts neither the
// exchanges' 10 ms pauses nor the alignment: the time report still arrives at
// the start of a second, and the synchronisation succeeds. The caller's own
// waits return at once from then on; these do not.
TEST_F(JobTest, AStopCutsNeitherThePausesOfTheExchangesNorTheAlignment)
{
    PlugClock("/dev/hidraw0");
    m_clock->StepSystemClock(std::chrono::milliseconds(500));
    std::vector<std::chrono::steady_clock::time_point> sendsAt;
    m_backend->OnSend([this, &sendsAt](const std::string&, int sendIndex) {
        sendsAt.push_back(m_clock->SteadyNow());
        if (sendIndex == 0) {
            m_stop = true;
        }
    });
    const SyncReport report = RunReport();
    EXPECT_EQ(report.outcome, SyncOutcome::Succeeded);
    EXPECT_FALSE(report.notAligned);
    ASSERT_TRUE(report.timing.has_value());
    EXPECT_EQ(report.timing->measuredArrival, kArrivalTarget);
    EXPECT_EQ(m_managerPauses, 8);
    // Command 1 ends at .020: 920 ms to .940, 30 ms early for command 2 and
    // the time report's pause; 30 ms after that pause.
    const std::vector<std::chrono::microseconds> alignment = {std::chrono::milliseconds(920),
                                                              std::chrono::milliseconds(30)};
    EXPECT_EQ(m_alignmentWaits, alignment);
    ASSERT_EQ(sendsAt.size(), 4U);
    for (std::size_t i = 1; i < sendsAt.size(); ++i) {
        const auto aligned = i <= alignment.size() ? alignment[i - 1] : std::chrono::microseconds(0);
        EXPECT_EQ(sendsAt[i] - sendsAt[i - 1], 2 * device::kTransferPause + aligned)
            << "the pauses before command " << i << "'s read and command " << i + 1 << "'s send";
    }
    EXPECT_EQ(m_backend->SentReports("/dev/hidraw0").size(), 4U);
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
    m_backend->ScriptReplies("/dev/hidraw0", {{65, 0x01}, {65, 0x03}, {65, 0x04}});  // commands 2 and 3 refused
    const SyncReport report = RunReport();
    EXPECT_EQ(report.outcome, SyncOutcome::Failed);
    EXPECT_EQ(m_backend->SentReports("/dev/hidraw0").size(), 4U);
    EXPECT_EQ(m_texts.back(), L"status:Time Correction Failed");
    // The report names the first command that failed, and its answer.
    EXPECT_EQ(report.failedCommand, (CommandFailure{.command = 2, .status = 0x03}));
}

TEST_F(JobTest, DeviceUnpluggedMidSequenceReportsFailure)
{
    PlugClock("/dev/hidraw0");
    m_backend->OnSend([this](const std::string& path, int sendIndex) {
        if (sendIndex == 1) {
            m_backend->Unplug(path);
        }
    });
    const SyncReport report = RunReport();
    EXPECT_EQ(report.outcome, SyncOutcome::Failed);
    EXPECT_EQ(m_texts.back(), L"status:Time Correction Failed");
    // Command 2 went out; reading its answer met the system's error.
    EXPECT_EQ(report.failedCommand, (CommandFailure{.command = 2, .systemError = ENODEV}));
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

// A device that does not answer at all: the first exchange runs into the
// kernel's 5 s, and the sequence ends there; the outcome is a failure, which
// a later run tries again. Three more commands would each wait as long, and
// while a hidraw transfer waits the kernel holds back every other hidraw
// device's arrival and opening. A stop ends the sequence at the first failed
// exchange whatever it took.
TEST_F(JobTest, ASilentDeviceEndsTheSequenceAtItsFirstTimeout)
{
    PlugClock("/dev/hidraw0");
    m_backend->SetSilent("/dev/hidraw0", true);
    int timeouts = 0;
    // The kernel gives up on each transfer after 5 s.
    m_backend->SetTimeoutWait([this, &timeouts](std::chrono::milliseconds d) {
        ++timeouts;
        m_clock->Pass(d);
    });
    const SyncReport report = RunReport();
    EXPECT_EQ(report.outcome, SyncOutcome::Failed);
    EXPECT_EQ(report.failedCommand, (CommandFailure{.command = 1, .systemError = ETIMEDOUT, .unanswered = true}));
    EXPECT_EQ(timeouts, 1) << "no further command waits out the kernel again";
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

// Where "unanswered" begins: an exchange that fails after kUnansweredExchange
// (its 10 ms pause and a send the kernel gave up on) ends the sequence; one a
// millisecond quicker is an ordinary failure, and the rest is still sent.
TEST_F(JobTest, AnExchangeEndsTheSequenceFromExactlyTheUnansweredBound)
{
    const struct {
        std::chrono::milliseconds sendTook;
        int sendsTried;
    } cases[] = {{kUnansweredExchange - device::kTransferPause, 1},
                 {kUnansweredExchange - device::kTransferPause - std::chrono::milliseconds(1), 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sendTook.count());
        auto shared = std::make_shared<SimHidBackend>();
        CHidManager manager{shared, m_clock->PassingWait(), m_clock->SteadyClock()};
        SimInterface clock;
        clock.path = "/dev/hidraw0";
        clock.silent = true;
        shared->Plug(clock);
        int sendsTried = 0;
        shared->SetTimeoutWait([this, &c, &sendsTried](std::chrono::milliseconds) {
            ++sendsTried;
            m_clock->Pass(c.sendTook);
        });
        EXPECT_EQ(RunSyncSession(manager, m_request, m_environment, m_progress).outcome, SyncOutcome::Failed);
        EXPECT_EQ(sendsTried, c.sendsTried);
    }
}

// The alignment pauses of earlier sequences are no part of how long a later
// time report took: one sent again that the device leaves unanswered until
// the kernel gives up ends that sequence at the bound, as the first would.
TEST_F(JobTest, AnUnansweredTimeReportSentAgainEndsItsSequence)
{
    PlugClock("/dev/hidraw0");
    m_clock->StepSystemClock(std::chrono::milliseconds(992));
    // The first time report's send stalls past the resend bound.
    m_backend->OnSend([this](const std::string&, int sendIndex) {
        if (sendIndex == 2) m_clock->Pass(std::chrono::milliseconds(60));
    });
    // The device falls silent as the second time report is made.
    int timeReportsMade = 0;
    m_progress.readingClock = [this, &timeReportsMade] {
        if (++timeReportsMade == 2) m_backend->SetSilent("/dev/hidraw0", true);
    };
    int timeouts = 0;
    m_backend->SetTimeoutWait([this, &timeouts](std::chrono::milliseconds) {
        ++timeouts;
        m_clock->Pass(kUnansweredExchange - device::kTransferPause);
    });

    EXPECT_EQ(Run(), SyncOutcome::Failed);
    EXPECT_EQ(timeReportsMade, 2);
    EXPECT_EQ(timeouts, 1) << "command 4 is not sent to the silent device";
    EXPECT_EQ(m_backend->SentReports("/dev/hidraw0").size(), 6U);
}

// A local time that cannot be read sends no time report; command 4 still
// closes the sequence.
TEST_F(JobTest, AnUnreadableLocalTimeSendsNoTimeReport)
{
    PlugClock("/dev/hidraw0");
    m_localTimeFails = true;
    const SyncReport report = RunReport();
    EXPECT_EQ(report.outcome, SyncOutcome::Failed);
    EXPECT_EQ(report.failedCommand, (CommandFailure{.command = 3}));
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
        {1970, SyncOutcome::ClockNotSet, 0}, {1999, SyncOutcome::ClockNotSet, 0}, {2000, SyncOutcome::Succeeded, 4},
        {2255, SyncOutcome::Succeeded, 4},   {2256, SyncOutcome::ClockNotSet, 0},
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

// The clock may be stepped between the check at the start and the time
// report: the year is checked again on the time that is about to be sent.
TEST_F(JobTest, TheYearIsCheckedAgainJustBeforeTheTimeReport)
{
    PlugClock("/dev/hidraw0");
    int asked = 0;
    m_environment.clocks.localTimeAt = [this, &asked](std::chrono::system_clock::time_point) {
        platform::LocalTime t = m_localTime;
        t.wYear = ++asked == 1 ? 2025 : 2256;
        return std::optional(t);
    };
    const SyncReport report = RunReport();
    EXPECT_EQ(report.outcome, SyncOutcome::Failed);
    EXPECT_FALSE(report.sent.has_value());
    EXPECT_FALSE(report.refusedYear.has_value());
    const auto sent = m_backend->SentReports("/dev/hidraw0");
    ASSERT_EQ(sent.size(), 3U) << "no time report";
    EXPECT_EQ(sent[2], AsReport(BuildCommand4()));
}

// A front-end learns what a run under way still covers: it is told before
// the run looks for its device and before the clock is read for a time
// report. A refused year is read again after the notice, so that a clock set
// just before it is seen.
TEST_F(JobTest, TellsBeforeItLooksForTheDeviceAndBeforeItReadsTheClock)
{
    PlugClock("/dev/hidraw0");
    std::vector<std::string> notices;
    m_progress.lookingForDevice = [&] {
        notices.push_back("looking, opened " + std::to_string(m_backend->TimesOpened("/dev/hidraw0")));
    };
    m_progress.readingClock = [&] {
        notices.push_back("clock, " + std::to_string(m_backend->Transfers().size()) + " transfers, " +
                          std::to_string(m_timesAsked.size()) + " read");
        m_localTime.wYear = 2026;  // the network has just set the clock
    };
    m_localTime.wYear = 1970;
    EXPECT_EQ(Run(), SyncOutcome::Succeeded);
    EXPECT_EQ(notices, (std::vector<std::string>{"looking, opened 0", "clock, 0 transfers, 1 read",
                                                 "clock, 4 transfers, 2 read"}));

    notices.clear();
    m_timesAsked.clear();
    EXPECT_EQ(Run(), SyncOutcome::Succeeded);
    EXPECT_EQ(notices, (std::vector<std::string>{"looking, opened 1", "clock, 12 transfers, 1 read"}))
        << "a year that fits is read once before the time report";
}

// A device that answers the time report 0xFF ("send again") takes the
// resend: it is aligned afresh (it would otherwise arrive a read and two
// pauses late), the clock is read again, it names the second of its own
// arrival, and its arrival is the one measured. A slow device (each send
// 400 ms) and a quick one.
TEST_F(JobTest, ATimeReportAnsweredSendAgainIsAlignedAndNamedForTheResend)
{
    using std::chrono::milliseconds;
    struct Case {
        int sendMs;
        int resendAlignmentMs;  // after the first send arrives at .000 and the read answers 0xFF at .010
    };
    const Case cases[] = {{0, 990}, {400, 590}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sendMs) + " ms a send");
        m_backend = std::make_shared<SimHidBackend>();
        CHidManager manager(m_backend, m_clock->PassingWait(), m_clock->SteadyClock());
        PlugClock("/dev/hidraw0");
        m_backend->OnSend([this, &c](const std::string&, int) { m_clock->Pass(milliseconds(c.sendMs)); });
        // Commands 1 and 2, the time report (0xFF), its resend, command 4.
        m_backend->ScriptReplies("/dev/hidraw0", {{65, 0x01}, {65, 0x01}, {65, 0xFF}, {65, 0x01}, {65, 0x01}});
        m_alignmentWaits.clear();
        m_timesAsked.clear();
        const SyncReport report = RunSyncSession(manager, m_request, m_environment, m_progress);
        EXPECT_EQ(report.outcome, SyncOutcome::Succeeded);
        const auto sent = m_backend->SentReports("/dev/hidraw0");
        ASSERT_EQ(sent.size(), 5U);
        EXPECT_EQ(sent[2], AsReport(BuildTimeCommand(kSaturday)));
        EXPECT_EQ(sent[3], AsReport(BuildTimeCommand(kSaturday)));
        EXPECT_EQ(sent[4], AsReport(BuildCommand4()));
        ASSERT_EQ(m_alignmentWaits.size(), 3U);
        EXPECT_EQ(m_alignmentWaits[2], milliseconds(c.resendAlignmentMs));
        // Asked at the start, for the first send and for the resend: the
        // resend names the next second.
        ASSERT_EQ(m_timesAsked.size(), 3U);
        EXPECT_EQ(m_timesAsked[2] - m_timesAsked[1], std::chrono::seconds(1));
        ASSERT_TRUE(report.timing.has_value());
        EXPECT_TRUE(report.timing->resent);
        EXPECT_EQ(report.timing->sequences, 1);
        EXPECT_EQ(report.timing->measuredArrival, kArrivalTarget);
        EXPECT_EQ(report.timing->miss, milliseconds(0));
        EXPECT_EQ(report.timing->timeReportSend, milliseconds(c.sendMs));
        EXPECT_EQ(report.sent, kSaturday);
    }
}

TEST_F(JobTest, HoldsTheDeviceLockForTheWholeSequence)
{
    PlugClock("/dev/hidraw0");
    std::string lockedPath;
    std::chrono::milliseconds lockTimeout{};
    std::size_t transfersWhenLocked = 99;
    std::size_t transfersWhenReleased = 0;
    m_environment.lockDevice = [&](const std::string& path, const platform::Waiter&,
                                   std::chrono::milliseconds timeout, platform::DeviceLockFailure&) {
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
    // pauses, under 1 s before command 2, at most 500 ms before the time
    // report's send and under 1 s before its resend, for each of its
    // sequences. Up to three sequences.
    EXPECT_EQ(lockTimeout, std::chrono::milliseconds(3 * (80'160 + 1'000 + 500 + 1'000)));

    // A stop while waiting for the lock sends nothing.
    m_environment.lockDevice = [this](const std::string&, const platform::Waiter&, std::chrono::milliseconds,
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
// the real one, on a device node of the test's own in place of the clock's.
TEST_F(JobTest, ALockHeldPastTheBoundSendsNothing)
{
    PlugClock("/nonexistent/hidraw0");
    std::string whyNot;
    const auto node = test::OwnDeviceNode::Create(whyNot);
    ASSERT_NE(node, nullptr) << whyNot;
    const auto otherRun = platform::DeviceLock::Acquire(node->Path(), test::SkipWait, std::chrono::milliseconds(0));
    ASSERT_TRUE(otherRun.has_value());
    std::chrono::milliseconds waitedForLock{};
    m_environment.lockDevice = [&](const std::string&, const platform::Waiter&, std::chrono::milliseconds timeout,
                                   platform::DeviceLockFailure& failure) {
        const platform::Waiter counting = [&waitedForLock](std::chrono::milliseconds d) {
            waitedForLock += d;
            return true;
        };
        return platform::DeviceLock::AcquireShared(node->Path(), counting, timeout, &failure);
    };
    const SyncReport report = RunReport();
    EXPECT_EQ(report.outcome, SyncOutcome::DeviceBusy);
    EXPECT_TRUE(m_backend->Transfers().empty());
    EXPECT_GE(waitedForLock, kLongestLockHold);
    EXPECT_FALSE(report.sent.has_value());
    EXPECT_EQ(m_texts.back(), L"status:Time Correction Failed");

    m_environment.lockDevice = LockDeviceNode;  // the simulated node does not exist
    EXPECT_EQ(Run(), SyncOutcome::Succeeded);
}

TEST_F(JobTest, DeniedAccessIsShown)
{
    SimInterface denied;
    denied.path = "/dev/hidraw0";
    denied.openError = EACCES;
    m_backend->Plug(denied);
    EXPECT_EQ(Run(), SyncOutcome::NoAccess);
    EXPECT_EQ(m_texts, std::vector<std::wstring>{L"status:No Access to Device"});
    EXPECT_TRUE(m_backend->Transfers().empty());
}

}  // namespace
}  // namespace halvern::protocol
