#include "platform/utf8.h"

#include <type_traits>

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

// UTF-16's surrogates: a high one (D800-DBFF) and a low one (DC00-DFFF)
// carry ten bits each of a value from U+10000 up.
constexpr char32_t kFirstHighSurrogate = 0xD800;
constexpr char32_t kFirstLowSurrogate = 0xDC00;
constexpr char32_t kSurrogateKindMask = 0xFC00;
constexpr char32_t kFirstSupplementary = 0x10000;

char32_t UnitValue(wchar_t unit)
{
    return static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(unit));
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

WideCharacter DecodeWide(std::wstring_view text)
{
    const char32_t first = UnitValue(text.front());
    if constexpr (kWideIsUtf16) {
        const char32_t second = text.size() > 1 ? UnitValue(text[1]) : 0;
        if ((first & kSurrogateKindMask) == kFirstHighSurrogate &&
            (second & kSurrogateKindMask) == kFirstLowSurrogate) {
            const char32_t high = first - kFirstHighSurrogate;
            const char32_t low = second - kFirstLowSurrogate;
            return WideCharacter{kFirstSupplementary + (high << 10U) + low, 2};
        }
    }
    return WideCharacter{first, 1};
}

void AppendWide(std::wstring& out, char32_t codePoint)
{
    const char32_t c = IsScalarValue(codePoint) ? codePoint : kReplacementCharacter;
    if constexpr (kWideIsUtf16) {
        if (c >= kFirstSupplementary) {
            const char32_t offset = c - kFirstSupplementary;
            out.push_back(static_cast<wchar_t>(kFirstHighSurrogate + (offset >> 10U)));
            out.push_back(static_cast<wchar_t>(kFirstLowSurrogate + (offset & 0x3FFU)));
            return;
        }
    }
    out.push_back(static_cast<wchar_t>(c));
}

void AppendUtf8OfWide(std::string& out, std::wstring_view text)
{
    while (!text.empty()) {
        const WideCharacter character = DecodeWide(text);
        AppendUtf8(out, character.codePoint);
        text.remove_prefix(character.length);
    }
}

}  // namespace halvern::platform
