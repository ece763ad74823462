#include "platform/wait.h"

#include "sleep_until.h"

#include <thread>

namespace halvern::platform {

bool SleepFor(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
    return true;
}

void WaitPrecisely(std::chrono::microseconds duration)
{
    // A sleep ends a little late (the timer's slack, the wake-up), and later
    // still after a long sleep on a busy host: a long wait wakes kWokenEarly
    // before its end and sleeps the rest again, and only the last half
    // millisecond is spun out on the clock. A longer spin would not help in
    // a virtual machine on a busy host: a guest that spins uses up its share
    // of the host's CPU, and the work right after the wait then stalls.
    constexpr std::chrono::microseconds kWokenEarly{20'000};
    constexpr std::chrono::microseconds kSpun{500};
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (const std::chrono::microseconds before : {kWokenEarly, kSpun}) {
        if (duration > before) {
            SleepUntil(deadline - before);
        }
    }
    while (std::chrono::steady_clock::now() < deadline) {}
}

}  // namespace halvern::platform
