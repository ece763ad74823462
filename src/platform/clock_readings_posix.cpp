// The three clocks a wake-up is judged by, read from the kernel.
#include <time.h>

#include "platform/time_change_monitor.h"

namespace halvern::platform {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

nanoseconds ReadClock(clockid_t clock)
{
    timespec now{};
    if (clock_gettime(clock, &now) != 0) return nanoseconds(0);
    return seconds(now.tv_sec) + nanoseconds(now.tv_nsec);
}

}  // namespace

ClockReading ReadClocks()
{
    return ClockReading{ReadClock(CLOCK_REALTIME), ReadClock(CLOCK_MONOTONIC), ReadClock(CLOCK_BOOTTIME)};
}

}  // namespace halvern::platform
