#include "platform/hid_interface_path.h"

#include "platform/ascii_case.h"
#include "platform/hex.h"
#include "platform/number_text.h"

#include <limits>

namespace halvern::platform {
namespace {

// Longest texts worth looking at; real ones are far shorter.
constexpr std::size_t kMaxDevpathLength = 4096;
constexpr std::size_t kMaxPhysLength = 256;
// Enough for an interface number of up to 255, and too few to overflow the sum in ParseDecimal.
constexpr std::size_t kMaxDecimalDigits = 3;

// 1 to kMaxDecimalDigits decimal digits and nothing else.
std::optional<std::uint32_t> ParseDecimal(std::string_view text)
{
    if (text.size() > kMaxDecimalDigits) return std::nullopt;
    return ParseWholeNumber<std::uint32_t>(text);
}

std::optional<std::uint16_t> ParseHex16(std::string_view text)
{
    const auto value = ParseHexDigits(text);
    // The limit is on the value and not on the digit count, so leading zeros do no harm here.
    if (!value || *value > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

// Passes a failed parse through and refuses numbers above 255 instead of letting the cast wrap:
// 256 would otherwise become 0.
std::optional<std::uint8_t> ToInterfaceNumber(std::optional<std::uint32_t> value)
{
    if (!value || *value > std::numeric_limits<std::uint8_t>::max()) return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}

// Splits "a<sep>rest" at the first separator; nullopt when there is none.
std::optional<std::pair<std::string_view, std::string_view>> SplitAt(std::string_view text, char separator)
{
    const auto at = text.find(separator);
    if (at == std::string_view::npos) return std::nullopt;
    return std::pair{text.substr(0, at), text.substr(at + 1)};
}

// Parses "bus:vendor:product" where the last field ends the text.
std::optional<HidId> ParseBusVendorProduct(std::string_view text)
{
    const auto first = SplitAt(text, ':');
    if (!first) return std::nullopt;
    const auto second = SplitAt(first->second, ':');
    if (!second) return std::nullopt;
    const auto bus = ParseHex16(first->first);
    const auto vendor = ParseHex16(second->first);
    const auto product = ParseHex16(second->second);
    if (!bus || !vendor || !product) return std::nullopt;
    return HidId{*bus, {*vendor, *product}};
}

// Position of the HID component in a DEVPATH: [begin, end) of that component.
std::optional<std::pair<std::size_t, std::size_t>> FindHidComponent(std::string_view devpath)
{
    if (devpath.size() > kMaxDevpathLength) return std::nullopt;
    std::size_t end = devpath.size();
    // Walks from the last component towards the root, so the deepest HID name wins. For
    // ".../0003:1234:5678.0001/hidraw/hidraw3" it passes over "hidraw3" and "hidraw" and stops at
    // the third.
    while (end > 0) {
        const auto slash = devpath.rfind('/', end - 1);
        const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
        if (ParseKernelHidName(devpath.substr(begin, end - begin))) return std::pair{begin, end};
        if (slash == std::string_view::npos) break;
        // The slash becomes the new end, which leaves it out of the next component and makes the
        // loop shrink each time.
        end = slash;
    }
    return std::nullopt;
}

// "<bus>-<ports>" of a USB interface name: digits, '-', then digits and dots.
bool IsUsbPortPath(std::string_view text)
{
    const auto parts = SplitAt(text, '-');
    if (!parts || !ParseDecimal(parts->first)) return false;
    // Bounds the port chain; "4.2" in "1-4.2" is a typical one.
    if (parts->second.empty() || parts->second.size() > 32) return false;
    for (char c : parts->second) {
        if ((c < '0' || c > '9') && c != '.') return false;
    }
    return true;
}

}  // namespace

std::optional<HidId> ParseHidId(std::string_view text)
{
    return ParseBusVendorProduct(text);
}

std::optional<KernelHidName> ParseKernelHidName(std::string_view component)
{
    // The sequence number follows the last dot: "0003:1234:5678.000A" splits into the three ids
    // and sequence 10. A USB interface name such as "1-4:1.0" fails for want of a second colon.
    const auto dot = component.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const auto id = ParseBusVendorProduct(component.substr(0, dot));
    const auto sequence = ParseHexDigits(component.substr(dot + 1));
    if (!id || !sequence) return std::nullopt;
    return KernelHidName{*id, *sequence};
}

// Gives the HID component alone, while HidDevpathOf gives everything up to and including it. Both
// return views into the argument, empty when there is no such component.
std::string_view HidComponentOfDevpath(std::string_view devpath)
{
    const auto found = FindHidComponent(devpath);
    if (!found) return {};
    return devpath.substr(found->first, found->second - found->first);
}

std::string_view HidDevpathOf(std::string_view devpath)
{
    const auto found = FindHidComponent(devpath);
    if (!found) return {};
    return devpath.substr(0, found->second);
}

std::optional<std::uint8_t> InterfaceNumberFromPhys(std::string_view phys)
{
    constexpr std::string_view kInput = "/input";
    if (phys.size() > kMaxPhysLength) return std::nullopt;
    const auto at = phys.rfind(kInput);
    if (at == std::string_view::npos) return std::nullopt;
    // The number must end the text: "usb-0000:00:14.0-4/input1" gives 1, and anything after the
    // digits gives no value.
    return ToInterfaceNumber(ParseDecimal(phys.substr(at + kInput.size())));
}

// This attribute is hexadecimal, unlike the decimal numbers in HID_PHYS and the DEVPATH: "10"
// means 16 here.
std::optional<std::uint8_t> InterfaceNumberFromSysattr(std::string_view text)
{
    return ToInterfaceNumber(ParseHexDigits(text, 2));
}

// Looks at the component right above the HID one, which for USB reads "1-4.2:1.0": port path,
// configuration 1, interface 0.
std::optional<std::uint8_t> InterfaceNumberFromDevpath(std::string_view devpath)
{
    const auto hid = FindHidComponent(devpath);
    // Below 2 there is no room for a parent name and its slash, and the subtraction on the next
    // line would wrap for 0.
    if (!hid || hid->first < 2) return std::nullopt;
    const std::string_view before = devpath.substr(0, hid->first - 1);
    const auto slash = before.rfind('/');
    const std::string_view usbInterface = slash == std::string_view::npos ? before : before.substr(slash + 1);
    const auto colon = usbInterface.rfind(':');
    if (colon == std::string_view::npos || !IsUsbPortPath(usbInterface.substr(0, colon))) return std::nullopt;
    const auto configAndInterface = SplitAt(usbInterface.substr(colon + 1), '.');
    // The configuration number only has to be well-formed; it does not enter the result.
    if (!configAndInterface || !ParseDecimal(configAndInterface->first)) return std::nullopt;
    return ToInterfaceNumber(ParseDecimal(configAndInterface->second));
}

std::string SanitizeInstance(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        c = UpperAscii(c);
        if (c == ':') c = '&';
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '&' || c == '.' || c == '_';
        if (allowed) result.push_back(c);
    }
    return result;
}

std::string InstanceOf(const KernelHidName& name)
{
    return FormatHex(name.id.bus, 4) + "&" + FormatHex(name.id.ids.vendorId, 4) + "&" +
           FormatHex(name.id.ids.productId, 4) + "." + FormatHex(name.sequence, 4);
}

std::string VendorProductIdsText(UsbIds ids)
{
    return "VID_" + FormatHex(ids.vendorId, 4) + "&PID_" + FormatHex(ids.productId, 4);
}

std::wstring HidInterfacePath(const HidInterfaceIdentity& identity)
{
    const std::string instance = SanitizeInstance(identity.instance);
    if (instance.empty()) return {};
    std::string ids = VendorProductIdsText(identity.ids);
    if (identity.interfaceNumber) {
        ids += "&MI_" + FormatHex(*identity.interfaceNumber, 2);
    }
    std::wstring path = WidenAscii(std::string(R"(\\?\HID#)") + ids + "#" + instance + "#");
    path += kHidInterfaceClassGuid;
    return path;
}

}  // namespace halvern::platform
