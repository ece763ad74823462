// Reads udev rules text, applies it to a described device the way udev
// does for the keys Halvern's rule uses, and checks that a rules file hands
// out hidraw access only as Halvern's may.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::dist {

// The group that halvern-sync.service runs in (sysusers.d/halvern.conf).
inline constexpr std::string_view kServiceGroup = "halvern";
// The property by which the rule marks a clock's command interface.
inline constexpr std::string_view kClockProperty = "HALVERN_CLOCK";

// One `KEY{attribute}OP"value"` term of a rule.
struct RuleTerm {
    std::string key;
    std::string attribute;  // empty for keys without {...}
    std::string op;         // ==, !=, =, +=, -=, :=
    std::string value;

    bool operator==(const RuleTerm&) const = default;
};

// One rule line split into its terms, or nothing when the line is not a
// well-formed rule (comments and blank lines are not rules either).
std::optional<std::vector<RuleTerm>> ParseRuleLine(std::string_view line);

// A device in sysfs as the rules see it: its kernel name, subsystem and
// attributes.
struct SysDevice {
    std::string kernel;
    std::string subsystem;
    std::map<std::string, std::string> attributes;
};

// One uevent: the action and the device with its parents, the device first.
struct DeviceEvent {
    std::string action;
    std::vector<SysDevice> devpath;
};

// What the rules did to the event's device.
struct RuleEffect {
    std::map<std::string, std::string> properties;
    std::set<std::string> tags;
    std::optional<std::string> group;
    std::optional<std::string> mode;

    bool operator==(const RuleEffect&) const = default;
};

// Applies `rulesText` to `event` as udev does for the keys ACTION,
// SUBSYSTEM, KERNEL, SUBSYSTEMS, KERNELS, ATTRS, ENV, TAG, GROUP, MODE, GOTO
// and LABEL (values are shell globs with "|" between alternatives; the
// parent keys of one line must all match the same device of the devpath).
// Nothing when the text holds anything else, or a line that is no rule.
std::optional<RuleEffect> ApplyRules(std::string_view rulesText, const DeviceEvent& event);

// Everything wrong with a rules file meant to hand out hidraw access to
// clocks; empty when the file is fine. Each problem names its line. Such a
// file uses only the keys ApplyRules knows (it runs and imports nothing),
// matches USB ids as four lower-case hex digits, sets no property but the
// clock mark, and gives a node only the uaccess tag, the group
// kServiceGroup and MODE="0660".
std::vector<std::string> AccessRuleProblems(std::string_view rulesText);

// The rule as the systemd test machine installs it for its virtual clocks:
// a uhid device has no USB parent, so each USB match becomes one on the
// HID device's kernel name ("0003:VVVV:PPPP.NNNN", bus 0003 for USB): the
// interface match on the bus alone, each clock's ids on bus and ids. All
// else is left as it is; empty when the text has no USB id match.
std::string RuleForVirtualClocks(std::string_view shippedRules);

}  // namespace halvern::dist
