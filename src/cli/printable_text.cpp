#include "cli/printable_text.h"

#include "platform/device_path.h"
#include "platform/hex.h"
#include "platform/utf8.h"
#include "protocol/device_text.h"

#include <optional>

namespace halvern::cli {
namespace {

void AppendEscapedByte(std::string& out, unsigned char byte)
{
    out += "\\x";
    platform::AppendHex(out, byte, 2);
}

// A scalar value as it is printed: escaped, or as its UTF-8.
void AppendPrintable(std::string& out, char32_t c)
{
    if (c == U'\\') {
        out += "\\\\";
    } else if (!protocol::IsNeutralisedCodePoint(c)) {
        platform::AppendUtf8(out, c);
    } else if (c <= 0xFF) {
        AppendEscapedByte(out, static_cast<unsigned char>(c));
    } else if (c <= 0xFFFF) {
        out += "\\u";
        platform::AppendHex(out, c, 4);
    } else {
        out += "\\U";
        platform::AppendHex(out, c, 8);
    }
}

}  // namespace

std::string ToPrintableUtf8(std::wstring_view text)
{
    const std::wstring shown = protocol::SanitizeDeviceText(text);
    std::string out;
    out.reserve(shown.size());
    platform::AppendUtf8OfWide(out, shown);
    return out;
}

std::string ToPrintableArgument(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        if (const std::optional<platform::Utf8Character> character = platform::DecodeUtf8(bytes)) {
            AppendPrintable(out, character->codePoint);
            bytes.remove_prefix(character->length);
        } else {
            AppendEscapedByte(out, static_cast<unsigned char>(bytes.front()));
            bytes.remove_prefix(1);
        }
    }
    return out;
}

std::string ToPrintableDevicePath(std::string_view path)
{
    return platform::IsDevicePath(path) ? std::string(path) : ToPrintableArgument(path);
}

}  // namespace halvern::cli
