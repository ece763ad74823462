#include "worker/thread_basic.h"

#include <optional>

namespace halvern::worker {

CThreadBasic::~CThreadBasic()
{
    WaitForThreadEnd();
}

void CThreadBasic::StartThread(std::uint32_t nIntervalMs, std::int32_t bLoop)
{
    if (m_bRunning.load() != 0) {
        return;
    }
    WaitForThreadEnd();  // a thread left over from a stop that timed out
    m_nIntervalMs = nIntervalMs;
    m_bLoop = bLoop;
    m_hDoneEvent = std::make_shared<platform::ManualResetEvent>();
    m_stopEvent.Reset();
    m_bRunning.store(1);
    m_thread = std::thread(&CThreadBasic::ThreadProc, this, m_hDoneEvent);
}

void CThreadBasic::StopThread()
{
    if (m_bRunning.load() == 0) {
        return;
    }
    m_bRunning.store(0);
    m_stopEvent.Set();
    if (m_hDoneEvent) {
        m_hDoneEvent->WaitFor(m_stopTimeout);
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
    return !m_stopEvent.WaitFor(duration);
}

void CThreadBasic::ThreadProc(CThreadBasic* self, std::shared_ptr<platform::ManualResetEvent> done)
{
    if (self->m_bLoop == 0) {
        self->ProcessRequest();
    } else {
        const std::chrono::milliseconds interval(self->m_nIntervalMs);
        while (self->m_bRunning.load() != 0) {
            self->ProcessRequest();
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
    if (m_requests.empty()) {
        m_requests.push_back(nRequest);
    }
}

std::size_t CRequestWorker::QueuedRequestCount() const
{
    std::lock_guard lock(m_requestsLock);
    return m_requests.size();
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
    }
    RunRequest(*front);
    std::lock_guard lock(m_requestsLock);
    m_requests.pop_front();
}

}  // namespace halvern::worker
