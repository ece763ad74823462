// One synchronisation of a device's clock, whole: wait for the device to
// settle, re-open its command interface, take the node's lock, send the four
// commands timed so that the time report reaches the device just after a
// second begins, and say what happened.
//
// The window, halvern-sync and halvern-sync --follow all run it. They turn
// what they hear (START, an arrival, a time jump, a command line) into a
// SyncRequest and the SyncReport into their own texts; nothing here knows a
// toolkit, a terminal or a journal.
#pragma once

#include "device/hid_manager.h"
#include "platform/device_lock.h"
#include "platform/local_time.h"
#include "platform/wait.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace halvern::protocol {

// The pause before the device is looked for, so that a device that has just
// arrived has settled.
inline constexpr std::chrono::milliseconds kSettleDelay{1500};

enum class SyncOutcome {
    Succeeded,    // all four commands reported success
    Failed,       // the sequence was sent, but some command failed
    NoDevice,     // no command interface of the wanted device was found
    NoAccess,     // the wanted device is there, but may not be opened
    DeviceBusy,   // another run held the device's lock for longer than any run holds it; nothing sent
    ClockNotSet,  // the local time is outside the years the device holds (2000-2255); nothing sent
    Interrupted,  // stopped before the first command went out
};

// A vendor/product pair as the device manager's filter takes it.
struct DeviceIds {
    std::int32_t nVendorId = 0;
    std::int32_t nProductId = 0;
};

using SystemClock = std::function<std::chrono::system_clock::time_point()>;
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
using LocalTimeAt = std::function<std::optional<platform::LocalTime>(std::chrono::system_clock::time_point)>;

// The clocks a synchronisation reads; tests hand in their own.
struct SyncClocks {
    // Read for the alignment (after command 1) and for the time that is sent
    // (once, after command 2 has been answered).
    SystemClock systemNow = [] { return std::chrono::system_clock::now(); };
    // How long the commands take.
    SteadyClock steadyNow = [] { return std::chrono::steady_clock::now(); };
    // The local calendar time of a moment; nothing when it cannot be read.
    LocalTimeAt localTimeAt = platform::ReadLocalTime;
};

// Takes the lock of a device node, waiting with `wait` for at most `timeout`
// while another holder has it. What it returns is held for the sequence; null
// when no lock was taken, and `failure` then says why.
using DeviceLocker =
    std::function<std::shared_ptr<void>(const std::string& node, const platform::Waiter& wait,
                                        std::chrono::milliseconds timeout, platform::DeviceLockFailure& failure)>;

// The lock every run of this tool takes: an flock on the device node (see
// platform::DeviceLock).
std::shared_ptr<void> LockDeviceNode(const std::string& node, const platform::Waiter& wait,
                                     std::chrono::milliseconds timeout, platform::DeviceLockFailure& failure);

// How the time report's arrival at the device is predicted.
enum class ArrivalPrediction {
    // From whole intervals measured on this run's device: for commands 1
    // and 2, the time from just before the exchange to the end of its send
    // (the manager's pause, the scheduling and the send together).
    MeasuredIntervals,
    // The nominal 10 ms pause plus the sends of commands 1 and 2, as the
    // tool predicted before; kept to compare the two in benchmarks.
    NominalPause,
};

// An exchange that fails after this long ran into the kernel giving up on an
// unanswered transfer (5 s): the device is not answering, and the rest of the
// sequence is not sent. Each further command would wait as long again, and
// while a hidraw transfer waits the kernel holds back every other hidraw
// device's arrival and opening. The next run sends the whole sequence again.
inline constexpr std::chrono::milliseconds kUnansweredExchange{4000};
// At most this many sequences per synchronisation; the last one stands.
inline constexpr int kMostSequences = 3;
// The longest one sequence can take: four exchanges of two attempts, each
// a send and a read that the kernel gives up on after 5 s, and their pauses.
inline constexpr std::chrono::milliseconds kLongestSequence{4 * 2 * (2 * 5000 + 2 * 10)};
// The longest a run holds the device lock: each of its sequences with its
// alignment pauses (under a second before command 2, kLongestFineAlignment
// after it). A lock held longer than this is not held by a run that will let
// go.
inline constexpr std::chrono::milliseconds kLongestLockHold =
    kMostSequences * (kLongestSequence + std::chrono::milliseconds{1500});

// What to synchronise, and how.
struct SyncRequest {
    // The ids to look for; nothing: the filter the manager already has (the
    // window sets it at START).
    std::optional<DeviceIds> ids;
    // Only the command interface with this listing path; empty: the first
    // one found.
    std::string node;
    // Waits at least the given time; false when the caller is stopping. It
    // serves the settle delay, the alignment pause and the wait for the
    // device lock. The 10 ms pauses of the exchanges are the manager's own
    // and are never cut short.
    platform::Waiter wait = platform::SleepFor;
    // True once the caller wants the synchronisation to end. A stopped
    // synchronisation sends no command before the first, ends the sequence
    // at the first exchange that fails, and reports no progress.
    std::function<bool()> stopRequested = [] { return false; };
    std::chrono::milliseconds settleDelay = kSettleDelay;
    // Time the sequence so that the time report reaches the device just
    // after a whole second begins (see AlignmentPause).
    bool alignToSecond = true;
    // Aligned, once more just before the clock reading (see
    // kCoarseAlignmentLead); off: once, before command 2, onto the target, as
    // the tool did before. Kept to compare the two in benchmarks.
    bool alignAgainBeforeClockReading = true;
    ArrivalPrediction prediction = ArrivalPrediction::MeasuredIntervals;
    // Send the sequence again when the time report missed its prediction
    // (see ShouldSendAgain); off: one sequence, as the tool did before.
    bool sendAgainWhenMissed = true;
    // Holds the device node's lock for the sequence, so that no other run,
    // in this process or another, interleaves its own; empty: no lock.
    DeviceLocker lockDevice = LockDeviceNode;
    // How long to wait for another holder of the lock before giving up
    // (DeviceBusy, nothing sent); no run holds it longer than the default.
    std::chrono::milliseconds lockTimeout = kLongestLockHold;
    SyncClocks clocks;
};

// The command interface a synchronisation talks to.
struct SyncDevice {
    std::wstring strProduct;  // as the device sent it: sanitise before showing
    std::uint32_t nReleaseNumber = 0;
    std::string strPath;  // the interface's listing path (its hidraw node)
};

// How the time report of the last sequence met its prediction. Arrivals are
// the end of the time report's send, relative to the second it named: the
// device starts that second when the report reaches it, so the measured
// arrival is how far the device's clock is off, as far as the host can tell.
struct SyncTiming {
    std::chrono::microseconds predictedArrival{0};
    std::chrono::microseconds measuredArrival{0};
    // Measured minus predicted: positive when the report arrived late.
    std::chrono::microseconds miss{0};
    // How many sequences this synchronisation sent, the last included.
    int sequences = 0;
    // The intervals measured in the last sequence: commands 1 and 2 from
    // just before their exchange, the time report from the clock reading,
    // each to the end of its send.
    std::chrono::microseconds command1Lead{0};
    std::chrono::microseconds command2Lead{0};
    std::chrono::microseconds timeReportLead{0};
};

// What happened.
struct SyncReport {
    SyncOutcome outcome = SyncOutcome::NoDevice;
    // The device talked to; nothing when none was found.
    std::optional<SyncDevice> device;
    // The local time the time report carried; nothing when none went out.
    std::optional<platform::LocalTime> sent;
    // With ClockNotSet: the local year the system clock showed.
    std::optional<std::uint16_t> refusedYear;
    // How the last time report met its prediction; nothing when no time
    // report was sent and answered.
    std::optional<SyncTiming> timing;
};

// Progress as it happens, for a front-end that shows it at once (the window
// shows the model before the commands go out). Each is called at most once,
// in this order, and never once a stop has been requested; an empty function
// is not called.
struct SyncProgress {
    // The device is found and locked; the commands go out next.
    std::function<void(const SyncDevice&)> deviceConnected;
    // The synchronisation has ended with Succeeded, Failed, NoAccess,
    // DeviceBusy or ClockNotSet (NoDevice and Interrupted are not reported).
    std::function<void(SyncOutcome)> ended;
};

SyncReport RunSyncSession(device::CHidManager& manager, const SyncRequest& request,
                          const SyncProgress& progress = {});

// The timing of the sequence, exposed for its tests.
//
// The device keeps whole seconds and starts the second it is sent when the
// time report reaches it. The report carries the second nearest to the moment
// it is predicted to arrive, and the sequence is timed so that this moment
// falls kArrivalTarget into a second: a prediction that is a few milliseconds
// off then costs those milliseconds, and never a whole second.
inline constexpr std::chrono::milliseconds kArrivalTarget{1};
// An arrival predicted this close to the target needs no pause.
inline constexpr std::chrono::milliseconds kArrivalTolerance{2};

// The pause to make now so that an arrival `untilArrival` from now falls
// kArrivalTarget into a second. `millisecondOfSecond` is now's position in
// its second. Less than one second; none within kArrivalTolerance.
std::chrono::milliseconds AlignmentPause(std::chrono::milliseconds millisecondOfSecond,
                                         std::chrono::milliseconds untilArrival);

// The sequence is aligned twice. Before command 2, from command 1's figures,
// the arrival is aimed kCoarseAlignmentLead ahead of the target: command 2
// and the pause's own overshoot only ever make it later, so it is still
// early after command 2. There, just before the clock is read, the fine
// alignment waits out what is left, so that neither command 2's time nor
// the first pause's overshoot reaches the device.
inline constexpr std::chrono::milliseconds kCoarseAlignmentLead{30};
// The fine alignment waits at most this long. An arrival that would come
// later than the target is not waited for (that takes most of a second, the
// device in the middle of its sequence): the check after the send sees it.
inline constexpr std::chrono::milliseconds kLongestFineAlignment{500};

// The pause before command 2: AlignmentPause less kCoarseAlignmentLead, and
// none when the arrival is already at most that much early.
std::chrono::milliseconds CoarseAlignmentPause(std::chrono::milliseconds millisecondOfSecond,
                                               std::chrono::milliseconds untilArrival);
// The pause after command 2, worked out to the microsecond and rounded to
// the nearest millisecond: the arrival `untilArrival` from now onto
// kArrivalTarget into a second, `microsecondOfSecond` being now's position in
// its second. None when that would take longer than kLongestFineAlignment.
std::chrono::milliseconds FineAlignmentPause(std::chrono::microseconds microsecondOfSecond,
                                             std::chrono::microseconds untilArrival);

// The whole second to send for a report predicted to arrive at `arrival`.
std::chrono::system_clock::time_point SecondToSend(std::chrono::system_clock::time_point arrival);

// How long the time report is predicted to take from the clock reading to
// its arrival at the device: the manager's pause before the send, then the
// send itself, predicted from the sends of commands 1 and 2 (none measured:
// zero). ArrivalPrediction::NominalPause.
std::chrono::microseconds PredictedTimeToArrival(std::optional<std::chrono::microseconds> send1,
                                                 std::optional<std::chrono::microseconds> send2);

// The same from the whole intervals of commands 1 and 2 (see
// ArrivalPrediction::MeasuredIntervals): the shorter, or the one measured;
// the nominal pause when neither was. A host stall or a sleep that overshot
// only ever lengthens an interval, so the shorter of two is the one that
// says what the next takes when nothing gets in the way.
std::chrono::microseconds PredictedLead(std::optional<std::chrono::microseconds> lead1,
                                        std::optional<std::chrono::microseconds> lead2);

// A time report that missed its prediction by more than this (a stall of
// the host between the clock reading and the send, a transfer far slower
// than the ones before) has the whole sequence sent again.
inline constexpr std::chrono::milliseconds kMissBound{20};

// The clock readings a time report is judged by.
struct ArrivalReadings {
    std::chrono::system_clock::time_point clockRead;     // the system clock read for the report
    std::chrono::steady_clock::time_point steadyAtRead;  // the steady clock read beside it
    std::chrono::steady_clock::time_point sendEnd;       // the end of the report's send
    std::chrono::microseconds predictedLead{0};          // predicted time from the reading to that end
};

// The predicted and the measured arrival against the second the report
// named, and the miss (sequences and the command leads are left at zero).
SyncTiming MeasureArrival(const ArrivalReadings& readings);

// Whether a sequence that ended as `timing` says is sent again: it missed its
// prediction by more than kMissBound or, when the sequence was `aligned`, its
// measured arrival lies further than that from kArrivalTarget into the named
// second; and fewer than kMostSequences have been sent.
bool ShouldSendAgain(const SyncTiming& timing, bool aligned);

}  // namespace halvern::protocol
