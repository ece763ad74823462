#include "udev_rule_check.h"

#include <algorithm>
#include <cctype>

namespace halvern::dist {
namespace {

bool IsKeyChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool IsBlankOrComment(std::string_view line)
{
    const auto first = line.find_first_not_of(" \t");
    return first == std::string_view::npos || line[first] == '#';
}

// Consumes an operator at the front of `rest`; the longest match wins.
std::optional<std::string> TakeOperator(std::string_view& rest)
{
    for (std::string_view op : {"==", "!=", "+=", "-=", ":=", "="}) {
        if (rest.starts_with(op)) {
            rest.remove_prefix(op.size());
            return std::string(op);
        }
    }
    return std::nullopt;
}

// Consumes a double-quoted value (backslash escapes the next character).
std::optional<std::string> TakeQuotedValue(std::string_view& rest)
{
    if (!rest.starts_with('"')) return std::nullopt;
    std::string value;
    for (std::size_t i = 1; i < rest.size(); ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) {
            value += rest[++i];
        } else if (rest[i] == '"') {
            rest.remove_prefix(i + 1);
            return value;
        } else {
            value += rest[i];
        }
    }
    return std::nullopt;
}

std::optional<RuleTerm> TakeTerm(std::string_view& rest)
{
    RuleTerm term;
    while (!rest.empty() && IsKeyChar(rest.front())) {
        term.key += rest.front();
        rest.remove_prefix(1);
    }
    if (term.key.empty()) return std::nullopt;
    if (rest.starts_with('{')) {
        const auto close = rest.find('}');
        if (close == std::string_view::npos || close == 1) return std::nullopt;
        term.attribute = std::string(rest.substr(1, close - 1));
        rest.remove_prefix(close + 1);
    }
    auto op = TakeOperator(rest);
    if (!op) return std::nullopt;
    term.op = *op;
    auto value = TakeQuotedValue(rest);
    if (!value) return std::nullopt;
    term.value = *value;
    return term;
}

void SkipSeparators(std::string_view& rest, bool& sawComma)
{
    sawComma = false;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == ',')) {
        sawComma = sawComma || rest.front() == ',';
        rest.remove_prefix(1);
    }
}

bool IsLowerHexId(std::string_view id)
{
    return id.size() == 4 && std::all_of(id.begin(), id.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) != 0 || (c >= 'a' && c <= 'f');
           });
}

const RuleTerm* FindTerm(const std::vector<RuleTerm>& terms, std::string_view key, std::string_view attribute = {})
{
    const auto it = std::find_if(terms.begin(), terms.end(),
                                 [&](const RuleTerm& t) { return t.key == key && t.attribute == attribute; });
    return it == terms.end() ? nullptr : &*it;
}

bool HasMatch(const std::vector<RuleTerm>& terms, std::string_view key, std::string_view value)
{
    const RuleTerm* term = FindTerm(terms, key);
    return term != nullptr && term->op == "==" && term->value == value;
}

void CheckUsbId(const std::vector<RuleTerm>& terms, std::string_view attribute, const std::string& where,
                std::vector<std::string>& problems)
{
    const RuleTerm* id = FindTerm(terms, "ATTRS", attribute);
    if (id == nullptr || id->op != "==") {
        problems.push_back(where + "does not match ATTRS{" + std::string(attribute) + "}==");
    } else if (!IsLowerHexId(id->value)) {
        problems.push_back(where + "ATTRS{" + std::string(attribute) + "} must be four lower-case hex digits, is \"" +
                           id->value + "\"");
    }
}

void CheckRule(const std::vector<RuleTerm>& terms, const std::string& where, std::vector<std::string>& problems)
{
    if (!HasMatch(terms, "ACTION", "add|change")) problems.push_back(where + "does not match ACTION==\"add|change\"");
    if (!HasMatch(terms, "SUBSYSTEM", "hidraw")) problems.push_back(where + "does not match SUBSYSTEM==\"hidraw\"");
    CheckUsbId(terms, "idVendor", where, problems);
    CheckUsbId(terms, "idProduct", where, problems);
    const RuleTerm* tag = FindTerm(terms, "TAG");
    if (tag == nullptr || tag->op != "+=" || tag->value != "uaccess")
        problems.push_back(where + "does not add TAG+=\"uaccess\"");
    // Besides the seat user, only the group of the halvern-sync service may
    // reach the node, and only with read and write for owner and group.
    const auto allowed = [](const RuleTerm& term) {
        return (term.key == "GROUP" && term.op == "=" && term.value == kServiceGroup) ||
               (term.key == "MODE" && term.op == "=" && term.value == "0660");
    };
    bool wrongAccess = false;
    for (std::string_view key : {"MODE", "GROUP", "OWNER"}) {
        const RuleTerm* term = FindTerm(terms, key);
        if (term != nullptr && !allowed(*term)) {
            wrongAccess = true;
            problems.push_back(where + "assigns " + std::string(key) +
                               ", which opens the device beyond the seat user" + " and the group " +
                               std::string(kServiceGroup));
        }
    }
    if (!wrongAccess && (FindTerm(terms, "GROUP") == nullptr) != (FindTerm(terms, "MODE") == nullptr))
        problems.push_back(where + "assigns GROUP without MODE=\"0660\" or MODE without GROUP");
}

}  // namespace

std::optional<std::vector<RuleTerm>> ParseRuleLine(std::string_view line)
{
    if (IsBlankOrComment(line)) return std::nullopt;
    std::vector<RuleTerm> terms;
    std::string_view rest = line;
    bool sawComma = false;
    SkipSeparators(rest, sawComma);
    while (!rest.empty()) {
        if (!terms.empty() && !sawComma) return std::nullopt;
        auto term = TakeTerm(rest);
        if (!term) return std::nullopt;
        terms.push_back(std::move(*term));
        SkipSeparators(rest, sawComma);
    }
    return terms;
}

std::vector<std::string> AccessRuleProblems(std::string_view rulesText)
{
    std::vector<std::string> problems;
    int ruleCount = 0;
    int lineNumber = 0;
    while (!rulesText.empty()) {
        const auto end = rulesText.find('\n');
        const std::string_view line = rulesText.substr(0, end);
        rulesText.remove_prefix(end == std::string_view::npos ? rulesText.size() : end + 1);
        ++lineNumber;
        if (IsBlankOrComment(line)) continue;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        const auto terms = ParseRuleLine(line);
        if (!terms) {
            problems.push_back(where + "neither a comment nor a well-formed rule");
            continue;
        }
        ++ruleCount;
        CheckRule(*terms, where, problems);
    }
    if (ruleCount == 0) problems.push_back("no rule at all");
    return problems;
}

}  // namespace halvern::dist
