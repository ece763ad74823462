// What halvern-sync says of itself: the exit status for each way a run can
// end, its usage error, version and help, and the character set it writes.
#include "cli/dispatch.h"
#include "cli/help_text.h"
#include "cli/program_text.h"

#include <gtest/gtest.h>

#include <csignal>

namespace halvern::cli {
namespace {

using protocol::SyncOutcome;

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

TEST(Messages, AUsageErrorNamesTheProgramAndTheHelp)
{
    EXPECT_EQ(ProgramMessage("no clock"), "halvern-sync: no clock\n");
    EXPECT_EQ(UsageErrorMessage("unrecognised option '--x'"),
              "halvern-sync: unrecognised option '--x'\nTry 'halvern-sync --help'.\n");
}

TEST(VersionText, IsTheProjectVersion)
{
    EXPECT_EQ(VersionText(), "halvern-sync " HALVERN_PROJECT_VERSION "\n");
}

TEST(HelpText, NamesEveryOptionAndExitStatus)
{
    const std::string help = HelpText();
    EXPECT_TRUE(help.starts_with("Usage: halvern-sync [OPTION]...\n"));
    for (const char* expected :
         {"--vid HEX", "--pid HEX", "--no-wait", "--quiet", "--help", "--version",      "--vid=HEX",
          "--follow",  "--list",    "--json",    "-h,",     "-V,",    "JOURNAL_STREAM", "0 to FFFF",
          "  0 ",      "  1 ",      "  2 ",      "  3 ",    "  64 ",  "  130 ",         "143"}) {
        EXPECT_NE(help.find(expected), std::string::npos) << expected;
    }
    for (std::size_t start = 0, end = 0; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
        EXPECT_LE(end - start, 79U) << help.substr(start, end - start);
    }
}

TEST(Utf8Codeset, NamesOfUtf8)
{
    for (const char* name : {"UTF-8", "utf-8", "UTF8", "utf8"}) {
        EXPECT_TRUE(IsUtf8Codeset(name)) << name;
    }
    for (const char* name : {"ANSI_X3.4-1968", "ISO-8859-1", "", "UTF-16"}) {
        EXPECT_FALSE(IsUtf8Codeset(name)) << name;
    }
}

}  // namespace
}  // namespace halvern::cli
