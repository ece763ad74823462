// What --follow prints: the line it starts with, and its line and JSON
// object per synchronisation.
#include "cli/follow_text.h"
#include "zone_test_support.h"

#include <gtest/gtest.h>

namespace halvern::cli {
namespace {

using protocol::SyncOutcome;

// One synchronisation of "/dev/hidraw3" and the line it gives.
struct LineCase {
    SyncOutcome outcome;
    const wchar_t* product;  // null: no device was found
    bool timeSent;
    std::string line;
};

// 2026-12-15 09:05:07 in UTC+1 (CET, the zone the JSON tests run in).
const WallTime kSentAt = WallTime(std::chrono::seconds(1'797'321'907));

protocol::SyncReport ReportOf(const LineCase& c, const platform::LocalTime& sent)
{
    protocol::SyncReport report;
    report.outcome = c.outcome;
    if (c.product != nullptr) {
        report.device = protocol::SyncDevice{c.product, 0x105, "/dev/hidraw3"};
    }
    if (c.timeSent) {
        report.sent = sent;
        report.sentAt = kSentAt;
    }
    return report;
}

// /dev/hidraw3 as udev knows it.
DeviceState Hidraw3(std::string port = "pci-0000:00:14.0-usb-0:2:1.3", std::string serial = {})
{
    DeviceState device;
    device.node = "/dev/hidraw3";
    device.ids = {0x0C45, 0x800B};
    device.port = std::move(port);
    device.serial = std::move(serial);
    return device;
}

TEST(FollowSyncLine, NamesNodeModelOutcomeAndTheTimeSent)
{
    const platform::LocalTime sent{2026, 12, 2, 15, 9, 5, 7, 321};
    const LineCase cases[] = {
        {SyncOutcome::Succeeded, L"Sim Clock", true,
         "/dev/hidraw3: Sim Clock: Time Correction Successful, sent 2026-12-15 09:05:07\n"},
        {SyncOutcome::Failed, L"Sim Clock", true,
         "/dev/hidraw3: Sim Clock: Time Correction Failed, sent 2026-12-15 09:05:07\n"},
        {SyncOutcome::DeviceBusy, L"Sim Clock", false,
         "/dev/hidraw3: Sim Clock: Device busy (locked by another program)\n"},
        {SyncOutcome::NoDevice, nullptr, false, "/dev/hidraw3: Device gone\n"},
        {SyncOutcome::NoAccess, nullptr, false, "/dev/hidraw3: No Access to Device\n"},
        // What the device says is sanitised as the window shows it: no control
        // character reaches the log.
        {SyncOutcome::Succeeded, L"Evil\x1b[2J\nClock", true,
         "/dev/hidraw3: Evil\xEF\xBF\xBD[2J\xEF\xBF\xBD"
         "Clock: Time Correction Successful, sent 2026-12-15 09:05:07\n"},
    };
    for (const LineCase& c : cases) {
        const protocol::SyncReport report = ReportOf(c, sent);
        EXPECT_EQ(FollowSyncLine("/dev/hidraw3", report), c.line);
    }
    // An unset system clock names the year it shows.
    protocol::SyncReport refused = ReportOf({SyncOutcome::ClockNotSet, L"Sim Clock", false, {}}, sent);
    refused.refusedYear = 1970;
    EXPECT_EQ(FollowSyncLine("/dev/hidraw3", refused),
              "/dev/hidraw3: Sim Clock: the system clock is not set (local year 1970, the device holds 2000 to "
              "2255); nothing was sent\n");
}

// The time sent carries its UTC offset; the device is named by its ids and
// the port it is plugged into (and serial, where it has one), which stay
// the same across replugs, where the node does not.
TEST(FollowJsonLine, OneObjectPerSynchronisationWithWhatScriptsNeed)
{
    const platform::zone_test::ScopedTz zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const platform::LocalTime sent{2026, 12, 2, 15, 9, 5, 7, 0};
    const std::string device =
        R"({"node":"/dev/hidraw3","vid":"0C45","pid":"800B","port":"pci-0000:00:14.0-usb-0:2:1.3",)";
    const LineCase cases[] = {
        {SyncOutcome::Succeeded, L"Sim Clock", true,
         device + R"("model":"Sim Clock","version":"105","outcome":"succeeded","sent":"2026-12-15T09:05:07+01:00"})"
                  "\n"},
        {SyncOutcome::DeviceBusy, L"Sim Clock", false,
         device + R"("model":"Sim Clock","version":"105","outcome":"device-busy"})"
                  "\n"},
        {SyncOutcome::NoAccess, nullptr, false,
         device + R"("outcome":"no-access"})"
                  "\n"},
        // Quotes and backslashes a device may send are escaped; control
        // characters never get through the sanitiser.
        {SyncOutcome::ClockNotSet, L"A \"B\" \\ C\x1b", false,
         device + R"("model":"A \"B\" \\ C)"
                  "\xEF\xBF\xBD"
                  R"(","version":"105","outcome":"clock-not-set"})"
                  "\n"},
    };
    for (const LineCase& c : cases) {
        const protocol::SyncReport report = ReportOf(c, sent);
        EXPECT_EQ(FollowJsonLine(Hidraw3(), report), c.line);
    }
    // A serial where the device has one; no port where udev knows none.
    const protocol::SyncReport report = ReportOf(cases[2], sent);
    EXPECT_EQ(FollowJsonLine(Hidraw3("", "A1\"2"), report),
              R"({"node":"/dev/hidraw3","vid":"0C45","pid":"800B","serial":"A1\"2","outcome":"no-access"})"
              "\n");
}

TEST(FollowLines, CarryTheTimingFiguresOfTheSequence)
{
    using std::chrono::microseconds;
    protocol::SyncReport report;
    report.outcome = SyncOutcome::Succeeded;
    report.device = protocol::SyncDevice{L"Sim Clock", 0x105, "/dev/hidraw3"};
    report.sent = platform::LocalTime{2026, 12, 2, 15, 9, 5, 7, 0};
    report.sentAt = kSentAt;
    protocol::SyncTiming timing;
    timing.predictedArrival = microseconds(2'000);
    timing.measuredArrival = microseconds(-1'250);
    timing.miss = microseconds(-3'250);
    timing.sequences = 2;
    report.timing = timing;
    EXPECT_EQ(FollowSyncLine("/dev/hidraw3", report),
              "/dev/hidraw3: Sim Clock: Time Correction Successful, sent 2026-12-15 09:05:07"
              " (miss -3.2 ms, 2 sequences)\n");
    const platform::zone_test::ScopedTz zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(FollowJsonLine(Hidraw3(""), report),
              R"({"node":"/dev/hidraw3","vid":"0C45","pid":"800B","model":"Sim Clock","version":"105",)"
              R"("outcome":"succeeded","sent":"2026-12-15T09:05:07+01:00","predicted_arrival_ms":2.000,)"
              R"("measured_arrival_ms":-1.250,)"
              R"("miss_ms":-3.250,"sequences":2})"
              "\n");
}

TEST(FollowStartLine, NamesVersionWhatItFollowsAndTheInterfaces)
{
    EXPECT_EQ(FollowStartLine(platform::UsbIds{0x0C45, 0x800B}, {}),
              "halvern-sync " HALVERN_PROJECT_VERSION ": following devices 0C45:800B, 0 interfaces\n");
    EXPECT_EQ(FollowStartLine(platform::UsbIds{0x0C45, 0x800B}, {"/dev/hidraw1", "/dev/hidraw3"}),
              "halvern-sync " HALVERN_PROJECT_VERSION
              ": following devices 0C45:800B, 2 interfaces: /dev/hidraw1, /dev/hidraw3\n");
    EXPECT_EQ(FollowStartLine(std::nullopt, {"/dev/hidraw3"}),
              "halvern-sync " HALVERN_PROJECT_VERSION
              ": following the clock devices udev marks, 1 interface: /dev/hidraw3\n");
}

}  // namespace
}  // namespace halvern::cli
