// One run of halvern-sync: reads the arguments, then either prints help or
// the version, or runs the time synchronisation job once and prints what it
// sets. Both the installed tool and the test build on the simulated HID stack
// call this; they differ only in the HID back end they hand in.
#pragma once

#include "device/hid_backend.h"
#include "platform/local_time.h"
#include "protocol/sync_session.h"

#include <chrono>
#include <memory>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

namespace halvern::cli {

struct SyncDependencies {
    std::shared_ptr<device::HidBackend> backend;
    // The pause before the device is looked for, unless --no-wait is given.
    std::chrono::milliseconds settleDelay = protocol::kSettleDelay;
    // Time the clock reading to the start of a second (see the job).
    bool alignToSecond = true;
    // How long a synchronisation waits for another holder of the device's
    // lock before it gives up with nothing sent.
    std::chrono::milliseconds lockTimeout = protocol::kLongestLockHold;
};

// The arguments after the program name (none when there is no argv[0]).
std::vector<std::string_view> ArgumentsAfterProgramName(int argc, char* argv[]);

// Returns the exit status. SIGINT and SIGTERM are taken as a request to stop
// while the run lasts (see StopSignals); call it before starting any thread.
int RunSync(std::span<const std::string_view> arguments, const SyncDependencies& dependencies, std::ostream& out,
            std::ostream& err);

// Converts wide strings (the device's texts, as hidapi hands them over) with
// a UTF-8 character locale: the user's when it is UTF-8, else C.UTF-8, so
// that a model name outside ASCII is not lost. For main(), before anything
// else runs: it changes the whole process.
void UseUtf8CharacterLocale();

}  // namespace halvern::cli
