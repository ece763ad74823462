// Time since the machine started, for ages that must not move when the
// system clock is set: CLOCK_BOOTTIME (runs on in suspend, never set), with
// the kernel's boot id, new at every start, so that a stamp of another boot
// is known to count from another zero.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::platform {

struct BootTime {
    std::string bootId;  // empty when the kernel gives none
    std::chrono::milliseconds sinceBoot{};

    friend bool operator==(const BootTime&, const BootTime&) = default;
};

// The boot id as /proc/sys/kernel/random/boot_id gives it (a UUID in lower
// case, a line end after it): its 36 characters; nothing for any other text.
std::optional<std::string> ParseBootId(std::string_view text);

// Now: CLOCK_BOOTTIME (ReadClocks) and this boot's id, read once.
BootTime ReadBootTime();

}  // namespace halvern::platform
