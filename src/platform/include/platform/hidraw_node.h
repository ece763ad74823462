// The names of hidraw nodes. The kernel names them hidraw0, hidraw1, ...,
// hidraw10, ... (the node's minor number in decimal, no leading zero) and
// udev creates them as /dev/hidrawN. Names come from listings, uevents and
// the command line, so nothing but that one form gets through: from what is
// accepted here no other path can be built.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::platform {

// More digits than any node number the kernel hands out.
inline constexpr std::size_t kMaxHidrawNumberDigits = 9;

// "hidraw3" for the node "/dev/hidraw3". Nothing for anything else: another
// folder, a name that is not "hidraw" and a node number, trailing bytes.
std::optional<std::string> HidrawNodeName(std::string_view nodePath);

// "/dev/hidraw3" for the node name "hidraw3"; nothing for anything else.
std::optional<std::string> HidrawNodePath(std::string_view nodeName);

}  // namespace halvern::platform
