// Feeds arbitrary argument lists (NUL-separated) to halvern-sync's argument
// parser. Besides crashes and sanitizer reports, it stops when
//  - a refusal has no message, or an acceptance has one;
//  - a message spans more than one line or carries a control character;
//  - the same arguments give two answers;
//  - an accepted id value does not read back the same from its hex form.
#include "cli/sync_options.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string_view> Arguments(std::string_view text)
{
    std::vector<std::string_view> arguments;
    if (text.empty()) return arguments;
    for (;;) {
        const std::size_t at = text.find('\0');
        arguments.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return arguments;
        text.remove_prefix(at + 1);
    }
}

bool HasControlByte(std::string_view text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

void CheckIdValue(std::string_view argument)
{
    std::string error;
    const auto value = halvern::cli::ParseIdValue("--vid", argument, &error);
    if (!value) {
        if (error.empty() || HasControlByte(error)) std::abort();
        return;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(*value));
    if (halvern::cli::ParseIdValue("--vid", hex) != value) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::string_view> arguments =
        Arguments(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto parsed = halvern::cli::ParseSyncArguments(arguments);
    if (parsed.commandLine.has_value() == !parsed.error.empty()) std::abort();
    if (HasControlByte(parsed.error)) std::abort();
    const auto again = halvern::cli::ParseSyncArguments(arguments);
    if (again.commandLine != parsed.commandLine || again.error != parsed.error) std::abort();
    for (const std::string_view argument : arguments) CheckIdValue(argument);
    return 0;
}
