// The checks of what udev says about a clock device's node. Pure logic; the
// libudev side lives in device_identity_udev.cpp.
#include "platform/device_identity.h"

#include "platform/hex.h"
#include "platform/hid_interface_path.h"

namespace halvern::platform {
namespace {

constexpr char kReplacement = '_';
constexpr std::string_view kHidrawNodePrefix = "/dev/";
constexpr std::string_view kHidrawSysnamePrefix = "hidraw";
// Nine decimal digits still fit a signed 32-bit number.
constexpr std::size_t kMaxHidrawDigits = 9;
constexpr std::size_t kUsbIdDigits = 4;

bool IsWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The space is left out on purpose: blanks inside a value become the replacement too. Bytes from
// 0x80 up fail one of the two comparisons, whether char is signed or not.
bool IsPrintableAsciiWord(char c)
{
    return c > ' ' && c < '\x7f';
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsWhiteSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsWhiteSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Candidates are in order of preference. One that is blank or too long sanitizes to empty and
// passes the turn to the next; empty comes back when none is usable.
std::string FirstSanitized(const std::vector<std::string_view>& candidates, std::size_t maxBytes)
{
    for (const std::string_view candidate : candidates) {
        std::string value = SanitizedUdevValue(candidate, maxBytes);
        if (!value.empty()) return value;
    }
    return {};
}

}  // namespace

std::string SanitizedUdevValue(std::string_view raw, std::size_t maxBytes)
{
    const std::string_view text = Trimmed(raw);
    // The length counts after trimming, and a value that is too long is dropped whole. Cutting it
    // could make two different long values equal.
    if (text.size() > maxBytes) return {};
    std::string value;
    value.reserve(text.size());
    // One byte in gives one byte out, so " AB 12\n" becomes "AB_12" and the result stays within
    // maxBytes.
    for (const char c : text) value += IsPrintableAsciiWord(c) ? c : kReplacement;
    return value;
}

bool IsClockMark(std::string_view value)
{
    return value == "1";
}

// Exactly four hexadecimal digits, so the value fits 16 bits and the cast loses nothing; "12a" is
// refused, "012a" is not.
std::optional<std::uint16_t> ParseUsbIdAttribute(std::string_view text)
{
    if (text.size() != kUsbIdDigits) return std::nullopt;
    const auto value = ParseHexDigits(text, kUsbIdDigits);
    if (!value) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

// A well-formed HID_ID wins. If it is missing or malformed the two USB attributes stand in, but
// only as a pair.
std::optional<UsbIds> UsbIdsFrom(std::string_view hidId, std::string_view idVendor, std::string_view idProduct)
{
    if (const auto parsed = ParseHidId(hidId)) return UsbIds{parsed->vendorId, parsed->productId};
    const auto vendor = ParseUsbIdAttribute(idVendor);
    const auto product = ParseUsbIdAttribute(idProduct);
    if (!vendor || !product) return std::nullopt;
    return UsbIds{*vendor, *product};
}

std::string HidrawSysname(std::string_view node)
{
    if (!node.starts_with(kHidrawNodePrefix)) return {};
    const std::string_view sysname = node.substr(kHidrawNodePrefix.size());
    if (!sysname.starts_with(kHidrawSysnamePrefix)) return {};
    const std::string_view digits = sysname.substr(kHidrawSysnamePrefix.size());
    if (digits.empty() || digits.size() > kMaxHidrawDigits) return {};
    // The digits must run to the end, so "/dev/hidraw3" gives "hidraw3" while "/dev/hidraw3/x"
    // gives an empty string.
    for (const char c : digits) {
        if (c < '0' || c > '9') return {};
    }
    return std::string(sysname);
}

DeviceIdentity IdentityFromFacts(const UdevIdentityFacts& facts)
{
    DeviceIdentity identity;
    identity.idPath = FirstSanitized({facts.idPaths.begin(), facts.idPaths.end()}, kMaxIdPathBytes);
    identity.serial = FirstSanitized({facts.serialShort, facts.usbSerial}, kMaxSerialBytes);
    identity.markedClock = IsClockMark(facts.clockMark);
    return identity;
}

}  // namespace halvern::platform
