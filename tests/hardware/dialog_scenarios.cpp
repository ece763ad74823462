// The tool's main window on the real HID stack: the real device manager on
// hidapi's hidraw back end, the real notification source (kernel uevents, as
// no udev daemon runs in the machine) and virtual clocks plugged in through
// uhid, with the window on Qt's offscreen platform.
#include "app/halvern_dlg.h"
#include "clock_sequence.h"
#include "process_runner.h"
#include "protocol/sync_outcome.h"
#include "virtual_clock.h"
#include "worker_waits.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvern::hwtest {
namespace {

using namespace std::chrono_literals;

// Keeps the runs short; one scenario keeps the tool's own 1.5 s.
constexpr auto kShortSettle = 200ms;
// Bounds a broken setup, not a slow one.
constexpr auto kJobTimeout = 10s;
// How long a window that must ignore a plug gets to act on it anyway.
constexpr auto kQuietWindow = 1s;
constexpr auto kPumpSlice = 5ms;

std::string Narrow(const wchar_t* text)
{
    return QString::fromWCharArray(text).toStdString();
}

const std::string kDisconnected = "Disconnected";
const std::string kConnected = Narrow(protocol::kStatusDeviceConnected);
const std::string kCorrected = Narrow(protocol::kStatusTimeCorrected);
const std::string kCorrectionFailed = Narrow(protocol::kStatusTimeCorrectionFailed);

// Every text the status line shows, in order. It is sampled before each event
// the application handles: the window changes the line only while handling
// an event (texts queued by the job, a notification), so a text is missed
// only when the same event replaces it. The job's texts lie whole exchanges
// apart, and a removal comes as an event of its own.
class StatusHistory final : public QObject {
public:
    explicit StatusHistory(const QLabel& status) : m_status(status)
    {
        Sample();
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~StatusHistory() override { QCoreApplication::instance()->removeEventFilter(this); }
    StatusHistory(const StatusHistory&) = delete;
    StatusHistory& operator=(const StatusHistory&) = delete;

    void Sample()
    {
        std::string now = m_status.text().toStdString();
        if (m_texts.empty() || m_texts.back() != now) {
            m_texts.push_back(std::move(now));
        }
    }
    const std::vector<std::string>& Texts() const { return m_texts; }

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* /*event*/) override
    {
        Sample();
        return false;
    }

private:
    const QLabel& m_status;
    std::vector<std::string> m_texts;
};

// Runs the event loop for one slice, sleeping while nothing happens.
void PumpSlice()
{
    QEventLoop loop;
    QTimer::singleShot(kPumpSlice, &loop, &QEventLoop::quit);
    loop.exec();
}

class DialogScenario : public ::testing::Test {
protected:
    device::CHidManager m_manager{device::MakeHidapiBackend()};
    // The worker's waits: its pause between steps is the window's 100 ms.
    app::test::WorkerWaits m_workerWaits{100ms};
    std::unique_ptr<app::CHalvernDlg> m_dialog;
    std::unique_ptr<StatusHistory> m_history;
    std::size_t m_openedAt = 0;  // where the worker's waits stood once Open was done

    void SetUp() override
    {
        struct stat info {};
        ASSERT_EQ(::stat("/dev/uhid", &info), 0) << "these scenarios run inside the test machine";
    }

    void TearDown() override
    {
        m_history.reset();
        m_dialog.reset();
    }

    // Opens the window on the real manager and the real notification source.
    // It queues one synchronisation as it opens, which finds nothing (no ids
    // are set before START); the scenario begins once that one has ended.
    void Open(std::chrono::milliseconds settleDelay = kShortSettle)
    {
        app::DialogServices services;
        services.pManager = &m_manager;
        services.sync.settleDelay = settleDelay;
        services.workerWait = m_workerWaits.Hook();
        m_dialog = std::make_unique<app::CHalvernDlg>(std::move(services));
        m_dialog->show();
        ASSERT_TRUE(
            PumpUntil([this] { return m_workerWaits.JobsSince(0) == 1 && Idle(); }, settleDelay + kJobTimeout))
            << "the first job never ended";
        const auto* status = m_dialog->findChild<QLabel*>("IDC_STATUS");
        ASSERT_NE(status, nullptr);
        m_history = std::make_unique<StatusHistory>(*status);
        m_openedAt = m_workerWaits.Mark();
    }

    // Runs the event loop until `done` holds; false after the timeout.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            if (m_history) {
                m_history->Sample();
            }
            if (done()) {
                return true;
            }
            if (timer.elapsed() > timeout.count()) {
                return false;
            }
            PumpSlice();
        }
    }
    void PumpFor(std::chrono::milliseconds duration)
    {
        PumpUntil([] { return false; }, duration);
    }

    // The worker has served what it was asked for: the last job that began
    // has ended, and a step has found nothing queued since.
    bool Idle() const { return m_workerWaits.Idle(); }
    // How many synchronisations began since Open, whatever they found.
    int JobsSinceOpen() const { return m_workerWaits.JobsSince(m_openedAt); }

    // How many synchronisations found the device since Open: each shows
    // "Device Connected" once, however many sequences it sends.
    int Synchronisations() const
    {
        const auto& texts = m_history->Texts();
        return static_cast<int>(std::count(texts.begin(), texts.end(), kConnected));
    }

    // Waits until the window has synchronised `clock` `count` times in all and
    // is idle, then makes sure no further synchronisation follows; the clock
    // received whole sequences only.
    void ExpectSettings(const VirtualClock& clock, int count)
    {
        ASSERT_TRUE(clock.Node()) << clock.Problem();
        EXPECT_TRUE(PumpUntil([&] { return Synchronisations() >= count && ShowsIdle(kCorrected); },
                              count * (kShortSettle + kJobTimeout)))
            << "status " << Status();
        PumpFor(kQuietWindow);
        ASSERT_EQ(Synchronisations(), count);
        const auto reports = clock.SetReports();
        ASSERT_EQ(reports.size() % 4, 0U) << "whole sequences only";
        EXPECT_GE(ClockSettingCount(reports), count);
        EXPECT_LE(ClockSettingCount(reports), count * protocol::kMostSequences);
        ExpectOneClockSetting(std::vector<ReceivedReport>(reports.end() - 4, reports.end()));
    }
    bool ShowsIdle(const std::string& status) const { return Status() == status && Idle(); }

    void PressStart()
    {
        auto* start = m_dialog->findChild<QPushButton*>("IDC_START");
        ASSERT_NE(start, nullptr);
        start->click();
    }
    std::string Status() const { return m_dialog->findChild<QLabel*>("IDC_STATUS")->text().toStdString(); }
    std::string ButtonText() const { return m_dialog->findChild<QPushButton*>("IDC_START")->text().toStdString(); }
    std::string EditText(const char* name) const
    {
        const auto* edit = m_dialog->findChild<QLineEdit*>(name);
        return edit != nullptr ? edit->text().toStdString() : "<no " + std::string(name) + ">";
    }
    std::vector<std::string> StatusTexts() const { return m_history->Texts(); }

    static std::string TestName()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info->name();
        std::replace(name.begin(), name.end(), '/', '-');
        return name;
    }
};

TEST_F(DialogScenario, SetsTheClockPluggedInAfterStartWithTheRealSettleWait)
{
    ASSERT_NE(LocalFields(std::time(nullptr)).tm_gmtoff, 0) << "the machine must run away from UTC (TZ)";
    ASSERT_NO_FATAL_FAILURE(Open(protocol::kSettleDelay));
    ASSERT_NO_FATAL_FAILURE(PressStart());
    EXPECT_EQ(ButtonText(), "STOP");
    EXPECT_EQ(EditText("IDC_VID_EDIT"), "0C45");
    EXPECT_EQ(EditText("IDC_PID_EDIT"), "800B");

    const auto pluggedAt = std::chrono::system_clock::now();
    VirtualClock clock(TestName());
    ASSERT_TRUE(clock.Node()) << clock.Problem();

    ASSERT_TRUE(PumpUntil([this] { return ShowsIdle(kCorrected); }, protocol::kSettleDelay + kJobTimeout))
        << "status " << Status();
    const auto reports = clock.SetReports();
    ExpectWholeSequences(reports, 1);
    ASSERT_FALSE(reports.empty());
    const std::chrono::duration<double> settled = reports.front().receivedAt - pluggedAt;
    EXPECT_GE(settled.count(), 1.5) << "seconds from the plug to the first command";
    EXPECT_EQ(clock.GetReportCount(), static_cast<int>(reports.size())) << "one read for each send";
    EXPECT_EQ(EditText("IDC_MODEL_NAME"), kDeviceName);
    EXPECT_EQ(EditText("IDC_MODEL_VERSION"), "0");
    EXPECT_THAT(StatusTexts(), ::testing::ElementsAre(kDisconnected, kConnected, kCorrected));
}

TEST_F(DialogScenario, SetsTheClockOnceForEachOfTenPlugsAndShowsEachRemoval)
{
    constexpr int kPlugs = 10;
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(PressStart());
    for (int plug = 0; plug < kPlugs; ++plug) {
        SCOPED_TRACE("plug " + std::to_string(plug));
        VirtualClock clock(TestName());
        ASSERT_TRUE(clock.Node()) << clock.Problem();
        ASSERT_TRUE(PumpUntil([this] { return ShowsIdle(kCorrected); }, kShortSettle + kJobTimeout))
            << "status " << Status();

        ASSERT_TRUE(clock.Unplug());
        ASSERT_TRUE(PumpUntil([this] { return Status() == kDisconnected; }, kJobTimeout)) << "status " << Status();
        ExpectWholeSequences(clock.SetReports(), 1);
    }
    EXPECT_EQ(Synchronisations(), kPlugs);
    // Nothing more happens once the last clock is gone.
    PumpFor(kShortSettle + kQuietWindow);
    EXPECT_TRUE(Idle());
    EXPECT_EQ(Status(), kDisconnected);
}

// A clock plugged in while another is being set, after that synchronisation
// has looked for its device, is set once it has ended. The first clock takes
// 400 ms a transfer and goes away at its last command; the second is plugged
// in after the first's first command, well within the first's sequence.
TEST_F(DialogScenario, SetsAClockPluggedInWhileAnotherIsBeingSet)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(PressStart());
    VirtualClock first(TestName() + "-first", ClockOptions{.removeAfterSets = 4, .answerDelayMs = 400});
    ASSERT_TRUE(first.Node()) << first.Problem();
    ASSERT_TRUE(PumpUntil([&] { return !first.SetReports().empty(); }, kShortSettle + kJobTimeout));
    VirtualClock second(TestName() + "-second");
    ASSERT_TRUE(second.Node()) << second.Problem();
    EXPECT_LT(first.SetReports().size(), 4U) << "the second came after the first's sequence";

    ASSERT_TRUE(PumpUntil([&] { return first.HasEnded() && Synchronisations() == 2 && ShowsIdle(kCorrected); },
                          2 * (kShortSettle + kJobTimeout)))
        << ::testing::PrintToString(StatusTexts());
    PumpFor(kQuietWindow);
    EXPECT_EQ(Synchronisations(), 2);
    EXPECT_EQ(first.SetReports().size(), 4U);
    ExpectWholeSequences(second.SetReports(), 1);
    EXPECT_EQ(StatusTexts().back(), kCorrected);
}

// Another clock plugged in and pulled out again while the first is being set:
// its removal shows "Disconnected", but the first clock's run ends on its own
// outcome, and the run the other's arrival queued sets the first again.
TEST_F(DialogScenario, AnotherClockPulledWhileOneIsBeingSetLeavesItsOutcome)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(PressStart());
    VirtualClock first(TestName() + "-first", ClockOptions{.answerDelayMs = 400});
    ASSERT_TRUE(first.Node()) << first.Problem();
    ASSERT_TRUE(PumpUntil([&] { return !first.SetReports().empty(); }, kShortSettle + kJobTimeout));
    {
        VirtualClock other(TestName() + "-other");
        ASSERT_TRUE(other.Node()) << other.Problem();
        ASSERT_TRUE(other.Unplug());
        ASSERT_TRUE(PumpUntil([this] { return Status() == kDisconnected; }, kJobTimeout)) << "status " << Status();
        EXPECT_TRUE(other.SetReports().empty());
    }
    EXPECT_LT(first.SetReports().size(), 4U) << "the other came and went within the first's sequence";
    ASSERT_TRUE(
        PumpUntil([&] { return Synchronisations() == 2 && ShowsIdle(kCorrected); }, 2 * (kShortSettle + kJobTimeout)))
        << ::testing::PrintToString(StatusTexts());
    PumpFor(kQuietWindow);
    EXPECT_THAT(StatusTexts(),
                ::testing::ElementsAre(kDisconnected, kConnected, kDisconnected, kCorrected, kConnected, kCorrected));
    ExpectWholeSequences(first.SetReports(), 2);
}

// Steps the machine's clock by `seconds`; false when it may not be set.
bool StepSystemClock(int seconds)
{
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return false;
    }
    now.tv_sec += seconds;
    return ::clock_settime(CLOCK_REALTIME, &now) == 0;
}

TEST_F(DialogScenario, SetsTheClockAgainWhenTheSystemClockIsSetWhileStarted)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(PressStart());
    VirtualClock clock(TestName());
    ASSERT_NO_FATAL_FAILURE(ExpectSettings(clock, 1));

    ASSERT_TRUE(StepSystemClock(3600));
    ExpectSettings(clock, 2);  // exactly one more for one step

    // Stopped, a step changes nothing; the clock goes back to where it was.
    ASSERT_NO_FATAL_FAILURE(PressStart());
    const std::size_t sent = clock.SetReports().size();
    ASSERT_TRUE(StepSystemClock(-3600));
    PumpFor(kQuietWindow);
    EXPECT_EQ(clock.SetReports().size(), sent);
}

// The machine's zone from /etc/localtime instead of TZ while it lives; TZ,
// the link and the process's zone are put back afterwards.
class LocalZoneFile {
public:
    explicit LocalZoneFile(const char* zoneFile)
    {
        if (const char* tz = std::getenv("TZ")) {
            m_savedTz = tz;
        }
        ::unsetenv("TZ");
        ::unlink(kLink);
        m_ok = Point(zoneFile);
    }
    ~LocalZoneFile()
    {
        ::unlink(kLink);
        if (m_savedTz) {
            ::setenv("TZ", m_savedTz->c_str(), 1);
        }
        ::tzset();
    }
    bool Ok() const { return m_ok; }
    // Replaces the link in one step, as package tools and timedatectl do.
    static bool Replace(const char* zoneFile)
    {
        ::unlink("/etc/localtime.new");
        return ::symlink(zoneFile, "/etc/localtime.new") == 0 && ::rename("/etc/localtime.new", kLink) == 0;
    }

private:
    static constexpr const char* kLink = "/etc/localtime";
    static bool Point(const char* zoneFile)
    {
        const bool linked = ::symlink(zoneFile, kLink) == 0;
        ::tzset();
        return linked;
    }
    std::optional<std::string> m_savedTz;
    bool m_ok = false;
};

TEST_F(DialogScenario, SetsTheClockAgainWhenTheLocalZoneIsReplacedWhileStarted)
{
    LocalZoneFile zone("/usr/share/zoneinfo/Europe/Berlin");
    ASSERT_TRUE(zone.Ok());
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(PressStart());
    VirtualClock clock(TestName());
    ASSERT_NO_FATAL_FAILURE(ExpectSettings(clock, 1));

    ASSERT_TRUE(LocalZoneFile::Replace("/usr/share/zoneinfo/Asia/Tokyo"));
    // Exactly one more for one zone change; the last setting carries Tokyo's
    // local time.
    ExpectSettings(clock, 2);
    EXPECT_EQ(LocalFields(std::time(nullptr)).tm_gmtoff, 9 * 3600) << "the process follows the new zone";
    ASSERT_NO_FATAL_FAILURE(PressStart());
}

// A clock pulled while command 2 is under way, answering at once or taking
// 400 ms a transfer: the failure and the removal race each other; once both
// have happened the status line reads "Disconnected", whichever came last,
// and the window goes on.
class DialogPulledScenario : public DialogScenario, public ::testing::WithParamInterface<int> {};

TEST_P(DialogPulledScenario, EndsDisconnectedWhenTheClockIsPulledMidSequenceAndCarriesOn)
{
    const int answerDelayMs = GetParam();
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(PressStart());
    {
        VirtualClock clock(TestName() + "-pulled",
                           ClockOptions{.removeAfterSets = 2, .answerDelayMs = answerDelayMs});
        ASSERT_TRUE(clock.Node()) << clock.Problem();
        const auto endedDisconnected = [&] {
            const auto& texts = m_history->Texts();
            return Idle() && clock.HasEnded() && texts.size() >= 3 && texts.back() == kDisconnected &&
                   std::count(texts.begin(), texts.end(), kDisconnected) >= 2;
        };
        ASSERT_TRUE(PumpUntil(endedDisconnected, kShortSettle + kJobTimeout))
            << ::testing::PrintToString(StatusTexts());
        PumpFor(kQuietWindow);  // nothing comes after it
        const auto texts = StatusTexts();
        EXPECT_EQ(texts.back(), kDisconnected) << ::testing::PrintToString(texts);
        ASSERT_GE(texts.size(), 3U);
        EXPECT_EQ(texts[0], kDisconnected);
        EXPECT_EQ(texts[1], kConnected);
        // Then the failure and the removal in either order; the failure may
        // be replaced at once when the removal came first.
        for (std::size_t i = 2; i < texts.size(); ++i) {
            EXPECT_TRUE(texts[i] == kDisconnected || texts[i] == kCorrectionFailed) << texts[i];
        }
        EXPECT_LE(std::count(texts.begin(), texts.end(), kCorrectionFailed), 1);
        const auto reports = clock.SetReports();
        ASSERT_EQ(reports.size(), 2U);
        EXPECT_EQ(Hex(reports[0].bytes), Hex(Command1Report()));
        EXPECT_EQ(Hex(reports[1].bytes), Hex(Command2Report()));
    }
    // The window goes on: the next clock is set in full.
    VirtualClock next(TestName() + "-next");
    ASSERT_TRUE(next.Node()) << next.Problem();
    ASSERT_TRUE(PumpUntil([this] { return ShowsIdle(kCorrected); }, kShortSettle + kJobTimeout))
        << "status " << Status();
    ExpectWholeSequences(next.SetReports(), 1);
}

INSTANTIATE_TEST_SUITE_P(AnswerDelays, DialogPulledScenario, ::testing::Values(0, 400),
                         [](const ::testing::TestParamInfo<int>& nameInfo) {
                             return "answer_" + std::to_string(nameInfo.param) + "_ms";
                         });

TEST_F(DialogScenario, NeverTalksToAClockWithoutA64ByteFeatureReport)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(PressStart());
    VirtualClock clock(TestName(), ClockOptions{.featureBytes = 32});
    ASSERT_TRUE(clock.Node()) << clock.Problem();

    // Its interface path names the wanted ids, so the arrival queues a
    // synchronisation, which finds no command interface.
    ASSERT_TRUE(PumpUntil([this] { return JobsSinceOpen() > 0 && Idle(); }, kShortSettle + kJobTimeout))
        << "the arrival queued no synchronisation, or it never ended";
    PumpFor(kQuietWindow);

    EXPECT_TRUE(clock.SetReports().empty());
    EXPECT_EQ(clock.GetReportCount(), 0);
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{kDisconnected});
    EXPECT_EQ(EditText("IDC_MODEL_NAME"), "");
    EXPECT_EQ(EditText("IDC_MODEL_VERSION"), "");
}

// Window states in which a plug must be ignored, reached by pressing START
// ("start") and typing into the vendor id field ("vid=TEXT").
struct IgnoredPlugCase {
    const char* name;
    std::vector<std::string> steps;
    bool started;
};

void PrintTo(const IgnoredPlugCase& c, std::ostream* out)
{
    *out << c.name;
}

class DialogIgnoredPlugScenario : public DialogScenario, public ::testing::WithParamInterface<IgnoredPlugCase> {
protected:
    void Take(const std::string& step)
    {
        if (step == "start") {
            PressStart();
        } else if (step.starts_with("vid=")) {
            auto* vid = m_dialog->findChild<QLineEdit*>("IDC_VID_EDIT");
            ASSERT_NE(vid, nullptr);
            ASSERT_TRUE(vid->isEnabled()) << "the field is editable only while stopped";
            vid->setText(QString::fromStdString(step.substr(4)));
        } else {
            FAIL() << "unknown step " << step;
        }
    }

    // Waits until a monitor of the test's own has seen an arrival: the
    // window's monitor has been sent the same uevents by then.
    bool AwaitArrival(platform::HidNotificationMonitor& witness)
    {
        bool arrived = false;
        const auto sink = [&arrived](const platform::DeviceNotification& notification) {
            arrived = arrived || notification.eventType == platform::kDbtDeviceArrival;
        };
        return PumpUntil(
            [&] {
                pollfd pfd{witness.Fd(), POLLIN, 0};
                if (::poll(&pfd, 1, 0) > 0) {
                    witness.DispatchNotifications(sink);
                }
                return arrived;
            },
            kJobTimeout);
    }
};

TEST_P(DialogIgnoredPlugScenario, NeitherQueuesNorSetsTheClock)
{
    const IgnoredPlugCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Open());
    for (const std::string& step : c.steps) {
        ASSERT_NO_FATAL_FAILURE(Take(step));
    }
    ASSERT_EQ(ButtonText(), c.started ? "STOP" : "START");
    auto witness = platform::HidNotificationMonitor::Create();
    ASSERT_NE(witness, nullptr);

    VirtualClock clock(TestName());
    ASSERT_TRUE(clock.Node()) << clock.Problem();
    ASSERT_TRUE(AwaitArrival(*witness)) << "the kernel announced no arrival";
    PumpFor(kShortSettle + kQuietWindow);

    EXPECT_EQ(JobsSinceOpen(), 0) << "a synchronisation ran";
    EXPECT_TRUE(clock.SetReports().empty());
    EXPECT_EQ(clock.GetReportCount(), 0);
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{kDisconnected});
}

INSTANTIATE_TEST_SUITE_P(
    States, DialogIgnoredPlugScenario,
    ::testing::Values(IgnoredPlugCase{"before_start", {}, false},
                      // START sets the ids; STOP leaves them set.
                      IgnoredPlugCase{"after_stop", {"start", "start"}, false},
                      IgnoredPlugCase{"started_for_other_ids", {"start", "start", "vid=0C46", "start"}, true}),
    [](const ::testing::TestParamInfo<IgnoredPlugCase>& nameInfo) { return std::string(nameInfo.param.name); });

// The window and halvern-sync set one clock at the same moment: the lock on
// the device's node makes one wait for the other, so the device receives two
// whole sequences one after the other, never a mix of both.
TEST_F(DialogScenario, TakesTurnsWithHalvernSyncOnOneClock)
{
    ASSERT_NO_FATAL_FAILURE(Open(0ms));
    ASSERT_NO_FATAL_FAILURE(PressStart());
    VirtualClock clock(TestName());
    ASSERT_NO_FATAL_FAILURE(ExpectSettings(clock, 1));

    std::error_code error;
    const auto tool = std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "halvern-sync";
    m_dialog->QueueRequest(worker::kRequestTimeSync);
    cli::test::ChildProcess sync(tool.string(), {"--no-wait", "--quiet"});
    ASSERT_TRUE(sync.Started());
    EXPECT_TRUE(PumpUntil([&] { return ClockSettingCount(clock.SetReports()) >= 3 && Idle(); }, 2 * kJobTimeout))
        << "status " << Status();
    const cli::test::ProcessResult run = sync.Finish(kJobTimeout);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Status(), kCorrected);

    // Whole sequences of three synchronisations, never a mix: commands 1, 2,
    // a time report and command 4 each.
    ExpectWholeSequences(clock.SetReports(), 3);
}

}  // namespace
}  // namespace halvern::hwtest

namespace halvern::hwtest {
namespace {

// Closing the window while a device that stopped answering holds the job:
// the window is gone, and the worker with it, once the kernel gives up on the
// transfer under way (5 s); nothing more is sent.
TEST_F(DialogScenario, ClosingWhileADeviceHangsEndsWithinOneTransferTimeout)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(PressStart());
    VirtualClock clock(TestName(), {.silent = true});
    ASSERT_TRUE(clock.Node()) << clock.Problem();
    ASSERT_TRUE(PumpUntil([&clock] { return !clock.SetReports().empty(); }, kShortSettle + kJobTimeout));
    PumpFor(500ms);  // well inside the hanging send

    QElapsedTimer closing;
    closing.start();
    m_history.reset();
    m_dialog->DestroyWindow();
    m_dialog.reset();  // joins the worker
    EXPECT_LT(closing.elapsed(), 6000) << "ms from the close to the window and its worker gone";
    EXPECT_EQ(clock.SetReports().size(), 1U) << "nothing is sent after the close";
}

}  // namespace
}  // namespace halvern::hwtest

namespace halvern::hwtest {
namespace {

// Closing the window while a sequence is under way with a device that
// answers: the sequence is finished, and every exchange keeps its 10 ms
// pauses, before its send and before its read, as the device's log shows.
TEST_F(DialogScenario, ClosingMidSequenceKeepsEveryPauseOfTheExchanges)
{
    constexpr auto kAnswerDelay = 30ms;
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(PressStart());
    VirtualClock clock(TestName(), {.answerDelayMs = static_cast<int>(kAnswerDelay.count())});
    ASSERT_TRUE(clock.Node()) << clock.Problem();
    ASSERT_TRUE(PumpUntil([&clock] { return !clock.SetReports().empty(); }, kShortSettle + kJobTimeout));

    m_history.reset();
    m_dialog->DestroyWindow();
    m_dialog.reset();  // joins the worker

    const auto sets = clock.SetReports();
    const auto gets = clock.GetReportTimes();
    ASSERT_EQ(sets.size(), 4U) << "the sequence under way is finished, and no other follows";
    ASSERT_EQ(gets.size(), 4U);
    for (std::size_t i = 0; i < sets.size(); ++i) {
        SCOPED_TRACE("command " + std::to_string(i + 1));
        ASSERT_TRUE(sets[i].answeredAt);
        // The host's pause starts once the device's answer to the send is back.
        EXPECT_GE(gets[i] - *sets[i].answeredAt, 10ms) << "between the send and the read";
        if (i + 1 < sets.size()) {
            // The answer to the read leaves kAnswerDelay after it arrived.
            EXPECT_GE(sets[i + 1].receivedAt - gets[i], kAnswerDelay + 10ms) << "between the read and the next send";
        }
    }
}

}  // namespace
}  // namespace halvern::hwtest
