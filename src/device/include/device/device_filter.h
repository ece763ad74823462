// Which HID interfaces a listing wants: a vendor/product pair and, where
// one is given, a single node; or else a list of interfaces, each by its
// node and ids. Handed to the device manager with each
// listing (as hidapi's hid_enumerate takes its ids), so that what a run
// looks for is data of that run, not state set earlier.
#pragma once

#include "platform/usb_ids.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::device {

// One interface by its listing path and its ids.
struct WantedInterface {
    std::string path;
    platform::UsbIds ids;

    bool operator==(const WantedInterface&) const = default;
};

struct DeviceFilter {
    // Nothing: no interface is wanted (unless `interfaces` names some).
    std::optional<platform::UsbIds> ids;
    // "/dev/hidraw3": only the interface at this listing path; empty: any.
    std::string node;
    // Where not empty: exactly these interfaces, whatever `ids` and `node`
    // say (the clock nodes udev marked, which may be of several models).
    std::vector<WantedInterface> interfaces{};

    // The one test of whether an interface is wanted.
    bool Wants(platform::UsbIds interfaceIds, std::string_view path) const
    {
        if (!interfaces.empty()) {
            for (const WantedInterface& wanted : interfaces) {
                if (wanted.path == path && wanted.ids == interfaceIds) {
                    return true;
                }
            }
            return false;
        }
        return ids && *ids == interfaceIds && (node.empty() || node == path);
    }
};

// The pair as 32-bit values (as the window's id fields are read); nothing
// when either lies outside 0..FFFF, which no interface carries.
std::optional<platform::UsbIds> IdsFromWide(std::int32_t vendorId, std::int32_t productId);

}  // namespace halvern::device
