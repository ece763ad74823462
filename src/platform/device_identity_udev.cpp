// The libudev side of device identities: reads the properties and attributes
// that device_identity.cpp checks. Parents that libudev returns belong to
// their child and are not unref'd.
#include <libudev.h>

#include "platform/device_identity.h"
#include "platform/device_notifications.h"
#include "platform/hidraw_node.h"
#include "udev_handles.h"

namespace halvern::platform {
namespace {

// libudev answers null for a value it does not have, and a std::string must not be built from
// null. A missing value therefore reads as empty.
std::string Text(const char* text)
{
    return text ? std::string(text) : std::string();
}

// A null device is accepted because callers pass the result of a parent lookup straight in, and a
// node need not have that parent.
std::string Property(udev_device* device, const char* key)
{
    return device ? Text(udev_device_get_property_value(device, key)) : std::string();
}

std::string Attribute(udev_device* device, const char* name)
{
    return device ? Text(udev_device_get_sysattr_value(device, name)) : std::string();
}

udev_device* UsbParent(udev_device* node, const char* devtype)
{
    return udev_device_get_parent_with_subsystem_devtype(node, "usb", devtype);
}

// Gathers raw text only; trimming, length limits and the choice between values happen in
// IdentityFromFacts.
UdevIdentityFacts FactsOf(udev_device* node)
{
    udev_device* usbDevice = UsbParent(node, "usb_device");
    UdevIdentityFacts facts;
    // The order is the preference: the node itself, then its USB interface, then the whole USB
    // device. The first usable value is taken.
    facts.idPaths = {Property(node, "ID_PATH"), Property(UsbParent(node, "usb_interface"), "ID_PATH"),
                     Property(usbDevice, "ID_PATH")};
    facts.serialShort = Property(node, "ID_SERIAL_SHORT");
    facts.usbSerial = Attribute(usbDevice, "serial");
    facts.clockMark = Property(node, kClockMarkProperty);
    return facts;
}

}  // namespace

std::optional<DeviceIdentity> ReadDeviceIdentity(std::string_view node)
{
    const std::optional<std::string> sysname = HidrawNodeName(node);
    if (!sysname) return std::nullopt;
    const UdevPtr context(udev_new());
    if (!context) return std::nullopt;
    const UdevDevicePtr device(udev_device_new_from_subsystem_sysname(context.get(), "hidraw", sysname->c_str()));
    if (!device) return std::nullopt;
    return IdentityFromFacts(FactsOf(device.get()));
}

std::vector<MarkedClockNode> ListMarkedClockNodes()
{
    std::vector<MarkedClockNode> nodes;
    const UdevPtr context(udev_new());
    if (!context) return nodes;
    const UdevEnumeratePtr enumerate(udev_enumerate_new(context.get()));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "hidraw") < 0 ||
        udev_enumerate_add_match_property(enumerate.get(), kClockMarkProperty, "1") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0) {
        return nodes;
    }
    for (udev_list_entry* entry = udev_enumerate_get_list_entry(enumerate.get());
         entry != nullptr && nodes.size() < kMaxMarkedClockNodes; entry = udev_list_entry_get_next(entry)) {
        const UdevDevicePtr device(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!device) continue;
        // The node's name as udev gives it, in the one form a node may have here.
        const std::string node = Text(udev_device_get_devnode(device.get()));
        if (!HidrawNodeName(node)) continue;
        DeviceIdentity identity = IdentityFromFacts(FactsOf(device.get()));
        if (!identity.markedClock) continue;
        nodes.push_back({node, std::move(identity)});
    }
    return nodes;
}

}  // namespace halvern::platform
