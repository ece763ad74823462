// What halvern-sync says of itself: its name, its version, its exit
// statuses, and the form of its messages on standard error. Pure.
#pragma once

#include "protocol/sync_outcome.h"

#include <string>
#include <string_view>

namespace halvern::cli {

inline constexpr std::string_view kProgramName = "halvern-sync";

// Exit statuses, as the outcome table gives them for a synchronisation
// (protocol::OutcomeFacts::exitStatus). A stop by signal N ends with
// 128 + N, as a shell reports it.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitSyncFailed = 1;
inline constexpr int kExitNoDevice = 2;
inline constexpr int kExitNoAccess = 3;
inline constexpr int kExitUsage = 64;  // EX_USAGE of <sysexits.h>
inline constexpr int kExitSignalBase = 128;

// The exit status for the job's outcome; `stopSignal` is the number of the
// signal that asked the run to stop, or 0. Once the first command has gone
// out, the status says what happened to the device (0 or 1) whether or not a
// signal came; 128 + signal only for a run stopped before that (Interrupted).
int ExitStatusFor(protocol::SyncOutcome outcome, int stopSignal);

// "halvern-sync: <message>\n": one line on standard error.
std::string ProgramMessage(std::string_view message);
std::string UsageErrorMessage(std::string_view error);
std::string VersionText();

}  // namespace halvern::cli
