// The waits that really wait: what they check is the time itself, so these
// read the steady clock around real (short) waits. Only the lower bound is
// checked: a busy host may wake a wait late, never early.
#include "platform/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

namespace halvern::platform {
namespace {

using namespace std::chrono_literals;

TEST(WaitPrecisely, WaitsTheWholePauseWhetherItSleepsFirstOrOnlySpins)
{
    // 30 ms sleeps to its wake-up margin first; 2 ms only sleeps to its spin;
    // 200 us only spins.
    for (const std::chrono::microseconds pause : {30'000us, 2'000us, 200us}) {
        SCOPED_TRACE(pause.count());
        const auto start = std::chrono::steady_clock::now();
        WaitPrecisely(pause);
        EXPECT_GE(std::chrono::steady_clock::now() - start, pause);
    }
}

std::chrono::nanoseconds ThreadCpuTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A long wait sleeps: only its last half millisecond is spun, so the waiting
// thread uses next to none of the processor (a guest that spun would use up
// its share of the host's). Bounded at half the wait: thread times are
// counted in 15.6 ms steps on Windows.
TEST(WaitPrecisely, SleepsAllButTheEndOfALongWait)
{
    const auto before = ThreadCpuTime();
    WaitPrecisely(100ms);
    EXPECT_LT(ThreadCpuTime() - before, 50ms);
}

TEST(SleepFor, WaitsAtLeastTheTimeAndSaysItWasNotCutShort)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(SleepFor(5ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 5ms);
}

}  // namespace
}  // namespace halvern::platform
