// Device strings and arguments as they are printed: UTF-8, escaped where a
// terminal would act on them.
#include "cli/printable_text.h"

#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace halvern::cli {
namespace {

// Scalar values as the system's wide text (a surrogate pair in UTF-16).
std::wstring Wide(std::initializer_list<char32_t> codePoints)
{
    std::wstring text;
    for (const char32_t c : codePoints) {
        platform::AppendWide(text, c);
    }
    return text;
}

// A row pairs the wide text with the exact UTF-8 bytes expected for it; the name only labels the
// row in test output.
struct WideCase {
    const char* name;
    std::wstring text;
    std::string printed;

    // gtest finds this by argument-dependent lookup when it shows a parameter; without it a
    // failing row would appear as a dump of the struct's bytes.
    friend void PrintTo(const WideCase& c, std::ostream* os) { *os << c.name; }
};

class PrintableWideText : public testing::TestWithParam<WideCase> {};

TEST_P(PrintableWideText, IsTheSanitisedTextAsUtf8)
{
    EXPECT_EQ(ToPrintableUtf8(GetParam().text), GetParam().printed);
}

// U+FFFD in UTF-8.
#define REPLACED "\xEF\xBF\xBD"

// The sanitising itself is tested with protocol::SanitizeDeviceText; here:
// its result as UTF-8, nothing escaped on top, so the line shows what the
// window shows.
INSTANTIATE_TEST_SUITE_P(
    Table, PrintableWideText,
    testing::Values(WideCase{"Empty", L"", ""}, WideCase{"Ascii", L"Sim Clock 105", "Sim Clock 105"},
                    WideCase{"TwoAndThreeByteUtf8", L"Uhr \u00E9\u00DF \u65F6\u949F",
                             "Uhr \xC3\xA9\xC3\x9F \xE6\x97\xB6\xE9\x92\x9F"},
                    WideCase{"FourByteUtf8", L"\U0001F570", "\xF0\x9F\x95\xB0"},
                    WideCase{"TerminalEscape", L"a\x1B[31mred", "a" REPLACED "[31mred"},
                    WideCase{"LineBreaksAndTab", L"line\nbreak\r\t", "line" REPLACED "break" REPLACED REPLACED},
                    WideCase{"DelAndC1", L"del\x7F c1\x9B", "del" REPLACED " c1" REPLACED},
                    WideCase{"BackslashAsItIs", L"back\\slash", "back\\slash"},
                    WideCase{"BidiOverride", L"\u202Eevil\u202C", REPLACED "evil" REPLACED},
                    WideCase{"ZeroWidthAndTag", Wide({'a', 0x200B, 0xE0041, 'b'}), "a" REPLACED REPLACED "b"},
                    WideCase{"Surrogate", std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'}, "a" REPLACED "b"},
                    WideCase{"BeyondTheFirstPlane", Wide({0x1F570, 0x10000}), "\xF0\x9F\x95\xB0\xF0\x90\x80\x80"},
                    WideCase{"Negative", std::wstring{static_cast<wchar_t>(-1)}, REPLACED}));

// Of 1000 characters 254 are kept and U+2026, the bytes E2 80 A6, stands for the rest, so the
// result is 255 characters long but 257 bytes.
TEST(PrintableDeviceText, IsBoundedLikeTheWindowsText)
{
    const std::string printed = ToPrintableUtf8(std::wstring(1000, L'x'));
    EXPECT_EQ(printed, std::string(254, 'x') + "\xE2\x80\xA6");
}

struct ArgumentCase {
    const char* name;
    std::string bytes;
    std::string printed;

    friend void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }
};

class PrintableArgument : public testing::TestWithParam<ArgumentCase> {};

TEST_P(PrintableArgument, KeepsWellFormedUtf8AndEscapesTheRest)
{
    EXPECT_EQ(ToPrintableArgument(GetParam().bytes), GetParam().printed);
}

INSTANTIATE_TEST_SUITE_P(Table, PrintableArgument,
                         testing::Values(ArgumentCase{"Ascii", "--vid", "--vid"},
                                         ArgumentCase{"TwoByteUtf8", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
                                         ArgumentCase{"FourByteUtf8", "\xF0\x9F\x95\xB0", "\xF0\x9F\x95\xB0"},
                                         ArgumentCase{"TerminalTitle", "a\x1B]0;title\x07", "a\\x1B]0;title\\x07"},
                                         ArgumentCase{"C1Csi",
                                                      "\xC2\x9B"
                                                      "2J",
                                                      "\\x9B2J"},
                                         ArgumentCase{"RightToLeftOverride", "\xE2\x80\xAE", "\\u202E"},
                                         ArgumentCase{"ZeroWidthSpace",
                                                      "a\xE2\x80\x8B"
                                                      "b",
                                                      "a\\u200Bb"},
                                         ArgumentCase{"TagCharacter", "\xF3\xA0\x80\x81", "\\U000E0001"},
                                         ArgumentCase{"Backslash", "a\\x41", "a\\\\x41"},
                                         ArgumentCase{"NeverInUtf8", "\xFF\xFE", "\\xFF\\xFE"},
                                         ArgumentCase{"CutShort", "\xC3", "\\xC3"},
                                         ArgumentCase{"BadContinuation", "\xC3(", "\\xC3("},
                                         ArgumentCase{"Overlong", "\xC0\xAF", "\\xC0\\xAF"},
                                         ArgumentCase{"EncodedSurrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
                                         ArgumentCase{"PastUnicode", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"}));

}  // namespace
}  // namespace halvern::cli
