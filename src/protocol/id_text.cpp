#include "protocol/id_text.h"

#include <limits>

namespace halvern::protocol {
namespace {

bool IsSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

int HexDigitValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9') {
        return c - L'0';
    }
    if (c >= L'a' && c <= L'f') {
        return c - L'a' + 10;
    }
    if (c >= L'A' && c <= L'F') {
        return c - L'A' + 10;
    }
    return -1;
}

}  // namespace

std::int32_t ParseHexIdText(std::wstring_view text)
{
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
        negative = text[i] == L'-';
        ++i;
    }
    // "0x" counts as a prefix only when a digit follows; otherwise the "0" is
    // the number and the "x" ends it.
    if (i + 2 < text.size() && text[i] == L'0' && (text[i + 1] == L'x' || text[i + 1] == L'X') &&
        HexDigitValue(text[i + 2]) >= 0) {
        i += 2;
    }

    // The magnitude, held only as far as it can still fit either limit.
    constexpr std::uint64_t kLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (; i < text.size() && HexDigitValue(text[i]) >= 0; ++i) {
        magnitude = magnitude * 16 + static_cast<std::uint64_t>(HexDigitValue(text[i]));
        if (magnitude > kLimit) {
            overflow = true;
            magnitude = kLimit + 1;  // stays above both limits
        }
    }
    if (negative) {
        return overflow || magnitude >= kLimit ? std::numeric_limits<std::int32_t>::min()
                                                : -static_cast<std::int32_t>(magnitude);
    }
    return overflow || magnitude >= kLimit ? std::numeric_limits<std::int32_t>::max()
                                            : static_cast<std::int32_t>(magnitude);
}

}  // namespace halvern::protocol
