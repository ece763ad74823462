#include "app/window_core.h"

#include <utility>

namespace halvern::app {

CWindowCore::CWindowCore(device::CHidManager& manager, SyncSettings settings, platform::LocalTimeSource localTime)
    : m_manager(manager), m_settings(std::move(settings)), m_syncEnvironment(MakeSyncEnvironment()),
      m_logic(std::move(localTime))
{}

void CWindowCore::Apply(const Reaction& reaction)
{
    for (const ViewChange& change : reaction.changes) {
        Show(change);
    }
    if (reaction.watchTimeChanges) {
        WatchTimeChanges(*reaction.watchTimeChanges);
    }
    if (reaction.startWorker) {
        StartWorker();
    }
    if (reaction.filter) {
        m_manager.SetFilter(reaction.filter->nVendorId, reaction.filter->nProductId);
    }
    Queue(reaction.queue);
}

void CWindowCore::Queue(QueueDecision decision)
{
    switch (decision) {
    case QueueDecision::None: return;
    case QueueDecision::AtOpening:
        StartWorker();  // without a worker the window still works; START tries again
        QueueRequest(worker::kRequestTimeSync);
        return;
    case QueueDecision::IfEmpty: QueueRequestIfEmpty(worker::kRequestTimeSync); break;
    case QueueDecision::UnlessWaiting: QueueRequestUnlessWaiting(worker::kRequestTimeSync); break;
    }
    if (!StartWorker()) {
        Apply(m_logic.OnNoWorker());
    }
}

bool CWindowCore::StartWorker()
{
    return !m_bWindowGone && StartThread(m_settings.workerIntervalMs, 1);
}

void CWindowCore::EndWorker()
{
    StopThread();
    m_bWindowGone = true;
}

void CWindowCore::RunRequest(std::int32_t nRequest)
{
    if (nRequest == worker::kRequestTimeSync) {
        RunTimeSync();
    }
}

void CWindowCore::RunTimeSync()
{
    CRunReporter run(m_logic.Run(), [this](JobEvent event) { PostJobEvent(std::move(event)); });
    run.Ended(protocol::RunSyncSession(m_manager, MakeSyncRequest(), m_syncEnvironment, run.Progress()));
}

protocol::SyncRequest CWindowCore::MakeSyncRequest() const
{
    protocol::SyncRequest request;
    request.settleDelay = m_settings.settleDelay;
    request.alignToSecond = m_settings.alignToSecond;
    return request;
}

protocol::SyncEnvironment CWindowCore::MakeSyncEnvironment() const
{
    protocol::SyncEnvironment environment;
    environment.wait = [this](std::chrono::milliseconds d) { return WaitUnlessStopped(d); };
    environment.stopRequested = [this] { return IsStopRequested(); };
    environment.clocks = m_settings.syncClocks;
    environment.alignmentWait = m_settings.alignmentWait;
    return environment;
}

void CWindowCore::PostJobEvent(JobEvent event)
{
    // Runs on the worker thread. The event is queued for the window's
    // thread in order and never waited for, so a window's thread that is
    // waiting in StopThread cannot hold the job up. The window outlives the
    // worker thread (its destructor joins it), so waking it is safe.
    {
        std::lock_guard lock(m_jobEventsLock);
        m_jobEvents.push_back(std::move(event));
    }
    WakeForJobEvents();
}

void CWindowCore::HandleJobEvents()
{
    std::deque<JobEvent> events;
    {
        std::lock_guard lock(m_jobEventsLock);
        events.swap(m_jobEvents);
    }
    if (m_bWindowGone) {
        return;  // the window has closed: late texts are dropped
    }
    for (const JobEvent& event : events) {
        Apply(m_logic.OnJobEvent(event));
    }
}

}  // namespace halvern::app
