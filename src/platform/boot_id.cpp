// The boot id's text: pure, for every system.
#include "platform/boot_time.h"

namespace halvern::platform {
namespace {

constexpr std::size_t kBootIdDigits = 32;
// Where the kernel's form has its dashes: 8-4-4-4-12 digits.
constexpr std::size_t kBootIdDashes[] = {8, 13, 18, 23};

bool IsLowerHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool IsDashAt(std::size_t index)
{
    for (const std::size_t dash : kBootIdDashes) {
        if (index == dash) {
            return true;
        }
    }
    return false;
}

// The digits of an id written with the kernel's dashes; nothing for any
// other text.
std::optional<std::string> DigitsOfDashedId(std::string_view text)
{
    if (text.size() != kBootIdDigits + std::size(kBootIdDashes)) {
        return std::nullopt;
    }
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsDashAt(i) ? text[i] != '-' : !IsLowerHexDigit(text[i])) {
            return std::nullopt;
        }
        if (!IsDashAt(i)) {
            digits += text[i];
        }
    }
    return digits;
}

}  // namespace

std::optional<std::string> ParseBootId(std::string_view text)
{
    if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    if (text.size() != kBootIdDigits) {
        return DigitsOfDashedId(text);
    }
    for (const char c : text) {
        if (!IsLowerHexDigit(c)) {
            return std::nullopt;
        }
    }
    return std::string(text);
}

}  // namespace halvern::platform
