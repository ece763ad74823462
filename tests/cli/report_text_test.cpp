// What halvern-sync prints, and the exit status for each way a run can end:
// the lines of a single run, the messages, --follow's line and JSON object,
// --list's lines, the journal priorities.
#include "cli/dispatch.h"
#include "cli/help_text.h"
#include "cli/journal_stream.h"
#include "cli/report_text.h"
#include "zone_test_support.h"

#include <gtest/gtest.h>

#include <csignal>

namespace halvern::cli {
namespace {

using protocol::SyncOutcome;

// The stop signal is given next to the outcome, 0 for none, because a run can be signalled and
// still end with an outcome of the device.
struct ExitCase {
    SyncOutcome outcome;
    int stopSignal;
    int expected;

    friend void PrintTo(const ExitCase& c, std::ostream* os)
    {
        *os << "outcome " << static_cast<int>(c.outcome) << " signal " << c.stopSignal;
    }
};

class ExitStatus : public testing::TestWithParam<ExitCase> {};

TEST_P(ExitStatus, SaysWhatHappenedToTheDeviceOnceACommandWentOut)
{
    EXPECT_EQ(ExitStatusFor(GetParam().outcome, GetParam().stopSignal), GetParam().expected);
}

// An interrupted run follows the shell's convention of 128 plus the signal number: SIGINT is 2 and
// gives 130, SIGTERM is 15 and gives 143. Without a recorded signal it still gives 130. For the
// other outcomes the signal changes nothing, so Succeeded with SIGTERM stays 0.
INSTANTIATE_TEST_SUITE_P(
    Table, ExitStatus,
    testing::Values(ExitCase{SyncOutcome::Succeeded, 0, 0}, ExitCase{SyncOutcome::Failed, 0, 1},
                    ExitCase{SyncOutcome::NoDevice, 0, 2}, ExitCase{SyncOutcome::NoAccess, 0, 3},
                    ExitCase{SyncOutcome::Interrupted, SIGINT, 130}, ExitCase{SyncOutcome::Interrupted, SIGTERM, 143},
                    // A signal after the first command went out: the
                    // device's outcome counts.
                    ExitCase{SyncOutcome::Succeeded, SIGTERM, 0}, ExitCase{SyncOutcome::Failed, SIGTERM, 1},
                    ExitCase{SyncOutcome::Failed, SIGINT, 1}, ExitCase{SyncOutcome::NoDevice, SIGINT, 2},
                    ExitCase{SyncOutcome::Interrupted, 0, 130}));

struct RunEndCase {
    // Also becomes part of the test's name through the lambda at the end of the table, so it must
    // be unique and hold only letters, digits and underscores.
    const char* name;
    RunEnd end;
    // The whole text including line ends; empty where the run has nothing to say.
    std::string message;

    friend void PrintTo(const RunEndCase& c, std::ostream* os) { *os << c.name; }
};

class RunEndMessageTest : public testing::TestWithParam<RunEndCase> {};

// Quiet shortens a message but does not hide a failure: no device and no access shrink to one
// line, and a failed correction reads the same either way. Only a run stopped by a signal becomes
// silent.
TEST_P(RunEndMessageTest, SaysWhyARunFailedEvenQuietly)
{
    EXPECT_EQ(RunEndMessage(GetParam().end), GetParam().message);
}

constexpr platform::UsbIds kIds{0x0C45, 0x800B};

RunEnd EndOf(SyncOutcome outcome, int signal, platform::UsbIds ids, bool quiet, std::string node = {})
{
    return RunEnd{.outcome = outcome, .stopSignal = signal, .ids = ids, .node = std::move(node), .quiet = quiet};
}

// Each line repeats the program's name, so a line read on its own still tells where it came from.
// The quiet variant in the table keeps only a pointer to the rule.
const std::string kNoAccessHint =
    "halvern-sync: the device is there, but its /dev/hidraw* nodes may not be opened by this user.\n"
    "halvern-sync: The udev rule 70-halvern.rules (package halvern-sync) gives the user at the local seat\n"
    "halvern-sync: access; install it and replug the device, or run halvern-sync as root.\n";

// Ids are written in upper case in the message but in lower case in the lsusb command, as
// 1234:ABCD and 1234:abcd show. Giving a node changes two places of the long message: "found at"
// in its first line and the advice on --device in its last.
INSTANTIATE_TEST_SUITE_P(
    Table, RunEndMessageTest,
    testing::Values(RunEndCase{"Succeeded", EndOf(SyncOutcome::Succeeded, 0, kIds, false), ""},
                    RunEndCase{"SucceededDespiteASignal", EndOf(SyncOutcome::Succeeded, SIGTERM, kIds, false), ""},
                    RunEndCase{"Failed", EndOf(SyncOutcome::Failed, 0, kIds, false),
                               "halvern-sync: time correction of device 0C45:800B failed\n"},
                    RunEndCase{"FailedQuietly", EndOf(SyncOutcome::Failed, SIGTERM, kIds, true),
                               "halvern-sync: time correction of device 0C45:800B failed\n"},
                    RunEndCase{"NoDeviceQuietly", EndOf(SyncOutcome::NoDevice, 0, {0x1234, 0xABCD}, true),
                               "halvern-sync: no device 1234:ABCD found\n"},
                    RunEndCase{"NoDeviceQuietlyAtANode", EndOf(SyncOutcome::NoDevice, 0, kIds, true, "/dev/hidraw7"),
                               "halvern-sync: no device 0C45:800B found at /dev/hidraw7\n"},
                    RunEndCase{"NoDeviceSaysWhatToTry", EndOf(SyncOutcome::NoDevice, 0, {0x1234, 0xABCD}, false),
                               "halvern-sync: no device 1234:ABCD found\n"
                               "halvern-sync: is it plugged in? 'lsusb -d 1234:abcd' lists it; 'halvern-sync --list' "
                               "shows the clock devices this user can see;\n"
                               "halvern-sync: --vid and --pid choose another device.\n"},
                    RunEndCase{"NoDeviceAtANodeSaysWhatToTry",
                               EndOf(SyncOutcome::NoDevice, 0, kIds, false, "/dev/hidraw7"),
                               "halvern-sync: no device 0C45:800B found at /dev/hidraw7\n"
                               "halvern-sync: is it plugged in? 'lsusb -d 0c45:800b' lists it; 'halvern-sync --list' "
                               "shows the clock devices this user can see;\n"
                               "halvern-sync: --vid and --pid choose another device, and --device another node.\n"},
                    RunEndCase{"DeviceBusy", EndOf(SyncOutcome::DeviceBusy, 0, kIds, true),
                               "halvern-sync: device 0C45:800B stayed locked by another program; nothing was sent\n"},
                    RunEndCase{"NoAccess", EndOf(SyncOutcome::NoAccess, 0, kIds, false), kNoAccessHint},
                    RunEndCase{"NoAccessQuietly", EndOf(SyncOutcome::NoAccess, 0, kIds, true),
                               "halvern-sync: no access to device 0C45:800B (see the udev rule 70-halvern.rules)\n"},
                    RunEndCase{"Stopped", EndOf(SyncOutcome::Interrupted, SIGTERM, kIds, false),
                               "halvern-sync: stopped by SIGTERM\n"},
                    RunEndCase{"StoppedQuietly", EndOf(SyncOutcome::Interrupted, SIGINT, kIds, true), ""}),
    [](const testing::TestParamInfo<RunEndCase>& nameInfo) { return std::string(nameInfo.param.name); });

TEST(TextLines, AreLabelledSanitisedAndEndTheLine)
{
    EXPECT_EQ(ModelNameLine(L"Sim Clock"), "Model name: Sim Clock\n");
    EXPECT_EQ(ModelVersionLine(L"105"), "Model version: 105\n");
    EXPECT_EQ(StatusLine(L"Device Connected"), "Status: Device Connected\n");
    // The newline inside the name becomes U+FFFD, so a device cannot forge a status line of its
    // own in the output.
    EXPECT_EQ(ModelNameLine(L"Evil\nStatus: Time Correction Successful"),
              "Model name: Evil\xEF\xBF\xBDStatus: Time Correction Successful\n");
    // An empty name still gives its label and line end, so the number of lines does not depend on
    // the device.
    EXPECT_EQ(ModelNameLine(L""), "Model name: \n");
}

TEST(TextLines, TheFinalStatusCarriesTheMiss)
{
    using std::chrono::microseconds;
    // Builds the optional timing of a row from a miss in microseconds and a number of sequences;
    // the arrival figures are left as they are, since this line does not show them.
    const auto timing = [](int missUs, int sequences) {
        protocol::SyncTiming t;
        t.miss = microseconds(missUs);
        t.sequences = sequences;
        return std::optional(t);
    };
    struct Case {
        std::optional<protocol::SyncTiming> timing;
        const char* line;
    };
    // The miss is shown in milliseconds with a sign and one decimal, rounded and not cut: -1'260
    // us is -1.26 ms and prints as -1.3. Zero gets a plus. The number of sequences appears from 2
    // on, and without timing the whole bracket is left out.
    const Case cases[] = {
        {std::nullopt, "Status: Time Correction Failed\n"},
        {timing(400, 1), "Status: Time Correction Failed (miss +0.4 ms)\n"},
        {timing(-1'260, 1), "Status: Time Correction Failed (miss -1.3 ms)\n"},
        {timing(0, 1), "Status: Time Correction Failed (miss +0.0 ms)\n"},
        {timing(3'000, 2), "Status: Time Correction Failed (miss +3.0 ms, 2 sequences)\n"},
        {timing(175'240, 3), "Status: Time Correction Failed (miss +175.2 ms, 3 sequences)\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FinalStatusLine(L"Time Correction Failed", c.timing), c.line);
    }
}

TEST(Messages, NameTheProgramAndWhatHappened)
{
    // Each id is padded to four digits, so 1 prints as 0001.
    EXPECT_EQ(IdsText({0x0001, 0xABCD}), "0001:ABCD");
    // The caller passes only the complaint; the program's name, the line end and the pointer to
    // --help are added to it.
    EXPECT_EQ(UsageErrorMessage("unrecognised option '--x'"),
              "halvern-sync: unrecognised option '--x'\nTry 'halvern-sync --help'.\n");
    // Unlike the usage error this text has neither the program's name nor a line end, so whoever
    // prints it has to supply them.
    EXPECT_EQ(ClockNotSetText(1970),
              "the system clock is not set (local year 1970, the device holds 2000 to 2255); "
              "nothing was sent");
}

TEST(VersionText, IsTheProjectVersion)
{
    // The version macro is joined to its neighbours by literal concatenation, so it must expand to
    // a string literal.
    EXPECT_EQ(VersionText(), "halvern-sync " HALVERN_PROJECT_VERSION "\n");
}

TEST(HelpText, NamesEveryOptionAndExitStatus)
{
    const std::string help = HelpText();
    EXPECT_TRUE(help.starts_with("Usage: halvern-sync [OPTION]...\n"));
    // The exit statuses are searched with their surrounding spaces: "  1 " matches the entry for 1
    // but not the start of "  130 ". The bare 143 may stand anywhere in the text.
    for (const char* expected :
         {"--vid HEX", "--pid HEX", "--no-wait", "--quiet", "--help", "--version",      "--vid=HEX",
          "--follow",  "--list",    "--json",    "-h,",     "-V,",    "JOURNAL_STREAM", "0 to FFFF",
          "  0 ",      "  1 ",      "  2 ",      "  3 ",    "  64 ",  "  130 ",         "143"}) {
        EXPECT_NE(help.find(expected), std::string::npos) << expected;
    }
    // Steps from newline to newline, with end - start as the length of a line without its newline.
    // For "a\nbc\n" it measures 0 to 1 and 2 to 4, then finds no newline from 5 on and stops. At
    // 79 a line stays within a terminal of 80 columns.
    for (std::size_t start = 0, end = 0; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
        EXPECT_LE(end - start, 79U) << help.substr(start, end - start);
    }
}

// One synchronisation of "/dev/hidraw3" and the line it gives.
struct LineCase {
    SyncOutcome outcome;
    const wchar_t* product;  // null: no device was found
    // Decides whether the report carries a time; a run that was refused or found the device busy
    // has none.
    bool timeSent;
    std::string line;
};

// 2026-12-15 09:05:07 in UTC+1 (CET, the zone the JSON tests run in).
const WallTime kSentAt = WallTime(std::chrono::seconds(1'797'321'907));

// Turns a row into the report the line functions take. A null product leaves report.device empty,
// which is how a report without a device looks.
protocol::SyncReport ReportOf(const LineCase& c, const platform::LocalTime& sent)
{
    protocol::SyncReport report;
    report.outcome = c.outcome;
    if (c.product != nullptr) {
        report.device = protocol::SyncDevice{c.product, 0x105, "/dev/hidraw3"};
    }
    if (c.timeSent) {
        // The local time and the instant are set together and must describe the same moment:
        // kSentAt is 08:05:07 UTC, and the tests pass 09:05:07 as its local time.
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
    // An empty port or serial stands for one that udev does not know, and its member is then
    // missing from the JSON object.
    device.port = std::move(port);
    device.serial = std::move(serial);
    return device;
}

// No time zone is set in this test, so the expected 09:05:07 has to come from the local time in
// the report and not from a conversion of kSentAt, which would vary with the machine.
TEST(FollowSyncLine, NamesNodeModelOutcomeAndTheTimeSent)
{
    // The third value, 2, and the last, 321, do not show up in the printed time, which ends at
    // whole seconds.
    const platform::LocalTime sent{2026, 12, 2, 15, 9, 5, 7, 321};
    // Rows without a product print the outcome straight after the node, and the time follows only
    // where one was sent. In the row with control characters the literal is split before "Clock",
    // because C is a hex digit and would be read as part of \xBD.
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
}

// The time sent carries its UTC offset; the device is named by its ids and
// the port it is plugged into (and serial, where it has one), which stay
// the same across replugs, where the node does not.
TEST(FollowJsonLine, OneObjectPerSynchronisationWithWhatScriptsNeed)
{
    // In a POSIX zone string the sign is reversed: CET-1 is one hour ahead of UTC. Summer time
    // runs from the last Sunday of March to the last Sunday of October, so a date in December has
    // the offset +01:00 whatever zone the machine uses.
    const platform::zone_test::ScopedTz zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const platform::LocalTime sent{2026, 12, 2, 15, 9, 5, 7, 0};
    // The members every row starts with. It ends in a comma, so each row must go on with at least
    // one more member.
    const std::string device =
        R"({"node":"/dev/hidraw3","vid":"0C45","pid":"800B","port":"pci-0000:00:14.0-usb-0:2:1.3",)";
    // Members without a value are left out and not written as null or empty: a busy device has no
    // "sent", and a run without access has no "model" or "version" either. The replacement
    // character stands in an ordinary literal between two raw ones, since a raw literal would keep
    // \xEF as four characters.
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
    // cases[2] is the row without access, the shortest object. The quote in the serial is escaped
    // like one in a model name, so A1"2 appears as A1\"2.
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
    // The figures fit together: measured minus predicted is the miss, -1'250 - 2'000 = -3'250
    // microseconds.
    timing.predictedArrival = microseconds(2'000);
    timing.measuredArrival = microseconds(-1'250);
    timing.miss = microseconds(-3'250);
    timing.sequences = 2;
    report.timing = timing;
    // -3.25 ms lies exactly between two values of one decimal and prints as -3.2; the JSON object
    // below keeps three decimals, so nothing is lost there.
    EXPECT_EQ(FollowSyncLine("/dev/hidraw3", report),
              "/dev/hidraw3: Sim Clock: Time Correction Successful, sent 2026-12-15 09:05:07"
              " (miss -3.2 ms, 2 sequences)\n");
    // Set only now, because the JSON line is the one that needs the UTC offset.
    const platform::zone_test::ScopedTz zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // The figures are plain numbers in milliseconds, without quotes or a plus sign, so a script
    // can calculate with them. The empty port leaves no "port" member.
    EXPECT_EQ(FollowJsonLine(Hidraw3(""), report),
              R"({"node":"/dev/hidraw3","vid":"0C45","pid":"800B","model":"Sim Clock","version":"105",)"
              R"("outcome":"succeeded","sent":"2026-12-15T09:05:07+01:00","predicted_arrival_ms":2.000,)"
              R"("measured_arrival_ms":-1.250,)"
              R"("miss_ms":-3.250,"sequences":2})"
              "\n");
}

// The journal reads a level in angle brackets at the start of each line, so a text of two lines
// needs the prefix twice. None follows the last newline, where it would begin a line of its own,
// and an empty text stays empty.
TEST(JournalLines, PrioritiesOnlyWhenTheStreamIsTheJournal)
{
    EXPECT_EQ(Prioritised(false, LinePriority::Error, "a\nb\n"), "a\nb\n");
    EXPECT_EQ(Prioritised(true, LinePriority::Error, "a\nb\n"), "<3>a\n<3>b\n");
    EXPECT_EQ(Prioritised(true, LinePriority::Info, "one"), "<6>one");
    EXPECT_EQ(Prioritised(true, LinePriority::Warning, ""), "");
    // Of the outcomes that fall short of success, no access alone is a warning; the others listed
    // rank as errors.
    const std::pair<SyncOutcome, LinePriority> cases[] = {
        {SyncOutcome::Succeeded, LinePriority::Info},    {SyncOutcome::NoAccess, LinePriority::Warning},
        {SyncOutcome::Failed, LinePriority::Error},      {SyncOutcome::DeviceBusy, LinePriority::Error},
        {SyncOutcome::ClockNotSet, LinePriority::Error}, {SyncOutcome::NoDevice, LinePriority::Error},
    };
    for (const auto& [outcome, priority] : cases) {
        EXPECT_EQ(PriorityOf(outcome), priority) << static_cast<int>(outcome);
    }
}

// JOURNAL_STREAM holds a device and an inode number joined by a colon. Both must be equal to those
// of the stream, since an inode number is unique only within its device.
TEST(JournalLines, JournalStreamNamesExactlyOneFile)
{
    EXPECT_TRUE(JournalStreamNames("8:12345", 8, 12345));
    EXPECT_FALSE(JournalStreamNames("8:12345", 8, 12346));
    EXPECT_FALSE(JournalStreamNames("9:12345", 8, 12345));
    // The numbers must fill the whole text: a missing part, a space, a sign, a third field or a
    // trailing letter makes it name nothing, even where 8 and 12345 can be read from it.
    for (const char* bad : {"", ":", "8:", ":12345", "8:12345x", "8 :12345", "-8:12345", "8:12345:1", "x"}) {
        EXPECT_FALSE(JournalStreamNames(bad, 8, 12345)) << bad;
    }
}

TEST(DeviceListLine, NamesNodeIdsInterfaceModelAndVersion)
{
    // The maker's name is filled in but appears in none of the expected lines. The version 0x105
    // is printed in hex, as 105.
    device::CommandInterfaceInfo found{"/dev/hidraw3", 0x0C45, 0x800B, L"Halvern Labs", L"Sim Clock", 0x105, 3};
    // The USB interface number is one byte; anything else is no number.
    const std::pair<std::int32_t, const char*> numbers[] = {{0, "00"},  {3, "03"}, {255, "FF"},
                                                            {256, "-"}, {-1, "-"}, {-2, "-"}};
    // A valid number prints as two hex digits in upper case, so 255 gives FF, while 256 and
    // negative numbers give a dash.
    for (const auto& [number, text] : numbers) {
        found.nInterfaceNumber = number;
        EXPECT_EQ(DeviceListLine(found, false),
                  std::string("/dev/hidraw3\t0C45:800B\tinterface ") + text + "\tSim Clock\t105\n");
    }
    // The loop has left -2 in the number, so it is set again before the next line is checked.
    found.nInterfaceNumber = 3;
    // The second argument only adds a last column; the ones before it stay where they are.
    EXPECT_EQ(DeviceListLine(found, true), "/dev/hidraw3\t0C45:800B\tinterface 03\tSim Clock\t105\tsynchronised\n");
    found.nInterfaceNumber = -1;  // not on USB (Bluetooth, I2C): hidapi has no number
    // Tabs separate the columns, so a tab in the product name has to be replaced or it would shift
    // the version into another column.
    found.strProduct = L"Tab\tClock";
    EXPECT_EQ(DeviceListLine(found, false),
              "/dev/hidraw3\t0C45:800B\tinterface -\tTab\xEF\xBF\xBD"
              "Clock\t105\n");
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

TEST(Utf8Codeset, NamesOfUtf8)
{
    // Neither case nor the hyphen matters, as systems spell the name differently.
    for (const char* name : {"UTF-8", "utf-8", "UTF8", "utf8"}) {
        EXPECT_TRUE(IsUtf8Codeset(name)) << name;
    }
    // ANSI_X3.4-1968 is what glibc reports for the C locale. The empty name and UTF-16 show that
    // neither a missing name nor a mere "UTF" is enough.
    for (const char* name : {"ANSI_X3.4-1968", "ISO-8859-1", "", "UTF-16"}) {
        EXPECT_FALSE(IsUtf8Codeset(name)) << name;
    }
}

}  // namespace
}  // namespace halvern::cli
