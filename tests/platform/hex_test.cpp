/*
 * Checks how hex text is read and written. The reader takes the leading run of digits and reports
 * its length and any overflow, the parser accepts only whole texts within a digit limit, and the
 * writer pads but does not cut. The last test feeds the writer's output to the reader, so the two
 * have to agree.
 */
#include "platform/hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::platform {
namespace {

struct ReadCase {
    std::string_view text;
    std::uint64_t value;
    std::size_t length;
    bool overflow;
};

TEST(ReadHexDigits, ReadsTheLeadingRunOfDigits)
{
    // Overflow depends on the value and not on the number of digits: 22 zeros and a 1 are read as
    // 1, while a 1 and 16 zeros need 65 bits. "0x1" ends after its first 0, as x is no digit.
    const ReadCase cases[] = {
        {"0C45", 0x0C45, 4, false},
        {"0c45:800b", 0x0C45, 4, false},
        {"aBcDeF", 0xABCDEF, 6, false},
        {"FFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFFU, 16, false},
        {"00000000000000000000001", 1, 23, false},
        {"10000000000000000z", 0, 17, true},
        {"", 0, 0, false},
        {"g1", 0, 0, false},
        {"-1", 0, 0, false},
        {"+1", 0, 0, false},
        {" 1", 0, 0, false},
        {"0x1", 0, 1, false},
    };
    for (const ReadCase& c : cases) {
        const HexDigits digits = ReadHexDigits(c.text);
        EXPECT_EQ(digits.length, c.length) << c.text;
        EXPECT_EQ(digits.overflow, c.overflow) << c.text;
        // After an overflow the value is left unchecked, so the 0 in that row is no promise to
        // callers.
        if (!c.overflow) {
            EXPECT_EQ(digits.value, c.value) << c.text;
        }
    }
}

TEST(ParseHexDigits, TakesOnlyWholeTextsOfOneToMaxDigits)
{
    // The default limit is eight digits, as many as 32 bits hold. "000000001" is refused for its
    // nine digits although its value would fit.
    const std::pair<std::string_view, std::optional<std::uint32_t>> cases[] = {
        {"0003", 3},       {"800B", 0x800B}, {"800b", 0x800B}, {"FFFFFFFF", 0xFFFFFFFFU},
        {"000000001", {}}, {"", {}},         {"12 ", {}},      {" 12", {}},
        {"+1", {}},        {"-1", {}},       {"0x1", {}},      {"1g", {}},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(ParseHexDigits(text), value) << text;
    }
    EXPECT_EQ(ParseHexDigits("03", 2), 3U);
    EXPECT_EQ(ParseHexDigits("003", 2), std::nullopt);
}

TEST(FormatHex, WritesUpperCaseDigitsPaddedToTheLeast)
{
    EXPECT_EQ(FormatHex(0), "0");
    EXPECT_EQ(FormatHex(0x105), "105");
    EXPECT_EQ(FormatHex(0xabcdef), "ABCDEF");
    EXPECT_EQ(FormatHex(0x0C45, 4), "0C45");
    EXPECT_EQ(FormatHex(3, 2), "03");
    EXPECT_EQ(FormatHex(0x12345, 4), "12345");  // never cut short
    EXPECT_EQ(FormatHex(0xFFFFFFFFFFFFFFFFU), "FFFFFFFFFFFFFFFF");

    // Starts with text in place, to show that AppendHex adds to the string and does not replace
    // it.
    std::string out = "\\x";
    AppendHex(out, 0x1B, 2);
    EXPECT_EQ(out, "\\x1B");
}

TEST(FormatHex, ReadsBackWhatItWrites)
{
    for (const std::uint64_t value : {0ULL, 1ULL, 0x800BULL, 0xDEADBEEFULL, 0xFFFFFFFFFFFFFFFFULL}) {
        // Padded to eight digits, so 0 is written as eight zeros and the length check covers the
        // padding; the largest value grows to 16 digits.
        const std::string text = FormatHex(value, 8);
        const HexDigits digits = ReadHexDigits(text);
        EXPECT_EQ(digits.length, text.size()) << text;
        EXPECT_EQ(digits.value, value) << text;
    }
}

}  // namespace
}  // namespace halvern::platform
