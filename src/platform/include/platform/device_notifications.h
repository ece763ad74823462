// Notifications of HID interfaces that arrive and go, as device-interface
// broadcast records: an event code, a record kind and the interface path.
//
// The kernel reports a HID interface plug as `add hid`, `add hidraw`,
// `bind hid`, and the unplug as `remove hidraw`, `unbind hid`, `remove hid`.
// The interface counts as arrived when its hidraw node exists and as gone
// when the node is removed, so each plug gives exactly one arrival and each
// unplug exactly one removal, with the same path. All other HID events give
// kDbtDevNodesChanged.
//
// Nothing here depends on a GUI toolkit: the event loop watches Fd() and calls
// DispatchNotifications() whenever it is readable.
#pragma once

#include "platform/hid_interface_path.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct udev;
struct udev_monitor;

namespace halvern::platform {

// Event codes.
inline constexpr std::uint32_t kDbtDevNodesChanged = 0x0007;       // something changed; no arrival or removal
inline constexpr std::uint32_t kDbtDeviceArrival = 0x8000;         // an interface arrived
inline constexpr std::uint32_t kDbtDeviceRemoveComplete = 0x8004;  // an interface is gone

// Record kinds.
inline constexpr std::uint32_t kDbtDevTypOem = 0;              // a device that is not a HID interface
inline constexpr std::uint32_t kDbtDevTypDeviceInterface = 5;  // a HID interface; dbcc_name is its path

struct DeviceBroadcast {
    std::uint32_t dbch_devicetype = kDbtDevTypOem;
    std::wstring dbcc_name;
};

struct DeviceNotification {
    DeviceNotification(std::uint32_t type = kDbtDevNodesChanged, DeviceBroadcast broadcast = {},
                       std::optional<HidInterfaceIdentity> ids = std::nullopt)
        : eventType(type), record(std::move(broadcast)), identity(std::move(ids))
    {}

    std::uint32_t eventType = kDbtDevNodesChanged;
    DeviceBroadcast record;
    // For a HID interface: what its path was built from, for callers that
    // decide by ids rather than by path text.
    std::optional<HidInterfaceIdentity> identity;
    // For a hidraw node's arrival or removal: the node ("/dev/hidraw3");
    // empty otherwise.
    std::string node;
    // For a hidraw node: udev's rule marked it as a clock device
    // (HALVERN_CLOCK=1, see platform/device_identity.h). Only events that
    // come through udev carry the mark; straight from the kernel it is false.
    bool markedClock = false;
};

// One uevent: its action and KEY=VALUE properties (SUBSYSTEM, DEVPATH,
// DEVNAME, HID_ID, HID_PHYS, ...). For a hidraw node the HID_* properties of
// its HID parent may be merged in, and usbInterfaceNumber holds the
// bInterfaceNumber attribute of its USB interface parent when there is one.
struct Uevent {
    std::string action;
    std::map<std::string, std::string, std::less<>> properties;
    std::string usbInterfaceNumber;
};

// Maps one uevent on its own, remembering nothing. nullopt for events that
// name no device this layer can describe (malformed or missing ids).
std::optional<DeviceNotification> MapUevent(const Uevent& event);

// Maps a stream of uevents, remembering what earlier events said: HID_* of
// HID devices for their hidraw nodes, and the path each arrival announced so
// that the removal repeats it although sysfs is gone by then. Memory is
// bounded; no I/O.
class HidInterfaceTracker {
public:
    std::optional<DeviceNotification> Process(const Uevent& event);

    // Learns about an interface that was there before monitoring began, so
    // that its later removal carries the right path. Reports nothing.
    void NotePresent(const Uevent& event);

    static constexpr std::size_t kMaxRemembered = 512;

private:
    struct HidDeviceFacts {
        std::string hidId;
        std::string hidPhys;
        std::string usbInterfaceNumber;
    };

    Uevent WithRememberedFacts(const Uevent& event) const;
    void RememberHidDevice(const Uevent& event);
    std::optional<DeviceNotification> ProcessHidraw(const Uevent& event);

    std::map<std::string, HidDeviceFacts, std::less<>> m_hidDevices;  // by DEVPATH of the HID device
    struct KnownNode {
        std::wstring path;
        std::optional<HidInterfaceIdentity> identity;
        bool markedClock = false;
        bool arrivalReported = false;  // false for nodes learned through NotePresent
    };
    std::map<std::string, KnownNode, std::less<>> m_arrivals;  // by DEVPATH of the hidraw node
};

// Where the monitor reads uevents from.
enum class UeventSource {
    Automatic,  // udev when its daemon runs, the kernel otherwise
    Udev,       // after udev applied its rules and permissions
    Kernel,     // straight from the kernel
};

// Automatic resolved: the udev daemon runs when /run/udev/control exists.
UeventSource ResolveUeventSource(UeventSource requested, bool udevDaemonRuns);

struct UdevDeleter {
    void operator()(udev* context) const;
};
struct UdevMonitorDeleter {
    void operator()(udev_monitor* monitor) const;
};
using UdevPtr = std::unique_ptr<udev, UdevDeleter>;
using UdevMonitorPtr = std::unique_ptr<udev_monitor, UdevMonitorDeleter>;

// Watches the hid and hidraw subsystems on a non-blocking netlink socket.
class HidNotificationMonitor {
public:
    using NotificationSink = std::function<void(const DeviceNotification& notification)>;

    // nullptr when no monitor can be set up. Interfaces present at creation
    // are learned (not reported) so that their removal is reported right.
    static std::unique_ptr<HidNotificationMonitor> Create(UeventSource source = UeventSource::Automatic);

    HidNotificationMonitor(const HidNotificationMonitor&) = delete;
    HidNotificationMonitor& operator=(const HidNotificationMonitor&) = delete;
    ~HidNotificationMonitor();

    // The descriptor to watch for reading.
    int Fd() const;

    // Reads what is readable now, without blocking, and hands each
    // notification to the sink. Returns false when notifications were lost
    // since the last call (the socket's buffer overflowed, ENOBUFS): whatever
    // the caller knows about which interfaces are present may be wrong and
    // must be looked up anew.
    bool DispatchNotifications(const NotificationSink& sink);

    // How many messages one DispatchNotifications reads at most; the rest waits
    // for the next call so that a flood cannot stall the event loop.
    static constexpr int kMaxMessagesPerDispatch = 256;

private:
    HidNotificationMonitor(UdevPtr context, UdevMonitorPtr monitor);
    void LearnPresentInterfaces();

    UdevPtr m_context;
    UdevMonitorPtr m_monitor;
    HidInterfaceTracker m_tracker;
};

}  // namespace halvern::platform
