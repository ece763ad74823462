#include "protocol/status_text.h"

namespace halvern::protocol {

std::wstring StatusTextFor(SyncOutcome outcome)
{
    switch (outcome) {
    case SyncOutcome::Succeeded: return kStatusTimeCorrected;
    // The device's clock was not set: to the user a busy device or an unset
    // system clock is a failure too, and a later run tries again.
    case SyncOutcome::Failed:
    case SyncOutcome::DeviceBusy:
    case SyncOutcome::ClockNotSet: return kStatusTimeCorrectionFailed;
    case SyncOutcome::NoAccess: return kStatusNoAccess;
    case SyncOutcome::NoDevice:
    case SyncOutcome::Interrupted: return {};
    }
    return {};
}

}  // namespace halvern::protocol
