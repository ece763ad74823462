// The time synchronisation job: waits for the device to settle, re-opens its
// command interface through the device manager, shows its model name and
// version, sends the four command payloads and shows the outcome.
#pragma once

#include "device/hid_manager.h"
#include "platform/local_time.h"
#include "platform/wait.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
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

// Held while the four commands go to one device, so that no other run, in
// this process or another, interleaves its own; released when destroyed.
using SequenceLock = std::shared_ptr<void>;

using SystemClock = std::function<std::chrono::system_clock::time_point()>;
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
using LocalTimeAt = std::function<std::optional<platform::LocalTime>(std::chrono::system_clock::time_point)>;

// What the job takes from its surroundings.
struct TimeSyncEnvironment {
    // Waits at least the given time; false when the job is being stopped.
    // It also serves the device manager's pauses while the job runs.
    platform::Waiter wait = platform::SleepFor;
    // True once the job's owner wants it to stop. A stopped job sends no
    // command before the first, ends the sequence at the first exchange that
    // fails, and sets no text.
    std::function<bool()> stopRequested = [] { return false; };
    // The pause before the device is looked for.
    std::chrono::milliseconds settleDelay = kSettleDelay;
    // Whether to time the sequence so that the time report reaches the
    // device just after a whole second begins (see AlignmentPause).
    bool alignToSecond = true;
    // The system clock, read once between command 2 and command 3 for the
    // time that is sent (and before command 2 for the alignment); the steady
    // clock, for how long a command takes; the local calendar time of a
    // moment, nothing when it cannot be read.
    SystemClock systemNow = [] { return std::chrono::system_clock::now(); };
    SteadyClock steadyNow = [] { return std::chrono::steady_clock::now(); };
    LocalTimeAt localTimeAt = platform::ReadLocalTime;
    // Takes the lock of the device node for the sequence, waiting while
    // another run holds it; empty: no locking. What it returns is held until
    // the sequence ends.
    std::function<SequenceLock(const std::string& devicePath)> lockDevice;
};

// The device keeps whole seconds and starts the second it is sent when the
// time report reaches it. The report carries the second nearest to the moment
// it is predicted to arrive, and the sequence is timed so that this moment
// falls kArrivalTarget into a second: a prediction that is a few milliseconds
// off then costs those milliseconds, and never a whole second.
inline constexpr std::chrono::milliseconds kArrivalTarget{2};
// An arrival predicted this close to the target needs no pause.
inline constexpr std::chrono::milliseconds kArrivalTolerance{2};

// The pause to make now so that an arrival `untilArrival` from now falls
// kArrivalTarget into a second. `millisecondOfSecond` is now's position in
// its second. Less than one second; none within kArrivalTolerance.
std::chrono::milliseconds AlignmentPause(std::chrono::milliseconds millisecondOfSecond,
                                         std::chrono::milliseconds untilArrival);

// The whole second to send for a report predicted to arrive at `arrival`.
std::chrono::system_clock::time_point SecondToSend(std::chrono::system_clock::time_point arrival);

// How long the time report is predicted to take from the clock reading to
// its arrival at the device: the manager's pause before the send, then the
// send itself, predicted from the sends of commands 1 and 2 (none measured:
// zero).
std::chrono::microseconds PredictedTimeToArrival(std::optional<std::chrono::microseconds> send1,
                                                 std::optional<std::chrono::microseconds> send2);

// The longest one sequence can take: four exchanges of two attempts, each
// a send and a read that the kernel gives up on after 5 s, and their pauses.
inline constexpr std::chrono::milliseconds kLongestSequence{4 * 2 * (2 * 5000 + 2 * 10)};

// The device lock every run of this tool takes: an flock on the device node
// (see platform::DeviceLock), waited for with `wait` at most as long as the
// longest sequence another run can take. A node that cannot be locked (gone,
// or not a device node) is synchronised without the lock.
std::function<SequenceLock(const std::string& devicePath)> LockDeviceNode(platform::Waiter wait);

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
