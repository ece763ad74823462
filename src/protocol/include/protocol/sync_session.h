// One synchronisation of a device's clock, whole: wait for the device to
// settle, re-open its command interface, take the node's lock, send the four
// commands timed so that the time report reaches the device as a second
// begins, and say what happened.
//
// The window, halvern-sync and halvern-sync --follow all run it. They turn
// what they hear (START, an arrival, a time jump, a command line) into a
// SyncRequest, run it in a SyncEnvironment of their own (their stop signal,
// their waits) and turn the SyncReport into their own texts; nothing here
// knows a toolkit, a terminal or a journal.
#pragma once

#include "device/hid_manager.h"
#include "protocol/arrival_timing.h"
#include "protocol/sync_outcome.h"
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

using SystemClock = std::function<std::chrono::system_clock::time_point()>;
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
using LocalTimeAt = std::function<std::optional<platform::LocalTime>(std::chrono::system_clock::time_point)>;

// The clocks a synchronisation reads; tests hand in their own.
struct SyncClocks {
    // Read for the alignment (after command 1 and just before each send of
    // the time report) and for the time that is sent (at that moment).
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

// Waits out an alignment pause, to the microsecond, and is never cut short:
// once command 1 has gone out, a stop no longer changes when the time report
// arrives. The real one is platform::WaitPrecisely; tests hand in one that
// moves their clocks.
using AlignmentWait = std::function<void(std::chrono::microseconds duration)>;

// An exchange that fails after this long ran into the kernel giving up on an
// unanswered transfer (5 s): the device is not answering, and the rest of the
// sequence is not sent. Each further command would wait as long again, and
// while a hidraw transfer waits the kernel holds back every other hidraw
// device's arrival and opening. The next run sends the whole sequence again.
inline constexpr std::chrono::milliseconds kUnansweredExchange{4000};
// The longest one sequence can take: four exchanges of two attempts, each
// a send and a read that the kernel gives up on after 5 s, and their pauses.
inline constexpr std::chrono::milliseconds kLongestSequence{4 * 2 * (2 * 5000 + 2 * 10)};
// The longest a run holds the device lock: each of its sequences with its
// alignment pauses (kLongestAlignment). A lock held longer than this is not
// held by a run that will let go.
inline constexpr std::chrono::milliseconds kLongestLockHold = kMostSequences * (kLongestSequence + kLongestAlignment);

// What one synchronisation does: which device, and how it is timed.
struct SyncRequest {
    // The device to look for (its ids, and the node of its command
    // interface where only that one is wanted; else the first one found);
    // nothing: the filter the manager already has (the window sets it at
    // START).
    std::optional<device::DeviceFilter> filter;
    // The pause before the device is looked for.
    std::chrono::milliseconds settleDelay = kSettleDelay;
    // Time the sequence so that the time report reaches the device as a
    // whole second begins (see kArrivalTarget); a report that arrives more
    // than kMissBound from it is then a failure (SyncReport::notAligned).
    // Off: the nearest second is all that is asked for.
    bool alignToSecond = true;
    // How long to wait for another holder of the device lock before giving
    // up (DeviceBusy, nothing sent); no run holds it longer than the default.
    std::chrono::milliseconds lockTimeout = kLongestLockHold;
};

// How synchronisations wait, learn of a stop, read the time and lock the
// device: what a front-end makes from its own stop signal, the same for
// every run. The defaults are the real ones; tests hand in their own. One
// environment shared by runs on several threads needs functions that any of
// them may call at once.
struct SyncEnvironment {
    // Waits at least the given time; false when the caller is stopping. It
    // serves the settle delay and the wait for the device lock. The 10 ms
    // pauses of the exchanges are the manager's own and the alignment pauses
    // alignmentWait's: neither is cut short.
    platform::Waiter wait = platform::SleepFor;
    // True once the caller wants the synchronisation to end. A stopped
    // synchronisation sends no command before the first, ends the sequence
    // at the first exchange that fails, and reports no progress.
    std::function<bool()> stopRequested = [] { return false; };
    SyncClocks clocks;
    AlignmentWait alignmentWait = platform::WaitPrecisely;
    // Holds the device node's lock for the sequence, so that no other run,
    // in this process or another, interleaves its own; empty: no lock.
    DeviceLocker lockDevice = LockDeviceNode;
};

// The command interface a synchronisation talks to.
struct SyncDevice {
    std::wstring strProduct;  // as the device sent it: sanitise before showing
    std::uint32_t nReleaseNumber = 0;
    std::string strPath;  // the interface's listing path (its hidraw node)
};

// The first command of a sequence that failed, and how: what the device
// answered, or what the system said.
struct CommandFailure {
    int command = 0;  // 1, 2, 3 (the time report) or 4, as sent
    // The status byte the device answered with; nothing when no answer was
    // read.
    std::optional<std::uint8_t> status = std::nullopt;
    // The system's error number (errno) of the send or read that failed; 0
    // when none is known.
    int systemError = 0;
    // The kernel gave up waiting for the device's answer (kUnansweredExchange).
    bool unanswered = false;

    bool operator==(const CommandFailure&) const = default;
};

// What happened.
struct SyncReport {
    SyncOutcome outcome = SyncOutcome::NoDevice;
    // The device talked to; nothing when none was found.
    std::optional<SyncDevice> device;
    // The local time the time report carried; nothing when none went out.
    std::optional<platform::LocalTime> sent;
    // The same second on the system clock.
    std::optional<std::chrono::system_clock::time_point> sentAt;
    // With OpenFailed: the system's error number (errno) of the open that
    // failed; 0 when the system gave none.
    int openError = 0;
    // With ClockNotSet: the local year the system clock showed.
    std::optional<std::uint16_t> refusedYear;
    // With Failed: every command succeeded, but alignment was asked for and
    // the last time report arrived further than kMissBound from the start of
    // its second (timing says where), and no further sequence was sent: a
    // stop came, or kMostSequences had gone out.
    bool notAligned = false;
    // With Failed: the first command that failed in the last sequence;
    // nothing when each succeeded (notAligned).
    std::optional<CommandFailure> failedCommand;
    // How the last time report met its prediction; nothing when no time
    // report was sent and answered.
    std::optional<SyncTiming> timing;
};

// Progress as it happens, for a front-end that shows it at once (the window
// shows the model before the commands go out) or that must know what a run
// under way still covers. An empty function is not called.
struct SyncProgress {
    // The device is looked for next: a device that arrives from now on is
    // not seen by this run. Called once, before anything else.
    std::function<void()> lookingForDevice;
    // The system clock is read next for what is sent: a clock or zone change
    // from now on may not reach the device in this run. Called before each
    // time report is made, and before the year is checked again when it was
    // refused.
    std::function<void()> readingClock;
    // deviceConnected and ended are each called at most once, in this order,
    // and never once a stop has been requested.
    //
    // The device is found and locked; the commands go out next.
    std::function<void(const SyncDevice&)> deviceConnected;
    // The synchronisation has ended with Succeeded, Failed, NoAccess,
    // DeviceBusy or ClockNotSet (NoDevice and Interrupted are not reported).
    std::function<void(SyncOutcome)> ended;
};

SyncReport RunSyncSession(device::CHidManager& manager, const SyncRequest& request,
                          const SyncEnvironment& environment, const SyncProgress& progress = {});

}  // namespace halvern::protocol
