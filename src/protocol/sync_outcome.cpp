#include "protocol/sync_outcome.h"

#include <algorithm>
#include <array>

namespace halvern::protocol {
namespace {

// Serves as both lineText and endText of ClockNotSet. The years are spelled out here, so they must
// be changed along with kFirstDeviceYear and kLastDeviceYear.
constexpr std::string_view kClockNotSetText =
    "the system clock is not set (local year {year}, the device holds 2000 to 2255); nothing was sent";

// To the user a busy device or an unset system clock is a failure too: the
// device's clock was not set, and a later run tries again.
constexpr std::array<OutcomeFacts, 8> kOutcomes = {{
    {.outcome = SyncOutcome::Succeeded,
     .key = "succeeded",
     .statusText = kStatusTimeCorrected,
     .lineText = {},
     .endText = {},
     .shortText = "set",
     .exitStatus = kExitSuccess,
     .priority = LinePriority::Info,
     .retried = false},
    {.outcome = SyncOutcome::Failed,
     .key = "failed",
     .statusText = kStatusTimeCorrectionFailed,
     .lineText = {},
     .endText = "time correction of device {ids} failed",
     .shortText = "failed",
     .exitStatus = kExitSyncFailed,
     .priority = LinePriority::Error,
     .retried = true},
    {.outcome = SyncOutcome::NoDevice,
     .key = "no-device",
     .statusText = {},
     .lineText = "Device gone",
     .endText = "no device {ids} found",
     .shortText = "gone",
     .exitStatus = kExitNoDevice,
     .priority = LinePriority::Error,
     .retried = false},
    {.outcome = SyncOutcome::NoAccess,
     .key = "no-access",
     .statusText = kStatusNoAccess,
     .lineText = {},
     .endText = "no access to device {ids} (see the udev rule 70-halvern.rules)",
     .shortText = "may not be opened",
     .exitStatus = kExitNoAccess,
     .priority = LinePriority::Warning,
     .retried = false},
    {.outcome = SyncOutcome::OpenFailed,
     .key = "open-failed",
     .statusText = kStatusTimeCorrectionFailed,
     .lineText = {},
     .endText = "device {ids} is there but would not open",
     .shortText = "would not open",
     .exitStatus = kExitSyncFailed,
     .priority = LinePriority::Error,
     .retried = true},
    {.outcome = SyncOutcome::DeviceBusy,
     .key = "device-busy",
     .statusText = kStatusTimeCorrectionFailed,
     .lineText = "Device busy (locked by another program)",
     .endText = "device {ids} stayed locked by another program; nothing was sent",
     .shortText = "busy",
     .exitStatus = kExitSyncFailed,
     .priority = LinePriority::Error,
     .retried = true},
    {.outcome = SyncOutcome::ClockNotSet,
     .key = "clock-not-set",
     .statusText = kStatusTimeCorrectionFailed,
     .lineText = kClockNotSetText,
     .endText = kClockNotSetText,
     .shortText = "waits for the system clock to be set",
     .exitStatus = kExitSyncFailed,
     .priority = LinePriority::Error,
     .retried = true},
    {.outcome = SyncOutcome::Interrupted,
     .key = "interrupted",
     .statusText = {},
     .lineText = "Stopped",
     .endText = "stopped by {signal}",
     .shortText = "stopped",
     .exitStatus = kExitBySignal,
     .priority = LinePriority::Error,
     .retried = false},
}};

consteval bool EveryOutcomeInItsRow()
{
    for (std::size_t i = 0; i < kOutcomes.size(); ++i) {
        if (static_cast<std::size_t>(kOutcomes[i].outcome) != i) {
            return false;
        }
    }
    return true;
}
static_assert(EveryOutcomeInItsRow(), "kOutcomes is indexed by SyncOutcome");

}  // namespace

const OutcomeFacts& FactsOf(SyncOutcome outcome)
{
    const auto row = static_cast<std::size_t>(outcome);
    // A value outside the table, such as 7, reads as Failed instead of past the end; a negative
    // one turns into a huge index and ends up there too.
    return row < kOutcomes.size() ? kOutcomes[row] : kOutcomes[static_cast<std::size_t>(SyncOutcome::Failed)];
}

// The match is exact and case-sensitive: "failed" finds its row, "Failed" and an empty key give
// null. The caller must not free the result.
const OutcomeFacts* FactsOfKey(std::string_view key)
{
    const auto it = std::find_if(kOutcomes.begin(), kOutcomes.end(),
                                 [key](const OutcomeFacts& facts) { return facts.key == key; });
    return it != kOutcomes.end() ? &*it : nullptr;
}

SyncOutcome NothingFoundOutcome(int accessDeniedCount, bool refusedOpen)
{
    if (accessDeniedCount > 0) {
        return SyncOutcome::NoAccess;
    }
    return refusedOpen ? SyncOutcome::OpenFailed : SyncOutcome::NoDevice;
}

std::wstring StatusTextFor(SyncOutcome outcome)
{
    // The copy is explicit because a view does not convert to a string by itself; an empty view
    // gives an empty string.
    return std::wstring(FactsOf(outcome).statusText);
}

}  // namespace halvern::protocol
