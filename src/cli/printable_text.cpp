#include "cli/printable_text.h"

#include "platform/hex.h"
#include "protocol/device_text.h"

#include <array>
#include <optional>

namespace halvern::cli {
namespace {

constexpr char32_t kLargestCodePoint = 0x10FFFF;

bool IsSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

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
    } else if (!IsEscapedCodePoint(c)) {
        AppendUtf8(out, c);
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

// How many bytes a UTF-8 sequence with this first byte has; 0 when the byte
// cannot start one.
std::size_t SequenceLength(unsigned char lead)
{
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    if ((lead & 0xF8) == 0xF0) {
        return 4;
    }
    return 0;
}

// The scalar value whose well-formed UTF-8 starts at `bytes[at]`, and its
// length; nothing for a byte that does not start one (overlong forms,
// surrogates and values beyond U+10FFFF are not well-formed).
struct Decoded {
    char32_t codePoint;
    std::size_t length;
};
std::optional<Decoded> DecodeUtf8At(std::string_view bytes, std::size_t at)
{
    // Indexed by sequence length: the lead byte's value bits, and the
    // smallest value that needs that many bytes.
    constexpr std::array<unsigned char, 5> kLeadBits = {0, 0x7F, 0x1F, 0x0F, 0x07};
    constexpr std::array<char32_t, 5> kSmallest = {0, 0, 0x80, 0x800, 0x10000};

    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const std::size_t length = SequenceLength(byte(at));
    if (length == 0 || bytes.size() - at < length) {
        return std::nullopt;
    }
    char32_t c = byte(at) & kLeadBits[length];
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    if (c < kSmallest[length] || c > kLargestCodePoint || IsSurrogate(c)) {
        return std::nullopt;
    }
    return Decoded{c, length};
}

}  // namespace

bool IsEscapedCodePoint(char32_t c)
{
    return protocol::IsNeutralisedCodePoint(c);
}

std::string ToPrintableUtf8(std::wstring_view text)
{
    const std::wstring shown = protocol::SanitizeDeviceText(text);
    std::string out;
    out.reserve(shown.size());
    for (const wchar_t w : shown) {
        AppendUtf8(out, protocol::CodePointOf(w));
    }
    return out;
}

std::string ToPrintableArgument(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (const std::optional<Decoded> decoded = DecodeUtf8At(bytes, i)) {
            AppendPrintable(out, decoded->codePoint);
            i += decoded->length;
        } else {
            AppendEscapedByte(out, static_cast<unsigned char>(bytes[i]));
            ++i;
        }
    }
    return out;
}

}  // namespace halvern::cli
