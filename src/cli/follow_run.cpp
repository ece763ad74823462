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

// Lists the wanted command interfaces present now, by node, and closes them
// again. `onlyNode`, when not empty, keeps just that one.
struct Listing {
    std::vector<std::string> nodes;
    int accessDenied = 0;
};

Listing ListPresentNodes(device::CHidManager& manager, const std::string& onlyNode)
{
    manager.CloseAll();
    manager.SetNodeFilter(onlyNode);
    manager.Refresh();
    manager.m_bReady = true;
    Listing listing;
    for (const auto& entry : manager.m_devices) {
        const std::string& node = entry->strPath;
        if (std::find(listing.nodes.begin(), listing.nodes.end(), node) == listing.nodes.end()) {
            listing.nodes.push_back(node);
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
        FollowSyncReport report;
        report.node = node;
        protocol::TimeSyncEnvironment environment;
        environment.wait = [this](milliseconds duration) { return m_stop.Wait(duration); };
        environment.stopRequested = [this] { return m_stop.StopRequested(); };
        environment.localTimeAt = [&report](std::chrono::system_clock::time_point at) {
            report.sent = platform::ReadLocalTime(at);
            return report.sent;
        };
        environment.lockDevice = protocol::LockDeviceNode(environment.wait);
        environment.settleDelay = milliseconds{0};  // the loop has waited for an arrival to settle
        environment.alignToSecond = m_dependencies.alignToSecond;
        protocol::TimeSyncOutputs outputs;
        outputs.setModelName = [&report](const std::wstring& text) { report.model = text; };

        m_manager.SetNodeFilter(node);
        report.outcome = protocol::RunTimeSyncJob(m_manager, environment, outputs);
        m_manager.CloseAll();  // nothing stays open between synchronisations
        if (report.outcome != protocol::TimeSyncOutcome::Interrupted && !m_options.quiet) {
            m_out << FollowSyncLine(report) << std::flush;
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
            m_deviceMonitor->DispatchPending(
                [this](std::uint32_t eventType, const platform::DeviceBroadcast* record) {
                    OnDeviceChange(eventType, record);
                });
        }
        if (fds[2].revents != 0) {
            bool changed = false;
            m_timeMonitor->DispatchPending([&changed](platform::TimeChange) { changed = true; });
            if (changed) {
                m_schedule.RequestAll();
            }
        }
    }

    void OnDeviceChange(std::uint32_t eventType, const platform::DeviceBroadcast* record)
    {
        if (record == nullptr || record->dbch_devicetype != platform::kDbtDevTypDeviceInterface ||
            !ArrivalNamesIds(record->dbcc_name, m_options.vendorId, m_options.productId)) {
            return;
        }
        if (eventType == platform::kDbtDeviceArrival) {
            m_schedule.NoteArrival(m_sources.steadyNow());
        } else if (eventType == platform::kDbtDeviceRemoveComplete) {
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
