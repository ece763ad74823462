// The three clocks a wake-up is judged by, as Windows keeps them: the precise
// system time (UTC), the interrupt time without the time asleep, and the
// milliseconds since start-up with it. (QueryInterruptTime would give the
// last in finer steps, but wine has none; a tick of 10-16 ms is far below
// what tells a resume.)
#include <windows.h>

#include "platform/time_change_monitor.h"

namespace halvern::platform {
namespace {

using std::chrono::nanoseconds;

// 100-nanosecond units from 1601 to 1970.
constexpr unsigned long long kFileTimeAtUnixEpoch = 116444736000000000ULL;

nanoseconds FromHundredsOfNanoseconds(unsigned long long ticks)
{
    return nanoseconds(static_cast<long long>(ticks) * 100);
}

nanoseconds ReadSystemTime()
{
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    const unsigned long long ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32U) | now.dwLowDateTime;
    return FromHundredsOfNanoseconds(ticks - kFileTimeAtUnixEpoch);
}

nanoseconds ReadAwakeTime()
{
    ULONGLONG ticks = 0;
    if (!QueryUnbiasedInterruptTime(&ticks)) return nanoseconds(0);
    return FromHundredsOfNanoseconds(ticks);
}

nanoseconds ReadTimeSinceBoot()
{
    return std::chrono::milliseconds(static_cast<long long>(GetTickCount64()));
}

}  // namespace

ClockReading ReadClocks()
{
    return ClockReading{ReadSystemTime(), ReadAwakeTime(), ReadTimeSinceBoot()};
}

}  // namespace halvern::platform
