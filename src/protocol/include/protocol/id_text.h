// Vendor and product id texts as the user types them.
#pragma once

#include <cstdint>
#include <string_view>

namespace halvern::protocol {

// Reads a hexadecimal id the way the C library's wcstol does with base 16,
// into a signed 32-bit result: leading white space is skipped, then an
// optional sign, an optional "0x"/"0X", and hexadecimal digits up to the
// first other character. No digit gives 0; a value beyond the 32-bit range
// gives 2147483647, or -2147483648 for a negative text. The rest of the text
// is ignored. Never fails.
std::int32_t ParseHexIdText(std::wstring_view text);

}  // namespace halvern::protocol
