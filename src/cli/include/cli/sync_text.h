// How a device and a synchronisation read in the lines of every command:
// the device's ids, an outcome's text with its fields filled in, and how the
// time report's arrival met its prediction. Pure.
#pragma once

#include "platform/usb_ids.h"
#include "protocol/arrival_timing.h"
#include "protocol/sync_outcome.h"
#include "protocol/sync_session.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace halvern::cli {

// "0C45:800B": a device's ids as the messages and lines name them.
std::string IdsText(platform::UsbIds ids);

// A text of the outcome table (protocol::OutcomeFacts) with its "{ids}",
// "{year}" and "{signal}" filled in; the signal reads "SIGINT", "SIGTERM" or
// "signal N".
std::string FillInOutcomeFields(std::string_view text, platform::UsbIds ids, std::uint16_t year, int signal);

// The outcome as a line of --follow or --status names it: its line text,
// with `refusedYear` for "{year}", or else its status text.
std::string OutcomeText(protocol::SyncOutcome outcome, std::uint16_t refusedYear);

// " (miss +0.4 ms)", and ", 2 sequences" inside when the commands were
// sent again: how the time report's arrival met its prediction.
std::string TimingNote(const protocol::SyncTiming& timing);

// Why a synchronisation that ended Failed or OpenFailed did not set the
// clock, in words: "command 2 answered 0x03", "command 1 failed: Broken
// pipe", "command 4 got no answer", "the time report missed its second",
// "would not open: Input/output error"; empty for any other outcome.
std::string FailureReason(const protocol::SyncReport& report);

// The system's words for why the device would not open ("Too many open
// files"); empty unless the run ended OpenFailed with a reason the system
// gave.
std::string OpenErrorText(const protocol::SyncReport& report);

}  // namespace halvern::cli
