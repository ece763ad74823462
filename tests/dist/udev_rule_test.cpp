// The shipped udev rule, and the checker that guards it against rules that
// would open other devices or other users' access.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <set>
#include <string>

#include "dist_file.h"
#include "udev_rule_check.h"

namespace halvern::dist {

// For readable failures.
void PrintTo(const RuleEffect& effect, std::ostream* os)
{
    *os << "{properties " << testing::PrintToString(effect.properties) << ", tags "
        << testing::PrintToString(effect.tags) << ", group " << effect.group.value_or("-") << ", mode "
        << effect.mode.value_or("-") << "}";
}

namespace {

const char* const kRuleFile = "udev/70-halvern.rules";

// Gives a fallback text instead of failing when the read yields no value, so each test has to
// notice that through its own assertions.
std::string ShippedRule()
{
    const auto text = test::ReadDistFile(kRuleFile);
    return text.value_or("");
}

// The devices of the table below, each a hidraw node with its parents.
SysDevice Hidraw()
{
    // Comes first in an event, so SUBSYSTEM and KERNEL are matched against it. It has no
    // attributes: an ATTRS term can hold only on a parent.
    return {"hidraw3", "hidraw", {}};
}

// The name carries bus, vendor, product and instance, and is what the KERNELS matches of the
// rewritten rule look at.
SysDevice HidDevice(const std::string& name)
{
    return {name, "hid", {}};
}

// Shares the subsystem "usb" with UsbDevice but has no ids, so SUBSYSTEMS alone cannot tell the
// two apart.
SysDevice UsbInterface(const std::string& number)
{
    return {"1-2:1." + number, "usb", {{"bInterfaceNumber", number}, {"bInterfaceClass", "03"}}};
}

SysDevice UsbDevice(const std::string& vendor, const std::string& product)
{
    return {"1-2", "usb", {{"idVendor", vendor}, {"idProduct", product}, {"busnum", "1"}}};
}

// The command interface of a USB clock with these ids, its interface 3.
DeviceEvent UsbClock(const std::string& vendor = "0c45", const std::string& product = "800b",
                     const std::string& interface = "03", const std::string& action = "add")
{
    // The HID name stays the same whatever ids are passed. Cases with other ids thus differ only
    // in the USB attributes, and a rule that went by the HID name would fail them.
    return {action,
            {Hidraw(), HidDevice("0003:0C45:800B.0004"), UsbInterface(interface), UsbDevice(vendor, product)}};
}

// A clock made with uhid: no USB device above its HID device.
DeviceEvent VirtualClock(const std::string& hidName = "0003:0C45:800B.0001")
{
    // None of these devices has attributes or the subsystem "usb", so no USB match can hold.
    return {"add", {Hidraw(), HidDevice(hidName), {"uhid", "misc", {}}}};
}

// Compared as a whole, so a surplus tag or property fails a test just as a missing one does.
RuleEffect Granted()
{
    return {{{std::string(kClockProperty), "1"}}, {"uaccess"}, std::string(kServiceGroup), "0660"};
}

struct EffectCase {
    // Becomes part of the test's name, so it has to be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    DeviceEvent event;
    // False expects an entirely empty effect, not merely one without access.
    bool granted;

    // Found by GoogleTest through argument-dependent lookup; failures then show the case's name
    // instead of its raw bytes.
    friend void PrintTo(const EffectCase& c, std::ostream* os) { *os << c.name; }
};

class ShippedRuleEffectTest : public testing::TestWithParam<EffectCase> {};

// Only the clock's command interface is marked and given to the seat user
// and the service's group; everything else is left exactly as it was.
TEST_P(ShippedRuleEffectTest, GrantsExactlyTheClocksCommandInterface)
{
    const auto effect = ApplyRules(ShippedRule(), GetParam().event);
    // Has to be an ASSERT: the next line dereferences the optional.
    ASSERT_TRUE(effect.has_value()) << kRuleFile << " uses keys the check does not know";
    EXPECT_EQ(*effect, GetParam().granted ? Granted() : RuleEffect{});
}

// The refused rows depart from the granted clock in action, interface number, ids or parents. The
// virtual clock is refused here on purpose: only the text rewritten by RuleForVirtualClocks lets
// it in.
INSTANTIATE_TEST_SUITE_P(
    Table, ShippedRuleEffectTest,
    testing::Values(EffectCase{"CommandInterface", UsbClock(), true},
                    EffectCase{"CommandInterfaceChanged", UsbClock("0c45", "800b", "03", "change"), true},
                    EffectCase{"CommandInterfaceRemoved", UsbClock("0c45", "800b", "03", "remove"), false},
                    EffectCase{"ClocksInterface0", UsbClock("0c45", "800b", "00"), false},
                    EffectCase{"ClocksInterface2", UsbClock("0c45", "800b", "02"), false},
                    EffectCase{"Interface3OfAnotherDevice", UsbClock("046d", "c52b"), false},
                    EffectCase{"Interface3OfTheSameVendor", UsbClock("0c45", "6366"), false},
                    EffectCase{"TheUsbDeviceItself", {"add", {UsbDevice("0c45", "800b")}}, false},
                    EffectCase{"VirtualClock", VirtualClock(), false},
                    EffectCase{"BluetoothNodeWithTheIds", VirtualClock("0005:0C45:800B.0002"), false}),
    [](const testing::TestParamInfo<EffectCase>& nameInfo) { return std::string(nameInfo.param.name); });

// Complements the table above, which can only speak for the devices it lists: this reads every
// term of the file, whether or not a device reaches it.
TEST(ShippedUdevRule, PassesTheAccessChecks)
{
    const auto problems = AccessRuleProblems(ShippedRule());
    EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
}

// The systemd test machine's virtual clocks have no USB parent: the rewrite
// lets them in on their HID device's name as the USB clock gets in, and
// changes nothing but the USB matches.
TEST(RuleForVirtualClocks, GrantsTheVirtualClockOnlyAndKeepsTheRest)
{
    const std::string rewritten = RuleForVirtualClocks(ShippedRule());
    ASSERT_FALSE(rewritten.empty()) << kRuleFile << " has no USB id match to rewrite";
    // An optional without a value is unequal to any RuleEffect, so a rewrite that ApplyRules
    // refuses fails here too.
    EXPECT_EQ(ApplyRules(rewritten, VirtualClock()), Granted());
    // Other ids on the USB bus, then the right ids on another bus: the rewritten match has to
    // check both parts.
    EXPECT_EQ(ApplyRules(rewritten, VirtualClock("0003:046D:C52B.0001")), RuleEffect{});
    EXPECT_EQ(ApplyRules(rewritten, VirtualClock("0005:0C45:800B.0002")), RuleEffect{});
    EXPECT_TRUE(AccessRuleProblems(rewritten).empty()) << testing::PrintToString(AccessRuleProblems(rewritten));

    // The optional group lets one pattern cover both forms, the interface match alone and the
    // vendor and product pair.
    const std::regex usbMatch(
        R"(SUBSYSTEMS=="usb", ATTRS\{[A-Za-z]+\}=="[0-9a-f]+"(, ATTRS\{idProduct\}=="[0-9a-f]+")?)");
    const std::regex kernelsMatch(R"(KERNELS=="0003:[0-9A-F:.]*\*")");
    // Reduces the USB matches on one side and the KERNELS matches on the other to the same word;
    // whatever else the rewrite touched shows up as a difference.
    EXPECT_EQ(std::regex_replace(ShippedRule(), usbMatch, "USB"), std::regex_replace(rewritten, kernelsMatch, "USB"));
}

TEST(RuleForVirtualClocks, RewritesTheRuleBeforeTheInterfaceMatchToo)
{
    // Ids without an interface match: the rewrite depends only on the ids being there.
    const std::string oneLine =
        R"(ACTION=="add|change", SUBSYSTEM=="hidraw", SUBSYSTEMS=="usb", ATTRS{idVendor}=="0c45", ATTRS{idProduct}=="800b", TAG+="uaccess")";
    EXPECT_EQ(RuleForVirtualClocks(oneLine),
              R"(ACTION=="add|change", SUBSYSTEM=="hidraw", KERNELS=="0003:0C45:800B.*", TAG+="uaccess")");
    EXPECT_EQ(RuleForVirtualClocks("# no ids here\n"), "");
}

TEST(ApplyRules, ParentKeysOfOneLineMatchOneDevice)
{
    // The interface number and the ids sit on two different parents: one
    // line that asks for both never matches, which is why the shipped rule
    // takes two.
    const std::string bothOnOneLine =
        R"(SUBSYSTEMS=="usb", ATTRS{bInterfaceNumber}=="03", ATTRS{idVendor}=="0c45", ENV{HALVERN_CLOCK}="1")";
    EXPECT_EQ(ApplyRules(bothOnOneLine, UsbClock()), RuleEffect{});
    // The counterpart to the case above: both ids sit on the USB device, so the line matches and
    // sets its one property.
    const std::string idsOnOneLine = R"(ATTRS{idVendor}=="0c45", ATTRS{idProduct}=="800b", ENV{HALVERN_CLOCK}="1")";
    EXPECT_EQ(ApplyRules(idsOnOneLine, UsbClock())->properties.size(), 1U);
}

TEST(ApplyRules, JumpsToTheLabelAndRefusesKeysItDoesNotKnow)
{
    // On "add" the first line jumps over the seat tag to the label; on "change" it does not match,
    // and both tags are added.
    const std::string jump = "ACTION==\"add\", GOTO=\"skip\"\nTAG+=\"seat\"\nLABEL=\"skip\"\nTAG+=\"uaccess\"\n";
    EXPECT_EQ(ApplyRules(jump, UsbClock())->tags, std::set<std::string>{"uaccess"});
    EXPECT_EQ(ApplyRules(jump, UsbClock("0c45", "800b", "03", "change"))->tags,
              (std::set<std::string>{"seat", "uaccess"}));
    // The first text is well formed but uses an unknown key; the second fails in the parser, as no
    // operator follows "not".
    EXPECT_FALSE(ApplyRules(R"(ACTION=="add", RUN+="/bin/true")", UsbClock()).has_value());
    EXPECT_FALSE(ApplyRules("not a rule", UsbClock()).has_value());
}

TEST(ParseRuleLine, SplitsTermsWithAttributesOperatorsAndEscapes)
{
    // Mixes leading blanks, a comma without a space, a blank before a comma, an escaped quote and
    // an empty value. The := parses although ApplyRules would refuse it: the parser judges form,
    // not meaning.
    const auto terms = ParseRuleLine(R"(  ATTRS{idVendor}=="0c45",TAG+="ua\"x" , ENV{A}:="")");
    ASSERT_TRUE(terms.has_value());
    const std::vector<RuleTerm> expected{{"ATTRS", "idVendor", "==", "0c45"},
                                         {"TAG", "", "+=", "ua\"x"},
                                         {"ENV", "A", ":=", ""}};
    EXPECT_EQ(*terms, expected);
}

TEST(ParseRuleLine, RejectsLinesThatAreNotRules)
{
    // After the blank and comment lines, each text breaks one rule: no opening quote, no closing
    // quote, no comma, no key, an unclosed brace, an unknown operator, and a trailing backslash,
    // since lines are not continued.
    for (const char* line :
         {"", "   ", "# comment", R"(TAG+=uaccess)", R"(TAG+="uaccess)", R"(ACTION=="add" TAG+="uaccess")",
          R"({idVendor}=="0c45")", R"(ATTRS{=="0c45")", R"(TAG~"uaccess")", "SUBSYSTEM==\"hidraw\", \\"}) {
        EXPECT_FALSE(ParseRuleLine(line).has_value()) << line;
    }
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
    // Exactly one, so a single defect must not set off a second report; it also guards the call to
    // front() below.
    ASSERT_EQ(problems.size(), 1U) << testing::PrintToString(problems);
    EXPECT_NE(problems.front().find(GetParam().expectedProblem), std::string::npos) << problems.front();
}

// Changes the first occurrence only. If `from` is not in the text, std::string::replace throws
// std::out_of_range, so a stale table row cannot pass unnoticed.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    return text.replace(text.find(from), from.size(), to);
}

// The marking half of a rule pair: it assigns the property with a single =, while kGrant below
// matches it with ==.
const std::string kMark =
    R"(SUBSYSTEMS=="usb", ATTRS{idVendor}=="0c45", ATTRS{idProduct}=="800b", ENV{HALVERN_CLOCK}="1")";
// Passes the checks even without kMark, since they ask only that the granting line itself matches
// the mark.
const std::string kGrant = R"(ENV{HALVERN_CLOCK}=="1", TAG+="uaccess", GROUP="halvern", MODE="0660")";

// The line is fine without the added term, so the one reported problem has to come from that term.
std::string WithTerm(const std::string& term)
{
    return kGrant + ", " + term;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AccessRuleProblemsTest,
    testing::Values(
        ProblemCase{"MarkAndGrant", kMark + "\n" + kGrant + "\n", ""},
        ProblemCase{"CommentsAndASecondDevice",
                    "# a comment\n\n" + kMark + "\n" + Replaced(kMark, "800b", "a1b2") + "\n" + kGrant + "\n", ""},
        ProblemCase{"GrantWithoutTheMark", Replaced(kGrant, R"(ENV{HALVERN_CLOCK}=="1", )", ""), "without matching"},
        ProblemCase{"GrantOnAnotherMark", Replaced(kGrant, "HALVERN_CLOCK", "ID_INPUT"), "without matching"},
        ProblemCase{"WorldWritable", Replaced(kGrant, "0660", "0666"), "assigns MODE"},
        ProblemCase{"OtherGroup", Replaced(kGrant, R"(GROUP="halvern")", R"(GROUP="plugdev")"), "assigns GROUP"},
        ProblemCase{"GroupWithoutMode", Replaced(kGrant, R"(, MODE="0660")", ""), "without MODE"},
        ProblemCase{"ModeWithoutGroup", Replaced(kGrant, R"(, GROUP="halvern")", ""), "without MODE"},
        ProblemCase{"GroupAdded", Replaced(kGrant, R"(GROUP=)", R"(GROUP+=)"), "GROUP+="},
        ProblemCase{"OwnerAccess", WithTerm(R"(OWNER="nobody")"), "OWNER="},
        ProblemCase{"RunsAProgram", WithTerm(R"(RUN+="/bin/chmod 666 /dev/%k")"), "RUN+="},
        ProblemCase{"ImportsAProgram", WithTerm(R"(IMPORT{program}="/bin/true")"), "IMPORT="},
        ProblemCase{"OtherTag", Replaced(kGrant, "uaccess", "seat"), "tag \"seat\""},
        ProblemCase{"OtherProperty", Replaced(kMark, "HALVERN_CLOCK", "ID_CLOCK"), "ENV{ID_CLOCK}"},
        ProblemCase{"MarkOfAnotherValue", Replaced(kMark, R"(ENV{HALVERN_CLOCK}="1")", R"(ENV{HALVERN_CLOCK}="yes")"),
                    "only HALVERN_CLOCK"},
        ProblemCase{"UpperCaseIdNeverMatches", Replaced(kMark, "0c45", "0C45"), "lower-case"},
        ProblemCase{"GlobId", Replaced(kMark, "800b", "80*"), "lower-case"},
        ProblemCase{"InterfaceInDecimalWords",
                    R"(SUBSYSTEMS=="usb", ATTRS{bInterfaceNumber}=="3", GOTO="x")"
                    "\nLABEL=\"x\"\n",
                    "two lower-case"},
        ProblemCase{"JumpNowhere", R"(ACTION!="add|change", GOTO="nowhere")", "no LABEL"},
        ProblemCase{"GarbageLine", "# fine\n" + kGrant + "\nthis is not a rule\n", "line 3: neither"},
        ProblemCase{"OnlyComments", "# nothing here\n\n", "no rule"}),
    [](const testing::TestParamInfo<ProblemCase>& nameInfo) { return std::string(nameInfo.param.name); });

}  // namespace
}  // namespace halvern::dist
