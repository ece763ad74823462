#include "platform/device_path.h"

#include "platform/hidraw_node.h"

namespace halvern::platform {

bool IsDevicePath(std::string_view text)
{
    return HidrawNodeName(text).has_value();
}

std::string_view DevicePathForm()
{
    return "hidraw device node (/dev/hidrawN)";
}

}  // namespace halvern::platform
