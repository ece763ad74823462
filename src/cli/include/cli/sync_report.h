// What halvern-sync prints and the exit status it ends with, as plain
// functions of what happened. No I/O here.
#pragma once

#include "protocol/sync_session.h"

#include <cstdint>
#include <optional>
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

// "0C45:800B": a device's ids as the messages and lines name them.
std::string IdsText(std::uint16_t vendorId, std::uint16_t productId);

// The exit status for the job's outcome; `stopSignal` is the number of the
// signal that asked the run to stop, or 0. Once the first command has gone
// out, the status says what happened to the device (0 or 1) whether or not a
// signal came; 128 + signal only for a run stopped before that (Interrupted).
int ExitStatusFor(protocol::SyncOutcome outcome, int stopSignal);

// One line for each text the job sets, labelled, escaped, with its newline.
std::string ModelNameLine(std::wstring_view text);
std::string ModelVersionLine(std::wstring_view text);
std::string StatusLine(std::wstring_view text);
// The last status line of a run: with the time report's miss when one was
// measured ("Status: Time Correction Successful (miss +0.4 ms)"), and how
// many sequences were sent when it took more than one.
// " (miss +0.4 ms)", and ", 2 sequences" inside when the commands were
// sent again: how the time report's arrival met its prediction.
std::string TimingNote(const protocol::SyncTiming& timing);
std::string FinalStatusLine(std::wstring_view text, const std::optional<protocol::SyncTiming>& timing);

// Lines for standard error, each ending in a newline.
std::string NoDeviceMessage(std::uint16_t vendorId, std::uint16_t productId);
std::string NoAccessHint();
std::string UsageErrorMessage(std::string_view error);
std::string StoppedMessage(int stopSignal);
std::string SyncFailedMessage(std::uint16_t vendorId, std::uint16_t productId);
std::string NoAccessMessage(std::uint16_t vendorId, std::uint16_t productId);
std::string DeviceBusyMessage(std::uint16_t vendorId, std::uint16_t productId);
// Why nothing was sent to a device while the local time shows `localYear`.
std::string ClockNotSetText(std::uint16_t localYear);

struct RunEnd {
    protocol::SyncOutcome outcome = protocol::SyncOutcome::Succeeded;
    int stopSignal = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    bool quiet = false;
    std::uint16_t refusedYear = 0;  // with ClockNotSet
};

// What goes to standard error once the job has ended. A run that did not set
// the clock says why in one line even with --quiet, so that a journal shows
// it; without --quiet, a missing access right gets the longer hint. A stop
// before any command went out is mentioned unless --quiet. Empty otherwise.
std::string RunEndMessage(const RunEnd& end);

std::string HelpText();
std::string VersionText();

}  // namespace halvern::cli
