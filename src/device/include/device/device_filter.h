// Which HID interfaces a listing wants: a vendor/product pair and, where
// one is given, a single node. Handed to the device manager with each
// listing (as hidapi's hid_enumerate takes its ids), so that what a run
// looks for is data of that run, not state set earlier.
#pragma once

#include "platform/usb_ids.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::device {

struct DeviceFilter {
    // Nothing: no interface is wanted.
    std::optional<platform::UsbIds> ids;
    // "/dev/hidraw3": only the interface at this listing path; empty: any.
    std::string node;

    // The one test of whether an interface is wanted.
    bool Wants(platform::UsbIds interfaceIds, std::string_view path) const
    {
        return ids && *ids == interfaceIds && (node.empty() || node == path);
    }
};

// The pair as 32-bit values (as the window's id fields are read); nothing
// when either lies outside 0..FFFF, which no interface carries.
std::optional<platform::UsbIds> IdsFromWide(std::int32_t vendorId, std::int32_t productId);

}  // namespace halvern::device
