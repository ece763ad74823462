#include "fake_clock.h"

namespace halvern::test {

using std::chrono::nanoseconds;

std::shared_ptr<FakeClock> FakeClock::Fixed(Start start)
{
    return std::shared_ptr<FakeClock>(new FakeClock(false, start));
}

std::shared_ptr<FakeClock> FakeClock::Fixed()
{
    return Fixed(Start{});
}

std::shared_ptr<FakeClock> FakeClock::OnMachineClocks()
{
    return std::shared_ptr<FakeClock>(new FakeClock(true, Start{}));
}

FakeClock::SteadyTime FakeClock::SteadyNow() const
{
    const SteadyTime base = m_onMachineClocks ? std::chrono::steady_clock::now() : m_start.steady;
    return base + nanoseconds(m_awake.load());
}

FakeClock::SystemTime FakeClock::SystemNow() const
{
    const SystemTime base = m_onMachineClocks ? std::chrono::system_clock::now() : m_start.system;
    return base + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                      nanoseconds(m_awake.load() + m_stepped.load() + m_asleep.load()));
}

platform::ClockReading FakeClock::Read() const
{
    ++m_readings;
    platform::ClockReading reading = m_onMachineClocks ? platform::ReadClocks() : StartReading();
    const nanoseconds awake(m_awake.load());
    const nanoseconds asleep(m_asleep.load());
    reading.realtime += awake + asleep + nanoseconds(m_stepped.load());
    reading.monotonic += awake;
    reading.boottime += awake + asleep;
    return reading;
}

platform::ClockReading FakeClock::StartReading() const
{
    const nanoseconds steady = m_start.steady.time_since_epoch();
    return platform::ClockReading{m_start.system.time_since_epoch(), steady, steady};
}

std::function<FakeClock::SteadyTime()> FakeClock::SteadyClock()
{
    return [self = shared_from_this()] { return self->SteadyNow(); };
}

std::function<FakeClock::SystemTime()> FakeClock::SystemClock()
{
    return [self = shared_from_this()] { return self->SystemNow(); };
}

platform::ClockReader FakeClock::Clocks()
{
    return [self = shared_from_this()] { return self->Read(); };
}

platform::Waiter FakeClock::PassingWait()
{
    return [self = shared_from_this()](std::chrono::milliseconds duration) {
        self->Pass(duration);
        return true;
    };
}

std::function<void(std::chrono::microseconds)> FakeClock::PassingPreciseWait()
{
    return [self = shared_from_this()](std::chrono::microseconds duration) { self->Pass(duration); };
}

}  // namespace halvern::test
