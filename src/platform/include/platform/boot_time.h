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
    std::string bootId;  // 32 hexadecimal digits; empty when none is known
    std::chrono::milliseconds sinceBoot{};

    friend bool operator==(const BootTime&, const BootTime&) = default;
};

// A boot id as /proc/sys/kernel/random/boot_id gives it (a UUID in lower
// case, a line end after it) or as systemd's %b does (its 32 digits): the
// 32 digits; nothing for any other text.
std::optional<std::string> ParseBootId(std::string_view text);

// Where a service that may not see /proc/sys (systemd's ProcSubset=pid)
// finds the boot id: its unit sets it to %b.
inline constexpr std::string_view kBootIdVariable = "HALVERN_BOOT_ID";

// Now: CLOCK_BOOTTIME (ReadClocks) and this boot's id, read once: from
// /proc/sys/kernel/random/boot_id, or where that cannot be read from
// kBootIdVariable.
BootTime ReadBootTime();

}  // namespace halvern::platform
