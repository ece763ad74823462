// What halvern-sync --list prints: one line or JSON object per command
// interface, and why none was found when this user may open none. Pure.
#pragma once

#include "cli/device_state.h"
#include "device/hid_manager.h"

#include <string>

namespace halvern::cli {

// One line of --list: node, ids, USB interface number ("-" where the bus has
// none), model and version of a command interface, and whether a
// synchronisation would talk to it.
std::string DeviceListLine(const device::CommandInterfaceInfo& found, bool usedBySync);
// The same as a JSON object on one line, with the names --follow --json and
// --status --json use, and the port and serial of `identity`.
std::string DeviceListJson(const device::CommandInterfaceInfo& found, bool usedBySync, const DeviceState& identity);

// Said on standard error when the listing found no command interface but
// `deniedCount` interfaces of the wanted device that this user may not open.
std::string ListNoAccessMessage(int deniedCount);

}  // namespace halvern::cli
