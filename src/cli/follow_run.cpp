#include "cli/follow_run.h"

#include "cli/report_text.h"
#include "cli/stop_signals.h"
#include "device/hid_manager.h"
#include "device/shared_backend.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace halvern::cli {
namespace {

using std::chrono::milliseconds;

// The kinds of time change after which every clock is set again. The
// hourly re-sync is the schedule's own (see FollowSchedule).
bool IsTimeJump(platform::TimeChange change)
{
    return change != platform::TimeChange::ResyncDue;
}

void AppendOnce(std::vector<std::string>& nodes, const std::string& node)
{
    if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) {
        nodes.push_back(node);
    }
}

// The nodes of the wanted command interfaces present now, once each, in
// listing order; nothing stays open. `onlyNode`, when not empty, keeps just
// that one.
struct Listing {
    std::vector<std::string> nodes;
    int accessDenied = 0;
};

Listing ListPresentNodes(device::CHidManager& manager, const device::DeviceFilter& filter)
{
    Listing listing;
    for (const device::CommandInterfaceInfo& found : manager.Reopen(filter)) {
        AppendOnce(listing.nodes, found.strPath);
    }
    listing.accessDenied = manager.AccessDeniedCount();
    manager.CloseAll();
    return listing;
}

// The nodes of every interface with the wanted ids present now, once each,
// in listing order, from the listing alone: nothing is opened. Opening a
// hidraw node waits while any hidraw transfer of the machine is under way
// (up to the kernel's 5 s when a device does not answer), which must not
// hold the loop; each session opens its own node and finds out whether it
// is a command interface.
std::vector<std::string> ListCandidateNodes(device::HidBackend& backend, const device::DeviceFilter& filter)
{
    std::vector<std::string> nodes;
    for (const device::ListedInterface& listed : backend.Enumerate()) {
        if (filter.Wants(device::DeviceIds{listed.vendorId, listed.productId}, listed.path)) {
            AppendOnce(nodes, listed.path);
        }
    }
    return nodes;
}

// The stop request as the sessions' threads see it: the loop alone reads the
// stop signals and passes them on here, which cuts every session's waits
// short.
class SessionStop {
public:
    void Request()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_requested = true;
        }
        m_changed.notify_all();
    }
    bool Requested() const
    {
        const std::lock_guard lock(m_mutex);
        return m_requested;
    }
    // False when the stop came before `duration` had passed.
    bool Wait(milliseconds duration)
    {
        std::unique_lock lock(m_mutex);
        return !m_changed.wait_for(lock, duration, [this] { return m_requested; });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_requested = false;
};

// An eventfd that a session's thread writes when it ends and the loop polls.
class CompletionSignal {
public:
    CompletionSignal() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    bool Valid() const { return m_fd.Valid(); }
    int Fd() const { return m_fd.Get(); }
    void Raise() const
    {
        const std::uint64_t one = 1;
        while (write(m_fd.Get(), &one, sizeof one) < 0 && errno == EINTR) {}
    }
    void Clear() const
    {
        std::uint64_t count = 0;
        while (read(m_fd.Get(), &count, sizeof count) < 0 && errno == EINTR) {}
    }

private:
    platform::OwnedFd m_fd;
};

// One synchronisation of one node on a thread of its own, with a device
// manager of its own (a manager is never shared between threads).
class Session {
public:
    Session(const std::string& node, const SyncOptions& options, const SyncDependencies& dependencies,
            const std::shared_ptr<device::HidBackend>& backend, SessionStop& stop, const CompletionSignal& done)
    {
        protocol::SyncRequest request;
        request.filter = device::DeviceFilter{options.ids, node};
        request.wait = [&stop](milliseconds duration) { return stop.Wait(duration); };
        request.stopRequested = [&stop] { return stop.Requested(); };
        request.settleDelay = milliseconds{0};  // the loop has waited for an arrival to settle
        request.alignToSecond = dependencies.alignToSecond;
        request.lockTimeout = dependencies.lockTimeout;
        m_thread = std::thread([this, request, backend, &done] {
            device::CHidManager manager(backend);
            m_report = protocol::RunSyncSession(manager, request);
            manager.CloseAll();  // nothing stays open between synchronisations
            m_finished.store(true);
            done.Raise();
        });
    }
    ~Session()
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool Finished() const { return m_finished.load(); }
    // Waits for the thread; the report is complete then.
    const protocol::SyncReport& Report()
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_report;
    }

private:
    protocol::SyncReport m_report;
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

class FollowLoop {
public:
    FollowLoop(const SyncOptions& options, const SyncDependencies& dependencies, const FollowSources& sources,
               std::ostream& out, std::ostream& err)
        : m_options(options), m_dependencies(dependencies), m_sources(sources), m_out(out), m_err(err),
          m_backend(std::make_shared<device::SharedBackend>(dependencies.backend)), m_manager(m_backend),
          m_schedule(ScheduleTiming{sources.arrivalDelay, sources.retryBackOff, sources.resyncInterval})
    {
        m_journal = sources.journalStreams ? sources.journalStreams() : JournalStreams{};
    }
    ~FollowLoop() { StopSessions(); }
    FollowLoop(const FollowLoop&) = delete;
    FollowLoop& operator=(const FollowLoop&) = delete;

    int Run()
    {
        m_deviceMonitor = m_sources.makeDeviceMonitor ? m_sources.makeDeviceMonitor() : nullptr;
        m_timeMonitor = m_sources.makeTimeMonitor ? m_sources.makeTimeMonitor() : nullptr;
        if (!m_deviceMonitor || !m_timeMonitor || !m_completion.Valid()) {
            const char* what = !m_timeMonitor     ? "changes of the local time"
                               : !m_deviceMonitor ? "devices being plugged in"
                                                  : "synchronisations ending";
            m_err << Prioritised(m_journal.err, LinePriority::Error,
                                 std::string(kProgramName) + ": cannot watch for " + what + "\n")
                  << std::flush;
            return kExitCannotFollow;
        }
        AnnounceStart();
        m_schedule.RequestAll(SyncCause::Start);
        while (!m_stop.StopRequested()) {
            if (m_schedule.Due(m_sources.steadyNow())) {
                StartDueSessions();
            }
            WaitForEvents();
            CollectFinishedSessions();
        }
        StopSessions();
        return kExitSuccess;
    }

private:
    void AnnounceStart()
    {
        const Listing listing = ListPresentNodes(m_manager, FilterOf(m_options));
        if (m_options.quiet) {
            return;
        }
        m_err << Prioritised(m_journal.err, LinePriority::Info, FollowStartLine(m_options.ids, listing.nodes))
              << std::flush;
        if (listing.accessDenied > 0) {
            m_err << Prioritised(m_journal.err, LinePriority::Warning, FollowNoAccessMessage(listing.accessDenied))
                  << std::flush;
        }
    }

    void StartDueSessions()
    {
        const std::vector<std::string> candidates = ListCandidateNodes(*m_backend, FilterOf(m_options));
        for (const std::string& node : m_schedule.TakeDue(m_sources.steadyNow(), candidates)) {
            m_sessions[node] =
                std::make_unique<Session>(node, m_options, m_dependencies, m_backend, m_sessionStop, m_completion);
        }
    }

    void CollectFinishedSessions()
    {
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            if (!it->second->Finished()) {
                ++it;
                continue;
            }
            const protocol::SyncReport& report = it->second->Report();
            Print(it->first, report);
            m_schedule.NoteFinished(it->first, report.outcome, m_sources.steadyNow());
            it = m_sessions.erase(it);
        }
    }

    // Every running session is told to stop and waited for: a sequence
    // that has begun ends as the session allows, and its line is printed.
    void StopSessions()
    {
        m_sessionStop.Request();
        for (auto& [node, session] : m_sessions) {
            Print(node, session->Report());
        }
        m_sessions.clear();
    }

    void Print(const std::string& node, const protocol::SyncReport& report)
    {
        // No device: the node has gone, or is another interface of the
        // device (the listing does not open nodes to tell them apart).
        const bool nothingToSay =
            report.outcome == protocol::SyncOutcome::Interrupted || report.outcome == protocol::SyncOutcome::NoDevice;
        if (nothingToSay || m_options.quiet) {
            return;
        }
        const std::string line = m_options.json ? FollowJsonLine(node, report) : FollowSyncLine(node, report);
        m_out << Prioritised(m_journal.out, PriorityOf(report.outcome), line) << std::flush;
    }

    int PollTimeout() const
    {
        const std::optional<SteadyTime> due = m_schedule.NextDue();
        if (!due) {
            return -1;
        }
        const auto left = std::chrono::ceil<milliseconds>(*due - m_sources.steadyNow());
        return static_cast<int>(std::clamp<milliseconds::rep>(left.count(), 0, 60'000));
    }

    void WaitForEvents()
    {
        std::array<pollfd, 4> fds{pollfd{m_stop.Fd(), POLLIN, 0}, pollfd{m_deviceMonitor->Fd(), POLLIN, 0},
                                  pollfd{m_timeMonitor->Fd(), POLLIN, 0}, pollfd{m_completion.Fd(), POLLIN, 0}};
        if (poll(fds.data(), fds.size(), PollTimeout()) <= 0) {
            return;  // timed out or interrupted: the loop looks again
        }
        if (fds[1].revents != 0) {
            const bool complete = m_deviceMonitor->DispatchNotifications(
                [this](const platform::DeviceNotification& notification) { OnDeviceChange(notification); });
            if (!complete) {
                m_schedule.RequestAll(SyncCause::Relist);  // what was missed is not known: every device is looked at
            }
        }
        if (fds[2].revents != 0) {
            bool jumped = false;
            m_timeMonitor->DispatchPending(
                [&jumped](platform::TimeChange change) { jumped = jumped || IsTimeJump(change); });
            if (jumped) {
                m_schedule.RequestAll(SyncCause::TimeJump);
            }
        }
        if (fds[3].revents != 0) {
            m_completion.Clear();
        }
    }

    void OnDeviceChange(const platform::DeviceNotification& notification)
    {
        const std::optional<platform::HidInterfaceIdentity>& identity = notification.identity;
        const device::DeviceFilter filter = FilterOf(m_options);
        if (!identity || !filter.Wants(device::DeviceIds{identity->vendorId, identity->productId},
                                       notification.node.empty() ? filter.node : notification.node)) {
            return;
        }
        switch (notification.eventType) {
        case platform::kDbtDeviceArrival: m_schedule.NoteArrival(m_sources.steadyNow(), notification.node); break;
        case platform::kDbtDeviceRemoveComplete: m_schedule.NoteRemoval(notification.node); break;
        default: m_schedule.NoteChange(m_sources.steadyNow(), notification.node); break;
        }
    }

    const SyncOptions& m_options;
    const SyncDependencies& m_dependencies;
    const FollowSources& m_sources;
    std::ostream& m_out;
    std::ostream& m_err;
    // First, before anything could start a thread that would not block them.
    StopSignals m_stop;
    JournalStreams m_journal;
    std::shared_ptr<device::SharedBackend> m_backend;
    device::CHidManager m_manager;
    FollowSchedule m_schedule;
    std::unique_ptr<platform::HidNotificationMonitor> m_deviceMonitor;
    std::unique_ptr<platform::TimeChangeMonitor> m_timeMonitor;
    SessionStop m_sessionStop;
    CompletionSignal m_completion;
    // Last: destroyed (joined) before anything their threads use.
    std::map<std::string, std::unique_ptr<Session>> m_sessions;
};

}  // namespace

int RunFollow(const SyncOptions& options, const SyncDependencies& dependencies, const FollowSources& sources,
              std::ostream& out, std::ostream& err)
{
    FollowLoop loop(options, dependencies, sources, out, err);
    return loop.Run();
}

}  // namespace halvern::cli
