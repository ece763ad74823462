// The Debian packaging files agree with the tools and with each other: the
// manual pages the build makes list every option, exit status and installed
// file, the changelog names this version, the copyright file carries the
// licence's own text, and every systemd unit points at its documentation;
// halvern-sync.service waits for the system clock and can be enabled, loads
// the hid module before it starts, and stops in bounded time.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/help_text.h"
#include "cli/program_text.h"
#include "platform/boot_time.h"
#include "protocol/sync_session.h"
#include "dist_file.h"

namespace halvern::dist {
namespace {

// Takes a full path, for files outside dist/ such as the manual pages and LICENSE. An empty file
// gives an empty string; nullopt means that it could not be opened.
std::optional<std::string> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::optional<std::string> ReadManPage(const std::string& name)
{
    return ReadFile(std::filesystem::path(HALVERN_MAN_DIR) / name);
}

// The page's text as a reader sees it: font changes, zero-width marks and
// escaped hyphens undone. Request lines (".TP", ".B x") keep their text.
std::string PlainText(const std::string& roff)
{
    // Removes the three forms of a font change: \f[CB], \f(CB and \fB. The single-character form
    // has to come last, as its dot would also match the opening bracket and leave the rest of the
    // name in the text.
    std::string text = std::regex_replace(roff, std::regex(R"(\\f(\[[^\]]*\]|\(..|.))"), "");
    text = std::regex_replace(text, std::regex(R"(\\[&/,])"), "");
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    // Drops just the macro name, so ".BR halvern (1)" becomes "halvern (1)". The .SH lines are
    // left alone, since Sections splits on them after this step.
    text = std::regex_replace(text, std::regex(R"(^\.(B|I|BR|IR|RB|RI)\s+)", std::regex::multiline), "");
    return text;
}

// The text of each ".SH" section, by heading (quotes removed).
std::map<std::string, std::string> Sections(const std::string& roff)
{
    std::map<std::string, std::string> sections;
    std::istringstream lines(PlainText(roff));
    std::string current;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(".SH ")) {
            // A heading of several words may be quoted in the source; without this, the key would
            // be "EXIT STATUS" with its quotes.
            current = std::regex_replace(line.substr(4), std::regex("\""), "");
            // Creates the entry at once, so a heading with no text under it still counts as
            // present.
            sections[current];
            continue;
        }
        // Lines before the first heading are dropped. Text under a repeated heading is appended to
        // the same entry, so the map cannot show the repeat.
        if (!current.empty()) sections[current] += line + "\n";
    }
    return sections;
}

// A hyphen counts as part of a word, so "-platform" is not found inside "-platformpluginpath", nor
// "1" inside "130". The word goes into the pattern unescaped and must hold no regex characters.
bool HasWord(const std::string& text, const std::string& word)
{
    return std::regex_search(text, std::regex("(^|[^0-9A-Za-z-])" + word + "([^0-9A-Za-z-]|$)"));
}

class ManPageTest : public testing::TestWithParam<const char*> {};

TEST_P(ManPageTest, HasTheSectionsOfAManualPage)
{
    const auto page = ReadManPage(GetParam());
    ASSERT_TRUE(page.has_value()) << GetParam() << " was not made in " << HALVERN_MAN_DIR;
    const auto sections = Sections(*page);
    for (const char* heading :
         {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES", "SEE ALSO"})
        EXPECT_TRUE(sections.contains(heading)) << GetParam() << " lacks " << heading;
    // Looks for repeated headings in the page itself, because Sections would merge them; insert
    // reports false for a heading seen before.
    const std::regex heading(R"(^\.SH (.*)$)", std::regex::multiline);
    std::set<std::string> seen;
    for (auto it = std::sregex_iterator(page->begin(), page->end(), heading); it != std::sregex_iterator(); ++it)
        EXPECT_TRUE(seen.insert((*it)[1]).second) << GetParam() << " has " << (*it)[1] << " twice";
}

TEST_P(ManPageTest, NamesTheInstalledAccessRule)
{
    const auto page = ReadManPage(GetParam());
    ASSERT_TRUE(page.has_value());
    // If the page has no FILES section, the lookup adds an empty one and the search fails as a
    // normal test failure. The path is joined to the macro at compile time, so the macro has to be
    // a string literal.
    EXPECT_NE(Sections(*page)["FILES"].find(HALVERN_UDEV_RULES_DIR_ABSOLUTE "/70-halvern.rules"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Pages, ManPageTest, testing::Values("halvern.1", "halvern-sync.1"),
                         [](const testing::TestParamInfo<const char*>& nameInfo) {
                             // The file names hold dots and a hyphen, which a test name may not.
                             return std::string(nameInfo.param) == "halvern.1" ? "Halvern" : "HalvernSync";
                         });

TEST(HalvernSyncManPage, ListsEveryOptionOfTheHelp)
{
    const auto page = ReadManPage("halvern-sync.1");
    ASSERT_TRUE(page.has_value());
    const std::string help = cli::HelpText();
    // The help text is the reference here. An option is taken from a line that starts with exactly
    // two spaces and then its long name, so a change to that indent changes what is found.
    const std::regex option(R"(^  (--[a-z-]+))", std::regex::multiline);
    std::set<std::string> options;
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it)
        options.insert((*it)[1]);
    // Guards the loop below: if the pattern found few options or none, the loop would pass with
    // little or nothing checked.
    ASSERT_GE(options.size(), 6u) << help;
    const std::string optionsSection = Sections(*page)["OPTIONS"];
    for (const auto& name : options) EXPECT_TRUE(HasWord(optionsSection, name)) << name << " in:\n" << optionsSection;
    // Shows that the options have a section of their own; had the build placed the list under
    // DESCRIPTION, --vid would be found there.
    EXPECT_FALSE(HasWord(Sections(*page)["DESCRIPTION"], "--vid")) << "the option list is not part of DESCRIPTION";
}

TEST(HalvernSyncManPage, ListsEveryExitStatus)
{
    const auto page = ReadManPage("halvern-sync.1");
    ASSERT_TRUE(page.has_value());
    const std::string exitStatus = Sections(*page)["EXIT STATUS"];
    // The numbers come from the tool's own constants, so changing one without updating the page
    // fails here. A run ended by a signal exits with the base plus the signal's number.
    for (int status : {cli::kExitSuccess, cli::kExitSyncFailed, cli::kExitNoDevice, cli::kExitNoAccess,
                       cli::kExitUsage, cli::kExitSignalBase + SIGINT, cli::kExitSignalBase + SIGTERM})
        EXPECT_TRUE(HasWord(exitStatus, std::to_string(status))) << status << " in:\n" << exitStatus;
}

TEST(HalvernSyncManPage, NamesTheInstalledUnitAndItsGroup)
{
    const auto page = ReadManPage("halvern-sync.1");
    ASSERT_TRUE(page.has_value());
    const std::string files = Sections(*page)["FILES"];
    EXPECT_NE(files.find(HALVERN_SYSTEMD_UNIT_DIR_ABSOLUTE "/halvern-sync.service"), std::string::npos) << files;
    EXPECT_NE(files.find(HALVERN_SYSUSERS_DIR_ABSOLUTE "/halvern.conf"), std::string::npos) << files;
}

TEST(HalvernManPage, ListsBothExitStatusesAndTheAutostartEntry)
{
    const auto page = ReadManPage("halvern.1");
    ASSERT_TRUE(page.has_value());
    // Not const, because operator[] may insert an entry.
    auto sections = Sections(*page);
    EXPECT_TRUE(HasWord(sections["EXIT STATUS"], "0"));
    EXPECT_TRUE(HasWord(sections["EXIT STATUS"], "1"));
    // Checks the end of the path, so the data folder in front of it is left open.
    EXPECT_NE(sections["FILES"].find("/halvern/autostart/halvern-autostart.desktop"), std::string::npos);
}

TEST(HalvernManPage, OptionsNameThePlatformOptionAndTheWaylandPackage)
{
    const auto page = ReadManPage("halvern.1");
    ASSERT_TRUE(page.has_value());
    const std::string options = Sections(*page)["OPTIONS"];
    // The first name is the start of the second, so this relies on HasWord matching whole words.
    for (const char* option : {"-platform", "-platformpluginpath", "-display"})
        EXPECT_TRUE(HasWord(options, option)) << option << " in:\n" << options;
    EXPECT_TRUE(HasWord(options, "qt6-wayland")) << options;
}

TEST(PlainText, UndoesFontsMarksAndEscapedHyphens)
{
    // Holds font changes, escaped hyphens, the three zero-width marks and a font macro at the
    // start of a line, so each replacement in PlainText has work to do.
    EXPECT_EQ(PlainText("\\fB\\-\\-vid\\fR rules.\\&d \\fI\\,OPTION\\/\\fR\n.BR halvern (1)"),
              "--vid rules.d OPTION\nhalvern (1)");
}

TEST(Changelog, LatestEntryIsThisVersionByTheMaintainer)
{
    const auto changelog = test::ReadDistFile("../debian/changelog");
    const auto control = test::ReadDistFile("../debian/control");
    ASSERT_TRUE(changelog.has_value() && control.has_value());
    std::smatch maintainer;
    ASSERT_TRUE(std::regex_search(*control, maintainer, std::regex(R"(\nMaintainer: (.+>)\n)")));
    std::istringstream lines(*changelog);
    std::string first;
    std::getline(lines, first);
    EXPECT_EQ(first, "halvern (" HALVERN_PROJECT_VERSION ") unstable; urgency=medium");
    std::smatch trailer;
    ASSERT_TRUE(std::regex_search(*changelog, trailer, std::regex(R"(\n -- (.+>)  )")));
    EXPECT_EQ(trailer[1].str(), maintainer[1].str());
}

// The paragraphs of a copyright file's stand-alone License paragraph, with
// its one-space indent and " ." blank lines undone.
std::string LicenceTextOf(const std::string& copyright, const std::string& name)
{
    // The same "License:" line also ends the Files paragraph, so the search runs from the back to
    // reach the stand-alone paragraph. The leading line break ties the match to the start of a
    // line.
    const std::string start = "\nLicense: " + name + "\n";
    const auto at = copyright.rfind(start);
    if (at == std::string::npos) return {};
    std::istringstream lines(copyright.substr(at + start.size()));
    std::string text;
    // Ends at the first line without an indent, such as the empty line that closes the paragraph.
    // A line " ." becomes an empty line, and other lines lose one space.
    for (std::string line; std::getline(lines, line) && line.starts_with(' ');)
        text += (line == " ." ? "" : line.substr(1)) + "\n";
    return text;
}

TEST(Copyright, IsMachineReadableAndCarriesTheLicenceOfTheProject)
{
    const auto copyright = test::ReadDistFile("../debian/copyright");
    const auto licence = ReadFile(std::filesystem::path(HALVERN_DIST_DIR) / ".." / "LICENSE");
    ASSERT_TRUE(copyright && licence);
    EXPECT_TRUE(
        copyright->starts_with("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
    EXPECT_NE(copyright->find("Files: *\nCopyright: 2026 The Halvern developers\nLicense: Expat\n"),
              std::string::npos);
    EXPECT_NE(licence->find("Copyright (c) 2026 The Halvern developers\n"), std::string::npos);
    const std::string permission = LicenceTextOf(*copyright, "Expat");
    ASSERT_FALSE(permission.empty());
    EXPECT_TRUE(licence->ends_with(permission)) << "debian/copyright and LICENSE differ";
}

TEST(SystemdUnits, EachPointsAtItsManualPage)
{
    int units = 0;
    for (const auto& entry : std::filesystem::directory_iterator(test::DistPath("systemd"))) {
        const std::string name = entry.path().filename();
        // Templates ending in .in count as units too, such as halvern-sync.service.in; other files
        // in the folder are passed over.
        if (!std::regex_search(name, std::regex(R"(\.(service|socket|timer|path)(\.in)?$)"))) continue;
        ++units;
        const auto unit = ReadFile(entry.path());
        ASSERT_TRUE(unit.has_value()) << name;
        std::smatch page;
        ASSERT_TRUE(std::regex_search(*unit, page, std::regex(R"(\nDocumentation=man:([a-z-]+)\((\d)\))")))
            << name << " lacks Documentation=man:...";
        // The two captures form the file name of the page: man:halvern-sync(1) leads to
        // halvern-sync.1.
        EXPECT_TRUE(ReadManPage(page[1].str() + "." + page[2].str()).has_value())
            << name << " points at man:" << page[1] << "(" << page[2] << "), which the build does not make";
    }
    // Without this, a folder holding no units would pass with nothing checked.
    EXPECT_GE(units, 1);
}

// Ordered after the clock is set (and synchronised, where something waits
// for that), without pulling either target in: that is for the services that
// set the clock. WantedBy= is what enabling it on installation links.
TEST(SystemdUnits, HalvernSyncStartsOnceTheClockIsSetAndCanBeEnabled)
{
    const auto unit = ReadFile(test::DistPath("systemd") / "halvern-sync.service.in");
    ASSERT_TRUE(unit.has_value());
    for (const char* target : {"time-set", "time-sync"}) {
        // The dot is escaped because the name becomes part of a pattern.
        const std::string name = std::string(target) + R"(\.target)";
        // The optional group allows other units earlier on the same line, and the final space or
        // line break ends the name, so "After=time-set.target time-sync.target" satisfies both
        // rounds.
        EXPECT_TRUE(std::regex_search(*unit, std::regex(R"(\nAfter=([^\n]* )?)" + name + R"(( |\n))")))
            << "not ordered after " << target << ".target";
        EXPECT_FALSE(std::regex_search(*unit, std::regex(R"(\n(Wants|Requires|Requisite|BindsTo)=[^\n]*)" + name)))
            << target << ".target is pulled in";
    }
    // Other lines may stand between the section header and WantedBy=.
    EXPECT_TRUE(std::regex_search(*unit, std::regex(R"(\n\[Install\]\n(.*\n)*WantedBy=multi-user\.target\n)")));
}

// DeviceAllow=char-hidraw is resolved when the service starts: the hid
// module (which brings the hidraw major) must be loaded by then. A usage
// error is not restarted; a stop waits as long as a sequence can take.
TEST(SystemdUnits, HalvernSyncLoadsHidFirstAndEndsInBoundedTime)
{
    const auto unit = ReadFile(test::DistPath("systemd") / "halvern-sync.service.in");
    ASSERT_TRUE(unit.has_value());
    // Both lines are needed: Wants= has the module loaded but sets no order, and After= sets the
    // order but starts nothing.
    EXPECT_TRUE(std::regex_search(*unit, std::regex(R"(\nWants=([^\n]* )?modprobe@hid\.service( |\n))")));
    EXPECT_TRUE(std::regex_search(*unit, std::regex(R"(\nAfter=([^\n]* )?modprobe@hid\.service( |\n))")));
    EXPECT_TRUE(std::regex_search(*unit, std::regex(R"(\nDeviceAllow=char-hidraw rw\n)")));

    std::smatch prevent;
    ASSERT_TRUE(std::regex_search(*unit, prevent, std::regex(R"(\nRestartPreventExitStatus=(\d+)\n)")));
    // Ties the number written in the unit to the tool's constant; if one changes alone, a usage
    // error would be restarted again.
    EXPECT_EQ(std::stoi(prevent[1].str()), cli::kExitUsage);

    std::smatch stop;
    // Accepts whole seconds with the suffix s, so a value written as 1min would fail here even if
    // it were long enough.
    ASSERT_TRUE(std::regex_search(*unit, stop, std::regex(R"(\nTimeoutStopSec=(\d+)s\n)")));
    const std::chrono::seconds timeout{std::stoi(stop[1].str())};
    // Together the two bounds leave the longest alignment at most ten seconds; should it grow
    // beyond that, no timeout could satisfy both, and the upper bound would have to move.
    EXPECT_GE(timeout, protocol::kLongestSequence + protocol::kLongestAlignment) << "a stop may cut a sequence short";
    EXPECT_LE(timeout, protocol::kLongestSequence + std::chrono::seconds(10)) << "a hung stop waits too long";
}

// The values `key` takes in the [`section`] section of a unit file, in order.
std::vector<std::string> UnitValues(const std::string& unit, const std::string& section, const std::string& key)
{
    std::vector<std::string> values;
    std::istringstream lines(unit);
    bool inSection = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with('[')) {
            inSection = line == "[" + section + "]";
        } else if (inSection && line.starts_with(key + "=")) {
            values.push_back(line.substr(key.size() + 1));
        }
    }
    return values;
}

// The package names of one binary package's Depends field in debian/control,
// comment lines left out.
std::set<std::string> DependsOf(const std::string& control, const std::string& package)
{
    std::set<std::string> names;
    const auto stanza = control.find("\nPackage: " + package + "\n");
    if (stanza == std::string::npos) return names;
    std::istringstream lines(control.substr(stanza + 1));
    bool inDepends = false;
    for (std::string line; std::getline(lines, line) && !line.empty();) {
        if (line.starts_with('#')) continue;
        if (!line.starts_with(' ')) {
            inDepends = line.starts_with("Depends:");
            line = inDepends ? line.substr(8) : "";
        }
        if (!inDepends) continue;
        static const std::regex name(R"(([a-z0-9][a-z0-9+.-]+|\$\{[^}]+\}))");
        for (auto it = std::sregex_iterator(line.begin(), line.end(), name); it != std::sregex_iterator(); ++it) {
            const auto before = it->position() == 0 ? ' ' : line[static_cast<std::size_t>(it->position()) - 1];
            if (before == ' ' || before == ',') names.insert((*it)[1]);
        }
    }
    return names;
}

// systemd waits for the service's READY=1 (sent by its main process), and
// `systemctl reload` sends it SIGHUP, which --follow takes as "list the
// devices again and set every one" (its help says so). The kill it runs is
// procps', which the package depends on.
TEST(SystemdUnits, HalvernSyncSaysWhenItIsReadyAndReloadsOnHangup)
{
    const auto unit = ReadFile(test::DistPath("systemd") / "halvern-sync.service.in");
    const auto control = test::ReadDistFile("../debian/control");
    ASSERT_TRUE(unit.has_value() && control.has_value());
    EXPECT_EQ(UnitValues(*unit, "Service", "Type"), std::vector<std::string>{"notify"});
    EXPECT_EQ(UnitValues(*unit, "Service", "NotifyAccess"), std::vector<std::string>{"main"});
    const auto start = UnitValues(*unit, "Service", "ExecStart");
    ASSERT_EQ(start.size(), 1U);
    EXPECT_TRUE(start[0].ends_with(" --follow")) << start[0];

    const auto reload = UnitValues(*unit, "Service", "ExecReload");
    ASSERT_EQ(reload.size(), 1U) << "systemctl reload: \"Job type reload is not applicable\"";
    std::smatch kill;
    ASSERT_TRUE(
        std::regex_match(reload[0], kill, std::regex(R"(((/usr)?/bin/kill) (-HUP|-s HUP|-SIGHUP|-1) \$MAINPID)")))
        << reload[0];
    EXPECT_TRUE(DependsOf(*control, "halvern-sync").contains("procps")) << kill[1].str() << " is procps'";
    EXPECT_NE(cli::HelpText().find("SIGHUP"), std::string::npos) << "the help says what SIGHUP does";
}

// The service may not see /proc/sys (ProcSubset=pid), where the kernel's
// boot id is: its unit hands the id over in the variable the tool reads.
TEST(SystemdUnits, HalvernSyncIsGivenTheBootId)
{
    const auto unit = ReadFile(test::DistPath("systemd") / "halvern-sync.service.in");
    ASSERT_TRUE(unit.has_value());
    EXPECT_TRUE(std::regex_search(*unit, std::regex(R"(\nProcSubset=pid\n)")));
    EXPECT_NE(unit->find("\nEnvironment=" + std::string(platform::kBootIdVariable) + "=%b\n"), std::string::npos);
}

}  // namespace
}  // namespace halvern::dist
