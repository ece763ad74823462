// Text from outside (device strings, command-line arguments) made safe to
// print on a terminal or into a log: UTF-8, one line, and no character that
// could move the cursor, change colours or reorder what is shown.
#pragma once

#include <string>
#include <string_view>

namespace halvern::cli {

// True for the characters an argument shows escaped: those a device string
// shows as U+FFFD (protocol::IsNeutralisedCodePoint).
bool IsEscapedCodePoint(char32_t codePoint);

// A device string as UTF-8, exactly as the window shows it
// (protocol::SanitizeDeviceText): neutralised characters are U+FFFD, and the
// length is bounded.
std::string ToPrintableUtf8(std::wstring_view text);

// A command-line argument, which is bytes: well-formed UTF-8 passes through,
// escaped characters become \xNN (up to U+00FF), \uNNNN or \UNNNNNNNN, a
// backslash becomes "\\", and any byte that starts no well-formed UTF-8
// becomes \xNN.
std::string ToPrintableArgument(std::string_view bytes);

}  // namespace halvern::cli
