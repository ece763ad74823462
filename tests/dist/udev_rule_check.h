// Reads udev rules text and checks that it only grants the seat user access
// to the hidraw nodes of devices named by vendor and product id.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::dist {

// The group that halvern-sync.service runs in (sysusers.d/halvern.conf).
inline constexpr std::string_view kServiceGroup = "halvern";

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

// Everything wrong with a rules file meant to hand out hidraw access by
// USB id; empty when the file is fine. Each problem names its line. Rules
// may also give the nodes to kServiceGroup with MODE="0660", both or neither.
std::vector<std::string> AccessRuleProblems(std::string_view rulesText);

}  // namespace halvern::dist
