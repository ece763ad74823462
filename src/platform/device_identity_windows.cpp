// Windows has no udev: no node has an identity of udev's or a clock mark, so
// the ids and --device choose the devices (see cli/wanted_devices.h).
#include "platform/device_identity.h"

namespace halvern::platform {

std::optional<DeviceIdentity> ReadDeviceIdentity(std::string_view /*node*/)
{
    return std::nullopt;
}

std::vector<MarkedClockNode> ListMarkedClockNodes()
{
    return {};
}

}  // namespace halvern::platform
