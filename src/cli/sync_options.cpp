#include "cli/sync_options.h"

#include "cli/printable_text.h"
#include "platform/device_path.h"
#include "platform/number_text.h"
#include "protocol/id_text.h"

#include <limits>
#include <set>

namespace halvern::cli {
namespace {

// Kept in the signed type that ParseHexIdText's result is stored in, so the range test compares
// like with like.
constexpr std::int32_t kLargestId = std::numeric_limits<std::uint16_t>::max();

std::string Quoted(std::string_view text)
{
    // What was typed is escaped before it goes into an error message, so it is shown in printable
    // form.
    return "'" + ToPrintableArgument(text) + "'";
}

enum class OptionKind { Vid, Pid, Device, NoWait, Quiet, Follow, Json, List, Status, Expect, Help, Version };

// An option: what it is, whether it takes a value, and the names it is
// written with. The first name is the one the messages use.
struct KnownOption {
    OptionKind kind;
    bool takesValue;
    std::string_view name;
    std::string_view shortName{};
};

// clang-format off
constexpr KnownOption kOptions[] = {
    {OptionKind::Vid,     true,  "--vid"},
    {OptionKind::Pid,     true,  "--pid"},
    {OptionKind::Device,  true,  "--device"},
    {OptionKind::NoWait,  false, "--no-wait"},
    {OptionKind::Quiet,   false, "--quiet"},
    {OptionKind::Follow,  false, "--follow"},
    {OptionKind::Json,    false, "--json"},
    {OptionKind::List,    false, "--list"},
    {OptionKind::Status,  false, "--status"},
    {OptionKind::Expect,  true,  "--expect"},
    {OptionKind::Help,    false, "--help",    "-h"},
    {OptionKind::Version, false, "--version", "-V"},
};
// clang-format on

// The option written as `name`; nothing when there is none.
const KnownOption* FindOption(std::string_view name)
{
    for (const KnownOption& option : kOptions) {
        if (option.name == name || (!option.shortName.empty() && option.shortName == name)) {
            return &option;
        }
    }
    return nullptr;
}

std::string_view NameOf(OptionKind kind)
{
    for (const KnownOption& option : kOptions) {
        if (option.kind == kind) {
            return option.name;
        }
    }
    return "";
}

ParsedArguments Refused(std::string error)
{
    return ParsedArguments{std::nullopt, std::move(error), false};
}

// One option as written: "--name" or "--name=value".
struct WrittenOption {
    std::string_view name;
    // "--vid=" gives an empty value here, which is not the same as none: the next argument is then
    // not taken as the value.
    std::optional<std::string_view> inlineValue;
};

WrittenOption SplitOption(std::string_view argument)
{
    const std::size_t equals = argument.find('=');
    // Only long options are split, at the first '='. "-h=x" stays whole and is therefore not
    // recognised.
    if (!argument.starts_with("--") || equals == std::string_view::npos) {
        return {argument, std::nullopt};
    }
    return {argument.substr(0, equals), argument.substr(equals + 1)};
}

// Options that would be dropped without a word if both were taken: the
// first of them, and why it cannot go with any of the others.
struct Clash {
    OptionKind option;
    std::set<OptionKind> others;
    std::string_view why;
};

// Why options given together cannot be taken, naming them; nothing when
// they can.
std::optional<std::string> ClashAmong(const std::set<OptionKind>& given)
{
    using K = OptionKind;
    const Clash clashes[] = {
        {K::Status,
         {K::List, K::Follow, K::Vid, K::Pid, K::Device, K::NoWait},
         "reads what the service keeps; it takes --json, --quiet and --expect only"},
        {K::Json, {K::Quiet}, "prints what a script reads, and --quiet would print nothing"},
        {K::List, {K::Follow, K::NoWait, K::Quiet}, "prints the devices at once and exits"},
        {K::Follow, {K::NoWait}, "sets each device once it has settled"},
    };
    for (const Clash& clash : clashes) {
        if (!given.contains(clash.option)) {
            continue;
        }
        for (const OptionKind other : clash.others) {
            if (given.contains(other)) {
                return std::string(NameOf(clash.option)) + " cannot go with " + std::string(NameOf(other)) + ": " +
                       std::string(NameOf(clash.option)) + " " + std::string(clash.why);
            }
        }
    }
    if (given.contains(K::Expect) && !given.contains(K::Status)) {
        return std::string("--expect goes with --status only: it says how many clocks --status should find");
    }
    return std::nullopt;
}

// Whether the arguments ask for --status, wherever it comes before "--".
bool AsksForStatus(std::span<const std::string_view> arguments)
{
    for (const std::string_view argument : arguments) {
        if (argument == "--") {
            return false;
        }
        const KnownOption* const known = FindOption(SplitOption(argument).name);
        if (known != nullptr && known->kind == OptionKind::Status) {
            return true;
        }
    }
    return false;
}

// The number of clocks --expect takes: a decimal number from 0 to
// kMostExpectedClocks.
std::optional<int> ParseExpectedClocks(std::string_view text, std::string& error)
{
    const std::optional<int> count = platform::ParseWholeNumber<int>(text);
    if (!count || *count < 0 || *count > kMostExpectedClocks) {
        error = "--expect: " + Quoted(text) + " is not a number of clocks (0 to " +
                std::to_string(kMostExpectedClocks) + ")";
        return std::nullopt;
    }
    return count;
}

// Sets what a flag stands for. True when reading ends with it.
bool ApplyFlag(OptionKind kind, CommandLine& commandLine)
{
    // --list and --status both set the action, and the later would win; ClashAmong refuses the
    // pair afterwards.
    switch (kind) {
    case OptionKind::NoWait: commandLine.options.noWait = true; return false;
    case OptionKind::Quiet: commandLine.options.quiet = true; return false;
    case OptionKind::Follow: commandLine.options.follow = true; return false;
    case OptionKind::Json: commandLine.options.json = true; return false;
    case OptionKind::List: commandLine.action = CliAction::List; return false;
    case OptionKind::Status: commandLine.action = CliAction::Status; return false;
    case OptionKind::Help: commandLine.action = CliAction::ShowHelp; return true;
    case OptionKind::Version: commandLine.action = CliAction::ShowVersion; return true;
    default: return false;
    }
}

// A device node as --device takes it: exactly "/dev/hidraw" and the node's
// number, as the listing names nodes (on Windows an interface path); no
// other path can get through.
std::optional<std::string> ParseDeviceNode(std::string_view text, std::string& error)
{
    if (!platform::IsDevicePath(text)) {
        error = "--device: " + Quoted(text) + " is not a " + std::string(platform::DevicePathForm());
        return std::nullopt;
    }
    return std::string(text);
}

void ApplyId(OptionKind kind, std::uint16_t id, CommandLine& commandLine)
{
    // One id is enough to set this; the other then keeps the value it had before. The caller
    // passes only Vid or Pid, so the else branch means the product id.
    commandLine.options.idsGiven = true;
    if (kind == OptionKind::Vid) {
        commandLine.options.ids.vendorId = id;
    } else {
        commandLine.options.ids.productId = id;
    }
}

}  // namespace

std::optional<std::uint16_t> ParseIdValue(std::string_view option, std::string_view text, std::string* error)
{
    const auto refuse = [&](std::string_view why) -> std::optional<std::uint16_t> {
        // A caller that only wants to know whether the text is valid may pass null.
        if (error != nullptr) {
            *error = std::string(option) + ": " + Quoted(text) + std::string(why);
        }
        return std::nullopt;
    };
    // The text must be one number and nothing else: reading stops at its end.
    std::size_t stoppedAt = 0;
    const std::int32_t value = protocol::ParseHexIdText(text, &stoppedAt);
    // An empty text needs its own test, because stopping at 0 would equal its size. In "12G4"
    // reading stops at 2 of 4 characters, so the text is refused as a whole.
    if (text.empty() || stoppedAt != text.size()) {
        return refuse(" is not a hexadecimal number");
    }
    // Makes the cast below lossless: FFFF is 65535 and passes, 10000 is 65536 and does not.
    if (value < 0 || value > kLargestId) {
        return refuse(" is out of range (0 to FFFF)");
    }
    return static_cast<std::uint16_t>(value);
}

namespace {

ParsedArguments ParseOptions(std::span<const std::string_view> arguments)
{
    CommandLine commandLine;
    std::set<OptionKind> given;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--") {
            if (i + 1 < arguments.size()) {
                return Refused("unexpected argument " + Quoted(arguments[i + 1]));
            }
            break;
        }
        if (!argument.starts_with("-") || argument == "-") {
            return Refused("unexpected argument " + Quoted(argument));
        }
        const WrittenOption option = SplitOption(argument);
        const KnownOption* const known = FindOption(option.name);
        if (known == nullptr) {
            return Refused("unrecognised option " + Quoted(option.name));
        }
        const OptionKind kind = known->kind;
        given.insert(kind);
        if (!known->takesValue) {
            if (option.inlineValue) {
                return Refused("option " + Quoted(option.name) + " takes no value");
            }
            if (ApplyFlag(kind, commandLine)) {
                return ParsedArguments{commandLine, {}, false};  // --help or --version: nothing else counts
            }
            continue;
        }
        if (!option.inlineValue && i + 1 == arguments.size()) {
            return Refused("option " + Quoted(option.name) + " needs a value");
        }
        const std::string_view value = option.inlineValue ? *option.inlineValue : arguments[++i];
        std::string error;
        if (kind == OptionKind::Device) {
            const std::optional<std::string> node = ParseDeviceNode(value, error);
            if (!node) {
                return Refused(error);
            }
            commandLine.options.device = *node;
            continue;
        }
        if (kind == OptionKind::Expect) {
            const std::optional<int> count = ParseExpectedClocks(value, error);
            if (!count) {
                return Refused(error);
            }
            commandLine.options.expect = count;
            continue;
        }
        const std::optional<std::uint16_t> id = ParseIdValue(option.name, value, &error);
        if (!id) {
            return Refused(error);
        }
        ApplyId(kind, *id, commandLine);
    }
    const std::optional<std::string> clash = ClashAmong(given);
    if (clash) {
        return Refused(*clash);
    }
    return ParsedArguments{commandLine, {}, false};
}

}  // namespace

ParsedArguments ParseSyncArguments(std::span<const std::string_view> arguments)
{
    ParsedArguments parsed = ParseOptions(arguments);
    parsed.forStatus = AsksForStatus(arguments);
    return parsed;
}

device::DeviceFilter FilterOf(const SyncOptions& options)
{
    return device::DeviceFilter{options.ids, options.device};
}

std::chrono::milliseconds SettleDelayFor(const SyncOptions& options, std::chrono::milliseconds usualDelay)
{
    // --no-wait replaces the usual delay with zero rather than shortening it.
    return options.noWait ? std::chrono::milliseconds{0} : usualDelay;
}

}  // namespace halvern::cli
