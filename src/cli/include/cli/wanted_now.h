// The devices a run works on, as they are now: the back end's listing and
// udev's marks, chosen as wanted_devices.h says. Lists only; opens nothing.
#pragma once

#include "cli/run_dependencies.h"
#include "cli/wanted_devices.h"

namespace halvern::cli {

WantedDevices WantedNow(device::HidBackend& backend, const SyncDependencies& dependencies,
                        const SyncOptions& options);

}  // namespace halvern::cli
