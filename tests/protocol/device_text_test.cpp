// Device strings as the window and halvern-sync show them: every character
// that could hide, reorder or fake text becomes U+FFFD, and the length is
// bounded. Texts are written as code points and made wide text as the
// system has it (UTF-32 on Linux, UTF-16 on Windows, where the same table
// runs under wine); what only one of the two can hold has a table of its own.
#include "protocol/device_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace halvern::protocol {
namespace {

constexpr wchar_t kR = static_cast<wchar_t>(kReplacementCharacter);
constexpr std::uint32_t kU = kReplacementCharacter;

// Scalar values as wide text: a surrogate pair above U+FFFF in UTF-16.
std::wstring Chars(std::initializer_list<char32_t> codePoints)
{
    std::wstring text;
    for (const char32_t c : codePoints) {
        platform::AppendWide(text, c);
    }
    return text;
}

// wchar_t units as they are, whatever they form.
std::wstring Units(std::initializer_list<std::uint32_t> units)
{
    std::wstring text;
    for (const std::uint32_t unit : units) {
        text.push_back(static_cast<wchar_t>(unit));
    }
    return text;
}

struct SanitizeCase {
    const char* name;
    std::wstring text;
    std::wstring shown;

    // As a friend defined in the class it is found only through the argument type, which is how
    // GoogleTest looks for it.
    friend void PrintTo(const SanitizeCase& c, std::ostream* os) { *os << c.name; }
};

class SanitizeDeviceTextTest : public testing::TestWithParam<SanitizeCase> {};

TEST_P(SanitizeDeviceTextTest, ShowsOnlyVisibleCharacters)
{
    EXPECT_EQ(SanitizeDeviceText(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SanitizeDeviceTextTest,
    testing::Values(
        SanitizeCase{"Empty", L"", L""}, SanitizeCase{"Plain", L"Sim Clock 105", L"Sim Clock 105"},
        SanitizeCase{"NonAsciiLetters", L"Uhr \u00E9\u00DF \u65F6\u949F \U0001F570",
                     L"Uhr \u00E9\u00DF \u65F6\u949F \U0001F570"},
        SanitizeCase{"BackslashAndQuotes", L"a\\b \"c\" 'd'", L"a\\b \"c\" 'd'"},
        SanitizeCase{"C0Controls", std::wstring(L"a\0b\x1B[31m\n\r\t", 11),
                     Chars({'a', kR, 'b', kR, '[', '3', '1', 'm', kR, kR, kR})},
        SanitizeCase{"DelAndC1",
                     L"a\x7F"
                     L"b\x80"
                     L"c\x9B"
                     L"d\xA0",
                     Chars({'a', kR, 'b', kR, 'c', kR, 'd', 0xA0})},
        SanitizeCase{"LineAndParagraphSeparators", L"a\u2028b\u2029", Chars({'a', kR, 'b', kR})},
        SanitizeCase{"BidiEmbeddingsAndOverrides", L"\u202A\u202B\u202C\u202D\u202E", Chars({kR, kR, kR, kR, kR})},
        SanitizeCase{"BidiIsolates", L"\u2066x\u2067\u2068\u2069", Chars({kR, 'x', kR, kR, kR})},
        SanitizeCase{"BidiMarks", L"\u200E\u200F\u061C", Chars({kR, kR, kR})},
        SanitizeCase{"ZeroWidthCharacters", L"a\u200Bb\u200Cc\u200Dd", Chars({'a', kR, 'b', kR, 'c', kR, 'd'})},
        SanitizeCase{"WordJoinerAndInvisibleOperators", L"\u2060\u2061\u2062\u2063\u2064",
                     Chars({kR, kR, kR, kR, kR})},
        SanitizeCase{"ByteOrderMark", L"\uFEFFClock", Chars({kR, 'C', 'l', 'o', 'c', 'k'})},
        SanitizeCase{"TagCharacters", Chars({'a', 0xE0001, 0xE0041, 0xE007F, 'b'}), Chars({'a', kR, kR, kR, 'b'})},
        SanitizeCase{"NonCharacters", Chars({0xFFFE, 0xFFFF, 0xFDD0, 0x1FFFE, 0x10FFFF}),
                     Chars({kR, kR, kR, kR, kR})},
        SanitizeCase{"NeighboursStay",
                     Chars({0x1F, 0x20, 0x7E, 0x9F, 0xA0, 0x200A, 0x2010, 0x2027, 0x202F, 0x2065, 0x206A, 0xFEFE,
                            0xFFFD, 0xDFFFD, 0xE0080}),
                     Chars({kR, 0x20, 0x7E, kR, 0xA0, 0x200A, 0x2010, 0x2027, 0x202F, 0x2065, 0x206A, 0xFEFE, 0xFFFD,
                            0xDFFFD, 0xE0080})}),
    [](const testing::TestParamInfo<SanitizeCase>& nameInfo) { return std::string(nameInfo.param.name); });

// wchar_t units that no text of scalar values is made of: surrogates on
// their own, and (where wchar_t has 32 bits) values past Unicode. In UTF-16
// a high surrogate before a low one is one character; in UTF-32 every
// surrogate is one of its own, and no character.
struct UnitsCase {
    const char* name;
    std::wstring units;
    std::wstring shownUtf16;
    std::wstring shownUtf32;
    bool utf32Only = false;  // holds units past 0xFFFF

    friend void PrintTo(const UnitsCase& c, std::ostream* os) { *os << c.name; }
};

class SanitizeUnitsTest : public testing::TestWithParam<UnitsCase> {};

TEST_P(SanitizeUnitsTest, ShowsEachSurrogateAloneAsReplacement)
{
    if (GetParam().utf32Only && platform::kWideIsUtf16) {
        GTEST_SKIP() << "16-bit wchar_t cannot hold these units";
    }
    EXPECT_EQ(SanitizeDeviceText(GetParam().units),
              platform::kWideIsUtf16 ? GetParam().shownUtf16 : GetParam().shownUtf32);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SanitizeUnitsTest,
    testing::Values(
        // U+1F570 and U+10000: a pair each in UTF-16.
        UnitsCase{"Pair", Units({'a', 0xD83D, 0xDD70, 'b'}), Units({'a', 0xD83D, 0xDD70, 'b'}),
                  Units({'a', kU, kU, 'b'})},
        UnitsCase{"LowestPair", Units({0xD800, 0xDC00}), Units({0xD800, 0xDC00}), Units({kU, kU})},
        UnitsCase{"HighAlone", Units({'a', 0xD800, 'b'}), Units({'a', kU, 'b'}), Units({'a', kU, 'b'})},
        UnitsCase{"HighAtTheEnd", Units({'a', 0xDBFF}), Units({'a', kU}), Units({'a', kU})},
        UnitsCase{"LowAlone", Units({'a', 0xDFFF, 'b'}), Units({'a', kU, 'b'}), Units({'a', kU, 'b'})},
        UnitsCase{"LowBeforeHigh", Units({0xDC00, 0xD800}), Units({kU, kU}), Units({kU, kU})},
        UnitsCase{"TwoHighsThenLow", Units({0xD800, 0xD83D, 0xDD70}), Units({kU, 0xD83D, 0xDD70}),
                  Units({kU, kU, kU})},
        // U+E0041 (a tag) and U+10FFFF (a non-character) as pairs.
        UnitsCase{"PairOfATag", Units({0xDB40, 0xDC41}), Units({kU}), Units({kU, kU})},
        UnitsCase{"PairOfANonCharacter", Units({0xDBFF, 0xDFFF}), Units({kU}), Units({kU, kU})},
        UnitsCase{"UnitFFFF", Units({0xFFFF}), Units({kU}), Units({kU})},
        UnitsCase{"PastUnicode", Units({0x110000, 0x7FFFFFFF}), {}, Units({kU, kU}), true},
        UnitsCase{"NegativeWideCharacter", std::wstring{static_cast<wchar_t>(-1)}, {}, Units({kU}), true}),
    [](const testing::TestParamInfo<UnitsCase>& nameInfo) { return std::string(nameInfo.param.name); });

// `cut` says whether the shown text must end in the ellipsis.
struct LengthCase {
    const char* name;
    std::size_t length;
    std::size_t shownLength;
    bool cut;
};

class DeviceTextLengthTest : public testing::TestWithParam<LengthCase> {};

TEST_P(DeviceTextLengthTest, IsBoundedAndMarkedWhenCut)
{
    // The input is all x, so an ellipsis at the end can only have been put there by the
    // shortening.
    const std::wstring shown = SanitizeDeviceText(std::wstring(GetParam().length, L'x'));
    ASSERT_EQ(shown.size(), GetParam().shownLength);
    // The empty check comes first because back() on an empty string is undefined.
    EXPECT_EQ(!shown.empty() && shown.back() == static_cast<wchar_t>(kEllipsis), GetParam().cut);
}

// The ellipsis counts towards the bound: one character too many gives kMaxDeviceTextLength - 1
// letters and the ellipsis, not one more than the bound. Text of exactly the bound stays whole and
// unmarked.
INSTANTIATE_TEST_SUITE_P(Table, DeviceTextLengthTest,
                         testing::Values(LengthCase{"Short", 12, 12, false},
                                         LengthCase{"AtTheBound", kMaxDeviceTextLength, kMaxDeviceTextLength, false},
                                         LengthCase{"OneOver", kMaxDeviceTextLength + 1, kMaxDeviceTextLength, true},
                                         LengthCase{"Huge", 100000, kMaxDeviceTextLength, true}),
                         [](const testing::TestParamInfo<LengthCase>& nameInfo) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must be unique within the table.
                             return std::string(nameInfo.param.name);
                         });

// The bound counts characters: a cut never parts a surrogate pair, and a
// pair counts as one.
TEST(DeviceTextLengthTest, CountsCharactersBeyondTheFirstPlane)
{
    const auto repeated = [](std::size_t count) {
        std::wstring text;
        for (std::size_t i = 0; i < count; ++i) platform::AppendWide(text, U'\U0001F570');
        return text;
    };
    EXPECT_EQ(SanitizeDeviceText(repeated(kMaxDeviceTextLength)), repeated(kMaxDeviceTextLength));
    EXPECT_EQ(SanitizeDeviceText(repeated(kMaxDeviceTextLength + 1)),
              repeated(kMaxDeviceTextLength - 1) + static_cast<wchar_t>(kEllipsis));
}

TEST(IsNeutralisedCodePoint, DrawsTheLineAroundTheControls)
{
    for (const char32_t c : {0x00U, 0x1FU, 0x7FU, 0x80U, 0x9FU, 0x2028U, 0x2029U, 0x202AU, 0x202EU, 0x2066U, 0x2069U,
                             0x200BU, 0xFEFFU, 0xE0001U, 0xD800U, 0x110000U}) {
        EXPECT_TRUE(IsNeutralisedCodePoint(c)) << std::hex << static_cast<unsigned>(c);
    }
    for (const char32_t c : {0x20U, 0x7EU, 0xA0U, 0xFFU, 0x2027U, 0x202FU, 0x2065U, 0x206AU, 0xFFFDU, 0x10FFFDU}) {
        EXPECT_FALSE(IsNeutralisedCodePoint(c)) << std::hex << static_cast<unsigned>(c);
    }
}

}  // namespace
}  // namespace halvern::protocol
