// Names for the rows of table-driven tests, as GoogleTest prints them into
// CTest test names: kept to characters that need no quoting anywhere.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace halvern::cli::test {

inline std::string CaseName(std::string_view text)
{
    std::string name;
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view(" _=.:+-").find(c) != std::string_view::npos;
        name.push_back(plain ? c : '_');
    }
    return name.empty() ? "(none)" : name;
}

inline std::string CaseName(std::span<const std::string_view> arguments)
{
    std::string joined;
    for (const std::string_view argument : arguments) {
        joined += (joined.empty() ? "" : " ") + std::string(argument);
    }
    return CaseName(joined);
}

}  // namespace halvern::cli::test
