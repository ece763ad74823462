#include "cli/journal_stream.h"

#include "platform/number_text.h"

#include <optional>

namespace halvern::cli {
std::string Prioritised(bool journal, LinePriority priority, std::string_view text)
{
    if (!journal) {
        return std::string(text);
    }
    const std::string prefix = "<" + std::to_string(static_cast<int>(priority)) + ">";
    std::string result;
    // The prefix waits for a line's first character: at priority 6, "a\nb\n" becomes
    // "<6>a\n<6>b\n", with no stray prefix after the last newline.
    bool lineStart = true;
    for (const char c : text) {
        if (lineStart) {
            result += prefix;
        }
        result += c;
        lineStart = c == '\n';
    }
    return result;
}

bool JournalStreamNames(std::string_view journalStream, std::uint64_t device, std::uint64_t inode)
{
    const std::size_t colon = journalStream.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const std::optional<std::uint64_t> namedDevice =
        platform::ParseWholeNumber<std::uint64_t>(journalStream.substr(0, colon));
    const std::optional<std::uint64_t> namedInode =
        platform::ParseWholeNumber<std::uint64_t>(journalStream.substr(colon + 1));
    return namedDevice == device && namedInode == inode;
}

}  // namespace halvern::cli
