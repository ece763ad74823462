// Wide text and UTF-8 as new texts, for the names Windows takes and gives
// wide (interface paths, files, fonts).
#include "platform/utf8.h"

namespace halvern::platform {

std::string Utf8OfWide(std::wstring_view text)
{
    std::string utf8;
    AppendUtf8OfWide(utf8, text);
    return utf8;
}

std::wstring WideOfUtf8(std::string_view utf8)
{
    std::wstring wide;
    while (!utf8.empty()) {
        const std::optional<Utf8Character> character = DecodeUtf8(utf8);
        AppendWide(wide, character ? character->codePoint : kReplacementCharacter);
        utf8.remove_prefix(character ? character->length : 1);
    }
    return wide;
}

}  // namespace halvern::platform
