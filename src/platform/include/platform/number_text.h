// Decimal whole numbers read from text: the one reader of them in the tree,
// on std::from_chars. The text is the number and nothing else: no white
// space, no '+', no "0x"; a '-' only for a signed type. Leading zeros are
// read as they are ("007" is 7).
#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>
#include <system_error>

namespace halvern::platform {

// The value of a text that is a decimal number of type T and nothing else;
// nothing for an empty text, any other character, or a value T cannot hold.
template <std::integral T>
std::optional<T> ParseWholeNumber(std::string_view text)
{
    T value = 0;
    const char* const end = text.data() + text.size();
    const auto [stoppedAt, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stoppedAt != end) {
        return std::nullopt;
    }
    return value;
}

}  // namespace halvern::platform
