// UTF-8 and wide text in and out, and which characters are control
// characters: the one decoder, encoder and control test of the tree, for the
// status line sent to systemd, the texts halvern-sync prints and the device
// strings the window shows. Pure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::platform {

inline constexpr char32_t kLargestCodePoint = 0x10FFFF;
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// True for a value UTF-8 can carry: at most U+10FFFF, and no surrogate
// (U+D800 to U+DFFF).
constexpr bool IsScalarValue(char32_t codePoint)
{
    return codePoint <= kLargestCodePoint && (codePoint < 0xD800 || codePoint > 0xDFFF);
}

// True for the control characters: C0 (U+0000 to U+001F), DEL (U+007F) and
// C1 (U+0080 to U+009F).
constexpr bool IsControlCharacter(char32_t codePoint)
{
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

// True for a byte of UTF-8 text that is a control character by itself (C0 or
// DEL); the bytes from 0x80 up belong to longer sequences.
constexpr bool IsAsciiControl(char byte)
{
    const auto value = static_cast<unsigned char>(byte);
    return value < 0x80 && IsControlCharacter(value);
}

// True for a byte that is a printable ASCII character by itself, the space
// included (0x20 to 0x7E).
constexpr bool IsPrintableAscii(char byte)
{
    const auto value = static_cast<unsigned char>(byte);
    return value >= 0x20 && value <= 0x7E;
}

// One character of UTF-8 text: its code point, and how many bytes it takes.
struct Utf8Character {
    char32_t codePoint = 0;
    std::size_t length = 0;
};

// The well-formed UTF-8 character that `text` starts with. Nothing when the
// text is empty or starts with none: a stray continuation byte, a byte that
// starts no sequence, a sequence cut short, an overlong one, a surrogate or
// a value beyond U+10FFFF.
std::optional<Utf8Character> DecodeUtf8(std::string_view text);

// Appends the UTF-8 of `codePoint` to `out`; U+FFFD in its place when it is
// no scalar value.
void AppendUtf8(std::string& out, char32_t codePoint);

// Wide text (wchar_t, as the HID libraries hand out device strings) is
// UTF-16 where wchar_t has 16 bits (Windows), UTF-32 where it has 32 (Linux).
inline constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

// One character of wide text: its code point, and how many wchar_t it takes.
struct WideCharacter {
    char32_t codePoint = 0;
    std::size_t length = 0;
};

// The character that a non-empty wide text starts with. In UTF-16 a high
// surrogate followed by a low one is one character; every other surrogate
// unit is one of its own, with its surrogate value (no scalar value). A
// negative wchar_t becomes a value beyond U+10FFFF.
WideCharacter DecodeWide(std::wstring_view text);

// Appends `codePoint` as wide text (a surrogate pair above U+FFFF in
// UTF-16); U+FFFD in its place when it is no scalar value.
void AppendWide(std::wstring& out, char32_t codePoint);

// Appends the UTF-8 of wide text, character by character as DecodeWide
// reads it; U+FFFD for each that is no scalar value.
void AppendUtf8OfWide(std::string& out, std::wstring_view text);
// Windows only (utf8_windows.cpp), where paths, file and font names are
// wide: the UTF-8 of wide text as a new text, as AppendUtf8OfWide makes it;
// and wide text of UTF-8, U+FFFD for each byte that starts no well-formed
// character.
std::string Utf8OfWide(std::wstring_view text);
std::wstring WideOfUtf8(std::string_view utf8);

}  // namespace halvern::platform
