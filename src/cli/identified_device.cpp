#include "cli/identified_device.h"

#include "platform/device_identity.h"

namespace halvern::cli {

DeviceState IdentifiedDevice(const std::string& node, platform::UsbIds ids)
{
    DeviceState device;
    device.node = node;
    device.ids = ids;
    if (const std::optional<platform::DeviceIdentity> identity = platform::ReadDeviceIdentity(node)) {
        device.port = identity->idPath;
        device.serial = identity->serial;
    }
    return device;
}

}  // namespace halvern::cli
