// The status texts a synchronisation ends with, as the window shows them and
// halvern-sync prints them.
#pragma once

#include "protocol/sync_session.h"

#include <string>

namespace halvern::protocol {

inline constexpr const wchar_t* kStatusDeviceConnected = L"Device Connected";
inline constexpr const wchar_t* kStatusTimeCorrected = L"Time Correction Successful";
inline constexpr const wchar_t* kStatusTimeCorrectionFailed = L"Time Correction Failed";
inline constexpr const wchar_t* kStatusNoAccess = L"No Access to Device";

// The status an ended synchronisation leaves. NoDevice and Interrupted leave
// the status as it was: empty.
std::wstring StatusTextFor(SyncOutcome outcome);

}  // namespace halvern::protocol
