// Everything halvern-sync writes about a run, as plain functions of what
// happened: the lines of a single run, --follow's line and JSON object per
// synchronisation, --list's lines, the messages on standard error and the
// exit status. The text that comes from outside (device strings, command-line
// arguments) is made safe to print here too: UTF-8, one line, and no
// character that could move the cursor, change colours or reorder what is
// shown. No I/O here.
#pragma once

#include "cli/device_state.h"
#include "platform/usb_ids.h"
#include "device/hid_manager.h"
#include "protocol/sync_session.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// ---- Text from outside, made printable

// True for the characters an argument shows escaped: those a device string
// shows as U+FFFD (protocol::IsNeutralisedCodePoint).
bool IsEscapedCodePoint(char32_t codePoint);
// A device string as UTF-8, exactly as the window shows it
// (protocol::SanitizeDeviceText): neutralised characters are U+FFFD, and the
// length is bounded.
std::string ToPrintableUtf8(std::wstring_view text);
// A command-line argument, which is bytes: well-formed UTF-8 passes through,
// escaped characters become \xNN (up to U+00FF), \uNNNN or \UNNNNNNNN, a
// backslash becomes "\\", and any byte that starts no well-formed UTF-8
// becomes \xNN.
std::string ToPrintableArgument(std::string_view bytes);

// ---- A single run

// "0C45:800B": a device's ids as the messages and lines name them.
std::string IdsText(platform::UsbIds ids);

// The exit status for the job's outcome; `stopSignal` is the number of the
// signal that asked the run to stop, or 0. Once the first command has gone
// out, the status says what happened to the device (0 or 1) whether or not a
// signal came; 128 + signal only for a run stopped before that (Interrupted).
int ExitStatusFor(protocol::SyncOutcome outcome, int stopSignal);

// One line for each text the job sets, labelled, escaped, with its newline.
std::string ModelNameLine(std::wstring_view text);
std::string ModelVersionLine(std::wstring_view text);
std::string StatusLine(std::wstring_view text);
// " (miss +0.4 ms)", and ", 2 sequences" inside when the commands were
// sent again: how the time report's arrival met its prediction.
std::string TimingNote(const protocol::SyncTiming& timing);
// The last status line of a run: with the timing note when one was
// measured ("Status: Time Correction Successful (miss +0.4 ms)").
std::string FinalStatusLine(std::wstring_view text, const std::optional<protocol::SyncTiming>& timing);

// Why nothing was sent to a device while the local time shows `localYear`.
std::string ClockNotSetText(std::uint16_t localYear);

struct RunEnd {
    protocol::SyncOutcome outcome = protocol::SyncOutcome::Succeeded;
    int stopSignal = 0;
    platform::UsbIds ids;
    std::string node;  // --device, when given
    bool quiet = false;
    std::uint16_t refusedYear = 0;  // with ClockNotSet
};

// What goes to standard error once the job has ended. A run that did not set
// the clock says why in one line even with --quiet, so that a journal shows
// it; without --quiet, a missing access right gets the longer hint, and no
// device found says what to try. A stop before any command went out is
// mentioned unless --quiet. Empty otherwise.
std::string RunEndMessage(const RunEnd& end);
std::string UsageErrorMessage(std::string_view error);
std::string VersionText();

// ---- One line or JSON object per synchronisation (--follow, --json)

// "/dev/hidraw3: Sim Clock: Time Correction Successful, sent 2026-12-15 10:31:07 (miss +0.4 ms)\n"
std::string FollowSyncLine(const std::string& node, const protocol::SyncReport& report);

// The same as one JSON object on one line, for scripts:
// {"node":"/dev/hidraw3","vid":"0C45","pid":"800B","port":"pci-0000:00:14.0-usb-0:2:1.3","model":"Sim Clock",
//  "version":"105","outcome":"succeeded","sent":"2026-12-15T09:05:07+01:00",...}
// The device's ids, its port (udev's ID_PATH, the same across replugs) and
// serial where known; "model" and "version" only when a device was talked
// to, "sent" only when a time report went out; then also
// "predicted_arrival_ms" and "measured_arrival_ms" (against the second
// sent), "miss_ms" and "sequences".
std::string FollowJsonLine(const DeviceState& device, const protocol::SyncReport& report);

// ---- --status

// "HALVERN-SYNC OK - 2 clocks right, ...": what a monitoring check prints
// first.
std::string VerdictLine(const Verdict& verdict);
// One device as --status shows it:
// "/dev/hidraw3: Sim Clock: Time Correction Successful at 14:05:07 (miss +0.4 ms), next 15:05:07"
std::string DeviceStatusLine(const DeviceState& state);
// --status --json: one object with the verdict and every device, on one line.
std::string StatusJson(const Verdict& verdict, const std::optional<ServiceState>& service,
                       const std::vector<DeviceState>& devices);

// The line --follow starts with: the version, the ids it follows (nothing:
// the nodes the udev rule marks) and the interfaces it found to follow.
std::string FollowStartLine(const std::optional<platform::UsbIds>& ids, const std::vector<std::string>& nodes);

// Said on standard error when a listing found wanted interfaces that this
// user may not open.
std::string FollowNoAccessMessage(int deniedCount);

// ---- --list

// One line of --list: node, ids, USB interface number ("-" where the bus has
// none), model and version of a command interface, and whether a
// synchronisation would talk to it.
std::string DeviceListLine(const device::CommandInterfaceInfo& found, bool usedBySync);
// The same as a JSON object on one line, with the names --follow --json and
// --status --json use, and the port and serial of `identity`.
std::string DeviceListJson(const device::CommandInterfaceInfo& found, bool usedBySync, const DeviceState& identity);

}  // namespace halvern::cli
