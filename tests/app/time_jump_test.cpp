// While started, a jump of the local time (clock set, offset change, resume)
// and every hour awake queue one synchronisation, with the clocks and zone
// rules injected.
#include "dialog_fixture.h"
#include "zone_test_support.h"

#include <QTemporaryDir>

#include <atomic>
#include <thread>

namespace halvern::app::testing {
namespace {

using platform::ClockReading;
using platform::TimeChangeMonitor;
using platform::TimeChangeMonitorOptions;

// The machine's clocks, moved by what the test says.
struct ShiftedClocks {
    std::atomic<std::int64_t> realtimeShiftMs{0};
    std::atomic<std::int64_t> monotonicShiftMs{0};
    std::atomic<std::int64_t> boottimeShiftMs{0};

    ClockReading Read() const
    {
        ClockReading reading = platform::ReadClocks();
        reading.realtime += std::chrono::milliseconds(realtimeShiftMs.load());
        reading.monotonic += std::chrono::milliseconds(monotonicShiftMs.load());
        reading.boottime += std::chrono::milliseconds(boottimeShiftMs.load());
        return reading;
    }
};

enum class Jump { ClockSet, Resume, OffsetChange, HourAwake };

class TimeJumpTest : public DialogTest {
protected:
    std::shared_ptr<ShiftedClocks> clocks = std::make_shared<ShiftedClocks>();
    QTemporaryDir zoneDirectory;
    std::vector<platform::testing::Transition> transitions;

    void OpenStarted()
    {
        PlugClock();
        DialogServices services = TestServices();
        services.makeTimeChangeMonitor = [this] {
            TimeChangeMonitorOptions options;
            options.rules = std::make_shared<platform::testing::TableZoneRules>(std::chrono::hours(1), transitions);
            options.clocks = [c = clocks] { return c->Read(); };
            options.zoneDirectory = zoneDirectory.path().toStdString();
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
        case Jump::ClockSet: clocks->realtimeShiftMs += 3'600'000; break;
        case Jump::Resume:
            clocks->realtimeShiftMs += 3'600'000;
            clocks->boottimeShiftMs += 3'600'000;
            break;
        case Jump::OffsetChange: break;  // armed through `transitions` before START
        case Jump::HourAwake:
            clocks->realtimeShiftMs += 3'600'000;
            clocks->monotonicShiftMs += 3'600'000;
            clocks->boottimeShiftMs += 3'600'000;
            break;
        }
    }
    void ExpectOneSynchronisationWhenDuringAQueuedOne(Jump jump);
    int JobsAfterAWhile()
    {
        ProcessEventsFor(300ms);
        EXPECT_TRUE(WaitIdle());
        return backend->TimesOpened("/dev/hidraw0");
    }
};

TEST_F(TimeJumpTest, EachKindOfJumpAndAnHourAwakeQueueOneSynchronisationWhileStarted)
{
    for (const Jump jump : {Jump::ClockSet, Jump::Resume, Jump::OffsetChange, Jump::HourAwake}) {
        SCOPED_TRACE(static_cast<int>(jump));
        transitions.clear();
        clocks = std::make_shared<ShiftedClocks>();
        if (jump == Jump::OffsetChange) {
            const auto soon = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()) + 150ms;
            transitions.push_back({soon, std::chrono::hours(2)});
        }
        backend = std::make_shared<sim::SimHidBackend>();
        manager = std::make_unique<device::CHidManager>(backend, platform::SkipWait);
        OpenStarted();
        if (jump != Jump::OffsetChange) {
            EXPECT_EQ(JobsAfterAWhile(), 0) << "nothing happens without a jump";
        }
        Make(jump);
        EXPECT_EQ(JobsAfterAWhile(), 1);
        EXPECT_EQ(backend->SentReports("/dev/hidraw0").size(), 4U);
        dialog.reset();
    }
}

TEST_F(TimeJumpTest, NothingHappensAfterStop)
{
    for (const Jump jump : {Jump::ClockSet, Jump::HourAwake}) {
        SCOPED_TRACE(static_cast<int>(jump));
        clocks = std::make_shared<ShiftedClocks>();
        backend = std::make_shared<sim::SimHidBackend>();
        manager = std::make_unique<device::CHidManager>(backend, platform::SkipWait);
        OpenStarted();
        StartButton()->click();  // STOP
        Make(jump);
        EXPECT_EQ(JobsAfterAWhile(), 0);
        dialog.reset();
    }
}

TEST_F(TimeJumpTest, AJumpOrAnHourDuringAQueuedSynchronisationAddsNone)
{
    for (const Jump jump : {Jump::ClockSet, Jump::HourAwake}) {
        SCOPED_TRACE(static_cast<int>(jump));
        clocks = std::make_shared<ShiftedClocks>();
        backend = std::make_shared<sim::SimHidBackend>();
        manager = std::make_unique<device::CHidManager>(backend, platform::SkipWait);
        ExpectOneSynchronisationWhenDuringAQueuedOne(jump);
        dialog.reset();
    }
}

void TimeJumpTest::ExpectOneSynchronisationWhenDuringAQueuedOne(Jump jump)
{
    OpenStarted();
    std::atomic<bool> answer{false};
    backend->OnSend([&](const std::string&, int) {
        for (int i = 0; !answer.load() && i < 1000; ++i) {
            std::this_thread::sleep_for(5ms);
        }
    });
    dialog->QueueRequest(worker::kRequestTimeSync);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !backend->Transfers().empty(); }));
    Make(jump);
    ProcessEventsFor(200ms);
    EXPECT_EQ(dialog->QueuedRequestCount(), 1U);
    answer = true;
    EXPECT_EQ(JobsAfterAWhile(), 1);
}

}  // namespace
}  // namespace halvern::app::testing
