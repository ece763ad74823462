#include "protocol/sync_session.h"

#include "protocol/commands.h"
#include "protocol/sync_outcome.h"
#include "sim_hid_backend.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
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
    // A steady clock that moves only when a wait is taken (or a test moves
    // it): sends and reads take no time.
    std::chrono::steady_clock::time_point m_steady{};
    std::shared_ptr<SimHidBackend> m_backend = std::make_shared<SimHidBackend>();
    // The manager's 10 ms pauses, taken whole on the fake steady clock.
    CHidManager m_manager{m_backend,
                          [this](std::chrono::milliseconds d) {
                              ++m_managerPauses;
                              m_steady += d;
                              return true;
                          },
                          [this] { return m_steady; }};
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
        // The job's own waits pass on the clocks; once stopped, one returns
        // at once.
        m_request.wait = [this](std::chrono::milliseconds d) {
            m_waits.push_back(d);
            m_transfersWhenWaiting.push_back(m_backend->Transfers().size());
            if (m_stop.load()) {
                return false;
            }
            m_steady += d;
            return true;
        };
        // A system clock that starts at a chosen point of its second and
        // runs with the steady clock.
        m_request.clocks.systemNow = [this] {
            return std::chrono::system_clock::time_point(std::chrono::seconds(1'765'000'000) + m_millisecondOfSecond +
                                                         (m_steady - std::chrono::steady_clock::time_point{}));
        };
        m_request.clocks.steadyNow = [this] { return m_steady; };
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
        m_request.filter = device::DeviceFilter{device::DeviceIds{0x0C45, 0x800B}, {}};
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
    // After the settle wait (1.5 s) and command 1 (its two 10 ms pauses) the
    // clock shows .972; command 2 takes 20 ms, and the time report is
    // predicted to take its 10 ms pause: it arrives 2 ms into the next
    // second, with no alignment pause.
    m_millisecondOfSecond = std::chrono::milliseconds(452);
    const SyncReport report = RunReport();
    EXPECT_EQ(report.outcome, SyncOutcome::Succeeded);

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
    // (1.992 s after the start) plus the 10 ms pause and a send that takes no
    // time.
    EXPECT_EQ(m_timeAsked, std::chrono::system_clock::time_point(std::chrono::seconds(1'765'000'002)));
    EXPECT_EQ(m_managerPauses, 8) << "every exchange pauses before its send and before its read";
    EXPECT_TRUE(m_manager.m_bReady);
    // Each command took its 10 ms pause before the send: the report arrived
    // as predicted, 2 ms into the second it named.
    ASSERT_TRUE(report.timing.has_value());
    EXPECT_EQ(report.timing->predictedArrival, std::chrono::milliseconds(2));
    EXPECT_EQ(report.timing->measuredArrival, std::chrono::milliseconds(2));
    EXPECT_EQ(report.timing->miss, std::chrono::milliseconds(0));
    EXPECT_EQ(report.timing->sequences, 1);
    EXPECT_EQ(report.timing->command2Lead, std::chrono::milliseconds(10));
}

TEST(ArrivalAlignmentTest, PausePutsThePredictedArrivalJustAfterASecondBegins)
{
    using std::chrono::milliseconds;
    struct Case {
        int phase, untilArrival, pause;
    };
    const Case cases[] = {
        {0, 0, 0},    {0, 3, 0},    {0, 4, 997},  {999, 1, 0},    {998, 0, 3},     {500, 0, 501},    {500, 10, 491},
        {990, 10, 0}, {989, 10, 0}, {988, 10, 3}, {995, 25, 981}, {990, 1000, 11}, {600, 1230, 171}, {0, 412, 589},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AlignmentPause(milliseconds(c.phase), milliseconds(c.untilArrival)), milliseconds(c.pause))
            << c.phase << " + " << c.untilArrival;
        const int arrivalPhase = (c.phase + c.pause + c.untilArrival) % 1000;
        const int fromTarget = std::abs(arrivalPhase - static_cast<int>(kArrivalTarget.count()));
        const int offTarget = std::min(fromTarget, 1000 - fromTarget);
        EXPECT_LE(offTarget, kArrivalTolerance.count()) << c.phase << " + " << c.untilArrival;
        EXPECT_LT(c.pause, 1000);
    }
}

// The first alignment aims 30 ms early; the second waits out the rest, to the
// nearest millisecond, at most 500 ms and never for an arrival that would
// already be late.
TEST(ArrivalAlignmentTest, TheFirstAlignmentAimsEarlyAndTheSecondOnlyWaitsOutWhatIsLeft)
{
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    struct Case {
        int phase, untilArrival, coarse, fine;
    };
    const Case cases[] = {
        {500, 0, 471, 0},  // 501 to wait: the first does most of it, the second would wait too long
        {501, 0, 470, 500}, {990, 10, 0, 1},  // 1 ms early: close enough for the first, not for the second
        {980, 10, 0, 11},                     // 11 ms early: left to the second
        {960, 10, 1, 31},   {0, 5, 966, 0},   // 4 ms late: a second away
        {5, 10, 956, 0},                      // 14 ms late
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CoarseAlignmentPause(milliseconds(c.phase), milliseconds(c.untilArrival)), milliseconds(c.coarse))
            << c.phase << " + " << c.untilArrival;
        EXPECT_EQ(FineAlignmentPause(milliseconds(c.phase), milliseconds(c.untilArrival)), milliseconds(c.fine))
            << c.phase << " + " << c.untilArrival;
    }
    // To the microsecond.
    struct FineCase {
        int phaseUs, untilArrivalUs, fine;
    };
    const FineCase fineCases[] = {
        {999'600, 0, 1},         // 1.4 ms to wait
        {999'400, 0, 2},         // 1.6 ms
        {0, 600, 0},             // 0.4 ms
        {0, 1'200, 0},           // 0.2 ms late
        {612'345, 10'055, 379},  // 378.6 ms
    };
    for (const FineCase& c : fineCases) {
        EXPECT_EQ(FineAlignmentPause(microseconds(c.phaseUs), microseconds(c.untilArrivalUs)), milliseconds(c.fine))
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

    EXPECT_EQ(PredictedLead(std::nullopt, std::nullopt), milliseconds(10));
    EXPECT_EQ(PredictedLead(milliseconds(13), std::nullopt), milliseconds(13));
    EXPECT_EQ(PredictedLead(std::nullopt, milliseconds(412)), milliseconds(412));
    EXPECT_EQ(PredictedLead(milliseconds(11), milliseconds(15)), milliseconds(11));
    EXPECT_EQ(PredictedLead(milliseconds(412), milliseconds(405)), milliseconds(405));
}

// The miss from the clock readings of one time report, and whether the
// sequence is sent again.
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
        bool again;
        bool aligned = true;  // the sequence was timed to arrive kArrivalTarget into a second
    };
    const Case cases[] = {
        {991, 10, 10'000, 1, 1, 1'000, false},             // on time
        {991, 10, 12'500, 1, 1, 3'500, false},             // a little late
        {991, 10, 30'000, 1, 1, 21'000, false},            // late by exactly the bound
        {991, 10, 30'001, 1, 1, 21'001, true},             // late by more
        {991, 10, 30'001, 2, 1, 21'001, true},             // and again
        {991, 10, 30'001, 3, 1, 21'001, false},            // but three sequences are the most
        {590, 412, 395'000, 1, 2, -15'000, false},         // early within the bound
        {590, 412, 392'000, 1, 2, -18'000, false},         // early by exactly the bound
        {590, 412, 391'999, 1, 2, -18'001, true},          // early beyond it
        {400, 10, 250'000, 1, 410, 650'000, true, false},  // a host stall of 240 ms, not aligned
        {0, 10, 175'000, 1, 10, 175'000, true},            // a host stall of 165 ms
        // The prediction held, but the alignment put the arrival 30 ms into
        // the second: the device would be 30 ms off. Without alignment the
        // nearest second is all that was asked for.
        {970, 60, 61'000, 1, 30, 31'000, true},
        {970, 60, 61'000, 1, 30, 31'000, false, false},
        {970, 40, 41'000, 1, 10, 11'000, false},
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
        EXPECT_EQ(ShouldSendAgain(timing, c.aligned), c.again)
            << c.readAtMs << " + " << c.tookUs << ", " << c.sequences;
    }
}

TEST_F(JobTest, AlignsTheArrivalBeforeCommandTwoAndAgainBeforeTheClockReading)
{
    PlugClock("/dev/hidraw0");
    m_millisecondOfSecond = std::chrono::milliseconds(0);
    EXPECT_EQ(Run(), SyncOutcome::Succeeded);
    ASSERT_EQ(m_waits.size(), 3U);
    // Transfers take no time here, pauses their 10 ms: command 1 ends at
    // .520 (after the 1.5 s settle wait), command 2 will take 20 ms and the
    // time report its 10 ms pause. The first pause aims 30 ms early.
    EXPECT_EQ(m_waits[1], std::chrono::milliseconds(451 - 30));
    EXPECT_EQ(m_transfersWhenWaiting[1], 2U) << "after command 1 was answered, before command 2";
    // Command 2 ended at .961: the rest of the way to .991.
    EXPECT_EQ(m_waits[2], std::chrono::milliseconds(30));
    EXPECT_EQ(m_transfersWhenWaiting[2], 4U) << "after command 2 was answered";
    EXPECT_EQ(m_transfersWhenClockRead, 4U) << "and before the clock reading";
    EXPECT_EQ(m_timeAsked, std::chrono::system_clock::time_point(std::chrono::seconds(1'765'000'002)));

    m_waits.clear();
    m_steady = {};                                   // the same start in its second
    m_request.alignAgainBeforeClockReading = false;  // as before, for the benchmark: onto the target at once
    EXPECT_EQ(Run(), SyncOutcome::Succeeded);
    EXPECT_EQ(m_waits, (std::vector<std::chrono::milliseconds>{kSettleDelay, std::chrono::milliseconds(451)}));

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

// A stall between the clock reading and the time report's send (here: the
// time report's send takes 60 ms once) is noticed, and the whole sequence is
// sent again with fresh timing; the texts are those of one synchronisation.
TEST_F(JobTest, ATimeReportThatMissedIsSentAgainWithTheWholeSequence)
{
    PlugClock("/dev/hidraw0");
    m_millisecondOfSecond = std::chrono::milliseconds(992);
    struct Case {
        int stallMs;
        std::vector<int> stalledSends;  // send indices whose send takes that long
        int sequences;
    };
    const Case cases[] = {
        {0, {}, 1},
        {20, {2}, 1},  // a miss of exactly the bound is kept
        {21, {2}, 2},  // beyond it: sent again
        {60, {2}, 2},
        {60, {2, 6}, 3},      // missed twice
        {60, {2, 6, 10}, 3},  // missed three times: the third stands
        {60, {1}, 2},         // a slow command 2 makes the report late for the second it was aligned to:
                              // it arrives 60 ms into that second, and is sent again
        {30, {1}, 1},         // no later than the first alignment's lead: the second alignment waits less
        {60, {0}, 1},         // a slow command 1 misleads the first alignment; the second one mends it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("stall " + std::to_string(c.stallMs) + " ms, first at send " +
                     (c.stalledSends.empty() ? std::string("-") : std::to_string(c.stalledSends.front())));
        m_backend = std::make_shared<SimHidBackend>();
        CHidManager manager(
            m_backend,
            [this](std::chrono::milliseconds d) {
                m_steady += d;
                return true;
            },
            [this] { return m_steady; });
        PlugClock("/dev/hidraw0");
        m_backend->OnSend([this, &c](const std::string&, int sendIndex) {
            if (std::find(c.stalledSends.begin(), c.stalledSends.end(), sendIndex) != c.stalledSends.end()) {
                m_steady += std::chrono::milliseconds(c.stallMs);
            }
        });
        m_texts.clear();
        const SyncReport report = RunSyncSession(manager, m_request, m_progress);
        EXPECT_EQ(report.outcome, SyncOutcome::Succeeded);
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
                                                    L"status:Time Correction Successful"};
        EXPECT_EQ(m_texts, expected);
    }
}

// No sequence is sent again once the caller is stopping, and none after a
// failed one.
TEST_F(JobTest, NoSequenceIsSentAgainAfterAStopOrAFailure)
{
    PlugClock("/dev/hidraw0");
    m_backend->OnSend([this](const std::string&, int sendIndex) {
        if (sendIndex == 2) {
            m_steady += std::chrono::milliseconds(100);
            m_stop = true;
        }
    });
    const SyncReport stopped = RunReport();
    EXPECT_EQ(stopped.outcome, SyncOutcome::Succeeded);
    ASSERT_TRUE(stopped.timing.has_value());
    EXPECT_GT(stopped.timing->miss, kMissBound);
    EXPECT_EQ(m_backend->SentReports("/dev/hidraw0").size(), 4U);

    m_stop = false;
    m_backend->OnSend([this](const std::string&, int sendIndex) {
        if (sendIndex == 6) {
            m_steady += std::chrono::milliseconds(100);
        }
    });
    m_backend->ScriptReplies("/dev/hidraw0", {{65, 0x01}, {65, 0x01}, {65, 0x01}, {65, 0x03}});  // command 4 refused
    EXPECT_EQ(Run(), SyncOutcome::Failed);
    EXPECT_EQ(m_backend->SentReports("/dev/hidraw0").size(), 8U);
}

// A stop in the middle of the sequence (the owner closes) leaves every
// remaining exchange its whole 10 ms pauses: the job's own waits return at
// once from then on, the exchanges' pauses do not.
TEST_F(JobTest, AStopKeepsEveryPauseOfTheExchangesWhole)
{
    PlugClock("/dev/hidraw0");
    m_millisecondOfSecond = std::chrono::milliseconds(500);
    std::vector<std::chrono::steady_clock::time_point> sendsAt;
    m_backend->OnSend([this, &sendsAt](const std::string&, int sendIndex) {
        sendsAt.push_back(m_steady);
        if (sendIndex == 0) {
            m_stop = true;
        }
    });
    EXPECT_EQ(Run(), SyncOutcome::Succeeded);
    EXPECT_EQ(m_managerPauses, 8);
    ASSERT_EQ(sendsAt.size(), 4U);
    for (std::size_t i = 1; i < sendsAt.size(); ++i) {
        EXPECT_EQ(sendsAt[i] - sendsAt[i - 1], 2 * device::kTransferPause)
            << "the pauses before command " << i + 1 << "'s read and its own send";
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
        m_steady += d;
    });
    EXPECT_EQ(Run(), SyncOutcome::Failed);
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
        CHidManager manager{shared,
                            [this](std::chrono::milliseconds d) {
                                m_steady += d;
                                return true;
                            },
                            [this] { return m_steady; }};
        SimInterface clock;
        clock.path = "/dev/hidraw0";
        clock.silent = true;
        shared->Plug(clock);
        int sendsTried = 0;
        shared->SetTimeoutWait([this, &c, &sendsTried](std::chrono::milliseconds) {
            ++sendsTried;
            m_steady += c.sendTook;
        });
        EXPECT_EQ(RunSyncSession(manager, m_request, m_progress).outcome, SyncOutcome::Failed);
        EXPECT_EQ(sendsTried, c.sendsTried);
    }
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
    // pauses, under 1 s before command 2 and at most 500 ms after it, for
    // each of its sequences. Up to three sequences.
    EXPECT_EQ(lockTimeout, std::chrono::milliseconds(3 * (80'160 + 1'000 + 500)));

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
