// The desktop integration files agree with each other and with the project:
// icon sizes, the Qt resource list, the desktop entries and the metainfo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>

#include "dist_file.h"

namespace halvern::dist {
namespace {

// Stem of the metainfo file's name and also the id expected inside it. kMenuEntry spells out the
// same text with .desktop added, so a change must reach both.
const char* const kAppId = "io.github.halvern.Halvern";
// Drives both the PNG checks and the expected resource list: a new size needs its PNG in the
// matching folder and an aliased entry in halvern.qrc.
const int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// Relative to dist/: size 48 gives icons/hicolor/48x48/apps/halvern.png.
std::string PngPath(int size)
{
    return "icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/halvern.png";
}

// The defaulted comparison lets a test compare an optional PngSize with the expected one directly.
struct PngSize {
    std::uint32_t width;
    std::uint32_t height;
    bool operator==(const PngSize&) const = default;
};

// Reads four bytes, most significant first: 00 00 01 00 gives 256. The caller must make sure that
// at + 4 lies within the bytes.
std::uint32_t BigEndian32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    // Without the cast, a byte of 0x80 or more would be negative where char is signed, and its
    // sign bits would overwrite the bytes already gathered.
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Width and height from a PNG's signature and IHDR chunk; nothing if the
// bytes are not a PNG.
std::optional<PngSize> ReadPngSize(const std::string& bytes)
{
    static const std::string kSignature = "\x89PNG\r\n\x1a\n";
    // The signature takes bytes 0 to 7, the chunk length 8 to 11, the chunk type 12 to 15, then
    // width and height four bytes apiece, which makes 24. The size is tested first because compare
    // throws when its start lies past the end.
    if (bytes.size() < 24 || bytes.compare(0, 8, kSignature) != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    return PngSize{BigEndian32(bytes, 16), BigEndian32(bytes, 20)};
}

// Key=value pairs of the [Desktop Entry] group.
std::map<std::string, std::string> DesktopEntryKeys(const std::string& text)
{
    std::map<std::string, std::string> keys;
    std::istringstream lines(text);
    // Lines before the first group header belong to no entry and are skipped.
    bool inEntry = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with('[')) {
            // Needs the exact header, so keys of a group such as [Desktop Action New] are left
            // out.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        // Splits at the first equals sign, so "Name=A=B" keeps "A=B" as its value. A key that is
        // repeated keeps its last value.
        const auto equals = line.find('=');
        if (inEntry && equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

// Every text of `pattern`'s first capture group in `text`.
std::vector<std::string> AllCaptures(const std::string& text, const std::string& pattern)
{
    // Results come in document order, repeats included. Callers rely on this when they compare the
    // whole vector, which also proves that there is no second match. A pattern without a group
    // still adds one empty string per match, enough for counting.
    std::vector<std::string> found;
    // The iterators keep a pointer to the regex, so it has to be a named object that outlives the
    // loop.
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1]);
    return found;
}

class IconPngTest : public testing::TestWithParam<int> {};

TEST_P(IconPngTest, IsAPngOfItsDirectorysSize)
{
    const auto bytes = test::ReadDistFile(PngPath(GetParam()));
    ASSERT_TRUE(bytes.has_value()) << PngPath(GetParam());
    const auto size = static_cast<std::uint32_t>(GetParam());
    // The size comes from the image's own header, so a picture of another size stored in this
    // folder fails.
    EXPECT_EQ(ReadPngSize(*bytes), (PngSize{size, size}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, IconPngTest, testing::ValuesIn(kIconSizes));

TEST(ReadPngSize, RejectsWhatIsNotAPng)
{
    EXPECT_EQ(ReadPngSize(""), std::nullopt);
    // Longer than 24 bytes, so this text gets past the length check and fails on the signature;
    // the empty string above fails on length.
    EXPECT_EQ(ReadPngSize("<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>"), std::nullopt);
}

TEST(ScalableIcon, IsTheSourceSvg)
{
    const auto source = test::ReadDistFile("icons/halvern.svg");
    const auto installed = test::ReadDistFile("icons/hicolor/scalable/apps/halvern.svg");
    // Both files must be readable before the optionals are dereferenced.
    ASSERT_TRUE(source && installed);
    EXPECT_EQ(*source, *installed) << "run dist/icons/render-icons.sh after editing halvern.svg";
}

TEST(IconResources, ListTheSvgAndEveryPngUnderStableAliases)
{
    const auto qrc = test::ReadDistFile("icons/halvern.qrc");
    ASSERT_TRUE(qrc.has_value());
    // Comparing the whole list demands exactly one qresource element with a prefix, and that
    // prefix is /icons.
    ASSERT_EQ(AllCaptures(*qrc, R"re(<qresource prefix="([^"]*)")re"), std::vector<std::string>{"/icons"});

    std::map<std::string, std::string> fileByAlias;
    const std::regex entry(R"re(<file alias="([^"]+)">([^<]+)</file>)re");
    for (auto it = std::sregex_iterator(qrc->begin(), qrc->end(), entry); it != std::sregex_iterator(); ++it)
        fileByAlias[(*it)[1]] = (*it)[2];

    // One SVG and seven PNGs, so eight entries.
    std::map<std::string, std::string> expected{{"halvern.svg", "halvern.svg"}};
    // Paths in the resource list are relative to icons/, where the list lies, so that part is cut
    // off: halvern-48.png stands for hicolor/48x48/apps/halvern.png.
    for (int size : kIconSizes)
        expected["halvern-" + std::to_string(size) + ".png"] = PngPath(size).substr(std::string("icons/").size());
    EXPECT_EQ(fileByAlias, expected);
    // Counts the opening tags themselves. An entry without an alias does not match the pattern
    // above, and a repeated alias collapses into one map key, so the map comparison alone could
    // miss either; both raise this count.
    EXPECT_EQ(AllCaptures(*qrc, "<file[ >]").size(), expected.size()) << "a <file> entry without an alias";
}

struct DesktopKeyCase {
    const char* file;
    const char* key;
    const char* value;

    // gtest finds this friend through the argument's type and prints file and key for a failing
    // row.
    friend void PrintTo(const DesktopKeyCase& c, std::ostream* os) { *os << c.file << ": " << c.key; }
};

class DesktopEntryTest : public testing::TestWithParam<DesktopKeyCase> {};

TEST_P(DesktopEntryTest, HasTheKey)
{
    const auto text = test::ReadDistFile(GetParam().file);
    ASSERT_TRUE(text.has_value()) << GetParam().file;
    const auto keys = DesktopEntryKeys(*text);
    const auto it = keys.find(GetParam().key);
    // Looks the key up first, so that an absent key is reported as such and not as a wrong value.
    ASSERT_NE(it, keys.end()) << GetParam().file << " lacks " << GetParam().key;
    EXPECT_EQ(it->second, GetParam().value) << GetParam().file;
}

// Also the value expected of the launchable element in the metainfo.
const char* const kMenuEntry = "io.github.halvern.Halvern.desktop";
const char* const kAutostartEntry = "autostart/halvern-autostart.desktop";

INSTANTIATE_TEST_SUITE_P(Table, DesktopEntryTest,
                         testing::Values(DesktopKeyCase{kMenuEntry, "Type", "Application"},
                                         DesktopKeyCase{kMenuEntry, "Name", "Halvern"},
                                         DesktopKeyCase{kMenuEntry, "Exec", "halvern"},
                                         DesktopKeyCase{kMenuEntry, "Icon", "halvern"},
                                         DesktopKeyCase{kMenuEntry, "Terminal", "false"},
                                         DesktopKeyCase{kMenuEntry, "Categories", "Utility;"},
                                         DesktopKeyCase{kAutostartEntry, "Type", "Application"},
                                         DesktopKeyCase{kAutostartEntry, "Exec", "halvern"},
                                         DesktopKeyCase{kAutostartEntry, "Icon", "halvern"},
                                         DesktopKeyCase{kAutostartEntry, "Terminal", "false"}),
                         [](const testing::TestParamInfo<DesktopKeyCase>& nameInfo) {
                             // The std::string makes this a comparison of text; two char pointers
                             // would be compared by address.
                             const bool menu = std::string(nameInfo.param.file) == kMenuEntry;
                             // The prefix keeps names unique, as both files have rows for keys
                             // such as Exec: MenuExec and AutostartExec. The file names themselves
                             // hold dots, which a test name may not.
                             return std::string(menu ? "Menu" : "Autostart") + nameInfo.param.key;
                         });

TEST(DesktopEntryKeys, ReadsOnlyTheDesktopEntryGroup)
{
    // The Exec of the other group comes first and must not show up, and the second equals sign
    // must stay in the value.
    const auto keys = DesktopEntryKeys("[Other]\nExec=no\n[Desktop Entry]\nExec=yes\nName=A=B\n");
    EXPECT_EQ(keys, (std::map<std::string, std::string>{{"Exec", "yes"}, {"Name", "A=B"}}));
}

TEST(Metainfo, NamesTheDesktopEntryTheIconAndThisVersion)
{
    const auto xml = test::ReadDistFile(std::string(kAppId) + ".metainfo.xml");
    ASSERT_TRUE(xml.has_value());
    // Exactly one id element is allowed; a second one would make the list longer and fail.
    EXPECT_EQ(AllCaptures(*xml, "<id>([^<]*)</id>"), std::vector<std::string>{kAppId});
    EXPECT_EQ(AllCaptures(*xml, R"re(<launchable type="desktop-id">([^<]*)</launchable>)re"),
              std::vector<std::string>{kMenuEntry});
    EXPECT_TRUE(test::ReadDistFile(kMenuEntry).has_value()) << "the launchable names a file dist/ lacks";
    EXPECT_EQ(AllCaptures(*xml, R"re(<icon type="stock">([^<]*)</icon>)re"), std::vector<std::string>{"halvern"});
}

class MetainfoTest : public testing::TestWithParam<const char*> {};

// Each package's AppStream data: this version first, and the word that the
// service is on, with the command that turns it off.
TEST_P(MetainfoTest, IsOfThisVersionAndSaysTheServiceIsOn)
{
    const auto xml = test::ReadDistFile(std::string(GetParam()) + ".metainfo.xml");
    ASSERT_TRUE(xml.has_value()) << GetParam();
    EXPECT_EQ(AllCaptures(*xml, "<id>([^<]*)</id>"), std::vector<std::string>{GetParam()});
    // Captures keep the order of the document, so front() below is the topmost release entry.
    const auto versions = AllCaptures(*xml, R"re(<release version="([^"]*)")re");
    ASSERT_FALSE(versions.empty());
    EXPECT_EQ(versions.front(), HALVERN_PROJECT_VERSION) << "the newest release entry is not this project version";
    // The sentences searched for may be wrapped and indented in the XML, so runs of white space
    // become single spaces first.
    const std::string text = std::regex_replace(*xml, std::regex(R"(\s+)"), " ");
    EXPECT_NE(text.find("halvern-sync.service, which is on by default"), std::string::npos);
    EXPECT_NE(text.find("systemctl disable --now halvern-sync.service"), std::string::npos);
    EXPECT_EQ(AllCaptures(*xml, "<modalias>([^<]*)</modalias>"), std::vector<std::string>{"usb:v0C45p800Bd*"});
}

INSTANTIATE_TEST_SUITE_P(Packages, MetainfoTest,
                         testing::Values("io.github.halvern.Halvern", "io.github.halvern.HalvernSync"),
                         [](const testing::TestParamInfo<const char*>& nameInfo) {
                             // A test name may not hold the dots of the id, so the ending chooses
                             // a short name.
                             return std::string(nameInfo.param).ends_with("Sync") ? "HalvernSync" : "Halvern";
                         });

}  // namespace
}  // namespace halvern::dist
