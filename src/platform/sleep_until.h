// The sleep the precise wait is made of, as each system does it best
// (wait_posix.cpp, wait_windows.cpp).
#pragma once

#include <chrono>

namespace halvern::platform {

// Sleeps until `deadline` on the steady clock, or a little later.
void SleepUntil(std::chrono::steady_clock::time_point deadline);

}  // namespace halvern::platform
