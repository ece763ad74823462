// systemd-udevd in the test machine (run_vm_tests.py --udevd puts it there),
// for scenarios that need udev's rules applied to the nodes of their clocks
// or udev's own notifications. The machine's other scenarios read the
// kernel's uevents and expect no daemon: stop it when done.
#pragma once

#include <string>

namespace halvern::hwtest {

inline constexpr const char* kUdevd = "/lib/systemd/systemd-udevd";
inline constexpr const char* kUdevRulesFolder = "/etc/udev/rules.d";

// Writes `rules` as the local rules file `fileName` and starts the daemon
// unless it runs; empty once it is ready, else what went wrong.
std::string StartUdevDaemon(const std::string& fileName, const std::string& rules);

// Ends the daemon and removes the rules file.
void StopUdevDaemon(const std::string& fileName);

// udevadm COMMAND OPTION, run as the daemon's own program under the name
// udevadm (as the package's udevadm is); its exit status, -1 if it did not
// exit.
int Udevadm(const char* command, const char* option);

}  // namespace halvern::hwtest
