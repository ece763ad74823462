#include "cli/follow_run.h"

#include "cli/stop_signals.h"
#include "cli/sync_report.h"
#include "device/hid_manager.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace halvern::cli {
namespace {

using std::chrono::milliseconds;

// The nodes of the wanted command interfaces present now, once each, in
// listing order; nothing stays open. `onlyNode`, when not empty, keeps just
// that one.
struct Listing {
    std::vector<std::string> nodes;
    int accessDenied = 0;
};

Listing ListPresentNodes(device::CHidManager& manager, const std::string& onlyNode)
{
    manager.SetNodeFilter(onlyNode);
    Listing listing;
    for (const device::CommandInterfaceInfo& found : manager.Reopen()) {
        if (std::find(listing.nodes.begin(), listing.nodes.end(), found.strPath) == listing.nodes.end()) {
            listing.nodes.push_back(found.strPath);
        }
    }
    listing.accessDenied = manager.AccessDeniedCount();
    manager.CloseAll();
    return listing;
}

class FollowLoop {
public:
    FollowLoop(const SyncOptions& options, const SyncDependencies& dependencies, const FollowSources& sources,
               std::ostream& out, std::ostream& err)
        : m_options(options), m_dependencies(dependencies), m_sources(sources), m_out(out), m_err(err),
          m_manager(dependencies.backend), m_schedule(sources.arrivalDelay)
    {
        m_manager.SetFilter(options.vendorId, options.productId);
    }

    int Run()
    {
        m_deviceMonitor = m_sources.makeDeviceMonitor ? m_sources.makeDeviceMonitor() : nullptr;
        m_timeMonitor = m_sources.makeTimeMonitor ? m_sources.makeTimeMonitor() : nullptr;
        if (!m_deviceMonitor || !m_timeMonitor) {
            m_err << kProgramName << ": cannot watch for "
                  << (m_deviceMonitor ? "changes of the local time" : "devices being plugged in") << "\n"
                  << std::flush;
            return kExitCannotFollow;
        }
        m_schedule.RequestAll();
        while (!m_stop.StopRequested()) {
            if (m_schedule.Due(m_sources.steadyNow())) {
                SyncDueDevices();
                continue;
            }
            WaitForEvents();
        }
        return kExitSuccess;
    }

private:
    void SyncDueDevices()
    {
        const Listing listing = ListPresentNodes(m_manager, m_options.device);
        if (listing.accessDenied > 0 && !m_options.quiet) {
            m_err << FollowNoAccessMessage(listing.accessDenied) << std::flush;
        }
        for (const std::string& node : m_schedule.TakeDue(m_sources.steadyNow(), listing.nodes)) {
            if (m_stop.StopRequested()) {
                return;
            }
            SyncNode(node);
        }
    }

    void SyncNode(const std::string& node)
    {
        protocol::SyncRequest request;
        request.node = node;
        request.wait = [this](milliseconds duration) { return m_stop.Wait(duration); };
        request.stopRequested = [this] { return m_stop.StopRequested(); };
        request.settleDelay = milliseconds{0};  // the loop has waited for an arrival to settle
        request.alignToSecond = m_dependencies.alignToSecond;

        const protocol::SyncReport report = protocol::RunSyncSession(m_manager, request);
        m_manager.CloseAll();  // nothing stays open between synchronisations
        if (report.outcome != protocol::SyncOutcome::Interrupted && !m_options.quiet) {
            m_out << FollowSyncLine(node, report) << std::flush;
        }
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
        std::array<pollfd, 3> fds{pollfd{m_stop.Fd(), POLLIN, 0}, pollfd{m_deviceMonitor->Fd(), POLLIN, 0},
                                  pollfd{m_timeMonitor->Fd(), POLLIN, 0}};
        if (poll(fds.data(), fds.size(), PollTimeout()) <= 0) {
            return;  // timed out or interrupted: the loop looks again
        }
        if (fds[1].revents != 0) {
            m_deviceMonitor->DispatchNotifications(
                [this](const platform::DeviceNotification& notification) { OnDeviceChange(notification); });
        }
        if (fds[2].revents != 0) {
            bool changed = false;
            m_timeMonitor->DispatchPending([&changed](platform::TimeChange) { changed = true; });
            if (changed) {
                m_schedule.RequestAll();
            }
        }
    }

    void OnDeviceChange(const platform::DeviceNotification& notification)
    {
        const std::optional<platform::HidInterfaceIdentity>& identity = notification.identity;
        if (!identity || identity->vendorId != m_options.vendorId || identity->productId != m_options.productId) {
            return;
        }
        if (notification.eventType == platform::kDbtDeviceArrival) {
            m_schedule.NoteArrival(m_sources.steadyNow());
        } else if (notification.eventType == platform::kDbtDeviceRemoveComplete) {
            m_schedule.NoteRemoval();
        }
    }

    const SyncOptions& m_options;
    const SyncDependencies& m_dependencies;
    const FollowSources& m_sources;
    std::ostream& m_out;
    std::ostream& m_err;
    // First, before anything could start a thread that would not block them.
    StopSignals m_stop;
    device::CHidManager m_manager;
    FollowSchedule m_schedule;
    std::unique_ptr<platform::HidNotificationMonitor> m_deviceMonitor;
    std::unique_ptr<platform::TimeChangeMonitor> m_timeMonitor;
};

}  // namespace

int RunFollow(const SyncOptions& options, const SyncDependencies& dependencies, const FollowSources& sources,
              std::ostream& out, std::ostream& err)
{
    FollowLoop loop(options, dependencies, sources, out, err);
    return loop.Run();
}

}  // namespace halvern::cli
