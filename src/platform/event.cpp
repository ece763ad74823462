#include "platform/event.h"

namespace halvern::platform {

void ManualResetEvent::Set()
{
    {
        std::lock_guard lock(m_mutex);
        m_bSet = true;
    }
    m_changed.notify_all();
}

void ManualResetEvent::Reset()
{
    std::lock_guard lock(m_mutex);
    m_bSet = false;
}

bool ManualResetEvent::IsSet() const
{
    std::lock_guard lock(m_mutex);
    return m_bSet;
}

bool ManualResetEvent::WaitFor(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // The predicate returns at once if already set and ignores spurious wakeups.
    return m_changed.wait_for(lock, timeout, [this] { return m_bSet; });
}

}  // namespace halvern::platform
