// The identity of a HID interface as the kernel describes it, and the
// interface path the rest of the tool knows devices by:
//   \\?\HID#VID_0C45&PID_800B&MI_03#0003&0C45&800B.0004#{4d1e55b2-f16f-11cf-88cb-001111000030}
// Every text parsed here comes from the kernel or from whoever created a
// virtual HID device: parsers check digits and lengths and answer nullopt
// for anything they do not recognise.
#pragma once

#include "platform/usb_ids.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::platform {

// The interface class of HID devices; it closes every interface path.
inline constexpr std::wstring_view kHidInterfaceClassGuid = L"{4d1e55b2-f16f-11cf-88cb-001111000030}";

// HID_ID of a uevent: "0003:00000C45:0000800B" = bus:vendor:product.
struct HidId {
    std::uint16_t bus = 0;
    UsbIds ids;

    friend bool operator==(const HidId&, const HidId&) = default;
};

// The kernel's name of a HID device, "0003:0C45:800B.0004": bus, vendor,
// product and a number the kernel counts up for every HID device it adds.
struct KernelHidName {
    HidId id;
    std::uint32_t sequence = 0;

    friend bool operator==(const KernelHidName&, const KernelHidName&) = default;
};

// Everything an interface path is made of.
struct HidInterfaceIdentity {
    UsbIds ids;
    std::optional<std::uint8_t> interfaceNumber;  // only for interfaces of composite USB devices
    std::string instance;                         // unique per interface, [A-Z0-9&._] only

    friend bool operator==(const HidInterfaceIdentity&, const HidInterfaceIdentity&) = default;
};

// Parses HID_ID. Fields are 1-8 hex digits; vendor and product must fit
// 16 bits (USB ids do).
std::optional<HidId> ParseHidId(std::string_view text);

// Parses one path component such as "0003:0C45:800B.0004".
std::optional<KernelHidName> ParseKernelHidName(std::string_view component);

// The component of a DEVPATH that names the HID device the event belongs to:
// the last one that parses as a kernel HID name ("/devices/.../0003:0C45:800B.0004/hidraw/hidraw3"
// gives "0003:0C45:800B.0004"). Empty when there is none.
std::string_view HidComponentOfDevpath(std::string_view devpath);

// The DEVPATH up to and including its HID component, i.e. the DEVPATH of
// the HID device a hidraw node belongs to. Empty when there is none.
std::string_view HidDevpathOf(std::string_view devpath);

// The interface number behind "/inputN" at the end of HID_PHYS
// ("usb-0000:00:14.0-1/input3" gives 3).
std::optional<std::uint8_t> InterfaceNumberFromPhys(std::string_view phys);

// The interface number in sysfs' bInterfaceNumber attribute ("03", hex).
std::optional<std::uint8_t> InterfaceNumberFromSysattr(std::string_view text);

// The interface number of the USB interface the HID component of a DEVPATH
// sits under: ".../1-1.4:1.3/0003:0C45:800B.0004/..." gives 3. USB interface
// names are "<bus>-<ports>:<configuration>.<interface>", numbers in decimal.
std::optional<std::uint8_t> InterfaceNumberFromDevpath(std::string_view devpath);

// Keeps the characters an instance may hold: letters are upper-cased,
// ':' becomes '&', and anything outside [A-Z0-9&._] is dropped.
std::string SanitizeInstance(std::string_view text);

// The instance text for a kernel HID name: "0003:0C45:800B.0004" gives
// "0003&0C45&800B.0004".
std::string InstanceOf(const KernelHidName& name);

// The ids part of an interface path: "VID_0C45&PID_800B".
std::string VendorProductIdsText(UsbIds ids);

// Builds the interface path. Empty when the identity has no instance.
std::wstring HidInterfacePath(const HidInterfaceIdentity& identity);

}  // namespace halvern::platform
