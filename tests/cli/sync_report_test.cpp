// What halvern-sync prints, and the exit status for each way a run can end.
#include "cli/sync_report.h"

#include <gtest/gtest.h>

#include <csignal>

namespace halvern::cli {
namespace {

using protocol::SyncOutcome;

// One row of the exit status table. stopSignal is the signal that arrived during the run, with 0
// meaning that none did, so a row can pair a finished outcome with a late signal.
struct ExitCase {
    SyncOutcome outcome;
    int stopSignal;
    int expected;

    // GoogleTest finds this friend by argument-dependent lookup when it prints a parameter.
    // Without it a failing row would be shown as raw bytes, which do not tell which outcome and
    // signal were tried.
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

// Interrupted follows the shell convention of 128 plus the signal number: SIGINT is 2 and gives
// 130, SIGTERM is 15 and gives 143. With no signal recorded, Interrupted still has to give a
// failing status, and 130 is the one expected. The other outcomes map to 0 to 3 and keep that
// value whatever signal is set.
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

// The name labels the row in failure output and also becomes the last part of the test's name, so
// it must be unique in the table and hold only letters, digits and underscores.
struct RunEndCase {
    const char* name;
    RunEnd end;
    std::string message;

    friend void PrintTo(const RunEndCase& c, std::ostream* os) { *os << c.name; }
};

class RunEndMessageTest : public testing::TestWithParam<RunEndCase> {};

// The quiet flag, the last value in RunEnd, does not silence a failure: Failed, NoDevice and
// NoAccess still have a message with it set. NoAccess changes its wording, from the full hint to a
// single line that names the device and the rule.
TEST_P(RunEndMessageTest, SaysWhyARunFailedEvenQuietly)
{
    EXPECT_EQ(RunEndMessage(GetParam().end), GetParam().message);
}

// The leading zero of this id matters to the expected texts, which show ids as four upper-case hex
// digits: 0x0C45 must come out as 0C45, not C45.
constexpr std::uint16_t kVid = 0x0C45;
constexpr std::uint16_t kPid = 0x800B;

// The NoAccess row takes its expected text from NoAccessHint() itself, so it checks that the hint
// is chosen, not how it is worded. The Messages test below looks into the hint's text.
INSTANTIATE_TEST_SUITE_P(
    Table, RunEndMessageTest,
    testing::Values(RunEndCase{"Succeeded", {SyncOutcome::Succeeded, 0, kVid, kPid, false}, ""},
                    RunEndCase{"SucceededDespiteASignal", {SyncOutcome::Succeeded, SIGTERM, kVid, kPid, false}, ""},
                    RunEndCase{"Failed",
                               {SyncOutcome::Failed, 0, kVid, kPid, false},
                               "halvern-sync: time correction of device 0C45:800B failed\n"},
                    RunEndCase{"FailedQuietly",
                               {SyncOutcome::Failed, SIGTERM, kVid, kPid, true},
                               "halvern-sync: time correction of device 0C45:800B failed\n"},
                    RunEndCase{"NoDeviceQuietly",
                               {SyncOutcome::NoDevice, 0, 0x1234, 0xABCD, true},
                               "halvern-sync: no device 1234:ABCD found\n"},
                    RunEndCase{"NoAccess", {SyncOutcome::NoAccess, 0, kVid, kPid, false}, NoAccessHint()},
                    RunEndCase{"NoAccessQuietly",
                               {SyncOutcome::NoAccess, 0, kVid, kPid, true},
                               "halvern-sync: no access to device 0C45:800B (see the udev rule 70-halvern.rules)\n"},
                    RunEndCase{"Stopped",
                               {SyncOutcome::Interrupted, SIGTERM, kVid, kPid, false},
                               "halvern-sync: stopped by SIGTERM\n"},
                    RunEndCase{"StoppedQuietly", {SyncOutcome::Interrupted, SIGINT, kVid, kPid, true}, ""}),
    [](const testing::TestParamInfo<RunEndCase>& nameInfo) { return std::string(nameInfo.param.name); });

TEST(TextLines, AreLabelledSanitisedAndEndTheLine)
{
    EXPECT_EQ(ModelNameLine(L"Sim Clock"), "Model name: Sim Clock\n");
    EXPECT_EQ(ModelVersionLine(L"105"), "Model version: 105\n");
    EXPECT_EQ(StatusLine(L"Device Connected"), "Status: Device Connected\n");
    // The line break inside the name must come out as U+FFFD, whose UTF-8 bytes are EF BF BD.
    // Otherwise text read from a device could start a line of its own and pass for a status line.
    EXPECT_EQ(ModelNameLine(L"Evil\nStatus: Time Correction Successful"),
              "Model name: Evil\xEF\xBF\xBDStatus: Time Correction Successful\n");
    EXPECT_EQ(ModelNameLine(L""), "Model name: \n");
}

TEST(TextLines, TheFinalStatusCarriesTheMiss)
{
    using std::chrono::microseconds;
    // Sets just the two members that the final line shows and leaves the rest of SyncTiming at its
    // defaults. The miss is given in microseconds, while the line prints milliseconds.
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
    // The miss is rounded to one decimal and carries its sign, also at zero: -1260 us is -1.26 ms
    // and prints as -1.3, 175240 us prints as +175.2. The number of sequences appears only from
    // two upwards, and without a timing the whole bracket is left out.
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
    EXPECT_EQ(NoDeviceMessage(0x0C45, 0x800B), "halvern-sync: no device 0C45:800B found\n");
    // A small id shows the zero padding: 0x0001 prints as 0001.
    EXPECT_EQ(NoDeviceMessage(0x0001, 0xABCD), "halvern-sync: no device 0001:ABCD found\n");
    EXPECT_EQ(UsageErrorMessage("unrecognised option '--x'"),
              "halvern-sync: unrecognised option '--x'\nTry 'halvern-sync --help'.\n");
    EXPECT_EQ(StoppedMessage(SIGINT), "halvern-sync: stopped by SIGINT\n");
    EXPECT_EQ(StoppedMessage(SIGTERM), "halvern-sync: stopped by SIGTERM\n");
    EXPECT_NE(NoAccessHint().find("70-halvern.rules"), std::string::npos);
}

TEST(VersionText, IsTheProjectVersion)
{
    // The macro must expand to a string literal, because the compiler joins it with the literals
    // on either side.
    EXPECT_EQ(VersionText(), "halvern-sync " HALVERN_PROJECT_VERSION "\n");
}

TEST(HelpText, NamesEveryOptionAndExitStatus)
{
    const std::string help = HelpText();
    EXPECT_TRUE(help.starts_with("Usage: halvern-sync [OPTION]...\n"));
    // The spaces around the exit statuses are part of the search, so that "  1 " matches an entry
    // set off in a column and not a digit inside some other number such as 130.
    for (const char* expected : {"--vid HEX", "--pid HEX", "--no-wait", "--quiet", "--help", "--version", "--vid=HEX",
                                 "--follow", "--list", "--json", "-h,", "-V,", "JOURNAL_STREAM",
                                 "0 to FFFF", "  0 ", "  1 ", "  2 ", "  3 ", "  64 ", "  130 ", "143"}) {
        EXPECT_NE(help.find(expected), std::string::npos) << expected;
    }
    // Walks the help text one line at a time: end is the next line break and start moves to the
    // character after it, until no break is left. The length end - start leaves the break out, so
    // 79 is the widest line that keeps clear of the last column of an 80-column terminal.
    for (std::size_t start = 0, end = 0; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
        EXPECT_LE(end - start, 79U) << help.substr(start, end - start);
    }
}

}  // namespace
}  // namespace halvern::cli
