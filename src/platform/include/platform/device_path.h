// The paths of devices as the user names them (--device): on Linux a hidraw
// node (/dev/hidrawN, see hidraw_node.h); on Windows a HID interface path as
// SetupAPI lists it (\\?\hid#vid_0c45&pid_800b&mi_03#...). Nothing but that
// form gets through. Pure.
#pragma once

#include <string_view>

namespace halvern::platform {

// Whether `text` has the form of this system's device paths.
bool IsDevicePath(std::string_view text);

// What that form is, for a message: "hidraw device node (/dev/hidrawN)".
std::string_view DevicePathForm();

}  // namespace halvern::platform
