#include "worker/thread_basic.h"

#include "platform/guarded_call.h"

#include <optional>
#include <system_error>

namespace halvern::worker {

CThreadBasic::~CThreadBasic()
{
    WaitForThreadEnd();
}

bool CThreadBasic::StartThread(std::uint32_t nIntervalMs, std::int32_t bLoop)
{
    // Only StopThread clears this flag, so a thread that has run its single step and ended still
    // counts as running.
    if (m_bRunning.load() != 0) {
        return true;
    }
    // The join must precede the reset below: a late thread that found its stop event cleared would
    // loop on.
    WaitForThreadEnd();  // a thread left over from a stop that timed out
    m_nIntervalMs = nIntervalMs;
    m_bLoop = bLoop;
    auto done = std::make_shared<platform::ManualResetEvent>();
    m_stopEvent.Reset();
    // The thread loops until the stop event is set, so it may start before
    // the running flag; the flag is set only once the thread exists.
    std::function<void()> body = [this, done] { ThreadProc(this, done); };
    try {
        m_thread = m_startThread ? m_startThread(std::move(body)) : std::thread(std::move(body));
    } catch (const std::system_error&) {
        return false;  // no thread (EAGAIN: too many threads, or no memory for one)
    }
    m_hDoneEvent = std::move(done);
    m_bRunning.store(1);
    return true;
}

void CThreadBasic::StopThread()
{
    if (m_bRunning.load() == 0) {
        return;
    }
    m_bRunning.store(0);
    m_stopEvent.Set();
    if (m_hDoneEvent) {
        m_hDoneEvent->WaitFor(kStopTimeout);
        m_hDoneEvent.reset();
    }
}

void CThreadBasic::WaitForThreadEnd()
{
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool CThreadBasic::WaitUnlessStopped(std::chrono::milliseconds duration) const
{
    const bool stopped = m_stopWait ? m_stopWait(m_stopEvent, duration) : m_stopEvent.WaitFor(duration);
    return !stopped;
}

void CThreadBasic::ThreadProc(CThreadBasic* self, const std::shared_ptr<platform::ManualResetEvent>& done) noexcept
{
    const auto step = [self] { platform::CallGuarded("worker step", [self] { self->ProcessRequest(); }); };
    if (self->m_bLoop == 0) {
        step();
    } else {
        const std::chrono::milliseconds interval(self->m_nIntervalMs);
        while (!self->IsStopRequested()) {
            step();
            self->WaitUnlessStopped(interval);
        }
    }
    done->Set();
}

void CRequestWorker::QueueRequest(std::int32_t nRequest)
{
    std::lock_guard lock(m_requestsLock);
    m_requests.push_back(nRequest);
}

void CRequestWorker::QueueRequestIfEmpty(std::int32_t nRequest)
{
    std::lock_guard lock(m_requestsLock);
    // A request under way is still in the queue, so a code that arrives during its work is
    // dropped.
    if (m_requests.empty()) {
        m_requests.push_back(nRequest);
    }
}

void CRequestWorker::QueueRequestUnlessWaiting(std::int32_t nRequest)
{
    std::lock_guard lock(m_requestsLock);
    // The flag is set only while the served request is at the front, so this cannot wrap below
    // zero. With one request under way, 1 - 1 = 0 admits a code; the next finds 2 - 1 = 1 and is
    // dropped.
    const std::size_t waiting = m_requests.size() - (m_bFrontServed ? 1 : 0);
    if (waiting == 0) {
        m_requests.push_back(nRequest);
    }
}

void CRequestWorker::ProcessRequest()
{
    std::optional<std::int32_t> front;
    {
        std::lock_guard lock(m_requestsLock);
        if (m_requests.empty()) {
            return;
        }
        front = m_requests.front();
        m_bFrontServed = true;
    }
    platform::CallGuarded("worker request", [this, &front] { RunRequest(*front); });
    std::lock_guard lock(m_requestsLock);
    // Codes are added only at the back and removed only here, so the front is still the request
    // just served.
    m_requests.pop_front();
    m_bFrontServed = false;
}

}  // namespace halvern::worker
