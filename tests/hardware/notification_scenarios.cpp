// HID interface notifications from the kernel's own uevents (the machine runs
// no udev daemon), while virtual clocks are plugged and unplugged through uhid.
#include "platform/device_notifications.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace halvern::hwtest {
namespace {

using namespace std::chrono_literals;
using platform::DeviceNotification;
using platform::HidNotificationMonitor;

// After the notification a test waits for, events that should not come get
// this long to show up anyway.
constexpr auto kStragglerWindow = 200ms;
constexpr auto kEventTimeout = 10s;

// "0003:0C45:800B.0004", the kernel's name of the HID device behind a node.
std::string KernelHidName(const std::string& node)
{
    const std::string name = std::filesystem::path(node).filename().string();
    std::error_code error;
    const auto device = std::filesystem::canonical("/sys/class/hidraw/" + name + "/device", error);
    return error ? std::string() : device.filename().string();
}

// The interface path the tool must announce for the clock (its phys ends in
// "/input3"), written out here rather than built by the code under test.
std::wstring ExpectedInterfacePath(const std::string& kernelName)
{
    std::wstring instance;
    for (const char c : kernelName) {
        instance += c == ':' ? L'&' : static_cast<wchar_t>(c);
    }
    return L"\\\\?\\HID#VID_0C45&PID_800B&MI_03#" + instance + L"#{4d1e55b2-f16f-11cf-88cb-001111000030}";
}

class NotificationScenario : public ::testing::Test {
protected:
    std::unique_ptr<HidNotificationMonitor> m_monitor;
    std::vector<DeviceNotification> m_received;

    void SetUp() override
    {
        struct stat info {};
        ASSERT_EQ(::stat("/dev/uhid", &info), 0) << "these scenarios run inside the test machine";
    }

    void StartMonitor()
    {
        // No udev daemon runs here: the monitor reads the kernel's uevents.
        m_monitor = HidNotificationMonitor::Create();
        ASSERT_NE(m_monitor, nullptr);
    }

    // Dispatches until `done` holds or the timeout passes. True when it held.
    template <typename Done>
    bool PumpUntil(Done done, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) {
                return false;
            }
            pollfd pfd{m_monitor->Fd(), POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(left.count())) > 0) {
                m_monitor->DispatchNotifications([this](const platform::DeviceNotification& notification) {
                    m_received.push_back({notification.eventType, notification.record});
                });
            }
        }
        return true;
    }

    std::size_t Count(std::uint32_t eventType) const
    {
        return static_cast<std::size_t>(
            std::count_if(m_received.begin(), m_received.end(),
                          [eventType](const DeviceNotification& n) { return n.eventType == eventType; }));
    }

    // Waits for the first notification of `eventType`, then for stragglers.
    std::optional<DeviceNotification> AwaitOnly(std::uint32_t eventType)
    {
        m_received.clear();
        if (!PumpUntil([&] { return Count(eventType) > 0; }, kEventTimeout)) {
            return std::nullopt;
        }
        PumpUntil([] { return false; }, kStragglerWindow);
        EXPECT_EQ(Count(eventType), 1U) << "one plug or unplug, one notification";
        return *std::find_if(m_received.begin(), m_received.end(),
                             [eventType](const DeviceNotification& n) { return n.eventType == eventType; });
    }

    static std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
};

TEST_F(NotificationScenario, AnnouncesEachPlugAndUnplugOnceWithTheSamePath)
{
    StartMonitor();
    std::vector<std::wstring> paths;
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        auto clock = std::make_unique<VirtualClock>(TestName());
        ASSERT_TRUE(clock->Node()) << clock->Problem();
        const std::wstring expected = ExpectedInterfacePath(KernelHidName(*clock->Node()));

        const auto arrival = AwaitOnly(platform::kDbtDeviceArrival);
        ASSERT_TRUE(arrival) << "no arrival";
        EXPECT_EQ(arrival->record.dbch_devicetype, platform::kDbtDevTypDeviceInterface);
        EXPECT_EQ(arrival->record.dbcc_name, expected);

        ASSERT_TRUE(clock->Unplug());
        const auto removal = AwaitOnly(platform::kDbtDeviceRemoveComplete);
        ASSERT_TRUE(removal) << "no removal";
        EXPECT_EQ(removal->record.dbch_devicetype, platform::kDbtDevTypDeviceInterface);
        EXPECT_EQ(removal->record.dbcc_name, expected);
        paths.push_back(expected);
    }
    // The kernel numbers every new HID device afresh, and the paths follow.
    EXPECT_NE(paths[0], paths[1]);
    EXPECT_NE(paths[1], paths[2]);
}

TEST_F(NotificationScenario, NamesTheRemovalOfAClockThatWasThereBeforeMonitoring)
{
    VirtualClock clock(TestName());
    ASSERT_TRUE(clock.Node()) << clock.Problem();
    const std::wstring expected = ExpectedInterfacePath(KernelHidName(*clock.Node()));
    StartMonitor();

    ASSERT_TRUE(clock.Unplug());

    const auto removal = AwaitOnly(platform::kDbtDeviceRemoveComplete);
    ASSERT_TRUE(removal) << "no removal";
    EXPECT_EQ(removal->record.dbcc_name, expected);
    EXPECT_EQ(Count(platform::kDbtDeviceArrival), 0U);
}

}  // namespace
}  // namespace halvern::hwtest
