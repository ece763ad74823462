// A Windows interface path is printed as it is, so that it can be copied
// back into --device; any other text as an argument is.
#include "cli/printable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace halvern::cli {
namespace {

TEST(WindowsPrintableDevicePath, KeepsAnInterfacePathAsItIs)
{
    const std::string path =
        R"(\\?\hid#vid_0c45&pid_800b&mi_03#7&1a2b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})";
    EXPECT_EQ(ToPrintableDevicePath(path), path);
    EXPECT_EQ(ToPrintableDevicePath("\\\\?\\hid#a\x1B[2J"), "\\\\\\\\?\\\\hid#a\\x1B[2J");
    EXPECT_EQ(ToPrintableDevicePath("/dev/hidraw3"), "/dev/hidraw3");
    EXPECT_EQ(ToPrintableDevicePath(R"(C:\x)"), R"(C:\\x)");
}

}  // namespace
}  // namespace halvern::cli
