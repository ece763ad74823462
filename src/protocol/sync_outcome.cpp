#include "protocol/sync_outcome.h"

#include <algorithm>
#include <array>

namespace halvern::protocol {
namespace {

// clang-format off
// To the user a busy device or an unset system clock is a failure too: the
// device's clock was not set, and a later run tries again.
constexpr std::array<OutcomeFacts, 7> kOutcomes = {{
    // outcome                   key              status text                   line text                                  exit  priority               retried reported
    {SyncOutcome::Succeeded,   "succeeded",     kStatusTimeCorrected,         {},                                         0, LinePriority::Info,    false, true},
    {SyncOutcome::Failed,      "failed",        kStatusTimeCorrectionFailed,  {},                                         1, LinePriority::Error,   true,  true},
    {SyncOutcome::NoDevice,    "no-device",     {},                           "Device gone",                              2, LinePriority::Error,   false, false},
    {SyncOutcome::NoAccess,    "no-access",     kStatusNoAccess,              {},                                         3, LinePriority::Warning, false, true},
    {SyncOutcome::DeviceBusy,  "device-busy",   kStatusTimeCorrectionFailed,  "Device busy (locked by another program)",  1, LinePriority::Error,   true,  true},
    {SyncOutcome::ClockNotSet, "clock-not-set", kStatusTimeCorrectionFailed,  {},                                         1, LinePriority::Error,   true,  true},
    {SyncOutcome::Interrupted, "interrupted",   {},                           "Stopped",                      kExitBySignal, LinePriority::Error,   false, false},
}};
// clang-format on

constexpr bool EveryOutcomeInItsRow()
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
    return row < kOutcomes.size() ? kOutcomes[row] : kOutcomes[static_cast<std::size_t>(SyncOutcome::Failed)];
}

const OutcomeFacts* FactsOfKey(std::string_view key)
{
    const auto it = std::find_if(kOutcomes.begin(), kOutcomes.end(),
                                 [key](const OutcomeFacts& facts) { return facts.key == key; });
    return it != kOutcomes.end() ? &*it : nullptr;
}

std::wstring StatusTextFor(SyncOutcome outcome)
{
    return std::wstring(FactsOf(outcome).statusText);
}

}  // namespace halvern::protocol
