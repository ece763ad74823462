// Access to the files under dist/ from the tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace halvern::dist::test {

inline std::filesystem::path DistPath(const std::string& relative)
{
    return std::filesystem::path(HALVERN_DIST_DIR) / relative;
}

// The whole file as bytes; nothing when it cannot be read.
inline std::optional<std::string> ReadDistFile(const std::string& relative)
{
    std::ifstream in(DistPath(relative), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace halvern::dist::test
