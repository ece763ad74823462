#include "sim_scenario.h"

#include "platform/number_text.h"
#include "platform/utf8.h"

#include <atomic>
#include <memory>
#include <cstdlib>
#include <map>

namespace halvern::cli::test {
namespace {

constexpr std::string_view kSimPrefix = "--sim-";
const std::string kCommandPath = "/dev/hidraw1";
const std::string kOtherModelPath = "/dev/hidraw5";

std::optional<SimDevice> DeviceNamed(std::string_view name)
{
    static const std::map<std::string_view, SimDevice> kDevices = {
        {"present", SimDevice::Present},   {"absent", SimDevice::Absent},        {"denied", SimDevice::Denied},
        {"refusing", SimDevice::Refusing}, {"unplug-mid", SimDevice::UnplugMid}, {"two", SimDevice::Two},
        {"other-model", SimDevice::OtherModel},
    };
    const auto it = kDevices.find(name);
    return it == kDevices.end() ? std::nullopt : std::optional(it->second);
}

std::optional<std::chrono::milliseconds> MillisecondsIn(std::string_view text)
{
    const std::optional<int> value = platform::ParseWholeNumber<int>(text);
    if (!value || *value < 0) {
        return std::nullopt;
    }
    return std::chrono::milliseconds{*value};
}

// UTF-8 to the system's wide text; nothing for malformed UTF-8.
std::optional<std::wstring> WideFromUtf8(std::string_view text)
{
    std::wstring wide;
    while (!text.empty()) {
        const std::optional<platform::Utf8Character> character = platform::DecodeUtf8(text);
        if (!character) {
            return std::nullopt;
        }
        platform::AppendWide(wide, character->codePoint);
        text.remove_prefix(character->length);
    }
    return wide;
}

// Reads one --sim-NAME=VALUE option into the scenario; the error, or "".
std::string ReadSimOption(std::string_view argument, SimScenario& scenario)
{
    const std::size_t equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    // An option without '=' reads as one with an empty value, so a bare --sim-device is reported
    // as unknown ''.
    const std::string_view value = equals == std::string_view::npos ? "" : argument.substr(equals + 1);
    if (name == "--sim-device") {
        const auto device = DeviceNamed(value);
        scenario.device = device.value_or(scenario.device);
        return device ? "" : "unknown --sim-device '" + std::string(value) + "'";
    }
    if (name == "--sim-settle-ms") {
        scenario.settleDelay = MillisecondsIn(value);
        return scenario.settleDelay ? "" : "bad --sim-settle-ms '" + std::string(value) + "'";
    }
    if (name == "--sim-product") {
        const auto product = WideFromUtf8(value);
        scenario.product = product.value_or(L"");
        return product ? "" : "--sim-product is not UTF-8";
    }
    if (name == "--sim-stop-after-send") {
        const auto count = MillisecondsIn(value);  // any count of 0 or more
        scenario.stopAfterSend = count ? static_cast<int>(count->count()) : 0;
        return count ? "" : "bad --sim-stop-after-send '" + std::string(value) + "'";
    }
    return "unknown option '" + std::string(argument) + "'";
}

sim::SimInterface Mouse()
{
    sim::SimInterface mouse;
    mouse.path = "/dev/hidraw0";
    mouse.ids = {0x046D, 0xC077};
    mouse.product = L"Some Mouse";
    mouse.descriptor = sim::MakeDescriptor({.inputBytes = 4, .featureBytes = 0});
    return mouse;
}

sim::SimInterface CommandInterface(const SimScenario& scenario)
{
    sim::SimInterface command;
    command.path = kCommandPath;
    command.product = scenario.product;
    if (scenario.device == SimDevice::Denied) {
        command.openFailure = device::OpenFailure::AccessDenied;
    }
    return command;
}

sim::SimInterface BulkInterface(const std::string& path = "/dev/hidraw2")
{
    sim::SimInterface bulk;
    bulk.path = path;
    bulk.descriptor = sim::MakeDescriptor({.outputBytes = 4096, .featureBytes = 0});
    return bulk;
}

}  // namespace

// The tool arguments stay views of the caller's text, in their order, so that text must outlive
// the result. Reading ends at the first bad --sim- option.
SimCommandLine SplitSimArguments(std::span<const std::string_view> arguments)
{
    SimCommandLine commandLine;
    for (const std::string_view argument : arguments) {
        if (!argument.starts_with(kSimPrefix)) {
            commandLine.toolArguments.push_back(argument);
            continue;
        }
        if (std::string error = ReadSimOption(argument, commandLine.scenario); !error.empty()) {
            commandLine.error = std::move(error);
            break;
        }
    }
    return commandLine;
}

void SetUpScenario(const SimScenario& scenario, sim::SimHidBackend& backend)
{
    backend.Plug(Mouse());
    if (scenario.device == SimDevice::Absent) {
        return;
    }
    if (scenario.device == SimDevice::OtherModel) {
        sim::SimInterface command = CommandInterface(scenario);
        command.path = kOtherModelPath;
        command.ids = {0x1234, 0x5678};
        command.product = L"Other Clock";
        backend.Plug(command);
        sim::SimInterface bulk = BulkInterface("/dev/hidraw6");
        bulk.ids = command.ids;
        backend.Plug(bulk);
        return;
    }
    backend.Plug(CommandInterface(scenario));
    backend.Plug(BulkInterface());
    if (scenario.device == SimDevice::Refusing) {
        backend.ScriptReplies(kCommandPath, {{65, 0x01}, {65, 0x03}});
    }
    if (scenario.device == SimDevice::Two) {
        sim::SimInterface second = CommandInterface(scenario);
        second.path = "/dev/hidraw3";
        second.product = scenario.product + L" 2";
        backend.Plug(second);
        backend.Plug(BulkInterface("/dev/hidraw4"));
    }
    if (scenario.stopAfterSend > 0) {
        // The hook runs on whichever thread sends (with --follow, a
        // session's own): the stop goes to the process, as a stop from
        // outside does, so that the thread that takes stop requests gets it.
        auto sends = std::make_shared<std::atomic<int>>(0);
        backend.OnSend([sends, stopAfter = scenario.stopAfterSend](const std::string&, int) {
            if (++*sends == stopAfter) {
                StopThisProcess();
            }
        });
    }
    if (scenario.device == SimDevice::UnplugMid) {
        backend.OnSend([&backend](const std::string& path, int sendIndex) {
            if (sendIndex == 1) {
                backend.Unplug(path);
            }
        });
    }
}

std::vector<platform::MarkedClockNode> MarkedNodes(const SimScenario& scenario)
{
    if (scenario.device == SimDevice::OtherModel) {
        return {platform::MarkedClockNode{kOtherModelPath, {}}};
    }
    return {};
}

}  // namespace halvern::cli::test
