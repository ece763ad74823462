// What a virtual clock must receive when its time is set once: the four
// command reports, byte for byte, the third naming the machine's local time.
// Shared by every scenario that sets a clock, whoever does the setting (the
// job, the window, halvern-sync).
#pragma once

#include "virtual_clock.h"

#include <chrono>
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

// How far the device's clock is off once it has taken a time report: the
// moment it answered the report (on the clock the tool reads) minus the
// local second the report names. Nothing when the report names no time.
std::optional<std::chrono::duration<double>> TimeReportError(const ReceivedReport& timeReport);

// GoogleTest expectations: exactly one clock setting, four reports on report
// number 0, commands 1, 2 and 4 byte-exact, and the third the time command
// for the local second nearest to the device's answer to it (within half a
// second and a margin for the prediction: whatever the alignment, the named
// second is never a whole second off).
void ExpectOneClockSetting(const std::vector<ReceivedReport>& reports);

// How many times the clock was set: the command 1 reports it received.
int ClockSettingCount(const std::vector<ReceivedReport>& reports);

// GoogleTest expectations for how many sequences `synchronisations`
// synchronisations sent: whole ones only, at least one and at most
// kMostSequences for each.
void ExpectSequenceCount(const std::vector<ReceivedReport>& reports, int synchronisations);

// GoogleTest expectations for what `synchronisations` synchronisations
// sent: whole sequences only, each as ExpectOneClockSetting says, at least
// one and at most kMostSequences for each (a time report that missed, on a
// busy host, has its sequence sent again).
void ExpectWholeSequences(const std::vector<ReceivedReport>& reports, int synchronisations);

// GoogleTest expectations for one synchronisation: whole sequences as above,
// each after the first begun at once after the one before (a sequence sent
// again), not a settle delay later (a second synchronisation).
void ExpectOneSynchronisation(const std::vector<ReceivedReport>& reports);

}  // namespace halvern::hwtest
