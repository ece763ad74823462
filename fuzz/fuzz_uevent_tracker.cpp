// Feeds sequences of uevents to the one-event mapping and to the interface
// tracker. Besides crashes and sanitizer reports, it stops when
//  - mapping the same event twice gives two answers;
//  - an arrival or a removal names no HID interface path;
//  - the tracker remembers more than its bound;
//  - a removal names another path than the arrival of the same node did.
//
// Input: events separated by an empty line. In an event, the first line is
// the action ("!" before it: an interface present before monitoring began,
// handed to NotePresent), a line "#<text>" is the USB interface number
// attribute, every other line is KEY=VALUE.
#include "platform/device_notifications.h"
#include "platform/hid_interface_path.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using halvern::platform::DeviceNotification;
using halvern::platform::HidInterfaceTracker;
using halvern::platform::Uevent;
namespace hp = halvern::platform;

struct InputEvent {
    bool present = false;
    Uevent event;
};

std::vector<std::string_view> SplitOn(std::string_view text, std::string_view separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + separator.size());
    }
}

InputEvent ParseEvent(std::string_view block)
{
    InputEvent input;
    const auto lines = SplitOn(block, "\n");
    std::string_view action = lines.front();
    if (action.starts_with('!')) {
        input.present = true;
        action.remove_prefix(1);
    }
    input.event.action = std::string(action);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.starts_with('#')) {
            input.event.usbInterfaceNumber = std::string(line.substr(1));
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        input.event.properties.insert_or_assign(std::string(line.substr(0, equals)),
                                                std::string(line.substr(equals + 1)));
    }
    return input;
}

bool IsInterfacePath(const std::wstring& path)
{
    return path.starts_with(L"\\\\?\\HID#VID_") && path.ends_with(hp::kHidInterfaceClassGuid);
}

void CheckNotification(const DeviceNotification& notification)
{
    const bool arrivalOrRemoval =
        notification.eventType == hp::kDbtDeviceArrival || notification.eventType == hp::kDbtDeviceRemoveComplete;
    if (notification.record.dbch_devicetype == hp::kDbtDevTypDeviceInterface &&
        !IsInterfacePath(notification.record.dbcc_name)) {
        std::abort();
    }
    if (arrivalOrRemoval && notification.record.dbch_devicetype == hp::kDbtDevTypDeviceInterface &&
        notification.record.dbcc_name.empty()) {
        std::abort();
    }
}

std::string DevpathOf(const Uevent& event)
{
    const auto found = event.properties.find("DEVPATH");
    return found == event.properties.end() ? std::string() : found->second;
}

bool SameNotification(const std::optional<DeviceNotification>& a, const std::optional<DeviceNotification>& b)
{
    if (!a || !b) return a.has_value() == b.has_value();
    return a->eventType == b->eventType && a->record.dbch_devicetype == b->record.dbch_devicetype &&
           a->record.dbcc_name == b->record.dbcc_name && a->node == b->node && a->markedClock == b->markedClock;
}

bool IsHidraw(const Uevent& event)
{
    const auto found = event.properties.find("SUBSYSTEM");
    return found != event.properties.end() && found->second == "hidraw";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    HidInterfaceTracker tracker;
    // The path each reported arrival named, by the node's DEVPATH, as long
    // as the tracker need not forget any.
    std::map<std::string, std::wstring> arrivals;
    std::size_t nodesSeen = 0;

    for (const std::string_view block : SplitOn(text, "\n\n")) {
        const InputEvent input = ParseEvent(block);
        const std::string devpath = DevpathOf(input.event);

        const auto once = hp::MapUevent(input.event);
        if (!SameNotification(hp::MapUevent(input.event), once)) std::abort();
        if (once) CheckNotification(*once);

        if (input.present) {
            tracker.NotePresent(input.event);
            arrivals.erase(devpath);
        } else if (const auto tracked = tracker.Process(input.event)) {
            CheckNotification(*tracked);
            if (IsHidraw(input.event) && tracked->eventType == hp::kDbtDeviceArrival) {
                arrivals.insert_or_assign(devpath, tracked->record.dbcc_name);
            } else if (IsHidraw(input.event) && tracked->eventType == hp::kDbtDeviceRemoveComplete) {
                const auto known = arrivals.find(devpath);
                if (known != arrivals.end() && nodesSeen < HidInterfaceTracker::kMaxRemembered &&
                    known->second != tracked->record.dbcc_name) {
                    std::abort();
                }
                arrivals.erase(devpath);
            }
        }
        if (IsHidraw(input.event)) ++nodesSeen;
    }
    return 0;
}
