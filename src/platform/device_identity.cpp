// The checks of what udev says about a clock device's node. Pure logic; the
// libudev side lives in device_identity_udev.cpp.
#include "platform/device_identity.h"

#include "platform/utf8.h"

namespace halvern::platform {
namespace {

constexpr char kReplacement = '_';

bool IsWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsPrintableAsciiWord(char c)
{
    return c != ' ' && IsPrintableAscii(c);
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

DeviceIdentity IdentityFromFacts(const UdevIdentityFacts& facts)
{
    DeviceIdentity identity;
    identity.idPath = FirstSanitized({facts.idPaths.begin(), facts.idPaths.end()}, kMaxIdPathBytes);
    identity.serial = FirstSanitized({facts.serialShort, facts.usbSerial}, kMaxSerialBytes);
    identity.markedClock = IsClockMark(facts.clockMark);
    return identity;
}

}  // namespace halvern::platform
