#include "cli/follow_run.h"

#include "cli/identified_device.h"
#include "cli/follow_text.h"
#include "cli/program_text.h"
#include "cli/state_keeper.h"
#include "cli/wanted_now.h"
#include "cli/stop_signals.h"
#include "platform/device_identity.h"
#include "platform/event.h"
#include "platform/service_notify.h"
#include "platform/version.h"
#include "device/hid_manager.h"
#include "device/shared_backend.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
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

using Candidate = device::WantedInterface;

std::vector<std::string> NodesOf(const std::vector<Candidate>& candidates)
{
    std::vector<std::string> nodes;
    for (const Candidate& candidate : candidates) {
        nodes.push_back(candidate.path);
    }
    return nodes;
}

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
    Session(const Candidate& candidate, const SyncDependencies& dependencies,
            const protocol::SyncEnvironment& environment, const std::shared_ptr<device::HidBackend>& backend,
            const CompletionSignal& done)
    {
        protocol::SyncRequest request;
        request.filter = device::DeviceFilter{candidate.ids, candidate.path};
        request.settleDelay = milliseconds{0};  // the loop has waited for an arrival to settle
        request.alignToSecond = dependencies.alignToSecond;
        request.lockTimeout = dependencies.lockTimeout;
        m_thread = std::thread([this, request, &environment, backend, &done] {
            device::CHidManager manager(backend);
            m_report = protocol::RunSyncSession(manager, request, environment);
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
        : m_options(options), m_dependencies(dependencies), m_sources(sources), m_out(out), m_err(err), m_stop(true),
          m_backend(std::make_shared<device::SharedBackend>(dependencies.backend)),
          m_schedule(ScheduleTiming{sources.arrivalDelay, sources.retryBackOff, sources.resyncInterval})
    {
        m_journal = sources.journalStreams ? sources.journalStreams() : JournalStreams{};
        if (sources.outputFd >= 0) {
            m_lines.emplace(sources.outputFd, sources.outputBuffer);
        }
        m_sessionEnvironment.wait = [this](milliseconds duration) { return !m_sessionStop.WaitFor(duration); };
        m_sessionEnvironment.stopRequested = [this] { return m_sessionStop.IsSet(); };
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
        const WallTime started = m_sources.wallNow();
        StateKeeper keeper(
            m_sources.stateDirectory ? m_sources.stateDirectory() : std::nullopt,
            ServiceState{static_cast<long long>(getpid()), started, platform::kVersion, started},
            [this](const std::string& node) { return IdentifiedDevice(node, IdsOf(node)); },
            StateKeeper::Outputs{[](const std::string& line) { platform::NotifyStatus(line); },
                                 [this](LinePriority priority, const std::string& line) {
                                     m_err << Prioritised(m_journal.err, priority, line) << std::flush;
                                 }},
            m_sources.stateRetryPeriod);
        m_keeper = &keeper;
        AnnounceStart();
        m_schedule.RequestAll(SyncCause::Start);
        bool ready = false;
        while (!m_stop.StopRequested()) {
            if (m_stop.TakeReload()) {
                Reload();
            }
            if (m_schedule.Due(m_sources.steadyNow()) && ListingAllowed()) {
                StartDueSessions();
            }
            Publish();
            if (!ready) {
                // Once the state is written (or said not to be), so that a
                // check right after the start finds it.
                platform::NotifyReady();
                ready = true;
            }
            WaitForEvents();
            CollectFinishedSessions();
        }
        StopSessions();
        Publish();
        m_keeper = nullptr;
        if (m_lines) {
            m_lines->Finish();
            SayWhatTheOutputDropped();
        }
        return kExitSuccess;
    }

private:
    void AnnounceStart()
    {
        const WantedDevices wanted = Wanted();
        if (!m_options.quiet) {
            m_err << Prioritised(m_journal.err, LinePriority::Info, FollowStartLine(wanted, m_options)) << std::flush;
        }
    }

    // SIGHUP: what is plugged in is listed again and every device is set.
    void Reload()
    {
        if (!m_options.quiet) {
            m_err << Prioritised(m_journal.err, LinePriority::Info,
                                 std::string(kProgramName) + ": reloading: every device is set again\n")
                  << std::flush;
        }
        m_schedule.RequestAll(SyncCause::Relist);
    }

    // The nodes to follow present now, from the listing alone: nothing is
    // opened. Opening a hidraw node waits while any hidraw transfer of the
    // machine is under way (up to the kernel's 5 s when a device does not
    // answer), which must not hold the loop.
    WantedDevices Wanted()
    {
        WantedDevices wanted = WantedNow(*m_backend, m_dependencies, m_options);
        m_anyMarked = wanted.byMarks;
        for (const Candidate& candidate : wanted.interfaces) {
            m_ids[candidate.path] = candidate.ids;
        }
        return wanted;
    }

    // The device on `node` as the reports name it.
    DeviceState Named(const std::string& node) const
    {
        if (m_keeper != nullptr && m_keeper->Devices().contains(node)) {
            return m_keeper->Devices().at(node);
        }
        return IdentifiedDevice(node, IdsOf(node));
    }

    platform::UsbIds IdsOf(const std::string& node) const
    {
        const auto it = m_ids.find(node);
        return it != m_ids.end() ? it->second : m_options.ids;
    }

    // A listing that could not be made tells nothing of the devices: the
    // schedule does not see it (it would take every device for gone), and
    // the loop lists again after a wait that grows with each such listing.
    bool ListingAllowed() const { return !m_listAgainAt || m_sources.steadyNow() >= *m_listAgainAt; }

    void DeferListing()
    {
        const milliseconds first = std::max(m_sources.arrivalDelay, milliseconds{100});
        const milliseconds wait =
            std::min<milliseconds>(first * (1 << std::min(m_listingsFailed, 10)), std::chrono::minutes{1});
        ++m_listingsFailed;
        m_listAgainAt = m_sources.steadyNow() + wait;
    }

    void StartDueSessions()
    {
        const WantedDevices wanted = Wanted();
        if (wanted.nothingListed) {
            DeferListing();
            return;
        }
        m_listingsFailed = 0;
        m_listAgainAt.reset();
        for (const std::string& node : m_schedule.TakeDue(m_sources.steadyNow(), NodesOf(wanted.interfaces))) {
            const Candidate candidate{node, IdsOf(node)};
            m_sessions[node] =
                std::make_unique<Session>(candidate, m_dependencies, m_sessionEnvironment, m_backend, m_completion);
        }
    }

    void Publish()
    {
        if (m_keeper != nullptr) {
            m_keeper->Publish(m_schedule, m_sources.steadyNow(), m_sources.wallNow());
        }
    }

    void CollectFinishedSessions()
    {
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            if (!it->second->Finished()) {
                ++it;
                continue;
            }
            NoteEnded(it->first, it->second->Report());
            it = m_sessions.erase(it);
        }
    }

    // Every running session is told to stop and waited for: a sequence
    // that has begun ends as the session allows, and its line is printed.
    void StopSessions()
    {
        m_sessionStop.Set();
        for (auto& [node, session] : m_sessions) {
            NoteEnded(node, session->Report());
        }
        m_sessions.clear();
    }

    // A session on `node` has ended with `report`: its line, the schedule
    // and the kept state.
    void NoteEnded(const std::string& node, const protocol::SyncReport& report)
    {
        const SteadyTime steadyNow = m_sources.steadyNow();
        m_schedule.NoteFinished(node, report.outcome, steadyNow);
        const auto life = m_schedule.Devices().find(node);
        Print(node, report,
              life != m_schedule.Devices().end() ? NextTryAt(life->second, steadyNow, m_sources.wallNow())
                                                 : std::nullopt);
        if (m_keeper != nullptr) {
            m_keeper->NoteReport(node, report, m_sources.wallNow());
        }
    }

    // The line of a session that ended; `nextTry`: when the schedule will
    // look at the device again.
    void Print(const std::string& node, const protocol::SyncReport& report, const std::optional<WallTime>& nextTry)
    {
        // No device: the node has gone, or is another interface of the
        // device (the listing does not open nodes to tell them apart).
        const bool nothingToSay =
            report.outcome == protocol::SyncOutcome::Interrupted || report.outcome == protocol::SyncOutcome::NoDevice;
        if (nothingToSay || m_options.quiet) {
            return;
        }
        const std::string line =
            m_options.json ? FollowJsonLine(Named(node), report, nextTry) : FollowSyncLine(node, report, nextTry);
        Emit(Prioritised(m_journal.out, PriorityOf(report.outcome), line));
    }

    // A line for standard output: on a descriptor that never holds the
    // loop when one was given.
    void Emit(const std::string& line)
    {
        if (!m_lines) {
            m_out << line << std::flush;
            return;
        }
        m_lines->Write(line);
        SayWhatTheOutputDropped();
    }

    void SayWhatTheOutputDropped()
    {
        if (const std::string notice = m_lines->TakeNotice(); !notice.empty()) {
            m_err << Prioritised(m_journal.err, LinePriority::Warning, notice) << std::flush;
        }
    }

    // Until the schedule has something due, or the kept state is to be
    // written again.
    int PollTimeout() const
    {
        std::optional<SteadyTime> due = m_schedule.NextDue();
        // What is due waits for the devices to be listed again; the state
        // is written again whatever the listing.
        if (due && m_listAgainAt) {
            due = std::max(*due, *m_listAgainAt);
        }
        const std::optional<SteadyTime> write = m_keeper != nullptr ? m_keeper->NextWrite() : std::nullopt;
        if (write && (!due || *write < *due)) {
            due = write;
        }
        if (!due) {
            return -1;
        }
        const auto left = std::chrono::ceil<milliseconds>(*due - m_sources.steadyNow());
        return static_cast<int>(std::clamp<milliseconds::rep>(left.count(), 0, 60'000));
    }

    void WaitForEvents()
    {
        // The output only while lines wait for it (poll skips a negative
        // descriptor).
        const int waitingOutput = m_lines && m_lines->Waiting() ? m_lines->Fd() : -1;
        std::array<pollfd, 5> fds{pollfd{m_stop.Fd(), POLLIN, 0}, pollfd{m_deviceMonitor->Fd(), POLLIN, 0},
                                  pollfd{m_timeMonitor->Fd(), POLLIN, 0}, pollfd{m_completion.Fd(), POLLIN, 0},
                                  pollfd{waitingOutput, POLLOUT, 0}};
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
        if (fds[4].revents != 0) {
            m_lines->Flush();
            SayWhatTheOutputDropped();
        }
    }

    void OnDeviceChange(const platform::DeviceNotification& notification)
    {
        const std::optional<platform::HidInterfaceIdentity>& identity = notification.identity;
        if (!identity) {
            return;
        }
        // Whether any node is marked is the last listing's word; a node
        // marked now counts in any case.
        const bool anyMarked = notification.markedClock || m_anyMarked;
        const std::string& node = notification.node.empty() ? m_options.device : notification.node;
        if (!IsWanted(m_options, node, identity->ids, notification.markedClock, anyMarked)) {
            return;
        }
        switch (notification.eventType) {
        case platform::kDbtDeviceArrival:
            // Something to list now: a listing that failed before waits no longer.
            m_listAgainAt.reset();
            m_listingsFailed = 0;
            m_schedule.NoteArrival(m_sources.steadyNow(), notification.node);
            break;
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
    std::optional<LineOutput> m_lines;
    std::shared_ptr<device::SharedBackend> m_backend;
    FollowSchedule m_schedule;
    // The ids of each node as the listings found them.
    std::map<std::string, platform::UsbIds> m_ids;
    bool m_anyMarked = false;
    // After a listing that could not be made: when to list again, and how
    // many such listings came in a row.
    std::optional<SteadyTime> m_listAgainAt;
    int m_listingsFailed = 0;
    StateKeeper* m_keeper = nullptr;
    std::unique_ptr<platform::HidNotificationMonitor> m_deviceMonitor;
    std::unique_ptr<platform::TimeChangeMonitor> m_timeMonitor;
    // The stop request as the sessions' threads see it: the loop alone reads
    // the stop signals and passes them on here, which cuts every session's
    // waits short.
    platform::ManualResetEvent m_sessionStop;
    // Every session's, on m_sessionStop.
    protocol::SyncEnvironment m_sessionEnvironment;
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
