// Device strings as the window and halvern-sync show them: every character
// that could hide, reorder or fake text becomes U+FFFD, and the length is
// bounded.
#include "protocol/device_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace halvern::protocol {
namespace {

constexpr wchar_t kR = static_cast<wchar_t>(kReplacementCharacter);

std::wstring Chars(std::initializer_list<char32_t> codePoints)
{
    std::wstring text;
    for (const char32_t c : codePoints) {
        text.push_back(static_cast<wchar_t>(c));
    }
    return text;
}

struct SanitizeCase {
    const char* name;
    std::wstring text;
    std::wstring shown;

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
        SanitizeCase{"Surrogates", Chars({'a', 0xD800, 0xDC00, 0xDFFF, 'b'}), Chars({'a', kR, kR, kR, 'b'})},
        SanitizeCase{"NonCharacters", Chars({0xFFFE, 0xFFFF, 0xFDD0, 0x10FFFF}), Chars({kR, kR, kR, kR})},
        SanitizeCase{"PastUnicode", Chars({0x110000, 0x7FFFFFFF}), Chars({kR, kR})},
        SanitizeCase{"NegativeWideCharacter", std::wstring{static_cast<wchar_t>(-1)}, Chars({kR})},
        SanitizeCase{"NeighboursStay",
                     Chars({0x1F, 0x20, 0x7E, 0x9F, 0xA0, 0x200A, 0x2010, 0x2027, 0x202F, 0x2065, 0x206A, 0xFEFE,
                            0xFFFD, 0xDFFFD, 0xE0080}),
                     Chars({kR, 0x20, 0x7E, kR, 0xA0, 0x200A, 0x2010, 0x2027, 0x202F, 0x2065, 0x206A, 0xFEFE, 0xFFFD,
                            0xDFFFD, 0xE0080})}),
    [](const testing::TestParamInfo<SanitizeCase>& nameInfo) { return std::string(nameInfo.param.name); });

struct LengthCase {
    const char* name;
    std::size_t length;
    std::size_t shownLength;
    bool cut;
};

class DeviceTextLengthTest : public testing::TestWithParam<LengthCase> {};

TEST_P(DeviceTextLengthTest, IsBoundedAndMarkedWhenCut)
{
    const std::wstring shown = SanitizeDeviceText(std::wstring(GetParam().length, L'x'));
    ASSERT_EQ(shown.size(), GetParam().shownLength);
    EXPECT_EQ(!shown.empty() && shown.back() == static_cast<wchar_t>(kEllipsis), GetParam().cut);
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceTextLengthTest,
                         testing::Values(LengthCase{"Short", 12, 12, false},
                                         LengthCase{"AtTheBound", kMaxDeviceTextLength, kMaxDeviceTextLength, false},
                                         LengthCase{"OneOver", kMaxDeviceTextLength + 1, kMaxDeviceTextLength, true},
                                         LengthCase{"Huge", 100000, kMaxDeviceTextLength, true}),
                         [](const testing::TestParamInfo<LengthCase>& nameInfo) {
                             return std::string(nameInfo.param.name);
                         });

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
