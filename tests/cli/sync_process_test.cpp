// halvern-sync as a process: halvern-sync-sim (the same run on the simulated
// HID stack) started with arguments, its exit status and everything it
// prints checked. Runs pass --no-wait or a short settle wait.
#include "process_runner.h"

#include <gtest/gtest.h>

#include <cctype>

#include <algorithm>
#include <csignal>
#include <regex>
#include <ostream>
#include <thread>
#include <tuple>

namespace halvern::cli::test {
namespace {

using namespace std::chrono_literals;

// The path of the program comes from the build as a macro, so this file does not compile without
// that definition.
const std::string kTool = HALVERN_SYNC_SIM;

// The miss a run prints is measured on the real clock: tests see it as
// "(miss <ms>)".
const std::string kSynced =
    "Model name: Sim Clock\n"
    "Model version: 105\n"
    "Status: Device Connected\n"
    "Status: Time Correction Successful (miss <ms>)\n";
// No miss on the last line: this is the output expected when the device is unplugged midway,
// whereas a refusing device still gets one.
const std::string kFailed =
    "Model name: Sim Clock\n"
    "Model version: 105\n"
    "Status: Device Connected\n"
    "Status: Time Correction Failed\n";
// Refused, but its time report went out and was timed.
const std::string kRefused =
    "Model name: Sim Clock\n"
    "Model version: 105\n"
    "Status: Device Connected\n"
    "Status: Time Correction Failed (miss <ms>)\n";
// Names the default ids, so it fits only runs without --vid and --pid.
const std::string kSyncFailed = "halvern-sync: time correction of device 0C45:800B failed\n";
const std::string kTryHelp = "Try 'halvern-sync --help'.\n";

// What a run that found no device says on standard error: that, and what to
// try ("0C45:800B": the ids as the tool names them).
std::string NoDeviceLines(const std::string& ids)
{
    // The first line shows the ids as given and the lsusb hint shows them in small letters:
    // "046D:C077" becomes "046d:c077", while digits and the colon stay.
    std::string lower = ids;
    for (char& c : lower) {
        // tolower is defined for unsigned char values and EOF only; a plain char may be negative,
        // hence the cast.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return "halvern-sync: no device " + ids + " found\n" + "halvern-sync: is it plugged in? 'lsusb -d " + lower +
           "' lists it; 'halvern-sync --list' shows the clock devices this user can see;\n"
           "halvern-sync: --vid and --pid choose another device.\n";
}

// What --list says when it found none: what to try, but not itself.
const std::string kListedNone = "halvern-sync: no device 0C45:800B found\n"
                                "halvern-sync: is it plugged in? 'lsusb -d 0c45:800b' lists it; a clock of another "
                                "model is listed once a udev rule marks it (see 70-halvern.rules);\n"
                                "halvern-sync: --vid and --pid choose another device.\n";

// The prefix is the name of the real tool, although the simulated one is started, because the
// shared run prints it. The hint always follows as a second line.
std::string UsageError(const std::string& message)
{
    return "halvern-sync: " + message + "\n" + kTryHelp;
}

// One run of the tool with all that it should leave behind. The fields are filled by position, so
// a new one belongs at the end, with a default, or every row has to change.
struct RunCase {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    std::string out;
    std::string err;  // exact, unless errContains is set
    // When set, standard error need only contain this text and err is not looked at, which is why
    // such a row leaves err empty.
    const char* errContains = nullptr;

    friend void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }
};

// Swaps the measured figure for a fixed mark, so that output can be compared exactly. It is strict
// about the form: a sign, one decimal, "ms", perhaps ", 2 sequences" or ", 3 sequences", then the
// end of the line. "(miss +0.4 ms)" is replaced; "(miss 0.4 ms)" stays as it is and makes the
// comparison fail.
std::string WithMissHidden(const std::string& out)
{
    static const std::regex miss(R"( \(miss [+-][0-9]+\.[0-9] ms(, [23] sequences)?\)\n)");
    return std::regex_replace(out, miss, " (miss <ms>)\n");
}

// Shared by the three tables below, which differ only in their prefix in the test names.
class ToolRun : public testing::TestWithParam<RunCase> {};

TEST(ToolJson, OneObjectInsteadOfTheLines)
{
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"present",
         R"({"node":"/dev/hidraw1","vid":"0C45","pid":"800B","model":"Sim Clock","version":"105",)"
         R"("outcome":"succeeded","sent":")",
         ",\"sequences\":1}\n"},
        // The command that failed, and the device's answer to it.
        {"refusing",
         R"({"node":"/dev/hidraw1","vid":"0C45","pid":"800B","model":"Sim Clock","version":"105",)"
         R"("outcome":"failed","sent":")",
         ",\"sequences\":1,\"failed_command\":2,\"device_status\":3}\n"},
        {"other-model",
         R"({"node":"/dev/hidraw5","vid":"1234","pid":"5678","model":"Other Clock",)"
         R"("version":"105","outcome":"succeeded","sent":")",
         ",\"sequences\":1}\n"},
    };
    for (const auto& [device, start, end] : cases) {
        const ProcessResult result = RunProcess(kTool, {"--sim-device=" + device, "--no-wait", "--json"});
        ASSERT_TRUE(result.exitCode.has_value());
        EXPECT_TRUE(result.out.starts_with(start)) << result.out;
        // The time sent with its UTC offset, then the timing figures of its
        // sequence.
        static const std::regex sent(
            R"("sent":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d","predicted_arrival_ms":)");
        EXPECT_TRUE(std::regex_search(result.out, sent)) << result.out;
        EXPECT_TRUE(result.out.ends_with(end)) << result.out;
        EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
    }
}

// Checks the ways a run can go wrong from the outside in: still running, ended by a signal, wrong
// status, wrong text. The first two end the test, since there would be no exit status to read.
TEST_P(ToolRun, EndsWithItsExitStatusAndPrintsItsLinesInOrder)
{
    const RunCase& c = GetParam();
    const ProcessResult result = RunProcess(kTool, c.arguments);
    ASSERT_FALSE(result.timedOut) << "still running after 20 s";
    ASSERT_TRUE(result.exitCode.has_value()) << "ended by signal " << result.endSignal;
    // Prints what the tool wrote to standard error, which usually tells why the status is not the
    // expected one.
    EXPECT_EQ(*result.exitCode, c.exitCode) << result.err;
    EXPECT_EQ(WithMissHidden(result.out), c.out);
    if (c.errContains != nullptr) {
        EXPECT_NE(result.err.find(c.errContains), std::string::npos) << result.err;
    } else {
        EXPECT_EQ(result.err, c.err);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ToolRun,
    testing::Values(
        RunCase{"Synced", {"--sim-device=present", "--no-wait"}, 0, kSynced, ""},
        RunCase{"SyncedQuietly", {"--sim-device=present", "--no-wait", "--quiet"}, 0, "", ""},
        RunCase{"SyncedWithIdsGiven", {"--vid", "0c45", "--pid=0x800B", "--no-wait"}, 0, kSynced, ""},
        RunCase{"SyncedAfterTheSettleWait", {"--sim-settle-ms=20"}, 0, kSynced, ""},
        // A wait of ten minutes that --no-wait must skip, or the run times out.
        RunCase{"NoWaitSkipsTheSettleWait", {"--sim-settle-ms=600000", "--no-wait"}, 0, kSynced, ""},
        RunCase{"DeviceRefusesACommand", {"--sim-device=refusing", "--no-wait"}, 1, kRefused, kSyncFailed},
        RunCase{"DeviceUnpluggedMidway", {"--sim-device=unplug-mid", "--no-wait"}, 1, kFailed, kSyncFailed},
        // --quiet still says why in one line, so that a journal shows it.
        RunCase{"FailedQuietly", {"--sim-device=refusing", "--no-wait", "--quiet"}, 1, "", kSyncFailed},
        RunCase{"NoDevice", {"--sim-device=absent", "--no-wait"}, 2, "", NoDeviceLines("0C45:800B")},
        RunCase{"NoDeviceQuietly",
                {"--sim-device=absent", "--no-wait", "--quiet"},
                2,
                "",
                "halvern-sync: no device 0C45:800B found\n"},
        RunCase{"NoDeviceWithOtherIds", {"--vid=1234", "--no-wait"}, 2, "", NoDeviceLines("1234:800B")},
        // The mouse is there with these ids, but has no command interface.
        RunCase{"NoCommandInterface", {"--vid=046d", "--pid=c077", "--no-wait"}, 2, "", NoDeviceLines("046D:C077")},
        RunCase{"NoAccess",
                {"--sim-device=denied", "--no-wait"},
                3,
                "Status: No Access to Device\n",
                "",
                "udev rule 70-halvern.rules"},
        // There, but refusing its open for another reason: a failure, said
        // with the system's words.
        RunCase{"WouldNotOpen",
                {"--sim-device=wont-open", "--no-wait", "--quiet"},
                1,
                "",
                "halvern-sync: device 0C45:800B is there but would not open: Input/output error\n"},
        RunCase{"NoAccessQuietly",
                {"--sim-device=denied", "--no-wait", "--quiet"},
                3,
                "",
                "halvern-sync: no access to device 0C45:800B (see the udev rule 70-halvern.rules)\n"},
        // SIGTERM once a command went out: the status says how the device
        // took the commands, not that a signal came.
        RunCase{
            "SigtermAfterTheFirstCommandOfASuccess", {"--no-wait", "--quiet", "--sim-stop-after-send=1"}, 0, "", ""},
        RunCase{"SigtermAfterTheLastCommand", {"--no-wait", "--quiet", "--sim-stop-after-send=4"}, 0, "", ""},
        RunCase{"ListTwoDevices",
                {"--list", "--sim-device=two"},
                0,
                "/dev/hidraw1\t0C45:800B\tinterface 03\tSim Clock\t105\tsynchronised\n"
                "/dev/hidraw3\t0C45:800B\tinterface 03\tSim Clock 2\t105\n",
                ""},
        RunCase{"ListOneNode",
                {"--list", "--sim-device=two", "--device", "/dev/hidraw3"},
                0,
                "/dev/hidraw3\t0C45:800B\tinterface 03\tSim Clock 2\t105\tsynchronised\n",
                ""},
        RunCase{"ListNone", {"--list", "--sim-device=absent"}, 2, "", kListedNone},
        // Nothing found is one object too, the one a single run prints, so
        // that a script tells it from a failure to run.
        RunCase{"ListNoneAsJson",
                {"--list", "--json", "--sim-device=absent"},
                2,
                "{\"node\":\"\",\"vid\":\"0C45\",\"pid\":\"800B\",\"outcome\":\"no-device\"}\n",
                kListedNone},
        RunCase{"ListNoneOpenAsJson",
                {"--list", "--json", "--sim-device=denied"},
                2,
                "{\"node\":\"\",\"vid\":\"0C45\",\"pid\":\"800B\",\"outcome\":\"no-access\"}\n",
                "",
                "1 interface(s) of the wanted device may not be opened by this user"},
        // A clock of another model that udev's rule marks is the one every
        // run works on, as --follow does; --vid and --pid narrow the marked
        // ones, and the ids alone find nothing that is not marked.
        RunCase{"ListAMarkedClockOfAnotherModel",
                {"--list", "--sim-device=other-model"},
                0,
                "/dev/hidraw5\t1234:5678\tinterface 03\tOther Clock\t105\tsynchronised\n",
                ""},
        RunCase{"ListTheMarkedClockWithItsIds",
                {"--list", "--sim-device=other-model", "--vid=1234", "--pid=5678"},
                0,
                "/dev/hidraw5\t1234:5678\tinterface 03\tOther Clock\t105\tsynchronised\n",
                ""},
        RunCase{"ListNarrowedToOtherIds",
                {"--list", "--sim-device=other-model", "--vid=0c45", "--pid=800b"},
                2,
                "",
                kListedNone},
        RunCase{"SyncAMarkedClockOfAnotherModel",
                {"--sim-device=other-model", "--no-wait"},
                0,
                "Model name: Other Clock\n"
                "Model version: 105\n"
                "Status: Device Connected\n"
                "Status: Time Correction Successful (miss <ms>)\n",
                ""},

        RunCase{"SigtermAfterTheFirstCommandOfAFailure",
                {"--sim-device=refusing", "--no-wait", "--quiet", "--sim-stop-after-send=1"},
                1,
                "",
                kSyncFailed},
        RunCase{
            "DeviceStringSanitised",
            {"--no-wait", "--sim-product=Evil\x1B[2J\nStatus: Time Correction Successful\xE2\x80\xAE\xE2\x80\x8B"},
            0,
            "Model name: Evil\xEF\xBF\xBD[2J\xEF\xBF\xBDStatus: Time Correction Successful\xEF\xBF\xBD\xEF\xBF\xBD\n"
            "Model version: 105\n"
            "Status: Device Connected\n"
            "Status: Time Correction Successful (miss <ms>)\n",
            ""},
        RunCase{"NonAsciiDeviceString",
                {"--no-wait", "--sim-product=Horloge \xC3\xA0 quartz"},
                0,
                "Model name: Horloge \xC3\xA0 quartz\n"
                "Model version: 105\n"
                "Status: Device Connected\n"
                "Status: Time Correction Successful (miss <ms>)\n",
                ""}));

// The version macro has to be a string literal, since it is joined to its neighbours at compile
// time. The second row shows that an unknown option after --version is never reached, so the
// status stays 0.
INSTANTIATE_TEST_SUITE_P(
    HelpAndVersion, ToolRun,
    testing::Values(RunCase{"Version", {"--version"}, 0, "halvern-sync " HALVERN_PROJECT_VERSION "\n", ""},
                    RunCase{"VersionBeatsLaterOptions",
                            {"--version", "--bogus"},
                            0,
                            "halvern-sync " HALVERN_PROJECT_VERSION "\n",
                            ""}));

INSTANTIATE_TEST_SUITE_P(
    UsageErrors, ToolRun,
    testing::Values(
        RunCase{"UnknownOption", {"--frobnicate"}, 64, "", UsageError("unrecognised option '--frobnicate'")},
        RunCase{"ShortOption", {"-x"}, 64, "", UsageError("unrecognised option '-x'")},
        RunCase{"Positional", {"--no-wait", "now"}, 64, "", UsageError("unexpected argument 'now'")},
        RunCase{"NoHexDigit", {"--vid", "zz"}, 64, "", UsageError("--vid: 'zz' is not a hexadecimal number")},
        RunCase{"TrailingGarbage", {"--pid=800Bx"}, 64, "", UsageError("--pid: '800Bx' is not a hexadecimal number")},
        RunCase{"Negative", {"--vid=-1"}, 64, "", UsageError("--vid: '-1' is out of range (0 to FFFF)")},
        RunCase{"TooLarge", {"--pid", "10000"}, 64, "", UsageError("--pid: '10000' is out of range (0 to FFFF)")},
        RunCase{"MissingValue", {"--no-wait", "--pid"}, 64, "", UsageError("option '--pid' needs a value")},
        RunCase{"FlagWithValue", {"--no-wait=yes"}, 64, "", UsageError("option '--no-wait' takes no value")},
        // --quiet silences the run, not the complaint about the command line.
        RunCase{"QuietStillComplains", {"--quiet", "--bogus"}, 64, "", UsageError("unrecognised option '--bogus'")},
        RunCase{"ControlBytesEscaped",
                {"--vid=\x1B]0;x\x07"},
                64,
                "",
                UsageError("--vid: '\\x1B]0;x\\x07' is not a hexadecimal number")},
        RunCase{"JsonWithQuiet",
                {"--json", "--quiet"},
                64,
                "",
                UsageError("--json cannot go with --quiet: --json prints what a script reads, and --quiet would "
                           "print nothing")},
        RunCase{"ExpectWithoutStatus",
                {"--expect", "1"},
                64,
                "",
                UsageError("--expect goes with --status only: it says how many clocks --status should find")}));

// A refused --status is a monitoring check that could not run: exit 3 and
// one line on standard output, where the check's output is read.
INSTANTIATE_TEST_SUITE_P(
    StatusUsageErrors, ToolRun,
    testing::Values(
        RunCase{"StatusUnknownOption",
                {"--status", "--bogus"},
                3,
                "HALVERN-SYNC UNKNOWN - unrecognised option '--bogus'; see halvern-sync --help\n",
                ""},
        RunCase{"StatusExpectNotANumber",
                {"--expect", "two", "--status"},
                3,
                "HALVERN-SYNC UNKNOWN - --expect: 'two' is not a number of clocks (0 to 4096); see halvern-sync "
                "--help\n",
                ""},
        RunCase{"StatusWithADeviceOption",
                {"--status", "--no-wait"},
                3,
                "HALVERN-SYNC UNKNOWN - --status cannot go with --no-wait: --status reads what the service keeps; it "
                "takes --json, --quiet and --expect only; see halvern-sync --help\n",
                ""},
        RunCase{
            "StatusJsonQuiet",
            {"--status", "--json", "--quiet"},
            3,
            "HALVERN-SYNC UNKNOWN - --json cannot go with --quiet: --json prints what a script reads, and --quiet "
            "would print nothing; see halvern-sync --help\n",
            ""}));

// Looks for the usage line and the main options but not the full text, so the help can be reworded
// freely. Standard error must stay empty, because help that was asked for is no error.
TEST(ToolHelp, ListsTheOptionsOnStandardOutput)
{
    const ProcessResult result = RunProcess(kTool, {"--help"});
    // Fails for a tool that was ended by a signal as well, since an empty status does not equal 0.
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.out.starts_with("Usage: halvern-sync [OPTION]...\n")) << result.out;
    for (const char* option : {"--vid HEX", "--pid HEX", "--no-wait", "--quiet", "--help", "--version"}) {
        EXPECT_NE(result.out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(result.err, "");
}

// The expected status is 128 plus the signal number, as shells report it: SIGINT is 2 and gives
// 130, SIGTERM is 15 and gives 143.
struct SignalCase {
    int signal;
    bool quiet;
    int exitCode;
    std::string err;

    friend void PrintTo(const SignalCase& c, std::ostream* os)
    {
        *os << (c.signal == SIGINT ? "SIGINT" : "SIGTERM") << (c.quiet ? " quiet" : "");
    }
};

class ToolStopped : public testing::TestWithParam<SignalCase> {};

// Started with a ten-minute settle wait; the signal is sent once the tool has
// taken the signals over, and must end the run at once and cleanly.
TEST_P(ToolStopped, DuringTheSettleWaitEndsCleanlyWithTheSignalsStatus)
{
    // Ten minutes is far beyond every limit below, so a run that ends in time can only have been
    // cut short by the signal.
    std::vector<std::string> arguments = {"--sim-device=present", "--sim-settle-ms=600000"};
    if (GetParam().quiet) {
        arguments.emplace_back("--quiet");
    }
    ChildProcess child(kTool, arguments);
    ASSERT_TRUE(child.Started());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls until the child has blocked both signals. One sent earlier would meet the default
    // action and kill the child, leaving no exit status to check.
    while (HasSignalsBlocked(child.Pid(), {SIGINT, SIGTERM}) != true && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    // Asked again because the loop also ends when its ten seconds are over.
    ASSERT_EQ(HasSignalsBlocked(child.Pid(), {SIGINT, SIGTERM}), true) << "the tool never took the signals over";

    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(child.Pid(), GetParam().signal), 0);
    const ProcessResult result = child.Finish(20s);
    // The limit is generous for a busy machine, yet still far below the settle wait.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 10s);
    // Tells a tool that caught the signal and returned a status from one that the signal killed;
    // the status alone is checked after this.
    ASSERT_TRUE(result.exitCode.has_value()) << "ended by signal " << result.endSignal;
    EXPECT_EQ(*result.exitCode, GetParam().exitCode);
    EXPECT_EQ(result.out, "") << "no device text once stopped";
    EXPECT_EQ(result.err, GetParam().err);
}

// The quiet row expects no message at all: the status is the one trace of the stop, unlike a
// failed correction, which --quiet still reports in a line.
INSTANTIATE_TEST_SUITE_P(IntAndTerm, ToolStopped,
                         testing::Values(SignalCase{SIGINT, false, 130, "halvern-sync: stopped by SIGINT\n"},
                                         SignalCase{SIGTERM, false, 143, "halvern-sync: stopped by SIGTERM\n"},
                                         SignalCase{SIGTERM, true, 143, ""}));

}  // namespace
}  // namespace halvern::cli::test
