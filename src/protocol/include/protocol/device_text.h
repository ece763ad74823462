// Text a device sends (its product and manufacturer strings) made safe to
// show: the window and halvern-sync show the same result.
//
// A device may send anything: control characters that move a terminal's
// cursor, bidirectional overrides that show text in another order than it
// is stored, characters that show nothing at all (zero-width spaces, tag
// characters) and values that are no characters. Each of these becomes
// U+FFFD, so that what is shown is what is there, and nothing is hidden or
// reordered. The text is cut to kMaxDeviceTextLength characters.
#pragma once

#include "platform/utf8.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace halvern::protocol {

// USB string descriptors hold at most 126 UTF-16 units; hidapi hands out at
// most 255 wide characters. Anything longer is cut to 254 characters and
// U+2026.
inline constexpr std::size_t kMaxDeviceTextLength = 255;

// U+FFFD, what a neutralised character becomes.
using platform::kReplacementCharacter;
inline constexpr char32_t kEllipsis = 0x2026;

// True for code points that are not shown as they are: C0 and C1 controls,
// DEL, the line and paragraph separators, the bidirectional formatting
// characters, the invisible formatting characters (zero-width space and
// joiners, word joiner, invisible operators, byte order mark, interlinear
// annotation marks), tag characters, surrogates, non-characters and values
// beyond U+10FFFF.
bool IsNeutralisedCodePoint(char32_t codePoint);

// The text to show: every neutralised code point replaced by U+FFFD, and at
// most kMaxDeviceTextLength characters (code points: a UTF-16 surrogate pair
// is one, and a cut never parts one). A surrogate unit that is not half of a
// pair is a neutralised character of its own.
std::wstring SanitizeDeviceText(std::wstring_view text);

}  // namespace halvern::protocol
