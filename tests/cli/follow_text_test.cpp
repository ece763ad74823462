// What --follow prints: the line it starts with, and its line and JSON
// object per synchronisation.
#include "cli/follow_text.h"
#include "zone_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>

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

// What is followed, in words: the clocks udev's rule marks, counted, or
// (where none is marked) the clocks with the ids; then the nodes.
TEST(FollowStartLine, SaysInWordsWhatItFollows)
{
    const device::WantedInterface hidraw1{"/dev/hidraw1", {0x0C45, 0x800B}};
    const device::WantedInterface hidraw7{"/dev/hidraw7", {0x1234, 0x5678}};
    const SyncOptions byDefault;
    SyncOptions idsGiven;
    idsGiven.ids = {0x1234, 0x5678};
    idsGiven.idsGiven = true;
    const struct {
        WantedDevices wanted;
        SyncOptions options;
        std::string line;
    } cases[] = {
        {{true, {hidraw1, hidraw7}}, byDefault, "following 2 clocks marked by the udev rule: /dev/hidraw1, /dev/hidraw7"},
        {{true, {hidraw7}}, byDefault, "following 1 clock marked by the udev rule: /dev/hidraw7"},
        {{true, {hidraw7}}, idsGiven, "following 1 clock 1234:5678 marked by the udev rule: /dev/hidraw7"},
        {{true, {}}, idsGiven, "following clocks 1234:5678 marked by the udev rule, none plugged in yet"},
        {{false, {hidraw1, {"/dev/hidraw2", {0x0C45, 0x800B}}}},
         byDefault,
         "following clocks 0C45:800B: /dev/hidraw1, /dev/hidraw2"},
        {{false, {}}, byDefault, "following clocks 0C45:800B, none plugged in yet"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FollowStartLine(c.wanted, c.options), "halvern-sync " HALVERN_PROJECT_VERSION ": " + c.line + "\n");
    }
}

// A failure says why, from the report, and when the schedule tries again;
// a success says nothing of a next try.
TEST(FollowSyncLine, AFailureNamesTheReasonAndTheNextTry)
{
    const platform::zone_test::ScopedTz zone("UTC0");
    const WallTime nextTry = kSentAt + std::chrono::seconds(10);
    const platform::LocalTime sent{2026, 12, 2, 15, 8, 5, 7, 0};
    protocol::SyncReport refused = ReportOf({SyncOutcome::Failed, L"Sim Clock", true, {}}, sent);
    refused.failedCommand = protocol::CommandFailure{.command = 2, .status = 0x03};
    EXPECT_EQ(FollowSyncLine("/dev/hidraw3", refused, nextTry),
              "/dev/hidraw3: Sim Clock: Time Correction Failed: command 2 answered 0x03, sent 2026-12-15 08:05:07; "
              "next try 08:05:17\n");
    protocol::SyncReport busy = ReportOf({SyncOutcome::DeviceBusy, L"Sim Clock", false, {}}, sent);
    EXPECT_EQ(FollowSyncLine("/dev/hidraw3", busy, nextTry),
              "/dev/hidraw3: Sim Clock: Device busy (locked by another program); next try 08:05:17\n");
    const protocol::SyncReport set = ReportOf({SyncOutcome::Succeeded, L"Sim Clock", true, {}}, sent);
    EXPECT_EQ(FollowSyncLine("/dev/hidraw3", set, nextTry),
              "/dev/hidraw3: Sim Clock: Time Correction Successful, sent 2026-12-15 08:05:07\n");

    // The same for scripts: the command, the device's answer or the
    // system's error, and the next try with its UTC offset.
    EXPECT_EQ(FollowJsonLine(Hidraw3(""), refused, nextTry),
              R"({"node":"/dev/hidraw3","vid":"0C45","pid":"800B","model":"Sim Clock","version":"105",)"
              R"("outcome":"failed","sent":"2026-12-15T08:05:07+00:00","failed_command":2,"device_status":3,)"
              R"("next_try":"2026-12-15T08:05:17+00:00"})"
              "\n");
    refused.failedCommand = protocol::CommandFailure{.command = 1, .systemError = EPIPE};
    EXPECT_EQ(FollowJsonLine(Hidraw3(""), refused),
              R"({"node":"/dev/hidraw3","vid":"0C45","pid":"800B","model":"Sim Clock","version":"105",)"
              R"("outcome":"failed","sent":"2026-12-15T08:05:07+00:00","failed_command":1,"error":"Broken pipe"})"
              "\n");
}

// A device that is there but would not open says so with the system's
// words, in the line and the JSON; nothing was sent to it.
TEST(FollowSyncLine, ADeviceThatWouldNotOpenSaysWhyInTheSystemsWords)
{
    const platform::zone_test::ScopedTz zone("UTC0");
    const WallTime nextTry = kSentAt + std::chrono::seconds(10);
    const struct {
        int openError;
        std::string line;
        std::string json;
    } cases[] = {
        {EIO, "/dev/hidraw3: Time Correction Failed: would not open: Input/output error; next try 08:05:17\n",
         R"({"node":"/dev/hidraw3","vid":"0C45","pid":"800B","outcome":"open-failed","error":"Input/output error",)"
         R"("next_try":"2026-12-15T08:05:17+00:00"})"
         "\n"},
        {EMFILE, "/dev/hidraw3: Time Correction Failed: would not open: Too many open files; next try 08:05:17\n",
         R"({"node":"/dev/hidraw3","vid":"0C45","pid":"800B","outcome":"open-failed","error":"Too many open files",)"
         R"("next_try":"2026-12-15T08:05:17+00:00"})"
         "\n"},
        {0, "/dev/hidraw3: Time Correction Failed: would not open; next try 08:05:17\n",
         R"({"node":"/dev/hidraw3","vid":"0C45","pid":"800B","outcome":"open-failed",)"
         R"("next_try":"2026-12-15T08:05:17+00:00"})"
         "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.openError);
        protocol::SyncReport report;
        report.outcome = SyncOutcome::OpenFailed;
        report.openError = c.openError;
        EXPECT_EQ(FollowSyncLine("/dev/hidraw3", report, nextTry), c.line);
        EXPECT_EQ(FollowJsonLine(Hidraw3(""), report, nextTry), c.json);
    }
}

}  // namespace
}  // namespace halvern::cli
