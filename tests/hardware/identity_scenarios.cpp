// What udev knows about a clock's node, read through libudev from a real
// udev database: systemd-udevd runs in the machine with a rule that marks
// the virtual clocks of 0C45:800B with HALVERN_CLOCK=1 and gives their nodes
// a port path and a serial number (a uhid device has no USB parent, so udev
// would find neither by itself). The notifications from udev carry the mark.
#include "platform/device_identity.h"
#include "platform/device_notifications.h"
#include "udev_daemon.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace halvern::hwtest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::DeviceNotification;

const char* const kRulesFile = "70-halvern-identity-test.rules";
constexpr auto kUdevTimeout = 10s;
// The port path has white space around it, the serial number inside it: both
// come back trimmed and with '_' for the inner space.
const char* const kRuleText =
    "ACTION==\"add|change\", SUBSYSTEM==\"hidraw\", KERNELS==\"0003:0C45:800B.*\", "
    "ENV{HALVERN_CLOCK}=\"1\", ENV{ID_PATH}=\" platform-test-port-1 \", ENV{ID_SERIAL_SHORT}=\"SN 0042\"\n";

class IdentityScenario : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct stat info {};
        ASSERT_EQ(::stat("/dev/uhid", &info), 0) << "these scenarios run inside the test machine";
        ASSERT_EQ(StartUdevDaemon(kRulesFile, kRuleText), "");
    }

    // Leaves the machine as the other scenarios expect it: no udev daemon, no rule.
    void TearDown() override
    {
        StopUdevDaemon(kRulesFile);
    }

    // Waits until udev has handled every event so far.
    static void Settle() { ASSERT_EQ(Udevadm("settle", "--timeout=10"), 0) << "udev did not settle"; }
};

TEST_F(IdentityScenario, MarkedClocksAreListedWithTheirPortAndSerial)
{
    VirtualClock clock("identity-marked");
    ClockOptions otherIds;
    otherIds.vendorId = 0x1234;
    otherIds.productId = 0x5678;
    VirtualClock other("identity-other", otherIds);
    ASSERT_TRUE(clock.Node()) << clock.Problem();
    ASSERT_TRUE(other.Node()) << other.Problem();
    Settle();

    const auto identity = platform::ReadDeviceIdentity(*clock.Node());
    ASSERT_TRUE(identity.has_value()) << *clock.Node();
    EXPECT_EQ(*identity, (platform::DeviceIdentity{"platform-test-port-1", "SN_0042", true}));
    const auto otherIdentity = platform::ReadDeviceIdentity(*other.Node());
    ASSERT_TRUE(otherIdentity.has_value()) << *other.Node();
    EXPECT_EQ(*otherIdentity, platform::DeviceIdentity{}) << "no rule line matched it, and it has no USB parent";

    const std::vector<platform::MarkedClockNode> expected = {{*clock.Node(), *identity}};
    EXPECT_EQ(platform::ListMarkedClockNodes(), expected);

    ASSERT_TRUE(clock.Unplug());
    Settle();
    EXPECT_EQ(platform::ReadDeviceIdentity(*clock.Node()), std::nullopt) << "the node is gone";
    EXPECT_EQ(platform::ListMarkedClockNodes(), std::vector<platform::MarkedClockNode>{});
}

TEST_F(IdentityScenario, NotificationsFromUdevCarryTheMark)
{
    auto monitor = platform::HidNotificationMonitor::Create(platform::UeventSource::Udev);
    ASSERT_NE(monitor, nullptr);
    std::vector<DeviceNotification> received;
    const auto pumpUntil = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kUdevTimeout;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            pollfd pfd{monitor->Fd(), POLLIN, 0};
            if (::poll(&pfd, 1, 100) > 0) {
                monitor->DispatchNotifications([&](const DeviceNotification& n) { received.push_back(n); });
            }
        }
        return done();
    };
    const auto find = [&](std::uint32_t type, const std::string& node) -> const DeviceNotification* {
        const auto found = std::find_if(received.begin(), received.end(), [&](const DeviceNotification& n) {
            return n.eventType == type && n.node == node;
        });
        return found == received.end() ? nullptr : &*found;
    };

    VirtualClock clock("identity-notified");
    ClockOptions otherIds;
    otherIds.vendorId = 0x1234;
    VirtualClock other("identity-notified-other", otherIds);
    ASSERT_TRUE(clock.Node()) << clock.Problem();
    ASSERT_TRUE(other.Node()) << other.Problem();
    ASSERT_TRUE(pumpUntil([&] {
        return find(platform::kDbtDeviceArrival, *clock.Node()) && find(platform::kDbtDeviceArrival, *other.Node());
    })) << "no arrival from udev";
    EXPECT_TRUE(find(platform::kDbtDeviceArrival, *clock.Node())->markedClock);
    EXPECT_FALSE(find(platform::kDbtDeviceArrival, *other.Node())->markedClock);

    const std::string node = *clock.Node();
    ASSERT_TRUE(clock.Unplug());
    ASSERT_TRUE(pumpUntil([&] { return find(platform::kDbtDeviceRemoveComplete, node) != nullptr; }))
        << "no removal from udev";
    EXPECT_TRUE(find(platform::kDbtDeviceRemoveComplete, node)->markedClock);
}

}  // namespace
}  // namespace halvern::hwtest
