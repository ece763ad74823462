// Text from outside (device strings, command-line arguments) made safe to
// print on a terminal or into a log: UTF-8, one line, and no character that
// could move the cursor, change colours or reorder what is shown.
#pragma once

#include <string>
#include <string_view>

namespace halvern::cli {

// True for the characters shown escaped: C0 and C1 controls, DEL, the line
// and paragraph separators, and the bidirectional formatting characters.
bool IsEscapedCodePoint(char32_t codePoint);

// The text as UTF-8. Escaped characters become \xNN (up to U+00FF) or \uNNNN,
// a backslash becomes "\\", and a value that is no Unicode scalar value
// (a surrogate, or beyond U+10FFFF) becomes U+FFFD.
std::string ToPrintableUtf8(std::wstring_view text);

// The same for a command-line argument, which is bytes: well-formed UTF-8
// passes through (escaped as above where needed), any other byte becomes \xNN.
std::string ToPrintableArgument(std::string_view bytes);

}  // namespace halvern::cli
