// What a virtual clock must receive when its time is set once: the four
// command reports, byte for byte, the third naming the machine's local time.
// Shared by every scenario that sets a clock, whoever does the setting (the
// job, the window, halvern-sync).
#pragma once

#include "virtual_clock.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <vector>

namespace halvern::hwtest {

// The reports as the kernel hands them to the device: report number 0, then
// the 64-byte payload.
const std::vector<std::uint8_t>& Command1Report();
const std::vector<std::uint8_t>& Command2Report();
const std::vector<std::uint8_t>& Command4Report();
// The time command for this local time.
std::vector<std::uint8_t> TimeReport(const std::tm& local);

std::tm LocalFields(std::time_t when);
// The moment that a received time command names, read in the local zone.
std::optional<std::time_t> NamedMoment(const std::vector<std::uint8_t>& report);

// GoogleTest expectations: exactly one clock setting, four reports on report
// number 0, commands 1, 2 and 4 byte-exact, and the third the time command
// for a local second that lies from the second in which command 2 arrived up
// to command 3's arrival. Both bounds come from the device's own clock, so a
// slow machine needs no allowance.
void ExpectOneClockSetting(const std::vector<ReceivedReport>& reports);

// How many times the clock was set: the command 1 reports it received.
int ClockSettingCount(const std::vector<ReceivedReport>& reports);

}  // namespace halvern::hwtest
