// Waiting in a scenario for what the machine does: `done` is asked every
// `step` until it holds (true) or `timeout` has passed (false).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace halvern::hwtest {

inline bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                      std::chrono::milliseconds step = std::chrono::milliseconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace halvern::hwtest
