#include "platform/boot_time.h"

#include "platform/state_files.h"
#include "platform/time_change_monitor.h"

#include <cstdlib>

namespace halvern::platform {
namespace {

std::string ReadThisBootId()
{
    const std::optional<StateDirectory> random = StateDirectory::Open("/proc/sys/kernel/random");
    const std::optional<std::string> text = random ? random->Read("boot_id", 64) : std::nullopt;
    std::optional<std::string> id = text ? ParseBootId(*text) : std::nullopt;
    if (!id) {
        const char* given = std::getenv(std::string(kBootIdVariable).c_str());
        id = given != nullptr ? ParseBootId(given) : std::nullopt;
    }
    return id.value_or(std::string());
}

}  // namespace

BootTime ReadBootTime()
{
    // The id cannot change while the process runs.
    static const std::string bootId = ReadThisBootId();
    return BootTime{bootId, std::chrono::duration_cast<std::chrono::milliseconds>(ReadClocks().boottime)};
}

}  // namespace halvern::platform
