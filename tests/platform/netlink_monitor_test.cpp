// The monitor on a real netlink socket: kernel-format uevents of a HID
// device that does not exist are broadcast by the kernel in a private
// network namespace, where the monitor listens on the kernel source. sysfs
// knows nothing of the device, so every parent lookup fails, as it does for
// a removal on a real system.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <vector>

#include "platform/device_notifications.h"
#include "notification_equality.h"
#include "uevent_injector.h"

namespace halvern::platform {
namespace {

using test::ScopedNetworkNamespace;
using test::UeventInjector;
using test::UeventProperty;

constexpr std::chrono::milliseconds kDeliveryTimeout{1000};

// Our made-up devices all have HID sequence numbers 7F3x; notifications of
// anything else (real devices the host adds meanwhile) are not ours to check.
constexpr std::wstring_view kOurTag = L"800B.7F3";
constexpr const char* kHidDevpath = "/devices/virtual/misc/uhid/0003:0C45:800B.7F31";
constexpr const char* kHidrawDevpath = "/devices/virtual/misc/uhid/0003:0C45:800B.7F31/hidraw/hidraw7";
constexpr const char* kMalformedHidrawDevpath = "/devices/virtual/misc/uhid/0003:0C45:800B.7F3G/hidraw/hidraw8";
constexpr const char* kUsbHidrawDevpath =
    "/devices/pci0000:00/0000:00:14.0/usb1/1-9/1-9:1.3/0003:0C45:800B.7F32/hidraw/hidraw9";

const std::wstring kPath =
    LR"(\\?\HID#VID_0C45&PID_800B&MI_03#0003&0C45&800B.7F31#{4d1e55b2-f16f-11cf-88cb-001111000030})";
const std::wstring kUsbPath =
    LR"(\\?\HID#VID_0C45&PID_800B&MI_03#0003&0C45&800B.7F32#{4d1e55b2-f16f-11cf-88cb-001111000030})";

const std::vector<UeventProperty> kHidProperties = {
    {"HID_ID", "0003:00000C45:0000800B"},
    {"HID_NAME", "Halvern test clock"},
    {"HID_PHYS", "halvern-test/input3"},
    {"HID_UNIQ", ""},
    {"MODALIAS", "hid:b0003g0001v00000C45p0000800B"},
};

DeviceNotification Interface(std::uint32_t eventType, const std::wstring& path)
{
    return {eventType, {kDbtDevTypDeviceInterface, path}};
}

bool IsReadableWithin(int fd, std::chrono::milliseconds timeout)
{
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
}

bool IsReadableNow(int fd)
{
    return IsReadableWithin(fd, std::chrono::milliseconds{0});
}

class NetlinkMonitorTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root: creating a network namespace and broadcasting uevents are privileged";
        }
        std::string whyNot;
        const auto ns = ScopedNetworkNamespace::Enter(whyNot);
        if (!ns) GTEST_SKIP() << "cannot create a network namespace: " << whyNot;
        m_monitor = HidNotificationMonitor::Create(UeventSource::Kernel);
        m_injector = UeventInjector::Open(whyNot);
        ASSERT_NE(m_monitor, nullptr);
        ASSERT_NE(m_injector, nullptr) << whyNot;
    }

    void Send(std::string_view action, std::string_view devpath, std::string_view subsystem,
              const std::vector<UeventProperty>& extra = {})
    {
        EXPECT_EQ(m_injector->Send(action, devpath, subsystem, extra), "") << action << " " << devpath;
    }

    // Dispatches until `count` notifications of ours came or the time is up,
    // then once more to catch any that should not be there.
    std::vector<DeviceNotification> Collect(std::size_t count)
    {
        std::vector<DeviceNotification> ours;
        const auto sink = [&ours](const DeviceNotification& notification) {
            if (notification.record.dbcc_name.find(kOurTag) != std::wstring::npos) {
                ours.push_back({notification.eventType, notification.record});
            }
        };
        const auto deadline = std::chrono::steady_clock::now() + kDeliveryTimeout;
        while (ours.size() < count) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd entry{m_monitor->Fd(), POLLIN, 0};
            if (poll(&entry, 1, static_cast<int>(left.count())) > 0) m_monitor->DispatchNotifications(sink);
        }
        m_monitor->DispatchNotifications(sink);
        return ours;
    }

    std::unique_ptr<HidNotificationMonitor> m_monitor;
    std::unique_ptr<UeventInjector> m_injector;
};

TEST_F(NetlinkMonitorTest, PlugAndUnplugGiveOneArrivalAndOneRemovalWithTheSamePath)
{
    // The kernel's order on plug and unplug, with two strays in between.
    Send("add", kHidDevpath, "hid", kHidProperties);
    Send("add", kHidrawDevpath, "hidraw", {{"DEVNAME", "hidraw7"}, {"MAJOR", "240"}, {"MINOR", "7"}});
    Send("add", std::string(kHidDevpath) + "/input/input99", "input", {{"PRODUCT", "3/c45/800b/111"}});
    Send("add", kMalformedHidrawDevpath, "hidraw", {{"DEVNAME", "hidraw8"}});
    Send("bind", kHidDevpath, "hid", kHidProperties);
    Send("remove", kHidrawDevpath, "hidraw", {{"DEVNAME", "hidraw7"}, {"MAJOR", "240"}, {"MINOR", "7"}});
    Send("unbind", kHidDevpath, "hid", kHidProperties);
    Send("remove", kHidDevpath, "hid", kHidProperties);

    const std::vector<DeviceNotification> expected = {
        Interface(kDbtDevNodesChanged, kPath), Interface(kDbtDeviceArrival, kPath),
        Interface(kDbtDevNodesChanged, kPath), Interface(kDbtDeviceRemoveComplete, kPath),
        Interface(kDbtDevNodesChanged, kPath), Interface(kDbtDevNodesChanged, kPath),
    };
    EXPECT_EQ(Collect(expected.size()), expected);
}

TEST_F(NetlinkMonitorTest, RemovalOfInterfaceNeverSeenArrivingIsRebuiltFromDevpath)
{
    Send("remove", kUsbHidrawDevpath, "hidraw", {{"DEVNAME", "hidraw9"}});

    EXPECT_EQ(Collect(1), std::vector{Interface(kDbtDeviceRemoveComplete, kUsbPath)});
}

TEST_F(NetlinkMonitorTest, DescriptorIsNonBlockingAndDispatchReturnsWhenNothingIsPending)
{
    const int flags = fcntl(m_monitor->Fd(), F_GETFL);
    ASSERT_GE(flags, 0);
    EXPECT_NE(flags & O_NONBLOCK, 0);

    const auto start = std::chrono::steady_clock::now();
    m_monitor->DispatchNotifications([](const DeviceNotification&) {});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

// The socket's buffer as small as the kernel allows and more messages sent
// than it holds before anyone reads: the kernel drops the rest and the next
// read fails with ENOBUFS. The dispatch says so once, then reads on.
TEST_F(NetlinkMonitorTest, DispatchSaysWhenTheSocketOverflowedAndThenReadsOn)
{
    const int tiny = 1;
    ASSERT_EQ(setsockopt(m_monitor->Fd(), SOL_SOCKET, SO_RCVBUFFORCE, &tiny, sizeof tiny), 0) << errno;
    for (int i = 0; i < 200; ++i) {
        Send("change", kHidDevpath, "hid", kHidProperties);
    }
    const auto ignore = [](const DeviceNotification&) {};
    bool complete = true;
    while (IsReadableNow(m_monitor->Fd())) {
        complete = m_monitor->DispatchNotifications(ignore) && complete;
    }
    EXPECT_FALSE(complete) << "the overflow must be reported";

    Send("add", kHidDevpath, "hid", kHidProperties);
    Send("add", kHidrawDevpath, "hidraw", {{"DEVNAME", "hidraw7"}});
    std::vector<DeviceNotification> seen;
    ASSERT_TRUE(IsReadableWithin(m_monitor->Fd(), kDeliveryTimeout));
    EXPECT_TRUE(m_monitor->DispatchNotifications([&seen](const DeviceNotification& n) { seen.push_back(n); }));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().eventType, kDbtDeviceArrival);
    EXPECT_EQ(seen.back().node, "/dev/hidraw7");
}

TEST_F(NetlinkMonitorTest, ArrivalAndRemovalOfAHidrawNodeNameTheNode)
{
    Send("add", kHidDevpath, "hid", kHidProperties);
    Send("add", kHidrawDevpath, "hidraw", {{"DEVNAME", "hidraw7"}});
    Send("remove", kHidrawDevpath, "hidraw", {{"DEVNAME", "hidraw7"}});
    std::vector<DeviceNotification> seen;
    const auto deadline = std::chrono::steady_clock::now() + kDeliveryTimeout;
    while (seen.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        if (IsReadableWithin(m_monitor->Fd(), kDeliveryTimeout)) {
            m_monitor->DispatchNotifications([&seen](const DeviceNotification& n) { seen.push_back(n); });
        }
    }
    ASSERT_EQ(seen.size(), 3U);
    EXPECT_EQ(seen[0].node, "") << "the HID device is no node";
    EXPECT_EQ(seen[1].node, "/dev/hidraw7");
    EXPECT_EQ(seen[2].node, "/dev/hidraw7");
    EXPECT_EQ(seen[2].eventType, kDbtDeviceRemoveComplete);
}

}  // namespace
}  // namespace halvern::platform
