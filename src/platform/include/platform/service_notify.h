// Telling systemd how the service is doing (Type=notify): that it is ready,
// one status line for `systemctl status`, and that it is stopping. A thin
// layer over libsystemd's sd_notify(3).
//
// Each call is a no-op that returns false when the process was not started
// by a service manager that listens (NOTIFY_SOCKET unset). None of them
// blocks for long, throws, or changes the environment; they may be called
// from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halvern::platform {

// The longest status line sent, in bytes; longer text is cut at a character
// boundary.
inline constexpr std::size_t kMaxStatusLineBytes = 400;

// The text made into the one line that STATUS= carries: every run of spaces
// and control characters (line breaks, tabs, escapes, C1 controls) becomes
// one space,
// bytes that are not valid UTF-8 become '?', spaces at both ends go, and the
// result is at most kMaxStatusLineBytes long. Pure.
std::string OneStatusLine(std::string_view text);

// READY=1: start-up is done. True when the service manager was told.
bool NotifyReady();

// STATUS=<OneStatusLine(line)>. True when the service manager was told.
bool NotifyStatus(std::string_view line);

// STOPPING=1: the service is shutting down. True when the service manager was told.
bool NotifyStopping();

}  // namespace halvern::platform
