// What halvern-sync prints and the exit status it ends with, as plain
// functions of what happened. No I/O here.
#pragma once

#include "protocol/time_sync_job.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace halvern::cli {

inline constexpr std::string_view kProgramName = "halvern-sync";

// Exit statuses. A stop by signal N ends with 128 + N, as a shell reports it.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitSyncFailed = 1;
inline constexpr int kExitNoDevice = 2;
inline constexpr int kExitNoAccess = 3;
inline constexpr int kExitUsage = 64;  // EX_USAGE of <sysexits.h>
inline constexpr int kExitSignalBase = 128;

// The exit status for the job's outcome; `stopSignal` is the number of the
// signal that asked the run to stop, or 0. A stop outweighs any outcome: the
// job then sets no final text, so the status must not claim one.
int ExitStatusFor(protocol::TimeSyncOutcome outcome, int stopSignal);

// One line for each text the job sets, labelled, escaped, with its newline.
std::string ModelNameLine(std::wstring_view text);
std::string ModelVersionLine(std::wstring_view text);
std::string StatusLine(std::wstring_view text);

// Lines for standard error, each ending in a newline.
std::string NoDeviceMessage(std::uint16_t vendorId, std::uint16_t productId);
std::string NoAccessHint();
std::string UsageErrorMessage(std::string_view error);
std::string StoppedMessage(int stopSignal);

std::string HelpText();
std::string VersionText();

}  // namespace halvern::cli
