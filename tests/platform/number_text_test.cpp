#include "platform/number_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace halvern::platform {
namespace {

// One text read as three types: a signed one, the widest unsigned one, and
// one byte, so that each bound shows on both sides.
struct NumberCase {
    const char* name;
    std::string text;
    std::optional<long long> asSigned;
    std::optional<std::uint64_t> asUnsigned;
    std::optional<std::uint8_t> asByte;

    friend void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }
};

class ParseWholeNumberTest : public testing::TestWithParam<NumberCase> {};

TEST_P(ParseWholeNumberTest, ReadsATextThatIsTheNumberAndNothingElse)
{
    const NumberCase& c = GetParam();
    EXPECT_EQ(ParseWholeNumber<long long>(c.text), c.asSigned);
    EXPECT_EQ(ParseWholeNumber<std::uint64_t>(c.text), c.asUnsigned);
    EXPECT_EQ(ParseWholeNumber<std::uint8_t>(c.text), c.asByte);
}

constexpr auto kNone = std::nullopt;
constexpr long long kLongMax = std::numeric_limits<long long>::max();
constexpr long long kLongMin = std::numeric_limits<long long>::min();
constexpr std::uint64_t kUnsignedMax = std::numeric_limits<std::uint64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Table, ParseWholeNumberTest,
    testing::Values(
        NumberCase{"Empty", "", kNone, kNone, kNone}, NumberCase{"Zero", "0", 0, 0, 0},
        NumberCase{"OneDigit", "7", 7, 7, 7}, NumberCase{"LeadingZeros", "007", 7, 7, 7},
        NumberCase{"ManyLeadingZeros", "000000000000000000000000255", 255, 255, 255},
        NumberCase{"LargestByte", "255", 255, 255, 255}, NumberCase{"PastAByte", "256", 256, 256, kNone},
        NumberCase{"Negative", "-1", -1, kNone, kNone}, NumberCase{"MinusZero", "-0", 0, kNone, kNone},
        NumberCase{"OnlyAMinus", "-", kNone, kNone, kNone}, NumberCase{"Plus", "+1", kNone, kNone, kNone},
        NumberCase{"SpaceBefore", " 1", kNone, kNone, kNone}, NumberCase{"SpaceAfter", "1 ", kNone, kNone, kNone},
        NumberCase{"LineEnd", "1\n", kNone, kNone, kNone}, NumberCase{"TrailingLetter", "12x", kNone, kNone, kNone},
        NumberCase{"Hexadecimal", "0x1F", kNone, kNone, kNone}, NumberCase{"Fraction", "1.5", kNone, kNone, kNone},
        NumberCase{"NulInside",
                   std::string("1\0"
                               "2",
                               3),
                   kNone, kNone, kNone},
        NumberCase{"LargestSigned", "9223372036854775807", kLongMax, 9223372036854775807U, kNone},
        NumberCase{"PastTheLargestSigned", "9223372036854775808", kNone, 9223372036854775808U, kNone},
        NumberCase{"SmallestSigned", "-9223372036854775808", kLongMin, kNone, kNone},
        NumberCase{"PastTheSmallestSigned", "-9223372036854775809", kNone, kNone, kNone},
        NumberCase{"LargestUnsigned", "18446744073709551615", kNone, kUnsignedMax, kNone},
        NumberCase{"PastTheLargestUnsigned", "18446744073709551616", kNone, kNone, kNone}),
    [](const testing::TestParamInfo<NumberCase>& nameInfo) { return std::string(nameInfo.param.name); });

}  // namespace
}  // namespace halvern::platform
