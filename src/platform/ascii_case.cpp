#include "platform/ascii_case.h"

#include <algorithm>

namespace halvern::platform {

std::wstring UpperCaseAscii(std::wstring_view text)
{
    std::wstring upper(text);
    std::ranges::transform(upper, upper.begin(), [](wchar_t c) { return UpperAscii(c); });
    return upper;
}

std::string LowerCaseAscii(std::string_view text)
{
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](char c) { return LowerAscii(c); });
    return lower;
}

}  // namespace halvern::platform
