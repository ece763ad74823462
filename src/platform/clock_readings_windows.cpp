// The three clocks a wake-up is judged by, as Windows keeps them: the precise
// system time (UTC), the interrupt time without the time asleep, and with it.
#include <windows.h>

#include <realtimeapiset.h>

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
    ULONGLONG ticks = 0;
    QueryInterruptTime(&ticks);
    return FromHundredsOfNanoseconds(ticks);
}

}  // namespace

ClockReading ReadClocks()
{
    return ClockReading{ReadSystemTime(), ReadAwakeTime(), ReadTimeSinceBoot()};
}

}  // namespace halvern::platform
