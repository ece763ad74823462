// --device on Windows takes a HID interface path as SetupAPI lists it, and
// nothing else.
#include "platform/device_path.h"

#include <gtest/gtest.h>

#include <string>

namespace halvern::platform {
namespace {

TEST(WindowsDevicePath, IsAHidInterfacePathOfPrintableCharacters)
{
    for (const std::string& path :
         {std::string(R"(\\?\hid#vid_0c45&pid_800b&mi_03#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})"),
          std::string(R"(\\?\HID#VID_0C45&PID_800B&MI_03#7&1A&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030})"),
          std::string(R"(\\?\hid#x)"), R"(\\?\hid#)" + std::string(504, 'x')}) {
        EXPECT_TRUE(IsDevicePath(path)) << path;
    }
    for (const std::string& path :
         {std::string(), std::string("/dev/hidraw0"), std::string(R"(\\?\hid#)"), std::string(R"(\\?\usb#vid_0c45)"),
          std::string(R"(\\.\hid#vid_0c45)"), std::string(R"(\\?\hid#vid 0c45)"), std::string("\\\\?\\hid#a\x1b[2J"),
          std::string("\\\\?\\hid#a\xC3\xA9"), R"(\\?\hid#)" + std::string(505, 'x')}) {
        EXPECT_FALSE(IsDevicePath(path)) << path;
    }
    EXPECT_EQ(DevicePathForm(), R"(HID interface path (\\?\hid#...))");
}

}  // namespace
}  // namespace halvern::platform
