// The one UTF-8 codec of the tree, as one table: what each text starts with,
// whether that is a control character, and that encoding it gives back its
// bytes.
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace halvern::platform {
namespace {

struct Utf8Case {
    const char* name;
    std::string bytes;
    std::optional<char32_t> codePoint;  // what the text starts with; nothing: no well-formed character
    std::size_t length;                 // how many bytes that takes
    bool control;

    friend void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }
};

class Utf8CodecTest : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8CodecTest, DecodesOnlyWellFormedCharactersAndEncodesThemBack)
{
    const Utf8Case& c = GetParam();
    const std::optional<Utf8Character> decoded = DecodeUtf8(c.bytes);
    ASSERT_EQ(decoded.has_value(), c.codePoint.has_value());
    if (!decoded) {
        return;
    }
    EXPECT_EQ(decoded->codePoint, *c.codePoint);
    EXPECT_EQ(decoded->length, c.length);
    EXPECT_EQ(IsControlCharacter(decoded->codePoint), c.control);
    std::string encoded;
    AppendUtf8(encoded, decoded->codePoint);
    EXPECT_EQ(encoded, c.bytes.substr(0, c.length));
}

constexpr auto kNone = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8CodecTest,
    testing::Values(
        // Control characters and their neighbours.
        Utf8Case{"Nul", std::string(1, '\0'), 0x00, 1, true}, Utf8Case{"LastC0", "\x1F", 0x1F, 1, true},
        Utf8Case{"Space", " ", 0x20, 1, false}, Utf8Case{"Tilde", "~", 0x7E, 1, false},
        Utf8Case{"Del", "\x7F", 0x7F, 1, true}, Utf8Case{"FirstC1", "\xC2\x80", 0x80, 2, true},
        Utf8Case{"LastC1", "\xC2\x9F", 0x9F, 2, true}, Utf8Case{"NoBreakSpace", "\xC2\xA0", 0xA0, 2, false},
        Utf8Case{"LineSeparator", "\xE2\x80\xA8", 0x2028, 3, false},
        // Each length at its ends, and only the first character counts.
        Utf8Case{"Ascii", "Ab", 'A', 1, false}, Utf8Case{"TwoBytes", "\xC3\xA9t\xC3\xA9", 0xE9, 2, false},
        Utf8Case{"LargestTwoBytes", "\xDF\xBF", 0x7FF, 2, false},
        Utf8Case{"SmallestThreeBytes", "\xE0\xA0\x80", 0x800, 3, false},
        Utf8Case{"ThreeBytes", "\xE6\x97\xB6\xE9\x92\x9F", 0x65F6, 3, false},
        Utf8Case{"LargestThreeBytes", "\xEF\xBF\xBF", 0xFFFF, 3, false},
        Utf8Case{"SmallestFourBytes", "\xF0\x90\x80\x80", 0x10000, 4, false},
        Utf8Case{"FourBytes", "\xF0\x9F\x95\xB0", 0x1F570, 4, false},
        Utf8Case{"Largest", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, false},
        // Surrogates are no characters; their neighbours are.
        Utf8Case{"BeforeTheSurrogates", "\xED\x9F\xBF", 0xD7FF, 3, false},
        Utf8Case{"FirstSurrogate", "\xED\xA0\x80", kNone, 0, false},
        Utf8Case{"LastSurrogate", "\xED\xBF\xBF", kNone, 0, false},
        Utf8Case{"AfterTheSurrogates", "\xEE\x80\x80", 0xE000, 3, false},
        // Overlong forms of each length.
        Utf8Case{"OverlongSlash", "\xC0\xAF", kNone, 0, false},
        Utf8Case{"OverlongTwoBytes", "\xC1\xBF", kNone, 0, false},
        Utf8Case{"OverlongThreeBytes", "\xE0\x9F\xBF", kNone, 0, false},
        Utf8Case{"OverlongFourBytes", "\xF0\x8F\xBF\xBF", kNone, 0, false},
        // Beyond U+10FFFF.
        Utf8Case{"PastUnicode", "\xF4\x90\x80\x80", kNone, 0, false},
        Utf8Case{"LeadPastF4", "\xF5\x80\x80\x80", kNone, 0, false},
        Utf8Case{"FiveByteForm", "\xF8\x88\x80\x80\x80", kNone, 0, false},
        // Cut short, or with a byte that does not continue the sequence.
        Utf8Case{"Empty", "", kNone, 0, false}, Utf8Case{"TwoBytesCut", "\xC3", kNone, 0, false},
        Utf8Case{"ThreeBytesCut", "\xE2\x82", kNone, 0, false},
        Utf8Case{"FourBytesCut", "\xF0\x9F\x95", kNone, 0, false},
        Utf8Case{"BadContinuation", "\xC3(", kNone, 0, false},
        Utf8Case{"AsciiForAContinuation",
                 "\xF0\x9F\x95"
                 "A",
                 kNone, 0, false},
        Utf8Case{"StrayContinuation", "\x80", kNone, 0, false}, Utf8Case{"NeverInUtf8", "\xFF", kNone, 0, false}),
    [](const testing::TestParamInfo<Utf8Case>& nameInfo) { return std::string(nameInfo.param.name); });

TEST(AppendUtf8, WritesU_FFFDForWhatIsNoScalarValue)
{
    for (const char32_t c : {0xD800U, 0xDFFFU, 0x110000U, 0xFFFFFFFFU}) {
        std::string encoded = "a";
        AppendUtf8(encoded, c);
        EXPECT_EQ(encoded, "a\xEF\xBF\xBD") << std::hex << static_cast<unsigned>(c);
    }
}

TEST(IsAsciiControl, IsTheControlsAmongSingleBytesOnly)
{
    for (const char byte : {'\0', '\x1F', '\x7F'}) {
        EXPECT_TRUE(IsAsciiControl(byte)) << static_cast<int>(byte);
    }
    // From 0x80 up a byte is part of a longer sequence, C1 controls included.
    for (const char byte : {' ', '~', '\x80', '\x9F', '\xC2', '\xFF'}) {
        EXPECT_FALSE(IsAsciiControl(byte)) << static_cast<int>(byte);
    }
}

TEST(IsPrintableAscii, IsTheSpaceToTheTildeAlone)
{
    for (const char byte : {' ', '!', 'A', '~'}) {
        EXPECT_TRUE(IsPrintableAscii(byte)) << static_cast<int>(byte);
    }
    for (const char byte : {'\0', '\x1F', '\x7F', '\x80', '\x9F', '\xA0', '\xFF'}) {
        EXPECT_FALSE(IsPrintableAscii(byte)) << static_cast<int>(byte);
    }
}

// Wide text, as the system has it: each scalar value written and read back
// gives itself, in as many units as the system's wchar_t needs, and its
// UTF-8 is that of AppendUtf8.
TEST(WideText, WritesAndReadsBackEveryKindOfScalarValue)
{
    for (const char32_t c : {0x0U, 0x41U, 0xFFU, 0xD7FFU, 0xE000U, 0xFFFDU, 0xFFFFU, 0x10000U, 0x1F570U, 0x10FFFFU}) {
        std::wstring wide;
        AppendWide(wide, c);
        const std::size_t units = kWideIsUtf16 && c >= 0x10000 ? 2 : 1;
        ASSERT_EQ(wide.size(), units) << std::hex << static_cast<unsigned>(c);
        const WideCharacter read = DecodeWide(wide + L"x");
        EXPECT_EQ(read.codePoint, c) << std::hex << static_cast<unsigned>(c);
        EXPECT_EQ(read.length, units) << std::hex << static_cast<unsigned>(c);
        std::string viaWide;
        AppendUtf8OfWide(viaWide, wide);
        std::string direct;
        AppendUtf8(direct, c);
        EXPECT_EQ(viaWide, direct) << std::hex << static_cast<unsigned>(c);
    }
}

TEST(WideText, WritesU_FFFDForWhatIsNoScalarValue)
{
    for (const char32_t c : {0xD800U, 0xDFFFU, 0x110000U, 0xFFFFFFFFU}) {
        std::wstring wide = L"a";
        AppendWide(wide, c);
        EXPECT_EQ(wide, L"a\uFFFD") << std::hex << static_cast<unsigned>(c);
    }
}

// A surrogate that is no half of a pair reads as itself, one unit long, and
// its UTF-8 is U+FFFD's; where wchar_t has 32 bits, so is every surrogate.
TEST(WideText, ReadsASurrogateAloneAsOneUnit)
{
    const std::wstring lowThenHigh{static_cast<wchar_t>(0xDC00), static_cast<wchar_t>(0xD800)};
    const WideCharacter low = DecodeWide(lowThenHigh);
    EXPECT_EQ(low.codePoint, 0xDC00U);
    EXPECT_EQ(low.length, 1U);
    const WideCharacter high = DecodeWide(lowThenHigh.substr(1));
    EXPECT_EQ(high.codePoint, 0xD800U);
    EXPECT_EQ(high.length, 1U);
    std::string utf8;
    AppendUtf8OfWide(utf8, lowThenHigh);
    EXPECT_EQ(utf8, "\xEF\xBF\xBD\xEF\xBF\xBD");
    const std::wstring pair{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDD70)};
    EXPECT_EQ(DecodeWide(pair).length, kWideIsUtf16 ? 2U : 1U);
}

}  // namespace
}  // namespace halvern::platform
