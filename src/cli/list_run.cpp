#include "cli/list_run.h"

#include "cli/follow_text.h"
#include "cli/identified_device.h"
#include "cli/list_text.h"
#include "cli/once_text.h"
#include "cli/program_text.h"
#include "cli/wanted_now.h"
#include "device/hid_manager.h"

namespace halvern::cli {

int RunList(const SyncOptions& options, const SyncDependencies& dependencies, std::ostream& out, std::ostream& err)
{
    device::CHidManager manager(dependencies.backend);
    const WantedDevices wanted = WantedNow(*dependencies.backend, dependencies, options);
    const std::vector<device::CommandInterfaceInfo> found = manager.Reopen(FilterOf(wanted, options));
    const int accessDenied = manager.AccessDeniedCount();
    const std::optional<device::OpenResult> refused = manager.RefusedOpen();
    manager.CloseAll();
    for (std::size_t i = 0; i < found.size(); ++i) {
        const bool usedBySync = i == 0;
        const platform::UsbIds ids = device::IdsOf(found[i]);
        out << (options.json ? DeviceListJson(found[i], usedBySync, IdentifiedDevice(found[i].strPath, ids))
                             : DeviceListLine(found[i], usedBySync));
    }
    // A script reads one object however the listing went: with none found,
    // the one a single run's --json prints when it finds none.
    if (found.empty() && options.json) {
        protocol::SyncReport none;
        none.outcome = protocol::NothingFoundOutcome(accessDenied, refused.has_value());
        none.openError = refused ? refused->systemError : 0;
        out << FollowJsonLine(IdentifiedDevice(options.device, options.ids), none);
    }
    out << std::flush;
    // Other interfaces of the device may well be closed to this user (the
    // rule opens only the command interface): that only matters when no
    // command interface could be found.
    if (found.empty() && accessDenied > 0) {
        err << ListNoAccessMessage(accessDenied) << std::flush;
    }
    if (found.empty()) {
        const RunEnd end{
            .outcome = protocol::SyncOutcome::NoDevice, .ids = options.ids, .node = options.device, .listing = true};
        err << RunEndMessage(end) << std::flush;
        return kExitNoDevice;
    }
    return kExitSuccess;
}

}  // namespace halvern::cli
