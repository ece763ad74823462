// A USB device's vendor and product ids: the pair every layer names a device
// model by, from the command line's and the listing's ids to the uevents'.
#pragma once

#include <cstdint>

namespace halvern::platform {

struct UsbIds {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;

    friend bool operator==(const UsbIds&, const UsbIds&) = default;
};

}  // namespace halvern::platform
