// A manual-reset event: once set it stays set, and every waiter wakes, until
// it is reset. Used for "the worker has ended" and "stop now" signals.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace halvern::platform {

class ManualResetEvent {
public:
    ManualResetEvent() = default;
    ManualResetEvent(const ManualResetEvent&) = delete;
    ManualResetEvent& operator=(const ManualResetEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;

    // Waits until the event is set or the timeout passes.
    // Returns true when the event is set.
    bool WaitFor(std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_bSet = false;
};

}  // namespace halvern::platform
