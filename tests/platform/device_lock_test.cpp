// The device lock with real flock on a real device node of the test's own:
// two holders in one process use separate open file descriptions, which
// conflict as two processes do.
#include "platform/device_lock.h"

#include "own_device_node.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace halvern::platform {
namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

class DeviceLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "halvern-lock-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        m_file = (m_folder / "hidraw0").string();
        std::ofstream(m_file).put('x');
        std::string whyNot;
        m_device = test::OwnDeviceNode::Create(whyNot);
        ASSERT_NE(m_device, nullptr) << whyNot;
        m_node = m_device->Path();
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // A waiter that returns at once and records what it was asked for; it
    // runs `during` on its nth call (counted from 1) if one is given.
    Waiter CountingWaiter(int stopAtCall = 0, std::function<void()> during = {}, int duringCall = 0)
    {
        return [this, stopAtCall, during, duringCall](milliseconds duration) {
            m_waits.push_back(duration);
            const int call = static_cast<int>(m_waits.size());
            if (during && call == duringCall) {
                during();
            }
            return call != stopAtCall;
        };
    }
    std::optional<DeviceLock> Take(milliseconds timeout, DeviceLockFailure* failure, const Waiter& wait)
    {
        return DeviceLock::Acquire(m_node, wait, timeout, failure);
    }
    milliseconds Waited() const
    {
        milliseconds total{0};
        for (const milliseconds w : m_waits) {
            total += w;
        }
        return total;
    }

    fs::path m_folder;
    std::string m_file;  // a regular file
    std::unique_ptr<test::OwnDeviceNode> m_device;
    std::string m_node;  // the device node
    std::vector<milliseconds> m_waits;
};

TEST_F(DeviceLockTest, WhatCanBeLocked)
{
    fs::create_symlink(m_node, m_folder / "link");
    struct Case {
        const char* name;
        std::string path;
        DeviceLockFailure expected;
    };
    const Case cases[] = {
        {"a character device", m_node, DeviceLockFailure::None},
        {"a regular file", m_file, DeviceLockFailure::NotADevice},
        {"a folder", m_folder.string(), DeviceLockFailure::NotADevice},
        {"a missing node", (m_folder / "hidraw9").string(), DeviceLockFailure::CannotOpen},
        {"a symbolic link to a character device", (m_folder / "link").string(), DeviceLockFailure::CannotOpen},
        {"an empty path", "", DeviceLockFailure::CannotOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceLockFailure failure = DeviceLockFailure::Busy;
        const auto lock = DeviceLock::Acquire(c.path, CountingWaiter(), milliseconds(100), &failure);
        EXPECT_EQ(lock.has_value(), c.expected == DeviceLockFailure::None);
        EXPECT_EQ(failure, c.expected);
    }
    EXPECT_TRUE(m_waits.empty()) << "nothing was held, so nothing waited";
}

TEST_F(DeviceLockTest, ASecondHolderWaitsTheWholeTimeoutInShortStepsThenGivesUp)
{
    const auto first = Take(milliseconds(0), nullptr, CountingWaiter());
    ASSERT_TRUE(first);
    DeviceLockFailure failure = DeviceLockFailure::None;
    EXPECT_FALSE(Take(milliseconds(110), &failure, CountingWaiter()));
    EXPECT_EQ(failure, DeviceLockFailure::Busy);
    EXPECT_EQ(Waited(), milliseconds(110));
    // Steps of 20ms, the last one shortened to what remains: 5 * 20 + 10 = 110. A full sixth step
    // would overrun the timeout by 10ms.
    EXPECT_EQ(m_waits, (std::vector<milliseconds>{20ms, 20ms, 20ms, 20ms, 20ms, 10ms}));
}

TEST_F(DeviceLockTest, ASecondHolderGetsTheLockOnceTheFirstLetsGo)
{
    // Not const, so that the waiter below can release the lock by resetting the optional.
    std::optional<DeviceLock> first = Take(milliseconds(0), nullptr, CountingWaiter());
    ASSERT_TRUE(first);
    DeviceLockFailure failure = DeviceLockFailure::Busy;
    // The first lock goes during the third wait, and the try after that wait succeeds. So three
    // waits are logged, 60ms of the 1000ms allowed.
    const auto second = Take(milliseconds(1000), &failure,
                             CountingWaiter(
                                 0, [&first] { first.reset(); }, 3));
    EXPECT_TRUE(second);
    EXPECT_EQ(failure, DeviceLockFailure::None);
    EXPECT_EQ(m_waits.size(), 3U);

    // And the second now keeps a third one out.
    m_waits.clear();
    EXPECT_FALSE(Take(milliseconds(0), &failure, CountingWaiter()));
    EXPECT_EQ(failure, DeviceLockFailure::Busy);
    EXPECT_TRUE(m_waits.empty()) << "a zero timeout tries once";
}

TEST_F(DeviceLockTest, AStopCutsTheWaitShort)
{
    const auto first = Take(milliseconds(0), nullptr, CountingWaiter());
    ASSERT_TRUE(first);
    DeviceLockFailure failure = DeviceLockFailure::None;
    // The second wait returns false after 40ms of the 5000ms. The result has to be Stopped and not
    // Busy, so that a caller can tell a requested stop from a timeout.
    EXPECT_FALSE(Take(milliseconds(5000), &failure, CountingWaiter(2)));
    EXPECT_EQ(failure, DeviceLockFailure::Stopped);
    EXPECT_EQ(m_waits.size(), 2U);
}

TEST_F(DeviceLockTest, AMovedLockStaysHeldUntilItsNewOwnerGoes)
{
    std::optional<DeviceLock> first = Take(milliseconds(0), nullptr, CountingWaiter());
    ASSERT_TRUE(first);
    DeviceLockFailure failure = DeviceLockFailure::None;
    {
        DeviceLock moved = std::move(*first);
        // If the moved-from object still owned the lock, this reset would release it and the Take
        // below would succeed.
        first.reset();  // the moved-from object owns nothing
        EXPECT_FALSE(Take(milliseconds(0), &failure, CountingWaiter()));
        EXPECT_EQ(failure, DeviceLockFailure::Busy);
    }
    // `moved` ended with the block above, so a single try without waiting is enough.
    EXPECT_TRUE(Take(milliseconds(0), &failure, CountingWaiter()));
}

}  // namespace
}  // namespace halvern::platform
