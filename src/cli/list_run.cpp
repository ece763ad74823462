#include "cli/list_run.h"

#include "cli/report_text.h"
#include "device/hid_manager.h"

namespace halvern::cli {

int RunList(const SyncOptions& options, const SyncDependencies& dependencies, std::ostream& out, std::ostream& err)
{
    device::CHidManager manager(dependencies.backend);
    const std::vector<device::CommandInterfaceInfo> found = manager.Reopen(FilterOf(options));
    const int accessDenied = manager.AccessDeniedCount();
    manager.CloseAll();
    for (std::size_t i = 0; i < found.size(); ++i) {
        out << DeviceListLine(found[i], i == 0);
    }
    out << std::flush;
    if (accessDenied > 0) {
        err << FollowNoAccessMessage(accessDenied) << std::flush;
    }
    if (found.empty()) {
        const RunEnd end{.outcome = protocol::SyncOutcome::NoDevice, .ids = options.ids, .node = options.device};
        err << RunEndMessage(end) << std::flush;
        return kExitNoDevice;
    }
    return kExitSuccess;
}

}  // namespace halvern::cli
