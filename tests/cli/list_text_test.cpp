// What --list prints: its line and JSON object per command interface, and
// its message when this user may open none.
#include "cli/list_text.h"

#include <gtest/gtest.h>

namespace halvern::cli {
namespace {

TEST(DeviceListLine, NamesNodeIdsInterfaceModelAndVersion)
{
    device::CommandInterfaceInfo found{"/dev/hidraw3", 0x0C45, 0x800B, L"Halvern Labs", L"Sim Clock", 0x105, 3};
    // The USB interface number is one byte; anything else is no number.
    const std::pair<std::int32_t, const char*> numbers[] = {{0, "00"},  {3, "03"}, {255, "FF"},
                                                            {256, "-"}, {-1, "-"}, {-2, "-"}};
    for (const auto& [number, text] : numbers) {
        found.nInterfaceNumber = number;
        EXPECT_EQ(DeviceListLine(found, false),
                  std::string("/dev/hidraw3\t0C45:800B\tinterface ") + text + "\tSim Clock\t105\n");
    }
    found.nInterfaceNumber = 3;
    EXPECT_EQ(DeviceListLine(found, true), "/dev/hidraw3\t0C45:800B\tinterface 03\tSim Clock\t105\tsynchronised\n");
    found.nInterfaceNumber = -1;  // not on USB (Bluetooth, I2C): hidapi has no number
    found.strProduct = L"Tab\tClock";
    EXPECT_EQ(DeviceListLine(found, false),
              "/dev/hidraw3\t0C45:800B\tinterface -\tTab\xEF\xBF\xBD"
              "Clock\t105\n");
}

// --list --json has one shape: the names --status --json uses for the
// same things, every key always there, null when unknown (no port or serial
// from udev, no interface number, no product string).
TEST(DeviceListJson, HasEveryKeyAlwaysWithNullWhenUnknown)
{
    const struct {
        const char* key;
        const char* known;
        const char* unknown;
    } schema[] = {
        {"node", R"("/dev/hidraw3")", R"("/dev/hidraw3")"},
        {"vid", R"("0C45")", R"("0C45")"},
        {"pid", R"("800B")", R"("800B")"},
        {"port", R"("pci-0000:00:14.0-usb-0:2:1.3")", "null"},
        {"serial", R"("A1")", "null"},
        {"interface", "3", "null"},
        {"model", R"("Sim \"Clock\"")", "null"},
        {"version", R"("105")", R"("105")"},
        {"synchronised", "true", "false"},
    };
    const auto expected = [&](bool known) {
        std::string object;
        for (const auto& member : schema) {
            object += std::string(object.empty() ? "{" : ",") + "\"" + member.key +
                      "\":" + (known ? member.known : member.unknown);
        }
        return object + "}\n";
    };
    device::CommandInterfaceInfo found{"/dev/hidraw3", 0x0C45, 0x800B, L"Halvern Labs", L"Sim \"Clock\"", 0x105, 3};
    DeviceState identity;
    identity.node = "/dev/hidraw3";
    identity.ids = {0x0C45, 0x800B};
    identity.port = "pci-0000:00:14.0-usb-0:2:1.3";
    identity.serial = "A1";
    EXPECT_EQ(DeviceListJson(found, true, identity), expected(true));
    identity.port.clear();
    identity.serial.clear();
    found.strProduct.clear();
    // The USB interface number is one byte; anything else is none.
    for (const std::int32_t number : {-1, 256}) {
        found.nInterfaceNumber = number;
        EXPECT_EQ(DeviceListJson(found, false, identity), expected(false)) << number;
    }
}

TEST(ListNoAccessMessage, SaysHowManyInterfacesThisUserMayNotOpen)
{
    EXPECT_EQ(ListNoAccessMessage(2),
              "halvern-sync: 2 interface(s) of the wanted device may not be opened by this user\n");
}

}  // namespace
}  // namespace halvern::cli
