// Upper-casing of the ASCII letters only, the same in every locale: for ids
// and paths, which are compared as ASCII whatever language the user runs.
#pragma once

#include <string>
#include <string_view>

namespace halvern::platform {

// Letters a to z become A to Z; every other character stays as it is.
constexpr char UpperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr wchar_t UpperAscii(wchar_t c)
{
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// The text with UpperAscii applied to each character.
constexpr char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::wstring UpperCaseAscii(std::wstring_view text);

}  // namespace halvern::platform
