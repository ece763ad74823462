// What udev knows about a clock device's hidraw node: an identity that stays
// the same across replugs and reboots (the USB port it is plugged into, and
// its serial number where it has one), and whether the udev rule marked it
// as a clock device (property HALVERN_CLOCK=1).
//
// Every value comes from udev's database or sysfs, i.e. from whoever wrote
// the rules or made the device: each one is checked and bounded here, and a
// missing or unusable one is empty (or nothing), never an error.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::platform {

// The property the udev rule gives the hidraw nodes of clock devices.
inline constexpr const char* kClockMarkProperty = "HALVERN_CLOCK";

inline constexpr std::size_t kMaxIdPathBytes = 256;
inline constexpr std::size_t kMaxSerialBytes = 255;
inline constexpr std::size_t kMaxMarkedClockNodes = 256;

struct DeviceIdentity {
    // udev's ID_PATH of the node, else of its USB interface, else of its USB
    // device: the port it is plugged into ("pci-0000:00:14.0-usb-0:1:1.3").
    // Empty when udev has none (no udev daemon, not a USB device).
    std::string idPath;
    // The USB serial number (ID_SERIAL_SHORT of the node, else the USB
    // device's serial attribute); empty when the device has none.
    std::string serial;
    // The node carries HALVERN_CLOCK=1.
    bool markedClock = false;

    friend bool operator==(const DeviceIdentity&, const DeviceIdentity&) = default;
};

struct MarkedClockNode {
    std::string node;  // "/dev/hidraw3"
    DeviceIdentity identity;

    friend bool operator==(const MarkedClockNode&, const MarkedClockNode&) = default;
};

// The identity of one hidraw node ("/dev/hidrawN"), from udev's database.
// Nothing when `node` is not of that form or udev does not know the node.
std::optional<DeviceIdentity> ReadDeviceIdentity(std::string_view node);

// Every hidraw node udev marked with HALVERN_CLOCK=1, in udev's order, at
// most kMaxMarkedClockNodes. Empty without a udev daemon (no database).
std::vector<MarkedClockNode> ListMarkedClockNodes();

// --- The checks, without I/O -----------------------------------------------

// A value from udev or sysfs as kept here: white space at both ends removed,
// every other byte outside printable ASCII (space included) replaced by '_'.
// Empty when the result is empty or longer than `maxBytes`.
std::string SanitizedUdevValue(std::string_view raw, std::size_t maxBytes);

// Whether a HALVERN_CLOCK value marks a clock: exactly "1".
bool IsClockMark(std::string_view value);

// What the libudev side reads for one node, unchecked.
struct UdevIdentityFacts {
    std::vector<std::string> idPaths;  // ID_PATH of the node, its USB interface, its USB device, in that order
    std::string serialShort;           // ID_SERIAL_SHORT of the node
    std::string usbSerial;             // the USB device's serial attribute
    std::string clockMark;             // HALVERN_CLOCK of the node
};

// The identity those facts give: the first ID_PATH that survives
// SanitizedUdevValue, the first serial that does, and the mark.
DeviceIdentity IdentityFromFacts(const UdevIdentityFacts& facts);

}  // namespace halvern::platform
