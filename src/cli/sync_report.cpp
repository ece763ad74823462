/*
 * Turns the results of a run into text and exit statuses for the command line. The functions here
 * write to no stream: they return strings, mostly whole lines ending in a newline, and the caller
 * picks the output and the moment. Lines about the device and its status carry a label, while
 * messages about the run go through one helper that puts the program name in front. Two switches
 * over the sync outcome, one for the exit status and one for the closing message, have to stay in
 * step when an outcome is added.
 */
#include "cli/sync_report.h"

#include "cli/printable_text.h"
#include "platform/hex.h"
#include "platform/version.h"

#include <array>
#include <csignal>
#include <cstdio>

namespace halvern::cli {
namespace {

// The label goes in unchanged, but the text can come from the device, so it passes through
// ToPrintableUtf8 first. The newline at the end is relied on by FinalStatusLine.
std::string Line(std::string_view label, std::wstring_view text)
{
    return std::string(label) + ToPrintableUtf8(text) + "\n";
}

// Makes one complete line, so a message of several lines calls this once per line to have the
// prefix on each.
std::string FromProgram(std::string_view message)
{
    return std::string(kProgramName) + ": " + std::string(message) + "\n";
}

// Signals other than these two are shown by number: 1 gives "signal 1".
std::string SignalName(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "signal " + std::to_string(signal);
    }
}

}  // namespace

// Width 4 matches the four hexadecimal digits a 16-bit id can need.
std::string IdsText(std::uint16_t vendorId, std::uint16_t productId)
{
    return platform::FormatHex(vendorId, 4) + ":" + platform::FormatHex(productId, 4);
}

// The stop signal counts only for an interrupted run; in the other cases the outcome alone
// decides, even if a signal arrived meanwhile. By the numbers in the help text, SIGTERM (15) gives
// 143, and a stopSignal of 0 is taken as SIGINT (2) and gives 130. The switch has no default, so a
// compiler can warn about an outcome that has no case.
int ExitStatusFor(protocol::SyncOutcome outcome, int stopSignal)
{
    using protocol::SyncOutcome;
    switch (outcome) {
    case SyncOutcome::Succeeded: return kExitSuccess;
    case SyncOutcome::Failed:
    case SyncOutcome::DeviceBusy:
    case SyncOutcome::ClockNotSet: return kExitSyncFailed;
    case SyncOutcome::NoDevice: return kExitNoDevice;
    case SyncOutcome::NoAccess: return kExitNoAccess;
    case SyncOutcome::Interrupted: break;
    }
    // Only a stop request interrupts the job; should one come without a
    // signal, it still reads as an interrupted run.
    return kExitSignalBase + (stopSignal > 0 ? stopSignal : SIGINT);
}

std::string ModelNameLine(std::wstring_view text)
{
    return Line("Model name: ", text);
}

std::string ModelVersionLine(std::wstring_view text)
{
    return Line("Model version: ", text);
}

std::string StatusLine(std::wstring_view text)
{
    return Line("Status: ", text);
}

// Starts with a space and has no newline, because FinalStatusLine puts it inside a finished line.
// A miss count of 400 with one sequence gives " (miss +0.4 ms)"; a count of -2300 with two gives "
// (miss -2.3 ms, 2 sequences)".
std::string TimingNote(const protocol::SyncTiming& timing)
{
    // Dividing by 1000.0 rather than 1000 keeps the fraction that the one decimal place shows.
    const double missMs = static_cast<double>(timing.miss.count()) / 1000.0;
    std::array<char, 64> figure{};
    // The plus flag prints a sign for positive values too, so early and late stay distinguishable.
    // snprintf ends the text within the buffer.
    std::snprintf(figure.data(), figure.size(), " (miss %+.1f ms", missMs);
    std::string note = figure.data();
    if (timing.sequences > 1) {
        note += ", " + std::to_string(timing.sequences) + " sequences";
    }
    return note + ")";
}

std::string FinalStatusLine(std::wstring_view text, const std::optional<protocol::SyncTiming>& timing)
{
    std::string line = StatusLine(text);
    if (timing) {
        // The last character is the newline from StatusLine, so the note lands just before it and
        // the result is still one line. The line is never empty, which keeps size() - 1 in range.
        line.insert(line.size() - 1, TimingNote(*timing));
    }
    return line;
}

std::string NoDeviceMessage(std::uint16_t vendorId, std::uint16_t productId)
{
    return FromProgram("no device " + IdsText(vendorId, productId) + " found");
}

// One sentence runs on over the second and third line, each with its own prefix. RunEndMessage
// uses this long form only without quiet; NoAccessMessage is the one-line form.
std::string NoAccessHint()
{
    return FromProgram("the device is there, but its /dev/hidraw* nodes may not be opened by this user.") +
           FromProgram("The udev rule 70-halvern.rules (package halvern) gives the user at the local seat") +
           FromProgram("access; install it and replug the device, or run halvern-sync as root.");
}

// Only the first of the two lines carries the program name as a prefix.
std::string UsageErrorMessage(std::string_view error)
{
    return FromProgram(error) + "Try '" + std::string(kProgramName) + " --help'.\n";
}

std::string StoppedMessage(int stopSignal)
{
    return FromProgram("stopped by " + SignalName(stopSignal));
}

std::string SyncFailedMessage(std::uint16_t vendorId, std::uint16_t productId)
{
    return FromProgram("time correction of device " + IdsText(vendorId, productId) + " failed");
}

std::string DeviceBusyMessage(std::uint16_t vendorId, std::uint16_t productId)
{
    return FromProgram("device " + IdsText(vendorId, productId) +
                       " stayed locked by another program; nothing was sent");
}

// Comes without prefix and newline, unlike the messages around it, so a caller that prints it as a
// message has to wrap it as RunEndMessage does.
std::string ClockNotSetText(std::uint16_t localYear)
{
    return "the system clock is not set (local year " + std::to_string(localYear) +
           ", the device holds 2000 to 2255); nothing was sent";
}

std::string NoAccessMessage(std::uint16_t vendorId, std::uint16_t productId)
{
    return FromProgram("no access to device " + IdsText(vendorId, productId) +
                       " (see the udev rule 70-halvern.rules)");
}

// Success gives an empty string. The quiet flag changes two cases only: missing access is cut to
// one line, and an interruption is not mentioned. The other failures read the same in both modes.
std::string RunEndMessage(const RunEnd& end)
{
    using protocol::SyncOutcome;
    switch (end.outcome) {
    case SyncOutcome::Succeeded: return {};
    case SyncOutcome::Failed: return SyncFailedMessage(end.vendorId, end.productId);
    case SyncOutcome::DeviceBusy: return DeviceBusyMessage(end.vendorId, end.productId);
    case SyncOutcome::ClockNotSet: return FromProgram(ClockNotSetText(end.refusedYear));
    case SyncOutcome::NoDevice: return NoDeviceMessage(end.vendorId, end.productId);
    case SyncOutcome::NoAccess: return end.quiet ? NoAccessMessage(end.vendorId, end.productId) : NoAccessHint();
    case SyncOutcome::Interrupted: break;
    }
    // The same fallback to SIGINT as in ExitStatusFor, so that message and exit status name the
    // same signal.
    return end.quiet ? std::string() : StoppedMessage(end.stopSignal > 0 ? end.stopSignal : SIGINT);
}

// Defaults, delays and exit statuses are written out as plain text here, so a change to the
// constants or options behind them has to be repeated by hand. A closing parenthesis directly
// followed by a double quote would end the raw string early; the reverse order, as used in the
// exit status list, is harmless.
std::string HelpText()
{
    return R"(Usage: halvern-sync [OPTION]...
Sets the real-time clock of a USB HID clock device from this computer's local
time, with no window. By default it runs once: waits 1.5 s for the device to
settle, looks for it, sends it the time and says how that went. With --follow
it keeps running and sets the clock again as below.

  --vid HEX    vendor id of the device (default 0C45)
  --pid HEX    product id of the device (default 800B)
  --device /dev/hidrawN
               only the device whose command interface is this node
  --no-wait    look for the device at once, without the 1.5 s wait
               (for a device that has been plugged in for a while)
  --quiet      print only why a run failed (one line on standard error);
               the exit status tells the outcome
  --follow     keep running: set every matching device's clock at start,
               1.5 s after each one is plugged in, after the system clock
               or the time zone changes or the machine resumes, and every
               hour; devices are set in parallel, one sequence per device
               at a time; a failed one (refused, device busy, system clock
               not set) is tried again after 10 s, 30 s, 2 min, 10 min,
               then hourly (no access is not: it waits for an event);
               one line per device and time; ends on SIGINT/SIGTERM with
               status 0 (halvern-sync.service runs this)
  --list       print each matching device's command interface (node, ids,
               USB interface number, model, version; "synchronised" marks
               the one a run without --device sets) and exit: 0, or 2 when
               there is none
  --json       print one JSON object per synchronisation on its own line
               (node, model, version, outcome, sent, and the time report's
               predicted and measured arrival, miss and sequences) instead
               of the lines below, for scripts
  -h, --help   show this help and exit
  -V, --version
               show the version and exit

HEX is a hexadecimal number from 0 to FFFF, with or without 0x in front
(0C45, 0c45, 0x0C45), given as --vid HEX or --vid=HEX. A value with no
hexadecimal digit, with anything after its digits, or above FFFF is refused.

Each text the device or the run produces is printed on its own line as it
comes: "Model name: ...", "Model version: ...", "Status: ...". The last status
line ends with how far the time report's arrival missed its prediction, as in
(miss +0.4 ms), and with how many sequences were sent when a miss beyond 20 ms
had the commands sent again. When standard output or error is the systemd
journal (JOURNAL_STREAM), each line carries its priority: <3> failures,
<4> no access, <6> successes.

Exit status:
  0    the device's clock was set ("Time Correction Successful")
  1    the device refused a command or went away ("Time Correction Failed"),
       another program kept the device locked, or the system clock is not
       set (a year before 2000 or after 2255);
       with --follow: it cannot watch for devices or time changes
  2    no device with these ids was found
  3    the device is there, but this user may not open it
       ("No Access to Device")
  64   wrong options or values
  130  stopped by SIGINT, 143 by SIGTERM, before any command went out
       (after that, the commands are sent and the status says how the
       device took them: 0 or 1)
)";
}

std::string VersionText()
{
    return std::string(kProgramName) + " " + platform::kVersion + "\n";
}

}  // namespace halvern::cli
