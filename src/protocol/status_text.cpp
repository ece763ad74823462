#include "protocol/status_text.h"

namespace halvern::protocol {

std::wstring StatusTextFor(SyncOutcome outcome)
{
    switch (outcome) {
    case SyncOutcome::Succeeded: return kStatusTimeCorrected;
    // The device's clock was not set: busy is a failure to the user, and
    // the next run tries again.
    case SyncOutcome::Failed:
    case SyncOutcome::DeviceBusy: return kStatusTimeCorrectionFailed;
    case SyncOutcome::NoAccess: return kStatusNoAccess;
    case SyncOutcome::NoDevice:
    case SyncOutcome::Interrupted: return {};
    }
    return {};
}

}  // namespace halvern::protocol
