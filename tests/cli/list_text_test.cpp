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

// The names --follow --json and --status --json use, the identity udev
// gives, and the interface number as a JSON number or null.
TEST(DeviceListJson, OneObjectPerInterfaceWithItsIdentity)
{
    device::CommandInterfaceInfo found{"/dev/hidraw3", 0x0C45, 0x800B, L"Halvern Labs", L"Sim \"Clock\"", 0x105, 3};
    DeviceState identity;
    identity.node = "/dev/hidraw3";
    identity.ids = {0x0C45, 0x800B};
    identity.port = "pci-0000:00:14.0-usb-0:2:1.3";
    identity.serial = "A1";
    EXPECT_EQ(DeviceListJson(found, true, identity),
              R"({"node":"/dev/hidraw3","vid":"0C45","pid":"800B","port":"pci-0000:00:14.0-usb-0:2:1.3",)"
              R"("serial":"A1","interface":3,"model":"Sim \"Clock\"","version":"105","synchronised":true})"
              "\n");
    identity.port.clear();
    identity.serial.clear();
    for (const std::int32_t number : {-1, 256}) {
        found.nInterfaceNumber = number;
        EXPECT_EQ(DeviceListJson(found, false, identity),
                  R"({"node":"/dev/hidraw3","vid":"0C45","pid":"800B","interface":null,)"
                  R"("model":"Sim \"Clock\"","version":"105","synchronised":false})"
                  "\n")
            << number;
    }
}

TEST(ListNoAccessMessage, SaysHowManyInterfacesThisUserMayNotOpen)
{
    EXPECT_EQ(ListNoAccessMessage(2),
              "halvern-sync: 2 interface(s) of the wanted device may not be opened by this user\n");
}

}  // namespace
}  // namespace halvern::cli
