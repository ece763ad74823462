// Text from outside made safe to print: device strings and command-line
// arguments become UTF-8 on one line, with no character that could move the
// cursor, change colours or reorder what is shown. Pure.
#pragma once

#include <string>
#include <string_view>

namespace halvern::cli {

// A device string as UTF-8, exactly as the window shows it
// (protocol::SanitizeDeviceText): neutralised characters are U+FFFD, and the
// length is bounded.
std::string ToPrintableUtf8(std::wstring_view text);

// A command-line argument, which is bytes: well-formed UTF-8 passes through;
// the characters a device string shows as U+FFFD
// (protocol::IsNeutralisedCodePoint) become \xNN (up to U+00FF), \uNNNN or
// \UNNNNNNNN, a backslash becomes "\\", and any byte that starts no
// well-formed UTF-8 becomes \xNN.
std::string ToPrintableArgument(std::string_view bytes);

// A device's path (a listing's, or --device's): as it is when it has the
// form of this system's device paths (platform::IsDevicePath: printable
// ASCII only), so that a Windows interface path can be copied back into
// --device with its backslashes as they are; else as ToPrintableArgument.
std::string ToPrintableDevicePath(std::string_view path);

}  // namespace halvern::cli
