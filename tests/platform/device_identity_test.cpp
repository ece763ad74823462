// The checks of what udev says about a clock's node: values bounded and made
// printable, the clock mark, USB ids and node names, and the identity chosen
// from what the libudev side read. The libudev side itself runs against a
// real udev in the VM suite (tests/hardware/identity_scenarios.cpp).
#include "platform/device_identity.h"

#include <gtest/gtest.h>

#include <string>

namespace halvern::platform {
namespace {

TEST(DeviceIdentityTest, UdevValuesAreTrimmedMadePrintableAndBounded)
{
    struct Case {
        const char* name;
        std::string raw;
        std::size_t maxBytes;
        std::string expected;
    };
    // Each unprintable byte becomes one underscore, so the two UTF-8 bytes C3 9C give two. A value
    // over its bound comes back empty and not cut, so a shortened id cannot pass for a whole one.
    // Trimming comes first: 12 bytes with 4 spaces around them meet a bound of 8.
    const Case cases[] = {
        {"port path", "pci-0000:00:14.0-usb-0:1:1.3", 64, "pci-0000:00:14.0-usb-0:1:1.3"},
        {"white space at the ends", " \tA1B2C3\n", 64, "A1B2C3"},
        {"space inside", "SN 42", 64, "SN_42"},
        {"control characters", "a\x1b[2J\nb", 64, "a_[2J_b"},
        {"NUL inside", std::string("a\0b", 3), 64, "a_b"},
        {"bytes beyond ASCII", "Uhr\xC3\x9C", 64, "Uhr__"},
        {"DEL", "a\x7f", 64, "a_"},
        {"empty", "", 64, ""},
        {"white space only", " \n ", 64, ""},
        {"exactly the bound", std::string(8, 'x'), 8, std::string(8, 'x')},
        {"over the bound", std::string(9, 'x'), 8, ""},
        {"bound counted after trimming", "  xxxxxxxx  ", 8, "xxxxxxxx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SanitizedUdevValue(c.raw, c.maxBytes), c.expected);
    }
}

TEST(DeviceIdentityTest, OnlyExactlyOneMarksAClock)
{
    EXPECT_TRUE(IsClockMark("1"));
    // Near misses: the mark is compared as text, without trimming or number parsing, so "01" and
    // "1 " do not count although both could be read as 1.
    for (const char* value : {"", "0", "01", "1 ", " 1", "true", "yes", "11"}) {
        EXPECT_FALSE(IsClockMark(value)) << '"' << value << '"';
    }
}

TEST(DeviceIdentityTest, UsbIdAttributesAreFourHexDigits)
{
    struct Case {
        const char* text;
        std::optional<std::uint16_t> expected;
    };
    // "0x45" and "+c45" have the right length of four, so they catch a parser that checks the
    // length and then leaves prefixes and signs to a lenient conversion. The trailing newline is
    // refused too, so callers have to pass trimmed text.
    const Case cases[] = {
        {"0c45", 0x0C45},         {"800B", 0x800B},       {"0000", 0},
        {"ffff", 0xFFFF},         {"c45", std::nullopt},  {"00c45", std::nullopt},
        {"0x45", std::nullopt},   {"0c4g", std::nullopt}, {"", std::nullopt},
        {"0c45\n", std::nullopt}, {"+c45", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseUsbIdAttribute(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(DeviceIdentityTest, IdsComeFromHidIdElseFromTheUsbAttributes)
{
    struct Case {
        const char* name;
        const char* hidId;
        const char* idVendor;
        const char* idProduct;
        std::optional<UsbIds> expected;
    };
    // The first row has attributes that disagree with HID_ID, so the expected ids can only have
    // come from HID_ID. A malformed or too wide HID_ID is treated like a missing one, and the
    // attributes count only as a pair.
    const Case cases[] = {
        {"HID_ID", "0003:00000C45:0000800B", "1234", "5678", UsbIds{0x0C45, 0x800B}},
        {"attributes without HID_ID", "", "0c45", "800b", UsbIds{0x0C45, 0x800B}},
        {"attributes after a malformed HID_ID", "0003:0000XC45:0000800B", "0c45", "800b", UsbIds{0x0C45, 0x800B}},
        {"vendor beyond 16 bits in HID_ID", "0003:00010C45:0000800B", "0c45", "800b", UsbIds{0x0C45, 0x800B}},
        {"one attribute missing", "", "0c45", "", std::nullopt},
        {"nothing", "", "", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UsbIdsFrom(c.hidId, c.idVendor, c.idProduct), c.expected);
    }
}

TEST(DeviceIdentityTest, NodesAreDevHidrawAndDigits)
{
    struct Case {
        std::string node;
        std::string expected;
    };
    // Nine digits are accepted and ten are not; the largest number let through, 999999999, still
    // fits a 32-bit int. The last row is 12 characters plus a NUL, kept by the explicit length of
    // 13, and would slip past a comparison that stops at the NUL.
    const Case cases[] = {
        {"/dev/hidraw3", "hidraw3"},
        {"/dev/hidraw123456789", "hidraw123456789"},
        {"/dev/hidraw1234567890", ""},
        {"/dev/hidraw", ""},
        {"/dev/hidraw3/", ""},
        {"/dev/hidraw-3", ""},
        {"/dev/hidraw3x", ""},
        {"/dev/../dev/hidraw3", ""},
        {"hidraw3", ""},
        {"/dev/hidrawa", ""},
        {"/dev/sda", ""},
        {"/tmp/hidraw3", ""},
        {"", ""},
        {std::string("/dev/hidraw3\0", 13), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HidrawSysname(c.node), c.expected) << '"' << c.node << '"';
    }
}

TEST(DeviceIdentityTest, IdentityTakesTheNearestUsablePortPathAndSerial)
{
    struct Case {
        const char* name;
        UdevIdentityFacts facts;
        DeviceIdentity expected;
    };
    // One byte over the bound, so the value is unusable and the search has to go on to the next
    // path.
    const std::string overlong(kMaxIdPathBytes + 1, 'p');
    // The facts of a row are the port paths from the node up to its USB device, the node's serial,
    // the device's serial attribute and the clock mark. For path and serial the first candidate
    // that is not empty after sanitizing wins: "  " gives way to "S1", and " 0042 \n" is taken as
    // "0042". With no candidate left the field stays empty, but there is still an identity.
    const Case cases[] = {
        {"node's own path and serial",
         {{"pci-0000:00:14.0-usb-0:1:1.3", "pci-0000:00:14.0-usb-0:1:1.3", "pci-0000:00:14.0-usb-0:1"},
          "A1B2",
          "ignored",
          "1"},
         {"pci-0000:00:14.0-usb-0:1:1.3", "A1B2", true}},
        {"interface's path, device's serial attribute",
         {{"", "pci-0000:00:14.0-usb-0:2:1.3", "pci-0000:00:14.0-usb-0:2"}, "", " 0042 \n", ""},
         {"pci-0000:00:14.0-usb-0:2:1.3", "0042", false}},
        {"USB device's path only",
         {{"", "", "pci-0000:00:14.0-usb-0:3"}, "", "", "1"},
         {"pci-0000:00:14.0-usb-0:3", "", true}},
        {"an overlong path is passed over",
         {{overlong, "", "pci-0000:00:14.0-usb-0:4"}, "", "", ""},
         {"pci-0000:00:14.0-usb-0:4", "", false}},
        {"white space only is no serial", {{}, "  ", "S1", "0"}, {"", "S1", false}},
        {"not USB, no udev", {{"", "", ""}, "", "", ""}, {"", "", false}},
        {"a mark other than 1", {{}, "", "", "yes"}, {"", "", false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IdentityFromFacts(c.facts), c.expected);
    }
}

TEST(DeviceIdentityTest, NodesThatAreNoHidrawNodeHaveNoIdentity)
{
    // The last name is well formed, with nine digits, so that row relies on the machine having no
    // such node. The others lack the form that HidrawSysname accepts.
    for (const char* node : {"", "/dev/sda", "/etc/passwd", "/dev/hidraw../sda", "/dev/hidraw999999999"}) {
        EXPECT_EQ(ReadDeviceIdentity(node), std::nullopt) << node;
    }
}

}  // namespace
}  // namespace halvern::platform
