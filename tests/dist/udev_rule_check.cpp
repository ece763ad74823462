/*
 * Splits each line of a rules text into terms, then either runs the terms against a described
 * device or judges them as access rules. RuleLines and ParseRuleLine feed both paths. ApplyRules
 * takes the lines in file order and carries one RuleEffect through them, so a property set by one
 * line can be matched by a later one; a pending GOTO label is the only other state.
 * AccessRuleProblems looks at no device: it checks terms, then whole lines, then jump targets once
 * the labels are known. RuleForVirtualClocks works apart from these, on the raw text with regular
 * expressions.
 */
#include "udev_rule_check.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <utility>

namespace halvern::dist {
namespace {

// The cast matters: std::isalnum is undefined for the negative values a signed char holds for
// non-ASCII bytes.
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
    // "==" has to be tried before "=": otherwise =="usb" would lose one sign and leave ="usb",
    // where TakeQuotedValue finds no opening quote.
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
        // The bound keeps ++i inside the text. A backslash in last place is taken as itself, and
        // the value then counts as unclosed.
        if (rest[i] == '\\' && i + 1 < rest.size()) {
            value += rest[++i];
        } else if (rest[i] == '"') {
            // `rest` moves only once the closing quote is found: for "usb" with its quotes, i is 4
            // and five characters go.
            rest.remove_prefix(i + 1);
            return value;
        } else {
            value += rest[i];
        }
    }
    return std::nullopt;
}

// Allows no blanks inside a term. On failure `rest` may already be partly consumed, so the caller
// has to give up the whole line, as ParseRuleLine does.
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
        // `close` is 1 for KEY{}, which is refused, so an empty attribute in a term means that it
        // had no braces.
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
    // Reset on each call, so the flag speaks only of the gap just skipped.
    sawComma = false;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == ',')) {
        sawComma = sawComma || rest.front() == ',';
        rest.remove_prefix(1);
    }
}

bool IsLowerHex(std::string_view text, std::size_t digits)
{
    return text.size() == digits && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) != 0 || (c >= 'a' && c <= 'f');
           });
}

// The non-blank, non-comment lines of a rules file with their numbers.
std::vector<std::pair<int, std::string_view>> RuleLines(std::string_view text)
{
    // The views point into the caller's text, which has to outlive the result.
    std::vector<std::pair<int, std::string_view>> lines;
    int number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line without a newline takes all that remains; without this case end + 1 would
        // wrap to 0 and the loop would never finish.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Counted before the filter, so that blank and comment lines keep the numbers true to the
        // file.
        ++number;
        if (!IsBlankOrComment(line)) lines.emplace_back(number, line);
    }
    return lines;
}

// A udev value: shell globs with "|" between alternatives.
bool GlobMatches(const std::string& pattern, const std::string& value)
{
    std::size_t from = 0;
    while (true) {
        // For "add|change" the bar is at 3: "add" is tried first, then `from` is 4 and "change"
        // runs to the end.
        const auto bar = pattern.find('|', from);
        const std::string alternative =
            pattern.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
        if (fnmatch(alternative.c_str(), value.c_str(), 0) == 0) return true;
        if (bar == std::string::npos) return false;
        from = bar + 1;
    }
}

bool IsMatchOp(const std::string& op)
{
    return op == "==" || op == "!=";
}

// Treats every operator but == as !=, so it is meant only for terms that passed IsMatchOp.
bool OpHolds(const RuleTerm& term, bool matches)
{
    return term.op == "==" ? matches : !matches;
}

bool IsParentKey(const std::string& key)
{
    return key == "SUBSYSTEMS" || key == "KERNELS" || key == "ATTRS";
}

// ENV is the one key here that a line can also assign; the operator tells the two uses apart.
bool IsDeviceKey(const std::string& key)
{
    return key == "ACTION" || key == "SUBSYSTEM" || key == "KERNEL" || key == "ENV";
}

// Whether one parent key matches one device of the devpath. A missing
// attribute matches nothing.
bool ParentTermHolds(const RuleTerm& term, const SysDevice& device)
{
    if (term.key == "SUBSYSTEMS") return OpHolds(term, GlobMatches(term.value, device.subsystem));
    if (term.key == "KERNELS") return OpHolds(term, GlobMatches(term.value, device.kernel));
    const auto attribute = device.attributes.find(term.attribute);
    // The missing attribute is ruled out before OpHolds, so that a != term fails on it as well
    // instead of holding.
    return attribute != device.attributes.end() && OpHolds(term, GlobMatches(term.value, attribute->second));
}

// An unset property reads as empty, so ENV{X}!="1" holds for a device on which no line has set X.
std::string PropertyOf(const RuleEffect& effect, const std::string& name)
{
    const auto it = effect.properties.find(name);
    return it == effect.properties.end() ? std::string() : it->second;
}

// Whether a match key on the event's own device holds.
bool DeviceTermHolds(const RuleTerm& term, const DeviceEvent& event, const RuleEffect& effect)
{
    if (term.key == "ACTION") return OpHolds(term, GlobMatches(term.value, event.action));
    // Reads the effect gathered so far, not the event: this is how a granting line sees the mark
    // set by an earlier line.
    if (term.key == "ENV") return OpHolds(term, GlobMatches(term.value, PropertyOf(effect, term.attribute)));
    // Needs a non-empty devpath, which ApplyRules ensures before it evaluates a line.
    const SysDevice& device = event.devpath.front();
    return OpHolds(term, GlobMatches(term.value, term.key == "SUBSYSTEM" ? device.subsystem : device.kernel));
}

bool LineMatches(const std::vector<RuleTerm>& terms, const DeviceEvent& event, const RuleEffect& effect)
{
    std::vector<const RuleTerm*> parentTerms;
    for (const RuleTerm& term : terms) {
        // Assignments say nothing about whether the line applies; Assign handles them afterwards.
        if (!IsMatchOp(term.op)) continue;
        if (IsParentKey(term.key)) {
            parentTerms.push_back(&term);
        } else if (!DeviceTermHolds(term, event, effect)) {
            return false;
        }
    }
    if (parentTerms.empty()) return true;
    // The nesting matters: one device has to satisfy all parent terms. With the two loops swapped,
    // each term could be met by a different device.
    return std::any_of(event.devpath.begin(), event.devpath.end(), [&](const SysDevice& device) {
        return std::all_of(parentTerms.begin(), parentTerms.end(),
                           [&](const RuleTerm* term) { return ParentTermHolds(*term, device); });
    });
}

// Whether ApplyRules knows what the term does.
bool IsKnownTerm(const RuleTerm& term)
{
    // Match operators are known only on match keys, so TAG=="x" is refused although TAG itself is
    // known.
    if (IsMatchOp(term.op)) return IsParentKey(term.key) || IsDeviceKey(term.key);
    if (term.key == "TAG") return term.op == "+=";
    return term.op == "=" && (term.key == "ENV" || term.key == "GROUP" || term.key == "MODE" || term.key == "GOTO" ||
                              term.key == "LABEL");
}

// Carries out the assignments of a matching line; the label to jump to when
// it has a GOTO.
std::optional<std::string> Assign(const std::vector<RuleTerm>& terms, RuleEffect& effect)
{
    std::optional<std::string> jump;
    for (const RuleTerm& term : terms) {
        // ENV needs its operator checked because the same line may also match on it; IsKnownTerm
        // has already pinned the operators of the keys below.
        if (term.key == "ENV" && term.op == "=") {
            // An empty value removes the property, which leaves the effect equal to one where it
            // was never set.
            if (term.value.empty()) {
                effect.properties.erase(term.attribute);
            } else {
                effect.properties[term.attribute] = term.value;
            }
        } else if (term.key == "TAG") {
            effect.tags.insert(term.value);
        } else if (term.key == "GROUP") {
            effect.group = term.value;
        } else if (term.key == "MODE") {
            effect.mode = term.value;
        } else if (term.key == "GOTO") {
            jump = term.value;
        }
    }
    return jump;
}

// Finds the first term with the key, whatever its operator. The pointer goes into `terms` and is
// valid only as long as that vector is unchanged.
const RuleTerm* FindTerm(const std::vector<RuleTerm>& terms, std::string_view key)
{
    const auto it = std::find_if(terms.begin(), terms.end(), [&](const RuleTerm& t) { return t.key == key; });
    return it == terms.end() ? nullptr : &*it;
}

// What is wrong with one term of an access rule; empty when nothing.
std::string TermProblem(const RuleTerm& term)
{
    // Has to come first: the checks below look at key and value only and rely on the operator
    // being a known one.
    if (!IsKnownTerm(term)) return "uses " + term.key + term.op + ", which an access rule has no business with";
    // Length and digits are both fixed, so the glob 80* and the upper-case 0C45 are reported.
    // ATTRS is a match key, so this has to stand before the return for match operators.
    if (term.key == "ATTRS" && (term.attribute == "idVendor" || term.attribute == "idProduct") &&
        !IsLowerHex(term.value, 4))
        return "ATTRS{" + term.attribute + "} must be four lower-case hex digits, is \"" + term.value + "\"";
    if (term.key == "ATTRS" && term.attribute == "bInterfaceNumber" && !IsLowerHex(term.value, 2))
        return "ATTRS{bInterfaceNumber} must be two lower-case hex digits, is \"" + term.value + "\"";
    if (IsMatchOp(term.op) || term.key == "GOTO" || term.key == "LABEL") return {};
    if (term.key == "ENV" && (term.attribute != kClockProperty || term.value != "1"))
        return "sets ENV{" + term.attribute + "}=\"" + term.value + "\"; only " + std::string(kClockProperty) +
               "=\"1\" marks a clock";
    if (term.key == "TAG" && term.value != "uaccess") return "adds the tag \"" + term.value + "\"";
    if ((term.key == "GROUP" && term.value != kServiceGroup) || (term.key == "MODE" && term.value != "0660"))
        return "assigns " + term.key + "=\"" + term.value + "\", which opens the device beyond the seat user" +
               " and the group " + std::string(kServiceGroup);
    return {};
}

// Access goes only to a node the rules marked a clock, as the group and
// mode together.
std::string GrantProblem(const std::vector<RuleTerm>& terms)
{
    const bool grants = FindTerm(terms, "TAG") != nullptr || FindTerm(terms, "GROUP") != nullptr ||
                        FindTerm(terms, "MODE") != nullptr;
    if (!grants) return {};
    // Compared in all four fields, so ENV{HALVERN_CLOCK}!="1" or an assignment of the mark does
    // not count as matching it.
    const RuleTerm marked{"ENV", std::string(kClockProperty), "==", "1"};
    if (std::find(terms.begin(), terms.end(), marked) == terms.end())
        return "grants access without matching ENV{" + std::string(kClockProperty) + "}==\"1\"";
    // True when exactly one of the two is there. The uaccess tag alone is accepted, and the values
    // are left to TermProblem.
    if ((FindTerm(terms, "GROUP") == nullptr) != (FindTerm(terms, "MODE") == nullptr))
        return "assigns GROUP without MODE=\"0660\" or MODE without GROUP";
    return {};
}

std::set<std::string> Labels(const std::vector<std::vector<RuleTerm>>& rules)
{
    std::set<std::string> labels;
    for (const auto& terms : rules)
        if (const RuleTerm* label = FindTerm(terms, "LABEL")) labels.insert(label->value);
    return labels;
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
        // Two terms need a comma between them, not just a blank. A trailing comma passes, since
        // the loop ends once `rest` is empty.
        if (!terms.empty() && !sawComma) return std::nullopt;
        auto term = TakeTerm(rest);
        if (!term) return std::nullopt;
        terms.push_back(std::move(*term));
        SkipSeparators(rest, sawComma);
    }
    return terms;
}

std::optional<RuleEffect> ApplyRules(std::string_view rulesText, const DeviceEvent& event)
{
    if (event.devpath.empty()) return std::nullopt;
    RuleEffect effect;
    std::optional<std::string> jumpingTo;
    for (const auto& [number, line] : RuleLines(rulesText)) {
        const auto terms = ParseRuleLine(line);
        // Checked before jumps and matching, so an unknown key makes the result empty even on a
        // line that would be skipped or does not match.
        if (!terms || !std::all_of(terms->begin(), terms->end(), IsKnownTerm)) return std::nullopt;
        const RuleTerm* label = FindTerm(*terms, "LABEL");
        // Jumps only go forward: lines are dropped until the label turns up, and if it never does,
        // the rest of the text has no effect.
        if (jumpingTo) {
            if (label != nullptr && label->value == *jumpingTo) jumpingTo.reset();
            continue;
        }
        if (label == nullptr && LineMatches(*terms, event, effect)) jumpingTo = Assign(*terms, effect);
    }
    return effect;
}

std::vector<std::string> AccessRuleProblems(std::string_view rulesText)
{
    std::vector<std::string> problems;
    std::vector<std::vector<RuleTerm>> rules;
    // Runs parallel to `rules`: where[i] is the position of rules[i], so a malformed line must
    // enter neither.
    std::vector<std::string> where;
    for (const auto& [number, line] : RuleLines(rulesText)) {
        const std::string at = "line " + std::to_string(number) + ": ";
        auto terms = ParseRuleLine(line);
        if (!terms) {
            problems.push_back(at + "neither a comment nor a well-formed rule");
            continue;
        }
        for (const RuleTerm& term : *terms)
            if (const std::string problem = TermProblem(term); !problem.empty()) problems.push_back(at + problem);
        if (const std::string problem = GrantProblem(*terms); !problem.empty()) problems.push_back(at + problem);
        rules.push_back(std::move(*terms));
        where.push_back(at);
    }
    // Waits until all lines are read, because a GOTO names a label further down. Jump problems
    // therefore follow all the others in the result.
    const std::set<std::string> labels = Labels(rules);
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const RuleTerm* jump = FindTerm(rules[i], "GOTO");
        if (jump != nullptr && !labels.contains(jump->value))
            problems.push_back(where[i] + "jumps to \"" + jump->value + "\", which no LABEL names");
    }
    // A text of malformed lines alone gets this as well as one problem for each line.
    if (rules.empty()) problems.push_back("no rule at all");
    return problems;
}

std::string RuleForVirtualClocks(std::string_view shippedRules)
{
    // Both patterns expect the exact order and spacing of the terms; a rule written otherwise is
    // left unchanged.
    static const std::regex interface(R"(SUBSYSTEMS=="usb", ATTRS\{bInterfaceNumber\}=="[0-9a-f]{2}")");
    static const std::regex ids(
        R"re(SUBSYSTEMS=="usb", ATTRS\{idVendor\}=="([0-9a-f]{4})", ATTRS\{idProduct\}=="([0-9a-f]{4})")re");
    // The regex iterators and their matches refer into this copy, so it has to live until the text
    // is put together.
    const std::string text(shippedRules);
    if (!std::regex_search(text, ids)) return {};
    std::string rewritten;
    auto from = text.cbegin();
    // Copies the gap before each match, then the replacement. A plain regex_replace would not do,
    // as its format cannot change the case of the captured ids.
    for (std::sregex_iterator it(text.begin(), text.end(), ids), end; it != end; ++it) {
        rewritten.append(from, (*it)[0].first);
        std::string hidName = "0003:" + (*it)[1].str() + ":" + (*it)[2].str();
        // HID kernel names have upper-case hex digits and fnmatch heeds case: 0c45 and 800b become
        // 0003:0C45:800B.
        std::transform(hidName.begin(), hidName.end(), hidName.begin(),
                       [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
        // The dot is literal in a glob, and the star takes the instance number behind it.
        rewritten += "KERNELS==\"" + hidName + ".*\"";
        from = (*it)[0].second;
    }
    rewritten.append(from, text.cend());
    return std::regex_replace(rewritten, interface, R"(KERNELS=="0003:*")");
}

}  // namespace halvern::dist
