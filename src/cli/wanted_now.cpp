#include "cli/wanted_now.h"

namespace halvern::cli {

WantedDevices WantedNow(device::HidBackend& backend, const SyncDependencies& dependencies,
                        const SyncOptions& options)
{
    const std::vector<platform::MarkedClockNode> marked =
        dependencies.markedClocks ? dependencies.markedClocks() : std::vector<platform::MarkedClockNode>{};
    return ChooseWanted(backend.Enumerate(), options, marked);
}

}  // namespace halvern::cli
