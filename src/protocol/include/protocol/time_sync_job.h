// The time synchronisation job: waits for the device to settle, re-opens its
// command interface through the device manager, shows its model name and
// version, sends the four command payloads and shows the outcome.
#pragma once

#include "device/hid_manager.h"
#include "platform/local_time.h"
#include "platform/wait.h"

#include <chrono>
#include <functional>
#include <string>

namespace halvern::protocol {

inline constexpr std::chrono::milliseconds kSettleDelay{1500};

inline constexpr const wchar_t* kStatusDeviceConnected = L"Device Connected";
inline constexpr const wchar_t* kStatusTimeCorrected = L"Time Correction Successful";
inline constexpr const wchar_t* kStatusTimeCorrectionFailed = L"Time Correction Failed";
inline constexpr const wchar_t* kStatusNoAccess = L"No Access to Device";

// The three texts the job sets. Each is called in the order the job makes
// its changes; an empty function drops that text.
struct TimeSyncOutputs {
    std::function<void(const std::wstring&)> setModelName;
    std::function<void(const std::wstring&)> setModelVersion;
    std::function<void(const std::wstring&)> setStatus;
};

// What the job takes from its surroundings.
struct TimeSyncEnvironment {
    // Waits at least the given time; false when the job is being stopped.
    platform::Waiter wait = platform::SleepFor;
    // The local time, read once, between command 2 and command 3.
    platform::LocalTimeSource localTime = platform::GetLocalTime;
    // True once the job's owner wants it to stop. A stopped job sends no
    // command it has not begun, and sets no text.
    std::function<bool()> stopRequested = [] { return false; };
    // The pause before the device is looked for.
    std::chrono::milliseconds settleDelay = kSettleDelay;
    // Whether to time the sequence so that the clock is read just after a
    // whole second begins (see SecondAlignmentPause).
    bool alignToSecond = true;
    // The system clock, for the phase of the second; the steady clock, for
    // how long a command takes.
    std::function<std::chrono::system_clock::time_point()> systemNow = [] {
        return std::chrono::system_clock::now();
    };
    std::function<std::chrono::steady_clock::time_point()> steadyNow = [] {
        return std::chrono::steady_clock::now();
    };
};

// The device keeps whole seconds only, and starts the second it is sent when
// the time payload arrives. Reading the clock just after a second begins
// keeps the device at most the transfer time behind, instead of up to a
// whole second.
inline constexpr std::chrono::milliseconds kAlignmentTarget{2};   // read this far into a second
inline constexpr std::chrono::milliseconds kAlignmentWindow{8};   // a read this early needs no pause

// The pause to make now so that something that takes `predictedDuration`
// from now ends `kAlignmentTarget` into a second. `millisecondOfSecond` is
// now's position within its second. Less than one second; none when the end
// already falls within the first kAlignmentWindow of a second.
std::chrono::milliseconds SecondAlignmentPause(std::chrono::milliseconds millisecondOfSecond,
                                               std::chrono::milliseconds predictedDuration);

enum class TimeSyncOutcome {
    Succeeded,    // all four commands reported success
    Failed,       // the sequence was sent, but some command failed
    NoDevice,     // no command interface of the wanted device was found
    NoAccess,     // the wanted device is there, but may not be opened
    Interrupted,  // stopped before the first command went out
};

TimeSyncOutcome RunTimeSyncJob(device::CHidManager& manager, const TimeSyncEnvironment& environment,
                               const TimeSyncOutputs& outputs);

}  // namespace halvern::protocol
