/*
 * Reads and writes hexadecimal text independently of the locale. ReadHexDigits takes the leading
 * digits and reports how far it got, while ParseHexDigits builds on it and insists on the whole
 * text.
 */
#include "platform/hex.h"

#include "platform/ascii_case.h"

#include <array>
#include <charconv>
#include <system_error>

namespace halvern::platform {
namespace {

constexpr std::size_t kMaxParsedDigits = 8;  // what a std::uint32_t holds

}  // namespace

HexDigits ReadHexDigits(std::string_view text)
{
    HexDigits digits;
    const char* const first = text.data();
    // No prefix is understood: "1Fz" gives 0x1F with length 2, but "0x1F" gives 0 with length 1.
    // On overflow the length still covers all the digits.
    const auto [end, error] = std::from_chars(first, first + text.size(), digits.value, 16);
    if (error == std::errc::invalid_argument) {
        return HexDigits{};
    }
    digits.length = static_cast<std::size_t>(end - first);
    digits.overflow = error == std::errc::result_out_of_range;
    return digits;
}

std::optional<std::uint32_t> ParseHexDigits(std::string_view text, std::size_t maxDigits)
{
    // At most eight digits means the value cannot overflow 32 bits, so the overflow flag needs no
    // check below.
    if (text.empty() || text.size() > maxDigits || text.size() > kMaxParsedDigits) {
        return std::nullopt;
    }
    const HexDigits digits = ReadHexDigits(text);
    if (digits.length != text.size()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(digits.value);
}

std::string FormatHex(std::uint64_t value, std::size_t minDigits)
{
    std::string text;
    AppendHex(text, value, minDigits);
    return text;
}

void AppendHex(std::string& out, std::uint64_t value, std::size_t minDigits)
{
    std::array<char, 16> digits{};  // 64 bits are 16 hexadecimal digits
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value, 16);
    const auto length = static_cast<std::size_t>(result.ptr - digits.data());
    // minDigits pads but never cuts: 0x2a with 4 gives "002A", and 0x12345 with 4 stays "12345".
    if (length < minDigits) {
        out.append(minDigits - length, '0');
    }
    for (std::size_t i = 0; i < length; ++i) {
        out.push_back(UpperAscii(digits[i]));
    }
}

}  // namespace halvern::platform
