#include "cli/wanted_devices.h"

#include <algorithm>

namespace halvern::cli {

bool IsWanted(const SyncOptions& options, const std::string& node, platform::UsbIds ids, bool marked,
              bool anyMarked)
{
    const bool idsWanted = anyMarked ? marked && (!options.idsGiven || ids == options.ids) : ids == options.ids;
    return idsWanted && (options.device.empty() || node == options.device);
}

WantedDevices ChooseWanted(const std::vector<device::ListedInterface>& listing, const SyncOptions& options,
                           const std::vector<platform::MarkedClockNode>& marked)
{
    const auto isMarked = [&marked](const std::string& node) {
        return std::any_of(marked.begin(), marked.end(),
                           [&node](const platform::MarkedClockNode& m) { return m.node == node; });
    };
    WantedDevices wanted{.byMarks = !marked.empty(), .interfaces = {}, .nothingListed = listing.empty()};
    for (const device::ListedInterface& listed : listing) {
        const bool known =
            std::any_of(wanted.interfaces.begin(), wanted.interfaces.end(),
                        [&listed](const device::WantedInterface& w) { return w.path == listed.path; });
        if (!known && IsWanted(options, listed.path, listed.ids, isMarked(listed.path), wanted.byMarks)) {
            wanted.interfaces.push_back(device::WantedInterface{listed.path, listed.ids});
        }
    }
    return wanted;
}

device::DeviceFilter FilterOf(const WantedDevices& wanted, const SyncOptions& options)
{
    if (!wanted.byMarks) {
        return FilterOf(options);
    }
    // No ids: where none of the marked nodes is wanted, nothing is.
    return device::DeviceFilter{.ids = std::nullopt, .node = {}, .interfaces = wanted.interfaces};
}

platform::UsbIds IdsOf(const WantedDevices& wanted, const std::string& node, const SyncOptions& options)
{
    const auto it = std::find_if(wanted.interfaces.begin(), wanted.interfaces.end(),
                                 [&node](const device::WantedInterface& w) { return w.path == node; });
    return it != wanted.interfaces.end() ? it->ids : options.ids;
}

}  // namespace halvern::cli
