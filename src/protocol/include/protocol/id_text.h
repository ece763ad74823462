// Vendor and product id texts as the user types them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace halvern::protocol {

// The ids of the clock device the tool is made for: what the window's id
// fields and halvern-sync start from.
inline constexpr std::uint16_t kDefaultVendorId = 0x0C45;
inline constexpr std::uint16_t kDefaultProductId = 0x800B;

// Reads a hexadecimal id the way the C library's wcstol does with base 16,
// into a signed 32-bit result: leading white space is skipped, then an
// optional sign, an optional "0x"/"0X" (only when a digit follows), and
// hexadecimal digits up to the first other character. No digit gives 0; a
// value beyond the 32-bit range gives 2147483647, or -2147483648 for a
// negative text. The rest of the text is ignored. Never fails.
//
// `stoppedAt`, when given, receives where reading stopped: the index of the
// first character after the digits, or 0 when the text holds no number (as
// wcstol's end pointer). A text is one number and nothing else when that
// index is its length and it is not empty.
std::int32_t ParseHexIdText(std::wstring_view text, std::size_t* stoppedAt = nullptr);

// The same for a narrow text; bytes outside ASCII end a number.
std::int32_t ParseHexIdText(std::string_view text, std::size_t* stoppedAt = nullptr);

}  // namespace halvern::protocol
