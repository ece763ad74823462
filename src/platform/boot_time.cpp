#include "platform/boot_time.h"

#include "platform/state_files.h"
#include "platform/time_change_monitor.h"

namespace halvern::platform {
namespace {

constexpr std::size_t kBootIdLength = 36;
constexpr std::size_t kBootIdDashes[] = {8, 13, 18, 23};

bool IsBootIdCharacter(std::size_t index, char c)
{
    for (const std::size_t dash : kBootIdDashes) {
        if (index == dash) {
            return c == '-';
        }
    }
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

std::string ReadThisBootId()
{
    const std::optional<StateDirectory> random = StateDirectory::Open("/proc/sys/kernel/random");
    const std::optional<std::string> text = random ? random->Read("boot_id", 64) : std::nullopt;
    return text ? ParseBootId(*text).value_or(std::string()) : std::string();
}

}  // namespace

std::optional<std::string> ParseBootId(std::string_view text)
{
    if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    if (text.size() != kBootIdLength) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!IsBootIdCharacter(i, text[i])) {
            return std::nullopt;
        }
    }
    return std::string(text);
}

BootTime ReadBootTime()
{
    // The id cannot change while the process runs.
    static const std::string bootId = ReadThisBootId();
    return BootTime{bootId, std::chrono::duration_cast<std::chrono::milliseconds>(ReadClocks().boottime)};
}

}  // namespace halvern::platform
