// The one check of hidraw node names, both ways: a node path gives its name
// and a name gives its path exactly when the name is one the kernel gives.
#include "platform/hidraw_node.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace halvern::platform {
namespace {

using namespace std::string_view_literals;

struct NameCase {
    std::string_view name;
    bool isNodeName;
};

TEST(HidrawNodeTest, OnlyTheKernelsNamesPassEitherWay)
{
    const NameCase cases[] = {
        {"hidraw0"sv, true},
        {"hidraw3"sv, true},
        {"hidraw10"sv, true},
        {"hidraw123456789"sv, true},
        {"hidraw999999999"sv, true},
        // The kernel writes node numbers without leading zeros.
        {"hidraw00"sv, false},
        {"hidraw01"sv, false},
        {"hidraw03"sv, false},
        // No more than nine digits.
        {"hidraw1000000000"sv, false},
        {"hidraw1234567890"sv, false},
        {"hidraw99999999999999999999"sv, false},
        {""sv, false},
        {"hidraw"sv, false},
        {"hidrawa"sv, false},
        {"hidraw3x"sv, false},
        {"hidraw3/"sv, false},
        {"hidraw-1"sv, false},
        {"hidraw+1"sv, false},
        {"hidraw 3"sv, false},
        {" hidraw3"sv, false},
        {"HIDRAW3"sv, false},
        {"sda"sv, false},
        {"hidraw../sda"sv, false},
        {"../dev/hidraw3"sv, false},
        {"usb/hidraw3"sv, false},
        {"/hidraw3"sv, false},
        {"hidraw3\0"sv, false},
        {"hidraw\0003"sv, false},
        {"hid\0raw3"sv, false},
    };
    for (const NameCase& c : cases) {
        const std::string name(c.name);
        const std::string path = "/dev/" + name;
        SCOPED_TRACE("size " + std::to_string(name.size()) + ": " + name);
        EXPECT_EQ(HidrawNodeName(path), c.isNodeName ? std::optional(name) : std::nullopt);
        EXPECT_EQ(HidrawNodePath(name), c.isNodeName ? std::optional(path) : std::nullopt);
    }
}

TEST(HidrawNodeTest, NodesLieInDevItself)
{
    for (const std::string_view path :
         {"hidraw3"sv, "dev/hidraw3"sv, "//dev/hidraw3"sv, "/dev//hidraw3"sv, "/dev/usb/hidraw3"sv,
          "/sys/dev/hidraw3"sv, "/tmp/hidraw3"sv, "/DEV/hidraw3"sv, "/dev/"sv, "/dev"sv}) {
        EXPECT_EQ(HidrawNodeName(path), std::nullopt) << path;
    }
    EXPECT_EQ(HidrawNodePath("/dev/hidraw3"), std::nullopt) << "a path is no name";
}

}  // namespace
}  // namespace halvern::platform
