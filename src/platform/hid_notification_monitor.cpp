// The libudev side of the HID notifications: a netlink monitor filtered to
// the hid and hidraw subsystems, turned into Uevent values for the tracker.
#include <fcntl.h>
#include <cerrno>
#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <array>

#include "platform/device_notifications.h"
#include "platform/guarded_call.h"
#include "udev_handles.h"

namespace halvern::platform {

void UdevDeleter::operator()(udev* context) const
{
    udev_unref(context);
}

void UdevMonitorDeleter::operator()(udev_monitor* monitor) const
{
    udev_monitor_unref(monitor);
}

namespace {

constexpr const char* kUdevControlSocket = "/run/udev/control";
constexpr int kReceiveBufferBytes = 1024 * 1024;
constexpr std::size_t kMaxPropertiesPerEvent = 128;
constexpr std::array<const char*, 4> kParentHidProperties = {"HID_ID", "HID_NAME", "HID_PHYS", "HID_UNIQ"};

bool UdevDaemonRuns()
{
    return access(kUdevControlSocket, F_OK) == 0;
}

std::string Text(const char* text)
{
    return text ? std::string(text) : std::string();
}

bool MakeNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    return (flags & O_NONBLOCK) != 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool IsReadable(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

void CopyProperties(udev_device* device, Uevent& event)
{
    std::size_t count = 0;
    for (udev_list_entry* entry = udev_device_get_properties_list_entry(device);
         entry != nullptr && count < kMaxPropertiesPerEvent; entry = udev_list_entry_get_next(entry), ++count) {
        event.properties.insert_or_assign(Text(udev_list_entry_get_name(entry)),
                                          Text(udev_list_entry_get_value(entry)));
    }
}

// A hidraw node's own properties hold no HID ids; its HID parent's do, and
// its USB interface parent (if any) knows the interface number. The parents
// are found through sysfs, so this works only while the device exists.
// Parents returned by libudev belong to the child: they are not unref'd.
void MergeParentFacts(udev_device* device, Uevent& event)
{
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(device, "hid", nullptr);
    if (hid == nullptr) return;
    for (const char* key : kParentHidProperties) {
        if (const char* value = udev_device_get_property_value(hid, key)) event.properties.try_emplace(key, value);
    }
    udev_device* usbInterface = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_interface");
    if (usbInterface != nullptr) {
        event.usbInterfaceNumber = Text(udev_device_get_sysattr_value(usbInterface, "bInterfaceNumber"));
    }
}

Uevent ToUevent(udev_device* device)
{
    Uevent event;
    event.action = Text(udev_device_get_action(device));
    CopyProperties(device, event);
    const bool isHidraw = Text(udev_device_get_subsystem(device)) == "hidraw";
    if (isHidraw && event.action != "remove") MergeParentFacts(device, event);
    return event;
}

}  // namespace

std::unique_ptr<HidNotificationMonitor> HidNotificationMonitor::Create(UeventSource requested)
{
    const UeventSource source = ResolveUeventSource(requested, UdevDaemonRuns());
    UdevPtr context(udev_new());
    if (!context) return nullptr;
    UdevMonitorPtr monitor(
        udev_monitor_new_from_netlink(context.get(), source == UeventSource::Udev ? "udev" : "kernel"));
    if (!monitor) return nullptr;
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "hid", nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "hidraw", nullptr) < 0) {
        return nullptr;
    }
    // A larger buffer only makes overruns during bursts less likely; the
    // default works too, so a refusal is no reason to fail.
    (void)udev_monitor_set_receive_buffer_size(monitor.get(), kReceiveBufferBytes);
    if (udev_monitor_enable_receiving(monitor.get()) < 0) return nullptr;
    if (!MakeNonBlocking(udev_monitor_get_fd(monitor.get()))) return nullptr;

    std::unique_ptr<HidNotificationMonitor> result(
        new HidNotificationMonitor(std::move(context), std::move(monitor)));
    // After enable_receiving, so that a device arriving now is not missed.
    result->LearnPresentInterfaces();
    return result;
}

HidNotificationMonitor::HidNotificationMonitor(UdevPtr context, UdevMonitorPtr monitor)
    : m_context(std::move(context)), m_monitor(std::move(monitor))
{}

HidNotificationMonitor::~HidNotificationMonitor() = default;

int HidNotificationMonitor::Fd() const
{
    return udev_monitor_get_fd(m_monitor.get());
}

void HidNotificationMonitor::LearnPresentInterfaces()
{
    UdevEnumeratePtr enumerate(udev_enumerate_new(m_context.get()));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "hidraw") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0) {
        return;
    }
    std::size_t count = 0;
    for (udev_list_entry* entry = udev_enumerate_get_list_entry(enumerate.get());
         entry != nullptr && count < HidInterfaceTracker::kMaxRemembered;
         entry = udev_list_entry_get_next(entry), ++count) {
        UdevDevicePtr device(udev_device_new_from_syspath(m_context.get(), udev_list_entry_get_name(entry)));
        if (device) m_tracker.NotePresent(ToUevent(device.get()));
    }
}

bool HidNotificationMonitor::DispatchNotifications(const NotificationSink& sink)
{
    const int fd = Fd();
    bool complete = true;
    for (int read = 0; read < kMaxMessagesPerDispatch && IsReadable(fd); ++read) {
        // Null also for messages libudev drops (filtered, untrusted sender):
        // go on while the socket has more.
        errno = 0;
        UdevDevicePtr device(udev_monitor_receive_device(m_monitor.get()));
        if (!device) {
            if (errno == ENOBUFS) {
                complete = false;
            }
            continue;
        }
        // One message that cannot be handled (no memory, a sink that throws)
        // costs that message only; the event loop never sees the exception.
        CallGuarded("uevent", [&] {
            const auto notification = m_tracker.Process(ToUevent(device.get()));
            if (notification && sink) sink(*notification);
        });
    }
    if (!complete) {
        // The removals among the lost messages are not known: learn again
        // what is there, so that later removals name the right paths.
        LearnPresentInterfaces();
    }
    return complete;
}

}  // namespace halvern::platform
