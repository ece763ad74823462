#include "protocol/id_text.h"

#include "platform/hex.h"

#include <cstdint>
#include <limits>
#include <string>

namespace halvern::protocol {
namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool StartsWithHexDigit(std::string_view text)
{
    return platform::ReadHexDigits(text.substr(0, 1)).length == 1;
}

// The wide text with one byte per character: ASCII as it is, anything else as
// a byte that can be neither white space, a sign, a prefix nor a digit.
std::string AsAscii(std::wstring_view text)
{
    std::string ascii;
    ascii.reserve(text.size());
    for (const wchar_t c : text) {
        // wchar_t is signed on Linux and unsigned on Windows: compare as unsigned.
        ascii.push_back(static_cast<std::uint32_t>(c) < 0x80 ? static_cast<char>(c) : '\x7F');
    }
    return ascii;
}

// The 32-bit result for a magnitude, saturated at the limit of its sign.
std::int32_t Saturated(const platform::HexDigits& digits, bool negative)
{
    constexpr std::uint64_t kLargest = std::numeric_limits<std::int32_t>::max();
    if (negative) {
        return digits.overflow || digits.value > kLargest ? std::numeric_limits<std::int32_t>::min()
                                                          : -static_cast<std::int32_t>(digits.value);
    }
    return digits.overflow || digits.value > kLargest ? std::numeric_limits<std::int32_t>::max()
                                                      : static_cast<std::int32_t>(digits.value);
}

}  // namespace

std::int32_t ParseHexIdText(std::string_view text, std::size_t* stoppedAt)
{
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // "0x" counts as a prefix only when a digit follows; otherwise the "0" is
    // the number and the "x" ends it.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        StartsWithHexDigit(text.substr(i + 2))) {
        i += 2;
    }
    const platform::HexDigits digits = platform::ReadHexDigits(text.substr(i));
    if (stoppedAt != nullptr) {
        *stoppedAt = digits.length == 0 ? 0 : i + digits.length;
    }
    return Saturated(digits, negative);
}

std::int32_t ParseHexIdText(std::wstring_view text, std::size_t* stoppedAt)
{
    return ParseHexIdText(AsAscii(text), stoppedAt);
}

}  // namespace halvern::protocol
