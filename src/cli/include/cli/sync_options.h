// The command line of halvern-sync: GNU-style long options read into a
// struct, or one line saying what is wrong with them. No I/O here.
#pragma once

#include "device/device_filter.h"
#include "platform/usb_ids.h"
#include "protocol/id_text.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace halvern::cli {

struct SyncOptions {
    platform::UsbIds ids{protocol::kDefaultVendorId, protocol::kDefaultProductId};
    bool idsGiven = false;  // --vid or --pid was given
    bool noWait = false;    // look for the device at once, without the settle wait
    bool quiet = false;     // print nothing; the exit status says how it went
    std::string device{};   // "/dev/hidrawN": only that node's device; empty: any
    bool follow = false;    // keep running and sync on arrivals, time jumps and every hour
    bool json = false;      // one JSON object per synchronisation on standard output, for scripts
    std::optional<int> expect{};  // --status: how many clocks the machine should have

    bool operator==(const SyncOptions&) const = default;
};

enum class CliAction { Sync, ShowHelp, ShowVersion, List, Status };

struct CommandLine {
    CliAction action = CliAction::Sync;
    SyncOptions options;

    bool operator==(const CommandLine&) const = default;
};

// What the arguments asked for, or, when they are wrong, nothing and one line
// naming the bad option or value.
struct ParsedArguments {
    std::optional<CommandLine> commandLine;
    std::string error;
    // --status was among the arguments: a refusal is a monitoring check
    // that could not run.
    bool forStatus = false;
};

// The most clocks --expect takes: --status reads no more state files.
inline constexpr int kMostExpectedClocks = 4096;

// Reads the arguments after the program name. Options are read left to
// right (-h and -V are --help and --version): --help and --version end the
// reading there (what follows them is
// not looked at), a repeated option's last value counts, and "--" ends the
// options (the tool takes no other arguments, so anything after it is wrong).
// Options that would be dropped in silence if taken together (--list with
// --follow, --status with the device options, --json with --quiet, --expect
// without --status) are refused.
ParsedArguments ParseSyncArguments(std::span<const std::string_view> arguments);

// An id value as --vid and --pid take it: read as the window reads its id
// fields (protocol::ParseHexIdText), but refused when the text has no
// hexadecimal digit, has anything after its digits, or is outside 0..FFFF.
// Nothing when refused; `error` (if given) then says why, naming `option`.
std::optional<std::uint16_t> ParseIdValue(std::string_view option, std::string_view text,
                                          std::string* error = nullptr);

// The device the options ask for: the ids, and the node given with --device.
device::DeviceFilter FilterOf(const SyncOptions& options);

// The pause before the device is looked for: none with --no-wait, else the
// job's usual one.
std::chrono::milliseconds SettleDelayFor(const SyncOptions& options, std::chrono::milliseconds usualDelay);

}  // namespace halvern::cli
