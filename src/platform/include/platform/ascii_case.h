// Upper- and lower-casing of the ASCII letters only, the same in every
// locale: for ids, paths and names, which are compared as ASCII whatever
// language the user runs.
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

// Letters A to Z become a to z; every other character stays as it is.
constexpr char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text with UpperAscii applied to each character.
std::wstring UpperCaseAscii(std::wstring_view text);

// The text with LowerAscii applied to each character.
std::string LowerCaseAscii(std::string_view text);

// ASCII text (hexadecimal digits, paths built here, the clock line) as a
// wide text, character for character.
inline std::wstring WidenAscii(std::string_view text)
{
    return std::wstring(text.begin(), text.end());
}

}  // namespace halvern::platform
