// The command line of halvern-sync: what each argument list reads as, and
// the one-line error for each wrong one.
#include "cli/sync_options.h"

#include "case_name.h"

#include "protocol/id_text.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <ostream>
#include <vector>

namespace halvern::cli {

// How GoogleTest shows a command line in a failure message.
void PrintTo(const CommandLine& c, std::ostream* os)
{
    *os << "action " << static_cast<int>(c.action) << ", vid " << std::hex << c.options.ids.vendorId << ", pid "
        << c.options.ids.productId << std::dec << ", noWait " << c.options.noWait << ", quiet " << c.options.quiet
        << ", device '" << c.options.device << "', follow " << c.options.follow << ", json " << c.options.json
        << ", expect " << c.options.expect.value_or(-1);
}

namespace {

// Builds the expected result of a plain synchronisation; the members not named here keep their
// defaults. Several rows below write 0x0C45 and 0x800B out in full, so a change of the default ids
// shows up as a failure there.
CommandLine Sync(std::uint16_t vid = protocol::kDefaultVendorId, std::uint16_t pid = protocol::kDefaultProductId,
                 bool noWait = false, bool quiet = false)
{
    // Designated initialisers must keep the order in which the members are declared, here and in
    // the rows of the table.
    return {CliAction::Sync, {.ids = {vid, pid}, .noWait = noWait, .quiet = quiet}};
}

struct AcceptedCase {
    // Views of string literals, which live as long as the program, so GoogleTest may copy and keep
    // the rows freely.
    std::vector<std::string_view> arguments;
    CommandLine expected;

    // GoogleTest finds this by argument-dependent lookup and names a failing row by its arguments;
    // without it the report would show the raw bytes of the struct.
    friend void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << test::CaseName(c.arguments); }
};

class AcceptedArguments : public testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedArguments, ReadAsExpected)
{
    const ParsedArguments parsed = ParseSyncArguments(GetParam().arguments);
    // Has to be an ASSERT: going on would read the value of an empty optional below.
    ASSERT_TRUE(parsed.commandLine.has_value()) << parsed.error;
    // Whether --vid or --pid was given at all (--follow narrows to them).
    CommandLine expected = GetParam().expected;
    // Worked out from the arguments so that the rows need not state it. The prefix test catches
    // both forms, "--vid" with a separate value and "--vid=abcd". It looks at the whole list, so a
    // row must not put an id option after --help, where the parser has already stopped reading.
    expected.options.idsGiven =
        std::any_of(GetParam().arguments.begin(), GetParam().arguments.end(),
                    [](std::string_view a) { return a.starts_with("--vid") || a.starts_with("--pid"); });
    // Compares the whole command line, so an option that changes a second setting by mistake fails
    // as well.
    EXPECT_EQ(*parsed.commandLine, expected);
    EXPECT_TRUE(parsed.error.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedArguments,
    testing::Values(
        AcceptedCase{{}, Sync()}, AcceptedCase{{"--vid", "1234"}, Sync(0x1234)},
        AcceptedCase{{"--vid=abcd", "--pid=EF01"}, Sync(0xABCD, 0xEF01)},
        AcceptedCase{{"--pid", "0x800c"}, Sync(0x0C45, 0x800C)}, AcceptedCase{{"--vid", "0"}, Sync(0x0000)},
        AcceptedCase{{"--vid", "FFFF"}, Sync(0xFFFF)}, AcceptedCase{{"--vid", "000000000c45"}, Sync(0x0C45)},
        // What the window's id fields take as well: blanks and a sign in front.
        AcceptedCase{{"--vid", " +c45"}, Sync(0x0C45)}, AcceptedCase{{"--vid", "-0"}, Sync(0x0000)},
        AcceptedCase{{"--vid=1", "--vid=2"}, Sync(0x0002)}, AcceptedCase{{"--no-wait"}, Sync(0x0C45, 0x800B, true)},
        AcceptedCase{{"--quiet", "--no-wait"}, Sync(0x0C45, 0x800B, true, true)},
        AcceptedCase{{"--quiet", "--"}, Sync(0x0C45, 0x800B, false, true)},
        AcceptedCase{{"--help"}, {CliAction::ShowHelp, {}}},
        AcceptedCase{{"--version"}, {CliAction::ShowVersion, {}}},
        // Reading stops at --help or --version, as with getopt-based tools.
        AcceptedCase{{"--quiet", "--help", "--bogus"}, {CliAction::ShowHelp, {.quiet = true}}},
        AcceptedCase{{"--version", "--help"}, {CliAction::ShowVersion, {}}},
        AcceptedCase{{"--device", "/dev/hidraw0"}, {CliAction::Sync, {.device = "/dev/hidraw0"}}},
        AcceptedCase{{"--device=/dev/hidraw123456789"}, {CliAction::Sync, {.device = "/dev/hidraw123456789"}}},
        AcceptedCase{{"--follow"}, {CliAction::Sync, {.follow = true}}},
        AcceptedCase{{"-h"}, {CliAction::ShowHelp, {}}}, AcceptedCase{{"-V"}, {CliAction::ShowVersion, {}}},
        AcceptedCase{{"--list"}, {CliAction::List, {}}},
        AcceptedCase{{"--list", "--json"}, {CliAction::List, {.json = true}}},
        AcceptedCase{{"--status"}, {CliAction::Status, {}}},
        AcceptedCase{{"--status", "--quiet"}, {CliAction::Status, {.quiet = true}}},
        AcceptedCase{{"--status", "--json", "--expect", "2"}, {CliAction::Status, {.json = true, .expect = 2}}},
        AcceptedCase{{"--expect=0", "--status"}, {CliAction::Status, {.expect = 0}}},
        AcceptedCase{{"--status", "--expect", "4096"}, {CliAction::Status, {.expect = 4096}}},
        // --help ends the reading before any clash is looked for.
        AcceptedCase{{"--list", "--follow", "--help"}, {CliAction::ShowHelp, {.follow = true}}},
        AcceptedCase{{"--follow", "--json"}, {CliAction::Sync, {.follow = true, .json = true}}},
        AcceptedCase{{"--list", "--vid", "1234"}, {CliAction::List, {.ids = {0x1234, 0x800B}}}},
        AcceptedCase{{"--follow", "--device", "/dev/hidraw3", "--quiet"},
                     {CliAction::Sync, {.quiet = true, .device = "/dev/hidraw3", .follow = true}}}));

struct RefusedCase {
    std::vector<std::string_view> arguments;
    // Compared in full, so any change of wording in the parser has to be made here too.
    std::string expectedError;

    friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << test::CaseName(c.arguments); }
};

// A type of its own, apart from the accepted cases, because a parameterised fixture carries one
// parameter type.
class RefusedArguments : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedArguments, GiveOneLineNamingTheProblem)
{
    const ParsedArguments parsed = ParseSyncArguments(GetParam().arguments);
    // A refused line gives no command line at all, not a partly filled one, so a caller cannot run
    // with the options read before the mistake.
    EXPECT_FALSE(parsed.commandLine.has_value());
    EXPECT_EQ(parsed.error, GetParam().expectedError);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedArguments,
    testing::Values(
        RefusedCase{{"--frobnicate"}, "unrecognised option '--frobnicate'"},
        // Options that would be dropped in silence together.
        RefusedCase{{"--list", "--follow"},
                    "--list cannot go with --follow: --list prints the devices at once and exits"},
        RefusedCase{{"--follow", "--list", "--json"},
                    "--list cannot go with --follow: --list prints the devices at once and exits"},
        RefusedCase{{"--list", "--no-wait"},
                    "--list cannot go with --no-wait: --list prints the devices at once and exits"},
        RefusedCase{{"--quiet", "--list"},
                    "--list cannot go with --quiet: --list prints the devices at once and exits"},
        RefusedCase{{"--status", "--vid", "1"},
                    "--status cannot go with --vid: --status reads what the service keeps; it takes --json, "
                    "--quiet and --expect only"},
        RefusedCase{{"--device", "/dev/hidraw1", "--status"},
                    "--status cannot go with --device: --status reads what the service keeps; it takes --json, "
                    "--quiet and --expect only"},
        RefusedCase{{"--status", "--list"},
                    "--status cannot go with --list: --status reads what the service keeps; it takes --json, "
                    "--quiet and --expect only"},
        RefusedCase{{"--follow", "--no-wait"},
                    "--follow cannot go with --no-wait: --follow sets each device once it "
                    "has settled"},
        RefusedCase{{"--frobnicate=1"}, "unrecognised option '--frobnicate'"},
        RefusedCase{{"-q"}, "unrecognised option '-q'"}, RefusedCase{{"--VID", "1"}, "unrecognised option '--VID'"},
        RefusedCase{{"--ver"}, "unrecognised option '--ver'"}, RefusedCase{{"-v"}, "unrecognised option '-v'"},
        RefusedCase{{"--json=1"}, "option '--json' takes no value"},
        RefusedCase{{"now"}, "unexpected argument 'now'"}, RefusedCase{{"-"}, "unexpected argument '-'"},
        RefusedCase{{"--", "--quiet"}, "unexpected argument '--quiet'"},
        RefusedCase{{"--quiet=yes"}, "option '--quiet' takes no value"},
        RefusedCase{{"--no-wait="}, "option '--no-wait' takes no value"},
        RefusedCase{{"--help=all"}, "option '--help' takes no value"},
        RefusedCase{{"--vid"}, "option '--vid' needs a value"},
        RefusedCase{{"--quiet", "--pid"}, "option '--pid' needs a value"},
        RefusedCase{{"--vid", "zz"}, "--vid: 'zz' is not a hexadecimal number"},
        RefusedCase{{"--vid="}, "--vid: '' is not a hexadecimal number"},
        RefusedCase{{"--vid", "0x"}, "--vid: '0x' is not a hexadecimal number"},
        RefusedCase{{"--vid", "12g"}, "--vid: '12g' is not a hexadecimal number"},
        RefusedCase{{"--vid", "0c45 "}, "--vid: '0c45 ' is not a hexadecimal number"},
        RefusedCase{{"--pid", "--quiet"}, "--pid: '--quiet' is not a hexadecimal number"},
        RefusedCase{{"--pid", "-1"}, "--pid: '-1' is out of range (0 to FFFF)"},
        RefusedCase{{"--pid=10000"}, "--pid: '10000' is out of range (0 to FFFF)"},
        RefusedCase{{"--vid", "FFFFFFFFFFFF"}, "--vid: 'FFFFFFFFFFFF' is out of range (0 to FFFF)"},
        // Bytes from outside are shown escaped in the message.
        RefusedCase{{"--vid", "1\x1b[2J"}, "--vid: '1\\x1B[2J' is not a hexadecimal number"},
        RefusedCase{{"--x\n"}, "unrecognised option '--x\\x0A'"},
        RefusedCase{{"--device"}, "option '--device' needs a value"},
        RefusedCase{{"--follow=1"}, "option '--follow' takes no value"},
        // A device node is "/dev/hidraw" and a node number, nothing else.
        RefusedCase{{"--device", ""}, "--device: '' is not a hidraw device node (/dev/hidrawN)"},
        RefusedCase{{"--device", "hidraw0"}, "--device: 'hidraw0' is not a hidraw device node (/dev/hidrawN)"},
        RefusedCase{{"--device", "/dev/hidraw"},
                    "--device: '/dev/hidraw' is not a hidraw device node (/dev/hidrawN)"},
        RefusedCase{{"--device", "/dev/hidraw01"},
                    "--device: '/dev/hidraw01' is not a hidraw device node (/dev/hidrawN)"},
        RefusedCase{{"--device", "/dev/hidraw1234567890"},
                    "--device: '/dev/hidraw1234567890' is not a hidraw device node (/dev/hidrawN)"},
        RefusedCase{{"--device", "/dev/hidraw0/../sda"},
                    "--device: '/dev/hidraw0/../sda' is not a hidraw device node (/dev/hidrawN)"},
        RefusedCase{{"--device", "/dev/../dev/hidraw0"},
                    "--device: '/dev/../dev/hidraw0' is not a hidraw device node (/dev/hidrawN)"},
        RefusedCase{{"--device", "/dev/hidraw0 "},
                    "--device: '/dev/hidraw0 ' is not a hidraw device node (/dev/hidrawN)"},
        RefusedCase{{"--device", "/dev/hidraw\x1b"},
                    "--device: '/dev/hidraw\\x1B' is not a hidraw device node (/dev/hidrawN)"},
        RefusedCase{{"--device", "/dev/hidraw1\n"},
                    "--device: '/dev/hidraw1\\x0A' is not a hidraw device node (/dev/hidrawN)"},
        RefusedCase{{"--status", "--json", "--quiet"},
                    "--json cannot go with --quiet: --json prints what a script reads, and --quiet would print "
                    "nothing"},
        RefusedCase{{"--quiet", "--json"},
                    "--json cannot go with --quiet: --json prints what a script reads, and --quiet would print "
                    "nothing"},
        RefusedCase{{"--expect", "1"},
                    "--expect goes with --status only: it says how many clocks --status should find"},
        RefusedCase{{"--follow", "--expect=1"},
                    "--expect goes with --status only: it says how many clocks --status should find"},
        RefusedCase{{"--status", "--expect"}, "option '--expect' needs a value"},
        RefusedCase{{"--status", "--expect", "-1"}, "--expect: '-1' is not a number of clocks (0 to 4096)"},
        RefusedCase{{"--status", "--expect=4097"}, "--expect: '4097' is not a number of clocks (0 to 4096)"},
        RefusedCase{{"--status", "--expect", "2x"}, "--expect: '2x' is not a number of clocks (0 to 4096)"},
        RefusedCase{{"--status", "--expect="}, "--expect: '' is not a number of clocks (0 to 4096)"},
        // The first problem is the one named.
        RefusedCase{{"--bad", "--vid", "zz"}, "unrecognised option '--bad'"}));

// A refusal with --status among the arguments is a monitoring check that
// could not run (it exits 3, not 64), wherever --status comes before "--".
TEST(ParseSyncArguments, SaysWhenARefusalIsForStatus)
{
    const std::pair<std::vector<std::string_view>, bool> cases[] = {
        {{"--status", "--bogus"}, true},
        {{"--bogus", "--status"}, true},
        {{"--status=1"}, true},
        {{"--status", "--expect", "x"}, true},
        {{"--status", "--vid", "1"}, true},
        {{"--status", "--json", "--quiet"}, true},
        {{"--bogus"}, false},
        {{"--expect", "1"}, false},
        {{"--json", "--quiet"}, false},
        {{"--", "--status"}, false},
    };
    for (const auto& [arguments, forStatus] : cases) {
        const ParsedArguments parsed = ParseSyncArguments(arguments);
        EXPECT_FALSE(parsed.commandLine.has_value()) << test::CaseName(arguments);
        EXPECT_EQ(parsed.forStatus, forStatus) << test::CaseName(arguments);
    }
}

// Holds two parsers to each other, the narrow one of the command line and the wide one of the
// window, instead of to fixed numbers. A mistake made in both would pass here; the accepted table
// above holds the expected values, such as "0c45" giving 0x0C45.
TEST(ParseIdValue, GivesWhatTheMainWindowReadsFromTheSameText)
{
    for (const std::wstring_view text : {L"0C45", L"0c45", L"0x800b", L"0X800B", L"\t1", L"+ffff", L"-0", L"0"}) {
        // Copies character by character, which is right only while the samples are plain ASCII; a
        // wider character would be cut short.
        const std::string narrow(text.begin(), text.end());
        const auto id = ParseIdValue("--vid", narrow);
        // Ends the test at the first text that does not parse, since the next line reads the
        // value; the text is printed to tell which one it was.
        ASSERT_TRUE(id.has_value()) << narrow;
        EXPECT_EQ(*id, protocol::ParseHexIdText(text)) << narrow;
    }
}

TEST(SettleDelayFor, IsNoneWithNoWaitAndTheUsualOneOtherwise)
{
    using std::chrono::milliseconds;
    // --no-wait overrides the usual delay, however long that is.
    EXPECT_EQ(SettleDelayFor({.noWait = true}, milliseconds{1500}), milliseconds{0});
    EXPECT_EQ(SettleDelayFor({.noWait = false}, milliseconds{1500}), milliseconds{1500});
    // With default options the delay comes back unchanged, so the value handed in decides and no
    // built-in one replaces it. The process tests lean on this for their short waits.
    EXPECT_EQ(SettleDelayFor({}, milliseconds{20}), milliseconds{20});
}

}  // namespace
}  // namespace halvern::cli
