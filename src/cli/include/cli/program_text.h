// What halvern-sync says of itself: its name, its version, its exit
// statuses, and the form of its messages on standard error. Pure.
#pragma once

#include "protocol/sync_outcome.h"

#include <string>
#include <string_view>

namespace halvern::cli {

inline constexpr std::string_view kProgramName = "halvern-sync";

// Exit statuses: those of a synchronisation as the outcome table gives them
// (protocol::OutcomeFacts::exitStatus), a usage error, and a stop by signal
// N, which ends with 128 + N as a shell reports it.
using protocol::kExitNoAccess;
using protocol::kExitNoDevice;
using protocol::kExitSuccess;
using protocol::kExitSyncFailed;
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
