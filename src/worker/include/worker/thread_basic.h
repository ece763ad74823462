// A worker thread that calls one step over and over, with a pause after
// each, until it is stopped; and the request queue that such a worker serves.
#pragma once

#include "platform/event.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace halvern::worker {

// Starts a thread that runs `body`. Throws std::system_error when no thread
// can be made, as the std::thread constructor does; the default is that
// constructor. Tests hand in one that fails.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

// Waits `duration` on the worker's stop event; true when the event was set
// (the wait then ends early). The default is the event's own timed wait.
// Tests hand in one that records what the worker and its steps waited.
using StopWait = std::function<bool(const platform::ManualResetEvent& stop, std::chrono::milliseconds duration)>;

class CThreadBasic {
public:
    CThreadBasic(const CThreadBasic&) = delete;
    CThreadBasic& operator=(const CThreadBasic&) = delete;

    // Starts the thread unless it runs already. With bLoop 1 it calls
    // ProcessRequest while running, pausing nIntervalMs after each call; with
    // bLoop 0 it calls it once. True when the thread runs; false when none
    // could be made (the worker then stays stopped, and a later call may try
    // again).
    bool StartThread(std::uint32_t nIntervalMs, std::int32_t bLoop);

    // Tells the thread to stop and waits for it at most kStopTimeout
    // (1000 ms). Does nothing when not running. The thread's pause and any
    // WaitUnlessStopped inside its step end at once; a step that is busy
    // otherwise runs on, and the owner must call WaitForThreadEnd before it
    // destroys anything that step uses.
    void StopThread();

    // Joins the thread if there is one, however long it takes. Owners call it
    // first thing in their destructor, after StopThread.
    void WaitForThreadEnd();

    bool IsStopRequested() const { return m_stopEvent.IsSet(); }

    // A wait for the step's own use: false when it ended early because the
    // thread has been told to stop.
    bool WaitUnlessStopped(std::chrono::milliseconds duration) const;

protected:
    CThreadBasic() = default;
    // Not virtual: nothing deletes a worker through this class. Joins as a
    // last resort; derived classes must have joined already (see above).
    ~CThreadBasic();

    // The step the thread calls.
    virtual void ProcessRequest() = 0;

    // How threads are made; empty: std::thread.
    void SetThreadStarter(ThreadStarter starter) { m_startThread = std::move(starter); }

    // How the pause and WaitUnlessStopped wait; empty: the stop event's own
    // timed wait. Set before the thread starts.
    void SetStopWait(StopWait wait) { m_stopWait = std::move(wait); }

private:
    // How long StopThread waits for the thread to end.
    static constexpr std::chrono::milliseconds kStopTimeout{1000};

    // The thread's body. No exception leaves it: one from a step is reported
    // and the loop goes on after the pause.
    static void ThreadProc(CThreadBasic* self, const std::shared_ptr<platform::ManualResetEvent>& done) noexcept;

    // Set when the thread ends. The thread holds its own reference, so
    // StopThread can let go of it while a late thread still runs.
    std::shared_ptr<platform::ManualResetEvent> m_hDoneEvent;
    std::atomic<std::int32_t> m_bRunning{0};
    std::int32_t m_bLoop = 0;
    std::uint32_t m_nIntervalMs = 0;

    platform::ManualResetEvent m_stopEvent;
    std::thread m_thread;
    ThreadStarter m_startThread;
    StopWait m_stopWait;
};

inline constexpr std::int32_t kRequestTimeSync = 10;

// A worker whose step serves a first-in first-out queue of request codes.
// The request being served stays at the front until its work has returned,
// so the queue reads as non-empty for the whole time.
class CRequestWorker : public CThreadBasic {
public:
    // Appends the code at the back.
    void QueueRequest(std::int32_t nRequest);
    // Appends the code only if the queue is empty, in one step.
    void QueueRequestIfEmpty(std::int32_t nRequest);
    // Appends the code only if no request waits to be served (the one being
    // served does not count), in one step: the queue then holds at most the
    // request under way and one behind it.
    void QueueRequestUnlessWaiting(std::int32_t nRequest);

protected:
    CRequestWorker() = default;
    ~CRequestWorker() = default;

    void ProcessRequest() final;
    // The work that a request code names; runs on the worker thread without
    // the queue's lock held. The request leaves the queue when it returns or
    // throws (the exception is reported and goes no further).
    virtual void RunRequest(std::int32_t nRequest) = 0;

private:
    std::deque<std::int32_t> m_requests;
    bool m_bFrontServed = false;  // the front request's work is under way
    std::mutex m_requestsLock;
};

}  // namespace halvern::worker
