// The shipped udev rule, and the checker that guards it against rules that
// would open other devices or other users' access.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>

#include "dist_file.h"
#include "udev_rule_check.h"

namespace halvern::dist {
namespace {

const char* const kRuleFile = "udev/70-halvern.rules";
const std::string kGoodRule =
    R"(ACTION=="add|change", SUBSYSTEM=="hidraw", ATTRS{idVendor}=="0c45", ATTRS{idProduct}=="800b", TAG+="uaccess")";

TEST(ParseRuleLine, SplitsTermsWithAttributesOperatorsAndEscapes)
{
    const auto terms = ParseRuleLine(R"(  ATTRS{idVendor}=="0c45",TAG+="ua\"x" , ENV{A}:="")");
    ASSERT_TRUE(terms.has_value());
    const std::vector<RuleTerm> expected{{"ATTRS", "idVendor", "==", "0c45"},
                                         {"TAG", "", "+=", "ua\"x"},
                                         {"ENV", "A", ":=", ""}};
    EXPECT_EQ(*terms, expected);
}

TEST(ParseRuleLine, RejectsLinesThatAreNotRules)
{
    for (const char* line :
         {"", "   ", "# comment", R"(TAG+=uaccess)", R"(TAG+="uaccess)", R"(ACTION=="add" TAG+="uaccess")",
          R"({idVendor}=="0c45")", R"(ATTRS{=="0c45")", R"(TAG~"uaccess")", "SUBSYSTEM==\"hidraw\", \\"}) {
        EXPECT_FALSE(ParseRuleLine(line).has_value()) << line;
    }
}

TEST(ShippedUdevRule, PassesTheAccessChecks)
{
    const auto text = test::ReadDistFile(kRuleFile);
    ASSERT_TRUE(text.has_value()) << test::DistPath(kRuleFile);
    const auto problems = AccessRuleProblems(*text);
    EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
}

TEST(ShippedUdevRule, CoversTheDefaultDevice)
{
    const auto text = test::ReadDistFile(kRuleFile);
    ASSERT_TRUE(text.has_value());
    const RuleTerm vendor{"ATTRS", "idVendor", "==", "0c45"};
    const RuleTerm product{"ATTRS", "idProduct", "==", "800b"};
    bool covered = false;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        const auto terms = ParseRuleLine(line);
        covered =
            covered || (terms && std::ranges::count(*terms, vendor) == 1 && std::ranges::count(*terms, product) == 1);
    }
    EXPECT_TRUE(covered) << "70-halvern.rules has no rule for USB 0c45:800b";
}

struct ProblemCase {
    const char* name;
    std::string rules;
    std::string expectedProblem;  // empty: the rules are fine

    friend void PrintTo(const ProblemCase& c, std::ostream* os) { *os << c.name; }
};

class AccessRuleProblemsTest : public testing::TestWithParam<ProblemCase> {};

TEST_P(AccessRuleProblemsTest, FindsExactlyTheExpectedProblem)
{
    const auto problems = AccessRuleProblems(GetParam().rules);
    if (GetParam().expectedProblem.empty()) {
        EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
        return;
    }
    ASSERT_EQ(problems.size(), 1U) << testing::PrintToString(problems);
    EXPECT_NE(problems.front().find(GetParam().expectedProblem), std::string::npos) << problems.front();
}

std::string WithTerm(const std::string& term)
{
    return kGoodRule + ", " + term;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    return text.replace(text.find(from), from.size(), to);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AccessRuleProblemsTest,
    testing::Values(
        ProblemCase{"GoodRule", kGoodRule, ""},
        ProblemCase{"CommentsAndASecondDevice",
                    "# a comment\n\n" + kGoodRule + "\n" + Replaced(kGoodRule, "800b", "a1b2") + "\n", ""},
        ProblemCase{"WorldWritable", WithTerm(R"(MODE="0666")"), "assigns MODE"},
        ProblemCase{"GroupAccess", WithTerm(R"(GROUP="plugdev", MODE="0660")"), "assigns GROUP"},
        ProblemCase{"TheServiceGroup", WithTerm(R"(GROUP="halvern", MODE="0660")"), ""},
        ProblemCase{"TheServiceGroupWorldReadable", WithTerm(R"(GROUP="halvern", MODE="0664")"), "assigns MODE"},
        ProblemCase{"TheServiceGroupWithoutMode", WithTerm(R"(GROUP="halvern")"), "without MODE"},
        ProblemCase{"ModeWithoutGroup", WithTerm(R"(MODE="0660")"), "without MODE"},
        ProblemCase{"TheServiceGroupAdded", WithTerm(R"(GROUP+="halvern", MODE="0660")"), "assigns GROUP"},
        ProblemCase{"OwnerAccess", WithTerm(R"(OWNER="nobody")"), "assigns OWNER"},
        ProblemCase{"NoUaccess", Replaced(kGoodRule, R"(TAG+="uaccess")", R"(TAG+="seat")"), "uaccess"},
        ProblemCase{"AnyAction", Replaced(kGoodRule, R"(ACTION=="add|change", )", ""), "ACTION"},
        ProblemCase{"RemoveAction", Replaced(kGoodRule, "add|change", "remove"), "ACTION"},
        ProblemCase{"UsbNodeInsteadOfHidraw", Replaced(kGoodRule, "hidraw", "usb"), "SUBSYSTEM"},
        ProblemCase{"AnyProduct", Replaced(kGoodRule, R"(, ATTRS{idProduct}=="800b")", ""), "idProduct"},
        ProblemCase{"NodeAttributeNotParent", Replaced(kGoodRule, "ATTRS{idVendor}", "ATTR{idVendor}"), "idVendor"},
        ProblemCase{"UpperCaseIdNeverMatches", Replaced(kGoodRule, "0c45", "0C45"), "lower-case"},
        ProblemCase{"GlobId", Replaced(kGoodRule, "800b", "80*"), "lower-case"},
        ProblemCase{"GarbageLine", "# fine\n" + kGoodRule + "\nthis is not a rule\n", "line 3: neither"},
        ProblemCase{"OnlyComments", "# nothing here\n\n", "no rule"}),
    [](const testing::TestParamInfo<ProblemCase>& nameInfo) { return std::string(nameInfo.param.name); });

}  // namespace
}  // namespace halvern::dist
