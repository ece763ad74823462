// Parsing the kernel's HID id texts and building interface paths.
#include "platform/hid_interface_path.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

namespace halvern::platform {
namespace {

// A short printable label for a test input: it names the test case in CTest.
std::string Label(std::string_view text)
{
    // Some inputs are hundreds of characters long. Beyond this bound the label ends with the full
    // size: 300 x and "/input3" show 48 x and then "...(307)".
    constexpr std::size_t kMaxShown = 48;
    std::string label = "'";
    for (char c : text.substr(0, kMaxShown)) {
        // Spelled out as ranges because isalnum depends on the locale and is undefined for
        // negative char values.
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' ||
                           c == '.' || c == '/' || c == '-' || c == '_' || c == '&';
        if (plain) {
            label.push_back(c);
        } else {
            char escaped[8];
            // The cast keeps a byte such as 0xC3 at two digits. As a negative char it would be
            // widened to FFFFFFC3, and the buffer would cut it to a wrong escape.
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            label += escaped;
        }
    }
    if (text.size() > kMaxShown) label += "...(" + std::to_string(text.size()) + ")";
    return label + "'";
}

struct HidIdCase {
    const char* text;
    std::optional<HidId> expected;
};

// Without this gtest would print the bytes of the struct, including the address in `text`, and the
// test's label could change from run to run.
void PrintTo(const HidIdCase& c, std::ostream* out)
{
    *out << Label(c.text);
}

class ParseHidIdTest : public testing::TestWithParam<HidIdCase> {};

TEST_P(ParseHidIdTest, ParsesOrRejects)
{
    EXPECT_EQ(ParseHidId(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseHidIdTest,
    testing::Values(HidIdCase{"0003:00000C45:0000800B", HidId{0x0003, {0x0C45, 0x800B}}},
                    HidIdCase{"0003:00000c45:0000800b", HidId{0x0003, {0x0C45, 0x800B}}},
                    HidIdCase{"5:1:2", HidId{0x0005, {0x0001, 0x0002}}},
                    HidIdCase{"0003:00010C45:0000800B", std::nullopt},      // vendor wider than 16 bits
                    HidIdCase{"0003:00000C45:FFFFFFFF", std::nullopt},      // product wider than 16 bits
                    HidIdCase{"00010003:00000C45:0000800B", std::nullopt},  // bus wider than 16 bits
                    HidIdCase{"0003:000000000C45:0000800B", std::nullopt},  // more than 8 digits
                    HidIdCase{"0003:0000XC45:0000800B", std::nullopt}, HidIdCase{"0003:00000C45", std::nullopt},
                    HidIdCase{"0003:00000C45:0000800B:1", std::nullopt}, HidIdCase{"0003::0000800B", std::nullopt},
                    HidIdCase{"0003:00000C45:0000800B ", std::nullopt},
                    HidIdCase{"0003:-0000C45:0000800B", std::nullopt}, HidIdCase{"", std::nullopt}));

struct KernelNameCase {
    const char* text;
    std::optional<KernelHidName> expected;
};

void PrintTo(const KernelNameCase& c, std::ostream* out)
{
    *out << Label(c.text);
}

class ParseKernelHidNameTest : public testing::TestWithParam<KernelNameCase> {};

TEST_P(ParseKernelHidNameTest, ParsesOrRejects)
{
    EXPECT_EQ(ParseKernelHidName(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseKernelHidNameTest,
    testing::Values(KernelNameCase{"0003:0C45:800B.0004", KernelHidName{{3, {0x0C45, 0x800B}}, 4}},
                    KernelNameCase{"0003:0c45:800b.00af", KernelHidName{{3, {0x0C45, 0x800B}}, 0xAF}},
                    KernelNameCase{"0003:0C45:800B.12345678", KernelHidName{{3, {0x0C45, 0x800B}}, 0x12345678}},
                    KernelNameCase{"0003:0C45:800B.123456789", std::nullopt},
                    KernelNameCase{"0003:0C45:800B", std::nullopt}, KernelNameCase{"0003:0C45:800B.", std::nullopt},
                    KernelNameCase{"0003:0C45:800B.0004.1", std::nullopt},
                    KernelNameCase{"0003:0C45.0004", std::nullopt}, KernelNameCase{"hidraw3", std::nullopt},
                    KernelNameCase{"1-1:1.3", std::nullopt}, KernelNameCase{"", std::nullopt}));

// One devpath and what three functions have to find in it. Empty strings mean that no component is
// a HID device name.
struct DevpathCase {
    const char* devpath;
    // The last component that has the form of a kernel HID name; whatever follows it, such as
    // /hidraw/hidraw3, does not matter.
    const char* hidComponent;
    // The devpath up to and including that component, so "/hidraw/hidraw3" is dropped from the
    // first row.
    const char* hidDevpath;
    // Read from the USB interface component directly above the HID device: "1-1.4.2:1.0" gives 0.
    // A HID device below another one has no such parent, so it gets no number even though an
    // interface stands further up.
    std::optional<std::uint8_t> interfaceNumber;
};

void PrintTo(const DevpathCase& c, std::ostream* out)
{
    *out << Label(c.devpath);
}

class DevpathTest : public testing::TestWithParam<DevpathCase> {};

TEST_P(DevpathTest, FindsHidDeviceAndUsbInterface)
{
    const DevpathCase& c = GetParam();
    EXPECT_EQ(HidComponentOfDevpath(c.devpath), c.hidComponent) << c.devpath;
    EXPECT_EQ(HidDevpathOf(c.devpath), c.hidDevpath) << c.devpath;
    EXPECT_EQ(InterfaceNumberFromDevpath(c.devpath), c.interfaceNumber) << c.devpath;
}

// Interface numbers in a devpath are decimal: "3-2:1.12" gives 12, and 300 does not fit eight
// bits. The uhid and i2c rows show that the HID device is found without any USB interface above
// it.
INSTANTIATE_TEST_SUITE_P(
    Table, DevpathTest,
    testing::Values(
        DevpathCase{"/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.3/0003:0C45:800B.0004/hidraw/hidraw3",
                    "0003:0C45:800B.0004", "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.3/0003:0C45:800B.0004",
                    3},
        DevpathCase{"/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4.2:1.0/0003:0C45:800B.0011",
                    "0003:0C45:800B.0011",
                    "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4.2:1.0/0003:0C45:800B.0011", 0},
        DevpathCase{"/devices/pci0000:00/0000:00:14.0/usb3/3-2/3-2:1.12/0003:0C45:800B.0004/hidraw/hidraw3",
                    "0003:0C45:800B.0004", "/devices/pci0000:00/0000:00:14.0/usb3/3-2/3-2:1.12/0003:0C45:800B.0004",
                    12},
        // A HID device under another one: the nearest one counts.
        DevpathCase{"/devices/pci0000:00/usb1/1-2/1-2:1.2/0003:046D:C52B.0003/0003:046D:4069.0005/hidraw/hidraw5",
                    "0003:046D:4069.0005",
                    "/devices/pci0000:00/usb1/1-2/1-2:1.2/0003:046D:C52B.0003/0003:046D:4069.0005", std::nullopt},
        DevpathCase{"/devices/virtual/misc/uhid/0003:0C45:800B.0004/hidraw/hidraw3", "0003:0C45:800B.0004",
                    "/devices/virtual/misc/uhid/0003:0C45:800B.0004", std::nullopt},
        DevpathCase{"/devices/pci0000:00/0000:00:15.0/i2c_designware.0/i2c-1/i2c-ELAN0001:00/0018:04F3:3057.0001",
                    "0018:04F3:3057.0001",
                    "/devices/pci0000:00/0000:00:15.0/i2c_designware.0/i2c-1/i2c-ELAN0001:00/0018:04F3:3057.0001",
                    std::nullopt},
        DevpathCase{"/devices/usb1/1-1/1-1:1.300/0003:0C45:800B.0004", "0003:0C45:800B.0004",
                    "/devices/usb1/1-1/1-1:1.300/0003:0C45:800B.0004", std::nullopt},  // interface past 255
        DevpathCase{"/devices/virtual/input/input7", "", "", std::nullopt},
        DevpathCase{"0003:0C45:800B.0004", "0003:0C45:800B.0004", "0003:0C45:800B.0004", std::nullopt},
        DevpathCase{"", "", "", std::nullopt}));

TEST(DevpathTest, IgnoresOverlongDevpaths)
{
    // The end of this path alone would give a HID name and interface 3, so the empty results can
    // only come from its length.
    const std::string devpath = "/devices/" + std::string(5000, 'x') + "/1-1:1.3/0003:0C45:800B.0004";
    EXPECT_EQ(HidComponentOfDevpath(devpath), "");
    EXPECT_EQ(InterfaceNumberFromDevpath(devpath), std::nullopt);
}

// Each text goes to both readers, which expect different forms; no row is accepted by both.
struct InterfaceTextCase {
    std::string text;
    std::optional<std::uint8_t> fromPhys;
    std::optional<std::uint8_t> fromSysattr;
};

void PrintTo(const InterfaceTextCase& c, std::ostream* out)
{
    *out << Label(c.text);
}

class InterfaceTextTest : public testing::TestWithParam<InterfaceTextCase> {};

TEST_P(InterfaceTextTest, ReadsInterfaceNumber)
{
    EXPECT_EQ(InterfaceNumberFromPhys(GetParam().text), GetParam().fromPhys) << GetParam().text;
    EXPECT_EQ(InterfaceNumberFromSysattr(GetParam().text), GetParam().fromSysattr) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, InterfaceTextTest,
    testing::Values(InterfaceTextCase{"usb-0000:00:14.0-1/input3", 3, std::nullopt},
                    InterfaceTextCase{"usb-0000:00:14.0-1.4/input10", 10, std::nullopt},
                    InterfaceTextCase{"halvern-sim/input3", 3, std::nullopt},
                    InterfaceTextCase{"a/input1/input2", 2, std::nullopt},
                    InterfaceTextCase{"usb-0000:00:14.0-1/input", std::nullopt, std::nullopt},
                    InterfaceTextCase{"usb-0000:00:14.0-1/input255", 255, std::nullopt},
                    InterfaceTextCase{"usb-0000:00:14.0-1/input256", std::nullopt, std::nullopt},
                    InterfaceTextCase{"usb-0000:00:14.0-1/input0003", std::nullopt, std::nullopt},
                    InterfaceTextCase{"usb-0000:00:14.0-1/input3x", std::nullopt, std::nullopt},
                    InterfaceTextCase{"usb-0000:00:14.0-1/input-3", std::nullopt, std::nullopt},
                    InterfaceTextCase{"00:1a:7d:da:71:13", std::nullopt, std::nullopt},
                    InterfaceTextCase{std::string(300, 'x') + "/input3", std::nullopt, std::nullopt},
                    InterfaceTextCase{"03", std::nullopt, 3}, InterfaceTextCase{"0a", std::nullopt, 10},
                    InterfaceTextCase{"FF", std::nullopt, 255}, InterfaceTextCase{"003", std::nullopt, std::nullopt},
                    InterfaceTextCase{"zz", std::nullopt, std::nullopt},
                    InterfaceTextCase{"", std::nullopt, std::nullopt}));

struct SanitizeCase {
    const char* text;
    const char* expected;
};

void PrintTo(const SanitizeCase& c, std::ostream* out)
{
    *out << Label(c.text);
}

class SanitizeInstanceTest : public testing::TestWithParam<SanitizeCase> {};

TEST_P(SanitizeInstanceTest, KeepsOnlyInstanceCharacters)
{
    EXPECT_EQ(SanitizeInstance(GetParam().text), GetParam().expected) << GetParam().text;
}

// Letters become upper case, ':' becomes '&', and digits, '_', '&' and '.' stay. The rest is
// dropped, including both bytes of a UTF-8 letter, so the '#', braces and backslashes that give an
// interface path its structure cannot come from an instance.
INSTANTIATE_TEST_SUITE_P(Table, SanitizeInstanceTest,
                         testing::Values(SanitizeCase{"0003:0c45:800b.0004", "0003&0C45&800B.0004"},
                                         SanitizeCase{"a_b&c.d", "A_B&C.D"}, SanitizeCase{"#{}\\/?* \t\n-", ""},
                                         SanitizeCase{"x\xC3\xA9y", "XY"}, SanitizeCase{"", ""}));

TEST(InstanceOfTest, FormatsLikeTheKernelWithAmpersands)
{
    EXPECT_EQ(InstanceOf(KernelHidName{{3, {0x0C45, 0x800B}}, 4}), "0003&0C45&800B.0004");
    EXPECT_EQ(InstanceOf(KernelHidName{{3, {0xC45, 0x800B}}, 0x12345678}), "0003&0C45&800B.12345678");
}

struct PathCase {
    HidInterfaceIdentity identity;
    // Empty when the instance is empty or has nothing left after sanitizing, since no device could
    // then be told apart by the path.
    std::wstring expected;
};

// Several rows share one instance, so the interface number is added to tell them apart. It is
// printed in decimal here: 0x1F shows as 31, while the path itself has MI_1F.
void PrintTo(const PathCase& c, std::ostream* out)
{
    *out << Label(c.identity.instance) << "_MI_"
         << (c.identity.interfaceNumber ? std::to_string(*c.identity.interfaceNumber) : "none");
}

class HidInterfacePathTest : public testing::TestWithParam<PathCase> {};

TEST_P(HidInterfacePathTest, BuildsPath)
{
    EXPECT_EQ(HidInterfacePath(GetParam().identity), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HidInterfacePathTest,
    testing::Values(
        PathCase{{{0x0C45, 0x800B}, 3, "0003&0C45&800B.0004"},
                 LR"(\\?\HID#VID_0C45&PID_800B&MI_03#0003&0C45&800B.0004#{4d1e55b2-f16f-11cf-88cb-001111000030})"},
        PathCase{{{0x0C45, 0x800B}, std::nullopt, "0003&0C45&800B.0004"},
                 LR"(\\?\HID#VID_0C45&PID_800B#0003&0C45&800B.0004#{4d1e55b2-f16f-11cf-88cb-001111000030})"},
        PathCase{{{0x00AB, 0x0001}, 0x1F, "0003&00ab&0001.0a"},
                 LR"(\\?\HID#VID_00AB&PID_0001&MI_1F#0003&00AB&0001.0A#{4d1e55b2-f16f-11cf-88cb-001111000030})"},
        PathCase{{{0xFFFF, 0xFFFF}, 255, "x#y"},
                 LR"(\\?\HID#VID_FFFF&PID_FFFF&MI_FF#XY#{4d1e55b2-f16f-11cf-88cb-001111000030})"},
        PathCase{{{0x0C45, 0x800B}, 3, ""}, L""}, PathCase{{{0x0C45, 0x800B}, 3, "#{}"}, L""}));

}  // namespace
}  // namespace halvern::platform
