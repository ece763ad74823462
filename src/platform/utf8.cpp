#include "platform/utf8.h"

namespace halvern::platform {
namespace {

// What the first byte of a sequence says: its value bits, how many bytes the
// sequence has, and the smallest value that needs that many.
struct Sequence {
    unsigned char leadValueBits;
    std::size_t length;
    char32_t smallest;
};

std::optional<Sequence> SequenceStartedBy(unsigned char lead)
{
    if (lead < 0x80) return Sequence{0x7F, 1, 0};
    if ((lead & 0xE0) == 0xC0) return Sequence{0x1F, 2, 0x80};
    if ((lead & 0xF0) == 0xE0) return Sequence{0x0F, 3, 0x800};
    if ((lead & 0xF8) == 0xF0) return Sequence{0x07, 4, 0x10000};
    return std::nullopt;
}

bool IsContinuationByte(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

void AppendByte(std::string& out, char32_t bits)
{
    out.push_back(static_cast<char>(static_cast<unsigned char>(bits)));
}

}  // namespace

std::optional<Utf8Character> DecodeUtf8(std::string_view text)
{
    if (text.empty()) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const std::optional<Sequence> sequence = SequenceStartedBy(byte(0));
    if (!sequence || text.size() < sequence->length) return std::nullopt;
    char32_t codePoint = byte(0) & sequence->leadValueBits;
    for (std::size_t i = 1; i < sequence->length; ++i) {
        if (!IsContinuationByte(byte(i))) return std::nullopt;
        codePoint = (codePoint << 6U) | (byte(i) & 0x3FU);
    }
    if (codePoint < sequence->smallest || !IsScalarValue(codePoint)) return std::nullopt;
    return Utf8Character{codePoint, sequence->length};
}

void AppendUtf8(std::string& out, char32_t codePoint)
{
    const char32_t c = IsScalarValue(codePoint) ? codePoint : kReplacementCharacter;
    if (c < 0x80) {
        AppendByte(out, c);
    } else if (c < 0x800) {
        AppendByte(out, 0xC0 | (c >> 6U));
        AppendByte(out, 0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        AppendByte(out, 0xE0 | (c >> 12U));
        AppendByte(out, 0x80 | ((c >> 6U) & 0x3F));
        AppendByte(out, 0x80 | (c & 0x3F));
    } else {
        AppendByte(out, 0xF0 | (c >> 18U));
        AppendByte(out, 0x80 | ((c >> 12U) & 0x3F));
        AppendByte(out, 0x80 | ((c >> 6U) & 0x3F));
        AppendByte(out, 0x80 | (c & 0x3F));
    }
}

}  // namespace halvern::platform
