// How a synchronisation can end, and what each ending means to every
// front-end, in one table: the name scripts match, the status the window
// shows, the line --follow prints, the exit status of halvern-sync, the
// journal priority, and whether --follow tries again on its own.
#pragma once

#include <string>
#include <string_view>

namespace halvern::protocol {

inline constexpr const wchar_t* kStatusDeviceConnected = L"Device Connected";
inline constexpr const wchar_t* kStatusTimeCorrected = L"Time Correction Successful";
inline constexpr const wchar_t* kStatusTimeCorrectionFailed = L"Time Correction Failed";
inline constexpr const wchar_t* kStatusNoAccess = L"No Access to Device";

enum class SyncOutcome {
    Succeeded,    // all four commands reported success
    Failed,       // the sequence was sent, but some command failed
    NoDevice,     // no command interface of the wanted device was found
    NoAccess,     // the wanted device is there, but may not be opened
    OpenFailed,   // the wanted device is there, but would not open (an I/O error, no descriptor left); nothing sent
    DeviceBusy,   // another run held the device's lock for longer than any run holds it; nothing sent
    ClockNotSet,  // the local time is outside the years the device holds (2000-2255); nothing sent
    Interrupted,  // stopped before the first command went out
};

// Priorities of syslog(3), as the journal files a line.
enum class LinePriority : int { Error = 3, Warning = 4, Info = 6 };

// halvern-sync's exit statuses after a synchronisation, as the table gives
// them.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitSyncFailed = 1;
inline constexpr int kExitNoDevice = 2;
inline constexpr int kExitNoAccess = 3;
// An exit status that is not one of the table's: a stop by signal N ends
// with 128 + N, as a shell reports it.
inline constexpr int kExitBySignal = -1;

struct OutcomeFacts {
    SyncOutcome outcome;
    // The name a script matches ("succeeded", "no-access"): JSON and state.
    std::string_view key;
    // The status text the window shows and halvern-sync prints; empty: the
    // status stays as it was.
    std::wstring_view statusText;
    // The outcome on --follow's line; empty: the status text.
    std::string_view lineText;
    // What halvern-sync says on standard error when a run ends so; empty:
    // nothing.
    std::string_view endText;
    // A few words for a summary line ("/dev/hidraw3 failed").
    std::string_view shortText;
    // halvern-sync's exit status after a run that ended so.
    int exitStatus;
    LinePriority priority;
    // --follow tries the device again after a back-off. No access is not
    // retried: nothing changes it until an event comes.
    bool retried;
};

// The texts may name "{ids}" (the device's ids), "{year}" (the local year
// that was refused) and "{signal}" (what stopped the run), filled in by
// whoever prints them.

// The facts of one outcome.
const OutcomeFacts& FactsOf(SyncOutcome outcome);

// The outcome a key names; nothing for an unknown key.
const OutcomeFacts* FactsOfKey(std::string_view key);

// How a run that found no command interface of the wanted device ends:
// NoAccess when `accessDeniedCount` wanted interfaces could not be opened
// for want of the right to, else OpenFailed when one was there but
// `refusedOpen`, else NoDevice.
SyncOutcome NothingFoundOutcome(int accessDeniedCount, bool refusedOpen);

// The status an ended synchronisation leaves (OutcomeFacts::statusText).
std::wstring StatusTextFor(SyncOutcome outcome);

}  // namespace halvern::protocol
