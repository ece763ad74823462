// Sleeping on Windows: a plain sleep wakes on the system's timer tick (15.6 ms
// unless some program asked for finer), far too coarse for the precise
// wait's last stretch. A high-resolution waitable timer (Windows 10 1803 and
// later) wakes when asked; where the system has none, the plain sleep it is.
#include "sleep_until.h"

#include <windows.h>

#include <memory>
#include <thread>
#include <type_traits>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace halvern::platform {
namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedTimer = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

OwnedTimer MakeHighResolutionTimer()
{
    return OwnedTimer(
        CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS));
}

// Waits `left` on the timer; false when the timer could not be set.
bool WaitOnTimer(HANDLE timer, std::chrono::steady_clock::duration left)
{
    const auto hundredsOfNanoseconds =
        std::chrono::ceil<std::chrono::duration<long long, std::ratio<1, 10'000'000>>>(left);
    LARGE_INTEGER due{};
    due.QuadPart = -hundredsOfNanoseconds.count();  // negative: relative to now
    if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) return false;
    return WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0;
}

}  // namespace

void SleepUntil(std::chrono::steady_clock::time_point deadline)
{
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    const OwnedTimer timer = MakeHighResolutionTimer();
    if (!timer || !WaitOnTimer(timer.get(), left)) {
        std::this_thread::sleep_until(deadline);
    }
}

}  // namespace halvern::platform
