// Clocks that a test moves: the steady and system clocks the code under test
// reads through the functions it is handed, and the three clocks the time
// change monitor reads (platform::ClockReading), all moved together as the
// machine's would be. Every reading is a base plus what the test has moved
// the clocks by. The base is either a fixed start (time moves only when the
// test, or a wait handed to the code under test, moves it: runs are exact)
// or the machine's own clocks, for code that also waits on real timers and
// must see time go on.
//
// The clock is shared between a test and the functions it hands out, which
// may outlive the test's locals and run on other threads: it is made by
// Fixed or OnMachineClocks, held by a shared pointer, and the functions it
// hands out hold it too.
#pragma once

#include "platform/time_change_monitor.h"
#include "platform/wait.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace halvern::test {

class FakeClock : public std::enable_shared_from_this<FakeClock> {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;
    using SystemTime = std::chrono::system_clock::time_point;

    // Where fixed clocks start.
    struct Start {
        SystemTime system{};
        SteadyTime steady{};
    };

    // Clocks that stand still until moved, from `start` or from the epochs.
    static std::shared_ptr<FakeClock> Fixed(Start start);
    static std::shared_ptr<FakeClock> Fixed();
    // The machine's clocks, moved on by what the test adds.
    static std::shared_ptr<FakeClock> OnMachineClocks();

    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    SteadyTime SteadyNow() const;
    SystemTime SystemNow() const;
    // CLOCK_REALTIME is the system clock, CLOCK_MONOTONIC the steady one;
    // CLOCK_BOOTTIME runs with the steady clock and on while asleep.
    platform::ClockReading Read() const;
    // How often Read has been called.
    int Readings() const { return m_readings.load(); }

    // Time passing with the machine awake: every clock moves on.
    void Pass(std::chrono::nanoseconds duration) { m_awake += duration.count(); }
    // The system clock set `step` away: it alone moves.
    void StepSystemClock(std::chrono::nanoseconds step) { m_stepped += step.count(); }
    // The machine asleep for `duration`: the system clock and CLOCK_BOOTTIME
    // move on, the steady clock stands still.
    void Sleep(std::chrono::nanoseconds duration) { m_asleep += duration.count(); }

    // The shapes the code under test takes time in, on this clock.
    std::function<SteadyTime()> SteadyClock();
    std::function<SystemTime()> SystemClock();
    platform::ClockReader Clocks();
    // A wait that passes the time at once and is never cut short.
    platform::Waiter PassingWait();
    // The same for waits to the microsecond (the alignment pauses).
    std::function<void(std::chrono::microseconds)> PassingPreciseWait();

private:
    FakeClock(bool onMachineClocks, Start start) : m_onMachineClocks(onMachineClocks), m_start(start) {}
    // The fixed clocks' readings before any move.
    platform::ClockReading StartReading() const;

    const bool m_onMachineClocks;
    const Start m_start;
    std::atomic<std::int64_t> m_awake{0};    // ns: every clock
    std::atomic<std::int64_t> m_stepped{0};  // ns: the system clock only
    std::atomic<std::int64_t> m_asleep{0};   // ns: the system clock and CLOCK_BOOTTIME
    mutable std::atomic<int> m_readings{0};
};

}  // namespace halvern::test
