#include "sleep_until.h"

#include <thread>

namespace halvern::platform {

void SleepUntil(std::chrono::steady_clock::time_point deadline)
{
    std::this_thread::sleep_until(deadline);
}

}  // namespace halvern::platform
