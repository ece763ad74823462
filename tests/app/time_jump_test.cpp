// While started, a jump of the local time (clock set, offset change, resume)
// and every hour awake queue one synchronisation, with the clocks and zone
// rules injected.
#include "dialog_fixture.h"
#include "fake_clock.h"
#include "zone_test_support.h"

#include <QTemporaryDir>

namespace halvern::app::test {
namespace {

using platform::TimeChangeMonitor;
using platform::TimeChangeMonitorOptions;

enum class Jump { ClockSet, Resume, OffsetChange, HourAwake };

class TimeJumpTest : public DialogTest {
protected:
    // The machine's clocks, moved by what the test says. The window's monitor
    // reads them on the window's thread, and acts on what it read before it
    // reads again.
    std::shared_ptr<halvern::test::FakeClock> m_clock = halvern::test::FakeClock::OnMachineClocks();
    QTemporaryDir m_zoneDirectory;
    std::vector<platform::zone_test::Transition> m_transitions;

    void OpenStarted()
    {
        PlugClock();
        DialogServices services = TestServices();
        services.makeTimeChangeMonitor = [this] {
            TimeChangeMonitorOptions options;
            options.rules =
                std::make_shared<platform::zone_test::TableZoneRules>(std::chrono::hours(1), m_transitions);
            options.clocks = m_clock->Clocks();
            options.zoneDirectory = m_zoneDirectory.path().toStdString();
            options.recheckInterval = 20ms;
            return TimeChangeMonitor::Create(options);
        };
        Open(services);
        ASSERT_TRUE(WaitIdle());
        StartButton()->click();
    }
    void Make(Jump jump)
    {
        switch (jump) {
        case Jump::ClockSet: m_clock->StepSystemClock(1h); break;
        case Jump::Resume: m_clock->Sleep(1h); break;
        case Jump::OffsetChange:  // armed through `transitions` before START
            ProcessEventsUntil([this] { return std::chrono::system_clock::now() >= m_offsetChangeAt; },
                               m_offsetChangeLead + 5s);
            break;
        case Jump::HourAwake: m_clock->Pass(1h); break;
        }
    }
    const std::chrono::milliseconds m_offsetChangeLead{1000};
    std::chrono::sys_time<std::chrono::milliseconds> m_offsetChangeAt{};
    // Waits until the window has seen what happened up to now (its monitor
    // has read the clocks twice since), and the worker has served what that
    // queued; how many jobs have run in all.
    int JobsOnceSeen()
    {
        const int readsBefore = m_clock->Readings();
        EXPECT_TRUE(ProcessEventsUntil([&] { return m_clock->Readings() >= readsBefore + 2; }))
            << "the window has seen the clocks";
        EXPECT_TRUE(WaitIdle());
        return m_backend->TimesOpened("/dev/hidraw0");
    }
};

TEST_F(TimeJumpTest, EachKindOfJumpAndAnHourAwakeQueueOneSynchronisationWhileStarted)
{
    for (const Jump jump : {Jump::ClockSet, Jump::Resume, Jump::OffsetChange, Jump::HourAwake}) {
        SCOPED_TRACE(static_cast<int>(jump));
        m_transitions.clear();
        m_clock = halvern::test::FakeClock::OnMachineClocks();
        if (jump == Jump::OffsetChange) {
            // Far enough ahead that a slow start (a sanitizer, a busy machine)
            // still arms the monitor before it.
            m_offsetChangeAt =
                std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()) + m_offsetChangeLead;
            m_transitions.push_back({m_offsetChangeAt, std::chrono::hours(2)});
        }
        m_backend = std::make_shared<sim::SimHidBackend>();
        m_manager = std::make_unique<device::CHidManager>(m_backend, halvern::test::SkipWait);
        OpenStarted();
        if (jump != Jump::OffsetChange) {
            EXPECT_EQ(JobsOnceSeen(), 0) << "nothing happens without a jump";
        }
        Make(jump);
        EXPECT_EQ(JobsOnceSeen(), 1);
        EXPECT_PRED1(IsOneSynchronisation, m_backend->SentReports("/dev/hidraw0").size());
        m_dialog.reset();
    }
}

// STOP lets go of the monitor, so that no jump reaches the window (nor would
// one queue anything stopped: window_logic_test.cpp); START watches again.
TEST_F(TimeJumpTest, StopStopsWatchingAndStartWatchesAgain)
{
    OpenStarted();
    const auto watching = [this] { return m_clock.use_count() > 1; };  // a monitor holds the clocks
    EXPECT_TRUE(watching());
    StartButton()->click();  // STOP
    EXPECT_FALSE(watching());
    StartButton()->click();  // START
    EXPECT_TRUE(watching());
    Make(Jump::ClockSet);
    EXPECT_EQ(JobsOnceSeen(), 1);
}

// A synchronisation under way covers a jump until it has read the clock for
// its time report; a jump after that gets one more. The hourly re-sync is
// covered by any.
TEST_F(TimeJumpTest, AJumpDuringASynchronisationAddsOneOnlyOnceTheClockIsRead)
{
    constexpr int kCommand1 = 0;  // the first send: the clock is read later
    constexpr int kCommand4 = 3;  // after the time report
    const struct {
        Jump jump;
        int heldSend;
        int jobs;
    } cases[] = {
        {Jump::ClockSet, kCommand1, 1},
        {Jump::HourAwake, kCommand1, 1},
        {Jump::ClockSet, kCommand4, 2},
        {Jump::HourAwake, kCommand4, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "jump " << static_cast<int>(c.jump) << " during send " << c.heldSend);
        m_clock = halvern::test::FakeClock::OnMachineClocks();
        m_backend = std::make_shared<sim::SimHidBackend>();
        m_manager = std::make_unique<device::CHidManager>(m_backend, halvern::test::SkipWait);
        OpenStarted();
        HeldAnswer answer;
        m_backend->OnSend(answer.Hook(c.heldSend));
        m_dialog->QueueRequest(worker::kRequestTimeSync);
        ASSERT_TRUE(ProcessEventsUntil([&] { return answer.Held(); }));
        const int readsBefore = m_clock->Readings();
        Make(c.jump);
        ASSERT_TRUE(ProcessEventsUntil([&] { return m_clock->Readings() >= readsBefore + 2; }))
            << "the window has seen the jump";
        answer.Release();
        EXPECT_EQ(JobsOnceSeen(), c.jobs);
        m_dialog.reset();
    }
}

}  // namespace
}  // namespace halvern::app::test
