#include "protocol/device_text.h"

#include "platform/utf8.h"

#include <algorithm>

namespace halvern::protocol {
namespace {

bool InRange(char32_t c, char32_t first, char32_t last)
{
    return c >= first && c <= last;
}

bool IsLineBreak(char32_t c)
{
    return c == 0x2028 || c == 0x2029;
}

bool IsBidiControl(char32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || InRange(c, 0x202A, 0x202E) || InRange(c, 0x2066, 0x2069);
}

bool IsInvisibleFormat(char32_t c)
{
    return InRange(c, 0x200B, 0x200D) || InRange(c, 0x2060, 0x2064) || c == 0xFEFF || InRange(c, 0xFFF9, 0xFFFB);
}

bool IsTag(char32_t c)
{
    return InRange(c, 0xE0000, 0xE007F);
}

// Surrogates, non-characters (U+FDD0..U+FDEF and the last two of every
// plane) and values past the last plane: no character to show.
bool IsNoCharacter(char32_t c)
{
    return !platform::IsScalarValue(c) || InRange(c, 0xFDD0, 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

// Whether more than one character is left.
bool LongerThanOneCharacter(std::wstring_view text)
{
    return !text.empty() && text.size() > platform::DecodeWide(text).length;
}

}  // namespace

bool IsNeutralisedCodePoint(char32_t c)
{
    return platform::IsControlCharacter(c) || IsLineBreak(c) || IsBidiControl(c) || IsInvisibleFormat(c) ||
           IsTag(c) || IsNoCharacter(c);
}

std::wstring SanitizeDeviceText(std::wstring_view text)
{
    // Character by character, never a surrogate pair apart.
    std::wstring shown;
    shown.reserve(std::min(text.size(), kMaxDeviceTextLength * 2));
    for (std::size_t count = 0; !text.empty(); ++count) {
        if (count == kMaxDeviceTextLength - 1 && LongerThanOneCharacter(text)) {
            shown.push_back(static_cast<wchar_t>(kEllipsis));
            break;
        }
        const platform::WideCharacter character = platform::DecodeWide(text);
        platform::AppendWide(shown, IsNeutralisedCodePoint(character.codePoint) ? kReplacementCharacter
                                                                                : character.codePoint);
        text.remove_prefix(character.length);
    }
    return shown;
}

}  // namespace halvern::protocol
