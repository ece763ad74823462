// A device as halvern-sync's reports name it: its node and ids, and what
// udev knows of it that stays the same across replugs (the USB port it is
// plugged into, its serial number). Reads udev's database; never opens the
// node.
#pragma once

#include "cli/device_state.h"

#include <string>

namespace halvern::cli {

DeviceState IdentifiedDevice(const std::string& node, platform::UsbIds ids);

}  // namespace halvern::cli
