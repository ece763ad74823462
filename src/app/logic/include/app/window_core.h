// What both windows (Qt on Linux, Win32 on Windows) do with the window
// logic's reactions apart from drawing them: the worker thread that runs the
// synchronisations and the requests queued for it, the device manager's
// filter, and the job's events carried to the window's thread in the order
// the job posted them. A window derives from CWindowCore, hands each event
// to Logic() and the reaction to Apply(), and supplies the three things only
// it can do: show a change, watch the local time's jumps, and have
// HandleJobEvents() called on its own thread.
#pragma once

#include "app/window_logic.h"
#include "device/hid_manager.h"
#include "protocol/sync_session.h"
#include "worker/thread_basic.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

namespace halvern::app {

// How the window's synchronisations run.
struct SyncSettings {
    std::chrono::milliseconds settleDelay = protocol::kSettleDelay;
    bool alignToSecond = true;  // time the time report to a second's start
    // The clocks the synchronisation reads and how it waits out its
    // alignment; tests hand in their own.
    protocol::SyncClocks syncClocks;
    protocol::AlignmentWait alignmentWait = platform::WaitPrecisely;
    std::uint32_t workerIntervalMs = 100;
};

class CWindowCore : public worker::CRequestWorker {
protected:
    CWindowCore(device::CHidManager& manager, SyncSettings settings, platform::LocalTimeSource localTime);
    // Derived windows stop the worker and wait for its end (StopThread,
    // WaitForThreadEnd) first thing in their destructor: its job calls
    // WakeForJobEvents.
    ~CWindowCore() = default;

    CWindowLogic& Logic() { return m_logic; }

    // Does what the logic said, in the order Reaction names.
    void Apply(const Reaction& reaction);
    // The window is ending: stops the worker (waiting at most about a
    // second); texts the job sets afterwards are dropped, and no worker
    // starts again.
    void EndWorker();
    // On the window's thread: shows what the job has posted so far.
    void HandleJobEvents();

    // The window's own part.
    virtual void Show(const ViewChange& change) = 0;
    virtual void WatchTimeChanges(bool watch) = 0;
    // On the worker thread: have HandleJobEvents called on the window's
    // thread soon, without waiting for it.
    virtual void WakeForJobEvents() = 0;

private:
    void RunRequest(std::int32_t nRequest) final;
    void Queue(QueueDecision decision);
    // Starts the worker unless it runs or the window has gone; false when it
    // does not run.
    bool StartWorker();
    void RunTimeSync();
    protocol::SyncRequest MakeSyncRequest() const;
    protocol::SyncEnvironment MakeSyncEnvironment() const;
    void PostJobEvent(JobEvent event);

    device::CHidManager& m_manager;
    SyncSettings m_settings;
    protocol::SyncEnvironment m_syncEnvironment;
    CWindowLogic m_logic;
    bool m_bWindowGone = false;

    // What the job has posted and the window's thread has not handled yet,
    // in the order it was posted.
    std::mutex m_jobEventsLock;
    std::deque<JobEvent> m_jobEvents;
};

}  // namespace halvern::app
