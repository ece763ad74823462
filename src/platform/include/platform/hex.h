// Hexadecimal digits in and out: the one reader and writer of hexadecimal
// text in the tree, on std::from_chars and std::to_chars. No signs, no "0x"
// and no white space here; callers that accept those read them first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::platform {

// The hexadecimal digits (0-9, a-f, A-F) at the start of a text.
struct HexDigits {
    std::uint64_t value = 0;  // their value; meaningless when `overflow`
    std::size_t length = 0;   // how many there are; 0 when the text starts with none
    bool overflow = false;    // the value does not fit 64 bits
};

// Reads the run of hexadecimal digits that starts the text, however long.
HexDigits ReadHexDigits(std::string_view text);

// The value of a text that is 1 to `maxDigits` (at most 8) hexadecimal digits
// and nothing else; nothing for any other text.
std::optional<std::uint32_t> ParseHexDigits(std::string_view text, std::size_t maxDigits = 8);

// Upper-case hexadecimal digits of `value`, with leading zeros up to
// `minDigits` digits: FormatHex(0x800B, 4) gives "800B", FormatHex(0xA, 2) "0A",
// FormatHex(0) "0".
std::string FormatHex(std::uint64_t value, std::size_t minDigits = 1);

// Appends FormatHex(value, minDigits) to `out`.
void AppendHex(std::string& out, std::uint64_t value, std::size_t minDigits = 1);

}  // namespace halvern::platform
