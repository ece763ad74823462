// What a single run of halvern-sync prints: the lines for each text the job
// sets, and the message on standard error once it has ended. Pure.
#pragma once

#include "platform/usb_ids.h"
#include "protocol/arrival_timing.h"
#include "protocol/sync_outcome.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::cli {

// One line for each text the job sets, labelled, escaped, with its newline.
std::string ModelNameLine(std::wstring_view text);
std::string ModelVersionLine(std::wstring_view text);
std::string StatusLine(std::wstring_view text);
// The last status line of a run: with the timing note when one was
// measured ("Status: Time Correction Successful (miss +0.4 ms)").
std::string FinalStatusLine(std::wstring_view text, const std::optional<protocol::SyncTiming>& timing);

struct RunEnd {
    protocol::SyncOutcome outcome = protocol::SyncOutcome::Succeeded;
    int stopSignal = 0;
    platform::UsbIds ids;
    std::string node;  // --device, when given
    bool quiet = false;
    std::uint16_t refusedYear = 0;  // with ClockNotSet
    bool listing = false;           // the run was --list, which the hints then do not suggest
    std::string reason = {};        // with OpenFailed: the system's words, when it gave any
};

// What goes to standard error once the job has ended. A run that did not set
// the clock says why in one line even with --quiet, so that a journal shows
// it; without --quiet, a missing access right gets the longer hint, and no
// device found says what to try. A stop before any command went out is
// mentioned unless --quiet. Empty otherwise.
std::string RunEndMessage(const RunEnd& end);

}  // namespace halvern::cli
