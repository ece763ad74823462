// sd_notify(3) with the messages the service sends, and the status line made
// safe first: systemd ignores a STATUS= that is not valid UTF-8.
#include "platform/service_notify.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <optional>

namespace halvern::platform {
namespace {

constexpr char kReplacement = '?';

bool IsContinuationByte(unsigned char byte)
{
    return (byte & 0xC0U) == 0x80U;
}

// One character of UTF-8 text: how many bytes it takes, and its code point.
struct Utf8Character {
    std::size_t length = 0;
    std::uint32_t codePoint = 0;
};
// The first byte of a multi-byte sequence: its marker bits, the sequence's
// length, and the smallest code point that may be encoded with that length.
struct LeadByte {
    unsigned char mask;
    unsigned char marker;
    std::size_t length;
    std::uint32_t smallest;
};
constexpr LeadByte kLeadBytes[] = {{0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};

// The valid UTF-8 character that `text` (not empty) starts with; nothing when
// it starts with no valid one (a truncated or overlong sequence, a surrogate,
// beyond U+10FFFF, or a stray continuation byte).
std::optional<Utf8Character> DecodeUtf8(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text.front());
    if (lead < 0x80U) return Utf8Character{1, lead};
    const LeadByte* kind = nullptr;
    for (const LeadByte& candidate : kLeadBytes) {
        if ((lead & candidate.mask) == candidate.marker) kind = &candidate;
    }
    if (kind == nullptr) return std::nullopt;
    const std::size_t length = kind->length;
    std::uint32_t codePoint = lead & static_cast<unsigned char>(~kind->mask);
    if (text.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!IsContinuationByte(byte)) return std::nullopt;
        codePoint = (codePoint << 6U) | (byte & 0x3FU);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (codePoint < kind->smallest || surrogate || codePoint > 0x10FFFF) return std::nullopt;
    return Utf8Character{length, codePoint};
}

bool IsControl(std::uint32_t codePoint)
{
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

bool Send(const std::string& message)
{
    return sd_notify(0, message.c_str()) > 0;
}

}  // namespace

std::string OneStatusLine(std::string_view text)
{
    std::string line;
    bool pendingSpace = false;
    while (!text.empty()) {
        const auto character = DecodeUtf8(text);
        const std::size_t consumed = character ? character->length : 1;
        if (character && (IsControl(character->codePoint) || character->codePoint == ' ')) {
            pendingSpace = !line.empty();
        } else {
            const std::size_t needed = consumed + (pendingSpace ? 1 : 0);
            if (line.size() + needed > kMaxStatusLineBytes) break;
            if (pendingSpace) line += ' ';
            pendingSpace = false;
            if (character) {
                line.append(text.substr(0, consumed));
            } else {
                line += kReplacement;
            }
        }
        text.remove_prefix(consumed);
    }
    return line;
}

bool NotifyReady()
{
    return Send("READY=1");
}

bool NotifyStatus(std::string_view line)
{
    return Send("STATUS=" + OneStatusLine(line));
}

bool NotifyStopping()
{
    return Send("STOPPING=1");
}

}  // namespace halvern::platform
