// The device manager on the real hidapi back end, where no clock is plugged.
#include "device/hid_manager.h"
#include "skip_wait.h"

#include <gtest/gtest.h>

namespace halvern::device {
namespace {

TEST(HidapiBackendTest, EmptyOrUnreadableSystemGivesNoDevice)
{
    // The real hidapi path on whatever this machine has: ids that no device
    // carries, and a sysfs root where no descriptor can be read.
    for (const char* sysfs : {"/sys", "/nonexistent-sysfs"}) {
        CHidManager manager(MakeHidapiBackend(sysfs), test::SkipWait);
        manager.SetFilter(0xFFFF, 0xFFFE);
        manager.Refresh();
        manager.m_bReady = true;
        EXPECT_TRUE(manager.m_devices.empty());
        EXPECT_FALSE(manager.Exchange(CommandPayload{}));
        manager.CloseAll();
    }
}

}  // namespace
}  // namespace halvern::device
