// Owning handles for the libudev objects this layer creates (internal to
// src/platform). Objects that libudev hands out as belonging to another one,
// such as a device's parents, are borrowed and not wrapped.
#pragma once

#include <libudev.h>

#include <memory>

namespace halvern::platform {

struct UdevDeviceDeleter {
    void operator()(udev_device* device) const { udev_device_unref(device); }
};
struct UdevEnumerateDeleter {
    void operator()(udev_enumerate* enumerate) const { udev_enumerate_unref(enumerate); }
};
using UdevDevicePtr = std::unique_ptr<udev_device, UdevDeviceDeleter>;
using UdevEnumeratePtr = std::unique_ptr<udev_enumerate, UdevEnumerateDeleter>;

}  // namespace halvern::platform
