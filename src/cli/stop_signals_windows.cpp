// Stop requests on Windows: the console's control events, taken by a handler
// that records the first and sets an event the run waits on. Ctrl+C counts
// as SIGINT; Ctrl+Break, the console's closing, log-off and shut-down as
// SIGTERM, so that the exit statuses read as on Linux.
#include "cli/stop_signals.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

namespace halvern::cli {

// The event the handler sets; closed when the object goes.
struct StopSignals::SystemState {
    HANDLE stopEvent = nullptr;
    ~SystemState() { CloseHandle(stopEvent); }
};

namespace {

// The handler runs on a thread of the system's: it can reach only what is
// process-wide. One StopSignals at a time takes the events.
std::atomic<int> g_stopSignal{0};
std::atomic<HANDLE> g_stopEvent{nullptr};

int SignalOfControlEvent(DWORD event)
{
    return event == CTRL_C_EVENT ? SIGINT : SIGTERM;
}

BOOL WINAPI OnConsoleControl(DWORD event)
{
    int none = 0;
    g_stopSignal.compare_exchange_strong(none, SignalOfControlEvent(event));
    if (const HANDLE stopEvent = g_stopEvent.load()) {
        SetEvent(stopEvent);
    }
    return TRUE;
}

DWORD Milliseconds(std::chrono::milliseconds duration)
{
    constexpr auto kLongest = static_cast<long long>(std::numeric_limits<DWORD>::max() - 1);
    return static_cast<DWORD>(std::clamp<long long>(duration.count(), 0, kLongest));
}

}  // namespace

StopSignals::StopSignals(bool /*reloadOnHangup: there is no SIGHUP*/)
{
    auto state = std::make_unique<SystemState>();
    state->stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (state->stopEvent == nullptr) {
        return;  // without the event, the control events act as usual
    }
    g_stopSignal = 0;
    g_stopEvent = state->stopEvent;
    if (!SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
        g_stopEvent = nullptr;
        return;
    }
    m_system = std::move(state);
}

StopSignals::~StopSignals()
{
    if (m_system) {
        SetConsoleCtrlHandler(OnConsoleControl, FALSE);
        g_stopEvent = nullptr;
    }
}

bool StopSignals::Wait(std::chrono::milliseconds duration)
{
    if (!m_system) {
        std::this_thread::sleep_for(duration);
        return true;
    }
    return !ReadSignal(duration);
}

bool StopSignals::StopRequested()
{
    return m_system && ReadSignal(std::chrono::milliseconds{0});
}

bool StopSignals::ReadSignal(std::chrono::milliseconds timeout)
{
    if (m_nSignal == 0 && WaitForSingleObject(m_system->stopEvent, Milliseconds(timeout)) == WAIT_OBJECT_0) {
        m_nSignal = g_stopSignal.load();
    }
    return m_nSignal != 0;
}

}  // namespace halvern::cli
