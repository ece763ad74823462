#include "cli/help_text.h"

#include "system_texts.h"

namespace halvern::cli {

std::string HelpText()
{
    return std::string(R"(Usage: halvern-sync [OPTION]...
Sets the real-time clock of a USB HID clock device from this computer's local
time, with no window. By default it runs once: waits 1.5 s for the device to
settle, looks for it, sends it the time and says how that went. With --follow
it keeps running and sets the clock again as below.

Each text the device or the run produces is printed on its own line as it
comes: "Model name: ...", "Model version: ...", "Status: ...". The last status
line ends with how far the time report's arrival missed its prediction, as in
(miss +0.4 ms), and with how many sequences were sent when a miss beyond 4 ms
had the commands sent again. When standard output or error is the systemd
journal (JOURNAL_STREAM), each line carries its priority: <3> failures,
<4> no access, <6> successes.

Options:
  --vid HEX    vendor id of the device (default 0C45)
  --pid HEX    product id of the device (default 800B)
)" + std::string(DeviceOptionHelp()) + R"(  --no-wait    look for the device at once, without the 1.5 s wait
               (for a device that has been plugged in for a while)
  --quiet      print only why a run failed (one line on standard error);
               the exit status tells the outcome
  --follow     keep running: set every matching device's clock at start,
               1.5 s after each one is plugged in, after the system clock
               or the time zone changes or the machine resumes, and every
               hour; devices are set in parallel, one sequence per device
               at a time; a failed one (refused, device busy, system clock
               not set) is tried again after 10 s, 30 s, 2 min, 10 min,
               then hourly; one this user may not open is tried again
               when udev applies its rules to it (plugged in again,
               udevadm trigger), after a time change, and hourly;
               one line per device and time, and a failure's line says
               why (the command that failed and the device's answer, or
               the system's error) and when the next try is; SIGHUP
               lists the devices again and sets every one; ends on
               SIGINT/SIGTERM with status 0 (halvern-sync.service runs
               this)
  --status     say how every clock is, as halvern-sync.service keeps it
               in /run/halvern-sync: one verdict line for a monitoring
               check, with performance data after "|" (clocks, failing,
               worst_miss in ms against 4 and 20 ms), then one line per
               device; exit 0 all right, 1 one failing and being retried
               or not set again within the hour and 10 min, 2 one failing
               for over an hour or not to be opened, 3 the service is not
               running, its state is not up to date or cannot be read, or
               the options are wrong (one line on standard output); the
               ages are taken on the boot clock, so setting the system
               clock moves none
  --expect N   with --status: the machine should have N clocks; fewer
               plugged in is critical (2)
  --list       print each matching device's command interface (node, ids,
               USB interface number, model, version; "synchronised" marks
               the one a run without --device sets) and exit: 0, or 2 when
               there is none (with --json, one object then, as a single
               run prints: "outcome" "no-device", or "no-access" when
               this user may not open the device)
  --json       print JSON for scripts instead of lines: one object per
               synchronisation (node, vid, pid, port, serial, model,
               version, outcome, sent with its UTC offset, and the time
               report's predicted and measured arrival, miss and
               sequences; after a failure failed_command with
               device_status or error, and with --follow next_try), per
               --list device, or one for --status; --list and --status
               objects have every key always, null when unknown (see
               JSON below); not with --quiet
  -h, --help   show this help and exit
  -V, --version
               show the version and exit

HEX is a hexadecimal number from 0 to FFFF, with or without 0x in front
(0C45, 0c45, 0x0C45), given as --vid HEX or --vid=HEX. A value with no
hexadecimal digit, with anything after its digits, or above FFFF is refused.
Options that would be dropped together are refused: --list with --follow,
--no-wait or --quiet; --status with anything but --json, --quiet and
--expect; --expect without --status; --json with --quiet; --follow with
--no-wait.

)" + std::string(DevicesChosenHelp()) + R"(
Exit status:
  0    the device's clock was set ("Time Correction Successful")
  1    the device refused a command or went away ("Time Correction Failed"),
       it is there but would not open (an I/O error, no file descriptor
       left), another program kept the device locked, or the system clock
       is not set (a year before 2000 or after 2255);
       with --follow: it cannot watch for devices or time changes
  2    no device with these ids was found
  3    the device is there, but this user may not open it
       ("No Access to Device")
  64   wrong options or values (3 with --status, as above)
  130  stopped by SIGINT, 143 by SIGTERM, before any command went out
       (after that, the commands are sent and the status says how the
       device took them: 0 or 1)
)");
}

}  // namespace halvern::cli
