// Mapping uevents to device-interface notifications. Pure logic; the libudev
// side lives in hid_notification_monitor.cpp.
#include "platform/device_notifications.h"

#include "platform/ascii_case.h"
#include "platform/device_identity.h"
#include "platform/hid_interface_path.h"
#include "platform/hidraw_node.h"

namespace halvern::platform {
namespace {

constexpr std::string_view kActionAdd = "add";
constexpr std::string_view kActionRemove = "remove";
constexpr std::string_view kSubsystemHid = "hid";
constexpr std::string_view kSubsystemHidraw = "hidraw";
constexpr std::size_t kMaxActionLength = 32;
constexpr std::size_t kMaxDevpathLength = 4096;

// The view points into the event's own map and must not outlive it. A missing key and an empty
// value look the same to callers.
std::string_view Property(const Uevent& event, std::string_view key)
{
    const auto found = event.properties.find(key);
    return found == event.properties.end() ? std::string_view{} : std::string_view{found->second};
}

bool IsHidSubsystem(std::string_view subsystem)
{
    return subsystem == kSubsystemHid || subsystem == kSubsystemHidraw;
}

// Actions other than these two, such as "change" or "bind", count as a general change in the
// device tree.
std::uint32_t EventTypeOfAction(std::string_view action)
{
    if (action == kActionAdd) return kDbtDeviceArrival;
    if (action == kActionRemove) return kDbtDeviceRemoveComplete;
    return kDbtDevNodesChanged;
}

// Vendor and product: from HID_ID when the event has it (it must then be
// well-formed and agree with the DEVPATH), from the DEVPATH otherwise.
std::optional<UsbIds> IdsOf(const Uevent& event, const KernelHidName& name)
{
    const std::string_view hidIdText = Property(event, "HID_ID");
    if (hidIdText.empty()) return name.id.ids;
    const auto hidId = ParseHidId(hidIdText);
    if (!hidId || hidId->ids != name.id.ids) return std::nullopt;
    return hidId->ids;
}

// Tries the sources in order: the HID_PHYS text, the USB attribute, then the DEVPATH. Finding none
// is no error; the interface path is then built without an interface part.
std::optional<std::uint8_t> InterfaceNumberOf(const Uevent& event, std::string_view devpath)
{
    if (const auto fromPhys = InterfaceNumberFromPhys(Property(event, "HID_PHYS"))) return fromPhys;
    if (const auto fromSysattr = InterfaceNumberFromSysattr(event.usbInterfaceNumber)) return fromSysattr;
    return InterfaceNumberFromDevpath(devpath);
}

std::optional<HidInterfaceIdentity> IdentityOf(const Uevent& event, std::string_view devpath)
{
    const auto name = ParseKernelHidName(HidComponentOfDevpath(devpath));
    if (!name) return std::nullopt;
    const auto ids = IdsOf(event, *name);
    if (!ids) return std::nullopt;
    return HidInterfaceIdentity{*ids, InterfaceNumberOf(event, devpath), InstanceOf(*name)};
}

// A device outside the HID subsystems: reported with a record kind that no
// one looks for interfaces in, named by its DEVPATH.
DeviceNotification OtherDeviceNotification(std::string_view action, std::string_view devpath)
{
    std::string name;
    for (char c : devpath) name += c == '/' ? std::string("#") : SanitizeInstance(std::string_view(&c, 1));
    return {EventTypeOfAction(action), {kDbtDevTypOem, WidenAscii(name)}};
}

// One HID device raises events in both subsystems, and both map to the same interface path. Only
// the hidraw ones count as arrival or removal, so a device is not announced twice and its node is
// known when it is.
std::uint32_t HidEventType(std::string_view subsystem, std::string_view action)
{
    if (subsystem != kSubsystemHidraw) return kDbtDevNodesChanged;
    return EventTypeOfAction(action);
}

// "/dev/hidraw3" for a hidraw node's DEVPATH ending in ".../hidraw/hidraw3";
// empty for any other DEVPATH.
std::string HidrawNodeOfDevpath(std::string_view devpath)
{
    const std::size_t slash = devpath.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? devpath : devpath.substr(slash + 1);
    return HidrawNodePath(last).value_or(std::string());
}

// Keeps a map from growing past its limit. A new key in a full map pushes out whichever entry
// comes first in the map's own order, not the oldest one. A key already present is replaced in
// place and pushes out nothing.
template <typename Map, typename Value>
void RememberBounded(Map& map, std::string_view key, Value value)
{
    if (map.size() >= HidInterfaceTracker::kMaxRemembered && map.find(key) == map.end()) {
        map.erase(map.begin());
    }
    map.insert_or_assign(std::string(key), std::move(value));
}

}  // namespace

// Works from the event alone and keeps no state; HidInterfaceTracker adds what earlier events
// told. An event without a usable action or DEVPATH gives nothing, and so does a HID event whose
// ids cannot be settled.
std::optional<DeviceNotification> MapUevent(const Uevent& event)
{
    const std::string_view action = event.action;
    const std::string_view devpath = Property(event, "DEVPATH");
    if (action.empty() || action.size() > kMaxActionLength) return std::nullopt;
    if (devpath.empty() || devpath.size() > kMaxDevpathLength) return std::nullopt;

    const std::string_view subsystem = Property(event, "SUBSYSTEM");
    if (!IsHidSubsystem(subsystem)) return OtherDeviceNotification(action, devpath);

    const auto identity = IdentityOf(event, devpath);
    if (!identity) return std::nullopt;
    DeviceNotification notification{HidEventType(subsystem, action),
                                    {kDbtDevTypDeviceInterface, HidInterfacePath(*identity)},
                                    identity};
    // Only a hidraw event has a node that can be opened, so the node and the clock mark stay at
    // their defaults for the hid subsystem.
    if (subsystem == kSubsystemHidraw) {
        notification.node = HidrawNodeOfDevpath(devpath);
        notification.markedClock = IsClockMark(Property(event, kClockMarkProperty));
    }
    return notification;
}

Uevent HidInterfaceTracker::WithRememberedFacts(const Uevent& event) const
{
    // A hidraw DEVPATH is cut back to its HID device, so ".../0003:1234:5678.0001/hidraw/hidraw3"
    // finds what was stored under ".../0003:1234:5678.0001".
    const auto known = m_hidDevices.find(HidDevpathOf(Property(event, "DEVPATH")));
    if (known == m_hidDevices.end()) return event;
    Uevent merged = event;
    // try_emplace fills gaps only: a value the event brings itself is kept.
    merged.properties.try_emplace("HID_ID", known->second.hidId);
    merged.properties.try_emplace("HID_PHYS", known->second.hidPhys);
    if (merged.usbInterfaceNumber.empty()) merged.usbInterfaceNumber = known->second.usbInterfaceNumber;
    return merged;
}

void HidInterfaceTracker::RememberHidDevice(const Uevent& event)
{
    const std::string_view devpath = Property(event, "DEVPATH");
    // The DEVPATH must end at the HID component itself, since lookups use exactly that prefix as
    // the key. Events that MapUevent refuses, for example with contradicting ids, leave nothing
    // behind.
    if (HidDevpathOf(devpath) != devpath || !MapUevent(event)) return;
    HidDeviceFacts facts{std::string(Property(event, "HID_ID")), std::string(Property(event, "HID_PHYS")),
                         event.usbInterfaceNumber};
    RememberBounded(m_hidDevices, devpath, std::move(facts));
}

// Keeps arrivals and removals paired for each DEVPATH. A known node's removal is answered from
// memory, a repeated "add" is toned down, and the rest is mapped afresh with the HID parent's
// facts filled in. A removal of an unknown node takes that last way too.
std::optional<DeviceNotification> HidInterfaceTracker::ProcessHidraw(const Uevent& event)
{
    const std::string devpath(Property(event, "DEVPATH"));
    const auto known = m_arrivals.find(devpath);
    if (event.action == kActionRemove && known != m_arrivals.end()) {
        // The remembered path is used and not a new one, so the removal names exactly what the
        // arrival named even if the event now carries fewer properties.
        DeviceNotification removal{kDbtDeviceRemoveComplete,
                                   {kDbtDevTypDeviceInterface, known->second.path},
                                   known->second.identity};
        removal.node = HidrawNodeOfDevpath(devpath);
        // Either source is enough, so a marked clock is still recognised when its removal comes
        // without the property.
        removal.markedClock = known->second.markedClock || IsClockMark(Property(event, kClockMarkProperty));
        // Erasing ends the life of the entry, so it comes after the last read from it.
        m_arrivals.erase(known);
        return removal;
    }
    // Nodes stored by NotePresent have arrivalReported false, so their first "add" still goes out
    // as an arrival.
    if (event.action == kActionAdd && known != m_arrivals.end() && known->second.arrivalReported) {
        // The same node announced twice (e.g. a replayed "add"): one arrival is enough.
        DeviceNotification repeated{kDbtDevNodesChanged,
                                    {kDbtDevTypDeviceInterface, known->second.path},
                                    known->second.identity};
        repeated.node = HidrawNodeOfDevpath(devpath);
        repeated.markedClock = IsClockMark(Property(event, kClockMarkProperty));
        return repeated;
    }
    auto mapped = MapUevent(WithRememberedFacts(event));
    if (mapped && mapped->eventType == kDbtDeviceArrival) {
        // Replaces an entry from NotePresent as well, this time with the arrival marked as
        // reported.
        RememberBounded(m_arrivals, devpath,
                        KnownNode{mapped->record.dbcc_name, mapped->identity, mapped->markedClock, true});
    } else if (mapped && known != m_arrivals.end()) {
        // A "change" (the rule applied again) may mark or unmark the node.
        known->second.markedClock = mapped->markedClock;
    }
    return mapped;
}

// Entry point for live events. Hidraw events go through the arrival memory, hid events maintain
// the facts their hidraw children need, and others are mapped directly.
std::optional<DeviceNotification> HidInterfaceTracker::Process(const Uevent& event)
{
    const std::string_view subsystem = Property(event, "SUBSYSTEM");
    if (subsystem == kSubsystemHidraw) return ProcessHidraw(event);
    if (subsystem != kSubsystemHid) return MapUevent(event);

    if (event.action == kActionRemove) {
        // Mapping comes before the erase because it still needs the remembered facts.
        auto mapped = MapUevent(WithRememberedFacts(event));
        const auto known = m_hidDevices.find(Property(event, "DEVPATH"));
        if (known != m_hidDevices.end()) m_hidDevices.erase(known);
        return mapped;
    }
    // An event without HID_ID must not overwrite better facts from an earlier one. Storing comes
    // before mapping, so later events for the same device can draw on them.
    if (!Property(event, "HID_ID").empty()) RememberHidDevice(event);
    return MapUevent(WithRememberedFacts(event));
}

// Seeds the memory with devices that are already there and reports nothing. A HID device should be
// noted before its hidraw node, because the node's path is built from the parent's facts.
void HidInterfaceTracker::NotePresent(const Uevent& event)
{
    const std::string_view subsystem = Property(event, "SUBSYSTEM");
    if (subsystem == kSubsystemHid) {
        RememberHidDevice(event);
        return;
    }
    if (subsystem != kSubsystemHidraw) return;
    Uevent added = WithRememberedFacts(event);
    // MapUevent refuses an event without an action, and only "add" maps to an arrival, the one
    // kind stored below.
    added.action = kActionAdd;
    const auto mapped = MapUevent(added);
    if (mapped && mapped->eventType == kDbtDeviceArrival) {
        RememberBounded(m_arrivals, Property(event, "DEVPATH"),
                        KnownNode{mapped->record.dbcc_name, mapped->identity, mapped->markedClock, false});
    }
}

// An explicit request stands whether or not the daemon runs; only Automatic looks at it.
UeventSource ResolveUeventSource(UeventSource requested, bool udevDaemonRuns)
{
    if (requested != UeventSource::Automatic) return requested;
    return udevDaemonRuns ? UeventSource::Udev : UeventSource::Kernel;
}

}  // namespace halvern::platform
