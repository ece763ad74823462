// The device lock on Windows with real lock files in the temporary folder:
// two holders in one process open the file apart, and conflict as two
// processes do.
#include "platform/device_lock.h"

#include "skip_wait.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace halvern::platform {
namespace {

using std::chrono::milliseconds;

// An interface path as SetupAPI gives it, of this test case's own (CTest
// runs the cases at the same time, each in its own process).
std::string OwnPath()
{
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    return R"(\\?\hid#vid_1234&pid_5678&mi_03#)" + name + "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
}

TEST(WindowsDeviceLockTest, ASecondHolderWaitsForTheTimeoutThenIsBusy)
{
    const std::string path = OwnPath();
    const auto first = DeviceLock::Acquire(path, test::SkipWait, 0ms);
    ASSERT_TRUE(first.has_value());
    std::vector<milliseconds> waits;
    DeviceLockFailure failure = DeviceLockFailure::None;
    const auto second = DeviceLock::Acquire(
        path,
        [&waits](milliseconds d) {
            waits.push_back(d);
            return true;
        },
        50ms, &failure);
    EXPECT_FALSE(second.has_value());
    EXPECT_EQ(failure, DeviceLockFailure::Busy);
    EXPECT_EQ(waits, (std::vector<milliseconds>{20ms, 20ms, 10ms}));
}

TEST(WindowsDeviceLockTest, TheLockIsFreeAgainOnceItsHolderIsGone)
{
    const std::string path = OwnPath();
    {
        const auto first = DeviceLock::AcquireShared(path, test::SkipWait, 0ms);
        ASSERT_NE(first, nullptr);
    }
    EXPECT_NE(DeviceLock::AcquireShared(path, test::SkipWait, 0ms), nullptr);
}

TEST(WindowsDeviceLockTest, PathsThatDifferInCaseAloneAreOneDevice)
{
    const std::string path = OwnPath();
    const auto lower = DeviceLock::Acquire(path, test::SkipWait, 0ms);
    ASSERT_TRUE(lower.has_value());
    std::string upper = path;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    DeviceLockFailure failure = DeviceLockFailure::None;
    EXPECT_FALSE(DeviceLock::Acquire(upper, test::SkipWait, 0ms, &failure).has_value());
    EXPECT_EQ(failure, DeviceLockFailure::Busy);
}

TEST(WindowsDeviceLockTest, OtherInterfacesAreLockedApart)
{
    const std::string path = OwnPath();
    const auto first = DeviceLock::Acquire(path, test::SkipWait, 0ms);
    ASSERT_TRUE(first.has_value());
    std::string other = path;
    other.replace(other.find("mi_03"), 5, "mi_02");
    EXPECT_TRUE(DeviceLock::Acquire(other, test::SkipWait, 0ms).has_value());
}

TEST(WindowsDeviceLockTest, AStopEndsTheWait)
{
    const std::string path = OwnPath();
    const auto first = DeviceLock::Acquire(path, test::SkipWait, 0ms);
    ASSERT_TRUE(first.has_value());
    DeviceLockFailure failure = DeviceLockFailure::None;
    EXPECT_FALSE(DeviceLock::Acquire(path, [](milliseconds) { return false; }, 1s, &failure).has_value());
    EXPECT_EQ(failure, DeviceLockFailure::Stopped);
}

TEST(WindowsDeviceLockTest, NoPathCannotBeLocked)
{
    DeviceLockFailure failure = DeviceLockFailure::None;
    EXPECT_FALSE(DeviceLock::Acquire("", test::SkipWait, 0ms, &failure).has_value());
    EXPECT_EQ(failure, DeviceLockFailure::CannotOpen);
}

}  // namespace
}  // namespace halvern::platform
