#include "cli/report_text.h"

#include "platform/ascii_case.h"
#include "platform/hex.h"
#include "platform/version.h"
#include "protocol/commands.h"
#include "protocol/device_text.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <optional>

namespace halvern::cli {
namespace {

constexpr char32_t kLargestCodePoint = 0x10FFFF;

bool IsSurrogate(char32_t c)
{
    // Code points D800 to DFFF only serve UTF-16 pairs and are no characters by themselves, so
    // DecodeUtf8At refuses them.
    return c >= 0xD800 && c <= 0xDFFF;
}

// Writes one code point in the shortest form that holds it. The lead byte carries the top bits,
// and each following byte carries six more under the mark 0x80. U+00E9 takes the second branch:
// 0xC0 | 3 gives C3, and 0x80 | 0x29 gives A9. Nothing is checked here; for byte strings,
// DecodeUtf8At has done that before.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void AppendEscapedByte(std::string& out, unsigned char byte)
{
    // The backslash marks the byte as escaped; AppendPrintable doubles a backslash that was in the
    // text itself, so the two stay apart.
    out += "\\x";
    platform::AppendHex(out, byte, 2);
}

// A scalar value as it is printed: escaped, or as its UTF-8.
void AppendPrintable(std::string& out, char32_t c)
{
    // Must come before the other branches: a plain backslash would otherwise go out single and
    // read like the start of an escape.
    if (c == U'\\') {
        out += "\\\\";
    } else if (!IsEscapedCodePoint(c)) {
        // Characters that need no escape keep their own form, so a name with accents stays
        // readable.
        AppendUtf8(out, c);
    } else if (c <= 0xFF) {
        // The escape grows with the value: two digits up to FF, four up to FFFF, eight beyond. The
        // letter after the backslash tells a reader how many digits follow.
        AppendEscapedByte(out, static_cast<unsigned char>(c));
    } else if (c <= 0xFFFF) {
        out += "\\u";
        platform::AppendHex(out, c, 4);
    } else {
        out += "\\U";
        platform::AppendHex(out, c, 8);
    }
}

// How many bytes a UTF-8 sequence with this first byte has; 0 when the byte
// cannot start one.
std::size_t SequenceLength(unsigned char lead)
{
    // Each test looks at the run of one bits at the top of the byte. 0xE2 is 1110 0010, so masking
    // with 0xF0 leaves 0xE0 and the length is 3.
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    if ((lead & 0xF8) == 0xF0) {
        return 4;
    }
    // Reached by continuation bytes (80 to BF) and by F8 to FF. Bytes such as C0 or F5 do get a
    // length above; DecodeUtf8At refuses them later by the value they lead to.
    return 0;
}

// The scalar value whose well-formed UTF-8 starts at `bytes[at]`, and its
// length; nothing for a byte that does not start one (overlong forms,
// surrogates and values beyond U+10FFFF are not well-formed).
struct Decoded {
    char32_t codePoint;
    std::size_t length;
};
// Works in three steps: length from the lead byte, value from the payload bits, then the checks
// that bit patterns alone cannot make. `at` must lie within `bytes`, as the lead byte is read
// before any size is compared.
std::optional<Decoded> DecodeUtf8At(std::string_view bytes, std::size_t at)
{
    // Indexed by sequence length: the lead byte's value bits, and the
    // smallest value that needs that many bytes.
    constexpr std::array<unsigned char, 5> kLeadBits = {0, 0x7F, 0x1F, 0x0F, 0x07};
    // Makes overlong forms detectable: C0 80 has the shape of a two-byte sequence but yields 0,
    // which is below the 0x80 that two bytes are for.
    constexpr std::array<char32_t, 5> kSmallest = {0, 0, 0x80, 0x800, 0x10000};

    // The cast keeps bytes from 80 up positive where char is signed; the masks and comparisons
    // rely on that.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const std::size_t length = SequenceLength(byte(at));
    // A sequence cut off by the end of the text is refused here, so the loop below cannot read
    // past the end. The subtraction does not wrap, because `at` is within the text.
    if (length == 0 || bytes.size() - at < length) {
        return std::nullopt;
    }
    // For C3 A9 the lead gives C3 & 1F = 3; the loop then makes (3 << 6) | 29 hex, which is E9.
    char32_t c = byte(at) & kLeadBits[length];
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    // These can only be judged once the value is whole: ED A0 80 decodes to the surrogate D800,
    // and F4 90 80 80 to 110000, one past the largest code point.
    if (c < kSmallest[length] || c > kLargestCodePoint || IsSurrogate(c)) {
        return std::nullopt;
    }
    return Decoded{c, length};
}

std::string Line(std::string_view label, std::wstring_view text)
{
    // Only `text` is made printable; the label goes out as given and has to be the program's own
    // wording.
    return std::string(label) + ToPrintableUtf8(text) + "\n";
}

std::string FromProgram(std::string_view message)
{
    // Gives one line. A message of several lines is made by joining several calls, so that every
    // line carries the program's name. The message is not escaped here, so foreign text in it must
    // be printable already.
    return std::string(kProgramName) + ": " + std::string(message) + "\n";
}

std::string SignalName(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    // A signal without a name here still gives a readable text: 1 becomes "signal 1".
    default: return "signal " + std::to_string(signal);
    }
}

// The lower-case ids as lsusb and udev write them: "0c45:800b".
std::string LowerIdsText(platform::UsbIds ids)
{
    std::string text = IdsText(ids);
    std::transform(text.begin(), text.end(), text.begin(), [](char c) { return platform::LowerAscii(c); });
    return text;
}

// A text of the outcome table with its "{ids}", "{year}" and "{signal}"
// filled in.
std::string FilledIn(std::string_view text, platform::UsbIds ids, std::uint16_t year, int signal)
{
    const std::pair<std::string_view, std::string> fields[] = {{"{ids}", IdsText(ids)},
                                                               {"{year}", std::to_string(year)},
                                                               {"{signal}", SignalName(signal)}};
    std::string filled(text);
    for (const auto& [name, value] : fields) {
        for (std::size_t at = filled.find(name); at != std::string::npos; at = filled.find(name, at + value.size())) {
            filled.replace(at, name.size(), value);
        }
    }
    return filled;
}

// The outcome as --follow's line names it.
std::string OutcomeText(protocol::SyncOutcome outcome, std::uint16_t refusedYear)
{
    const protocol::OutcomeFacts& facts = protocol::FactsOf(outcome);
    // An outcome without a line text of its own is named by its status text. That one is wide
    // text, hence the conversion.
    if (facts.lineText.empty()) {
        return ToPrintableUtf8(facts.statusText);
    }
    // Only the year is a real value here; ids and signal are placeholders, so a line text should
    // not use "{ids}" or "{signal}".
    return FilledIn(facts.lineText, {}, refusedYear, 0);
}

std::string NoDeviceMessage(const RunEnd& end)
{
    const std::string_view text = protocol::FactsOf(protocol::SyncOutcome::NoDevice).endText;
    // Names the node only if the user asked for one, for example " at /dev/hidraw3"; it is escaped
    // because it came from the command line.
    const std::string where = end.node.empty() ? std::string() : " at " + ToPrintableArgument(end.node);
    std::string message = FromProgram(FilledIn(text, end.ids, 0, 0) + where);
    // With --quiet the first line stands alone; the advice on how to look for the device is left
    // out.
    if (!end.quiet) {
        message += FromProgram("is it plugged in? 'lsusb -d " + LowerIdsText(end.ids) +
                               "' lists it; 'halvern-sync --list' shows the clock devices this user can see;") +
                   FromProgram("--vid and --pid choose another device" +
                               std::string(end.node.empty() ? "" : ", and --device another node") + ".");
    }
    return message;
}

std::string NoAccessHint()
{
    // Three separate lines, each with the program's name. RunEndMessage gives them in place of the
    // outcome's own end text.
    return FromProgram("the device is there, but its /dev/hidraw* nodes may not be opened by this user.") +
           FromProgram("The udev rule 70-halvern.rules (package halvern-sync) gives the user at the local seat") +
           FromProgram("access; install it and replug the device, or run halvern-sync as root.");
}

// A JSON string of printable UTF-8: quotes and backslashes escaped, any
// control character as \u00XX.
std::string JsonString(std::string_view text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        // Where char is signed, the bytes of a non-ASCII character are negative and would pass the
        // test for values below 0x20; unsigned, they fall through and are copied as they are.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            quoted += "\\u00" + platform::FormatHex(byte, 2);
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// One JSON object on one line, its members in the order they are added.
class JsonObject {
public:
    void Add(std::string_view key, std::string_view text) { Member(key, JsonString(text)); }
    void Add(std::string_view key, const std::optional<WallTime>& at)
    {
        // A missing time leaves the whole member out, rather than writing null or an empty text.
        if (at) {
            Add(key, platform::IsoTimeWithOffset(*at, false));
        }
    }
    // Added only when not empty.
    void AddKnown(std::string_view key, std::string_view text)
    {
        if (!text.empty()) {
            Add(key, text);
        }
    }
    // The value goes in without quotes or escapes, here and in AddRaw, so the caller has to hand
    // over text that is valid JSON already.
    void AddNumber(std::string_view key, std::string_view number) { Member(key, number); }
    void AddRaw(std::string_view key, std::string_view json) { Member(key, json); }
    // Can be called at any point and changes nothing; without members it gives "{}".
    std::string Text() const { return "{" + m_members + "}"; }

private:
    void Member(std::string_view key, std::string_view value)
    {
        // The comma goes in front of each member but the first, so the text is complete after
        // every call and needs no trimming.
        m_members += (m_members.empty() ? "" : ",") + JsonString(key) + ":" + std::string(value);
    }
    std::string m_members;
};

// The members that say which device: its node, ids, and where known the
// port it is plugged into and its serial number.
void AddIdentity(JsonObject& json, const DeviceState& device)
{
    // Escaped before JsonString sees it: a path may hold bytes that are not UTF-8, and JSON has no
    // way to carry those. A reader of the JSON gets the escaped form as its value.
    json.Add("node", ToPrintableArgument(device.node));
    json.Add("vid", platform::FormatHex(device.ids.vendorId, 4));
    json.Add("pid", platform::FormatHex(device.ids.productId, 4));
    json.AddKnown("port", ToPrintableArgument(device.port));
    json.AddKnown("serial", ToPrintableArgument(device.serial));
}

// Declared ahead because StatusFields calls it in a body that comes before the definition.
std::string JsonMilliseconds(std::chrono::microseconds duration);

// A device's --status fields into its JSON object, as VisitStateFields
// hands them over.
struct StatusFields {
    // Only refers to the object, which must outlive this visitor; StatusJson declares both in the
    // same loop pass.
    JsonObject& object;
    void Text(std::string_view key, std::string_view text) { object.AddKnown(key, ToPrintableArgument(text)); }
    void Time(std::string_view key, const std::optional<WallTime>& at) { object.Add(key, at); }
    void Miss(const std::optional<std::chrono::microseconds>& miss)
    {
        // Tests whether there is a miss, not its size: a miss of exactly zero is written as 0.000.
        if (miss) {
            object.AddNumber("miss_ms", JsonMilliseconds(*miss));
        }
    }
};

// A duration as a JSON number of milliseconds, to the microsecond.
std::string JsonMilliseconds(std::chrono::microseconds duration)
{
    std::array<char, 32> text{};
    // Three decimals of a millisecond are whole microseconds: 1234 becomes "1.234" and -50 becomes
    // "-0.050". Even the largest 64-bit count needs 16 digits before the point, so sign, point and
    // decimals fit in the 32 bytes.
    std::snprintf(text.data(), text.size(), "%.3f", static_cast<double>(duration.count()) / 1000.0);
    return text.data();
}

}  // namespace

bool IsEscapedCodePoint(char32_t c)
{
    // The choice is made in protocol alone; AppendPrintable asks through this function, so a
    // change there also changes how arguments and node paths are printed.
    return protocol::IsNeutralisedCodePoint(c);
}

std::string ToPrintableUtf8(std::wstring_view text)
{
    // Sanitising comes first, on the whole text; the loop then only encodes and adds no escapes of
    // its own.
    const std::wstring shown = protocol::SanitizeDeviceText(text);
    std::string out;
    // A starting size only: characters beyond ASCII take two to four bytes, and the string grows
    // as needed.
    out.reserve(shown.size());
    for (const wchar_t w : shown) {
        AppendUtf8(out, protocol::CodePointOf(w));
    }
    return out;
}

std::string ToPrintableArgument(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    // The step is taken in the body because it varies: a whole sequence when one decodes,
    // otherwise a single byte. Thus one bad byte does not swallow its neighbours: in E2 82 41 the
    // sequence breaks at the third byte, so E2 and 82 are escaped one by one and 41 is still
    // printed as "A".
    for (std::size_t i = 0; i < bytes.size();) {
        if (const std::optional<Decoded> decoded = DecodeUtf8At(bytes, i)) {
            AppendPrintable(out, decoded->codePoint);
            i += decoded->length;
        } else {
            AppendEscapedByte(out, static_cast<unsigned char>(bytes[i]));
            ++i;
        }
    }
    return out;
}

std::string IdsText(platform::UsbIds ids)
{
    return platform::FormatHex(ids.vendorId, 4) + ":" + platform::FormatHex(ids.productId, 4);
}

int ExitStatusFor(protocol::SyncOutcome outcome, int stopSignal)
{
    const int status = protocol::FactsOf(outcome).exitStatus;
    // kExitBySignal is a mark in the table, not a status to return; it sends the choice on to the
    // signal below.
    if (status != protocol::kExitBySignal) {
        return status;
    }
    // Only a stop request interrupts the job; should one come without a
    // signal, it still reads as an interrupted run.
    return kExitSignalBase + (stopSignal > 0 ? stopSignal : SIGINT);
}

std::string ModelNameLine(std::wstring_view text)
{
    return Line("Model name: ", text);
}

std::string ModelVersionLine(std::wstring_view text)
{
    return Line("Model version: ", text);
}

std::string StatusLine(std::wstring_view text)
{
    return Line("Status: ", text);
}

std::string TimingNote(const protocol::SyncTiming& timing)
{
    // Starts with a space so that callers can append it straight to a status text.
    std::string note = " (miss " + MissText(timing.miss);
    // One sequence is the plain case and is not mentioned; from two on the number is shown.
    if (timing.sequences > 1) {
        note += ", " + std::to_string(timing.sequences) + " sequences";
    }
    return note + ")";
}

std::string FinalStatusLine(std::wstring_view text, const std::optional<protocol::SyncTiming>& timing)
{
    std::string line = StatusLine(text);
    if (timing) {
        // The line already ends with its newline, so the note goes in just before it. "Status:
        // X\n" has 10 characters, and the note is inserted at 9.
        line.insert(line.size() - 1, TimingNote(*timing));
    }
    return line;
}

std::string ClockNotSetText(std::uint16_t localYear)
{
    // Returns the bare text, with neither the program's name nor a newline, for the caller to
    // place.
    return FilledIn(protocol::FactsOf(protocol::SyncOutcome::ClockNotSet).lineText, {}, localYear, 0);
}

std::string RunEndMessage(const RunEnd& end)
{
    using protocol::SyncOutcome;
    // The order of these cases matters: each one takes an outcome away from the general text at
    // the end. With --quiet, NoAccess passes this test and gets its one-line text from the table.
    if (end.outcome == SyncOutcome::NoAccess && !end.quiet) {
        return NoAccessHint();
    }
    if (end.outcome == SyncOutcome::NoDevice) {
        return NoDeviceMessage(end);
    }
    // With --quiet a stop by signal says nothing; the exit status still tells of it.
    if (end.outcome == SyncOutcome::Interrupted && end.quiet) {
        return {};
    }
    const std::string_view text = protocol::FactsOf(end.outcome).endText;
    // An empty end text means there is nothing to say, so not even the program's name is printed.
    if (text.empty()) {
        return {};
    }
    // Falls back to SIGINT just as ExitStatusFor does, so the message and the exit status name the
    // same signal.
    return FromProgram(FilledIn(text, end.ids, end.refusedYear, end.stopSignal > 0 ? end.stopSignal : SIGINT));
}

std::string UsageErrorMessage(std::string_view error)
{
    // The error is used as it comes, so the text that was refused must have been quoted and
    // escaped by whoever built it.
    return FromProgram(error) + "Try '" + std::string(kProgramName) + " --help'.\n";
}

std::string VersionText()
{
    return std::string(kProgramName) + " " + platform::kVersion + "\n";
}

std::string FollowSyncLine(const std::string& node, const protocol::SyncReport& report)
{
    std::string line = ToPrintableArgument(node) + ": ";
    // The product name is left out when no device was reached or it gave an empty name; the line
    // then goes from the node straight to the outcome.
    if (report.device && !report.device->strProduct.empty()) {
        line += ToPrintableUtf8(report.device->strProduct) + ": ";
    }
    line += OutcomeText(report.outcome, report.refusedYear.value_or(0));
    if (report.sent) {
        line += ", sent " + platform::LocalTimeText(*report.sent, platform::TimeTextPrecision::Seconds);
        // Nested on purpose: the timing note belongs to the sent time, so without a sent time
        // neither appears.
        if (report.timing) {
            line += TimingNote(*report.timing);
        }
    }
    return line + "\n";
}

std::string FollowJsonLine(const DeviceState& device, const protocol::SyncReport& report)
{
    JsonObject json;
    AddIdentity(json, device);
    // Model and version come from this report, not from `device`, so a run that reached no device
    // has neither member.
    if (report.device) {
        json.Add("model", ToPrintableUtf8(report.device->strProduct));
        json.Add("version", ToPrintableUtf8(protocol::FormatModelVersion(report.device->nReleaseNumber)));
    }
    // The table's key is written instead of the text shown to people, which gives scripts a
    // separate value to compare.
    json.Add("outcome", protocol::FactsOf(report.outcome).key);
    json.Add("sent", report.sentAt);
    if (report.timing) {
        const protocol::SyncTiming& t = *report.timing;
        // All durations are in milliseconds, unlike the text line, which leaves the unit to
        // MissText.
        json.AddNumber("predicted_arrival_ms", JsonMilliseconds(t.predictedArrival));
        json.AddNumber("measured_arrival_ms", JsonMilliseconds(t.measuredArrival));
        json.AddNumber("miss_ms", JsonMilliseconds(t.miss));
        json.AddNumber("sequences", std::to_string(t.sequences));
    }
    return json.Text() + "\n";
}

std::string FollowStartLine(const std::optional<platform::UsbIds>& ids, const std::vector<std::string>& nodes)
{
    const std::string followed = ids ? "devices " + IdsText(*ids) : std::string("the clock devices udev marks");
    std::string line = std::string(kProgramName) + " " + platform::kVersion + ": following " + followed + ", " +
                       std::to_string(nodes.size()) + (nodes.size() == 1 ? " interface" : " interfaces");
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        line += (i == 0 ? ": " : ", ") + ToPrintableArgument(nodes[i]);
    }
    return line + "\n";
}

std::string DeviceListLine(const device::CommandInterfaceInfo& found, bool usedBySync)
{
    const std::string interface = found.nInterfaceNumber >= 0 && found.nInterfaceNumber <= 0xFF
                                      ? platform::FormatHex(static_cast<unsigned>(found.nInterfaceNumber), 2)
                                      : std::string("-");
    std::string line = ToPrintableArgument(found.strPath) + "\t" + IdsText(device::IdsOf(found)) + "\tinterface " +
                       interface + "\t" + ToPrintableUtf8(found.strProduct) + "\t" +
                       ToPrintableUtf8(protocol::FormatModelVersion(found.nReleaseNumber));
    return line + (usedBySync ? "\tsynchronised\n" : "\n");
}

std::string FollowNoAccessMessage(int deniedCount)
{
    return std::string(kProgramName) + ": " + std::to_string(deniedCount) +
           " interface(s) of the wanted device may not be opened by this user\n";
}

std::string DeviceListJson(const device::CommandInterfaceInfo& found, bool usedBySync, const DeviceState& identity)
{
    JsonObject json;
    AddIdentity(json, identity);
    // Same range as in DeviceListLine, but as a decimal number, with null where the text line has
    // a dash; the member is thus always present.
    json.AddRaw("interface", found.nInterfaceNumber >= 0 && found.nInterfaceNumber <= 0xFF
                                 ? std::to_string(found.nInterfaceNumber)
                                 : std::string("null"));
    json.Add("model", ToPrintableUtf8(found.strProduct));
    json.Add("version", ToPrintableUtf8(protocol::FormatModelVersion(found.nReleaseNumber)));
    json.AddRaw("synchronised", usedBySync ? "true" : "false");
    return json.Text() + "\n";
}

std::string VerdictLine(const Verdict& verdict)
{
    // The order must follow the numbers of the health values, which serve as the index. A value
    // outside the table, a negative one included, ends up at UNKNOWN instead of reading past the
    // array.
    constexpr const char* kHealthNames[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
    const auto index = static_cast<std::size_t>(verdict.health);
    return std::string("HALVERN-SYNC ") + kHealthNames[index < 4 ? index : 3] + " - " + verdict.summary + "\n";
}

std::string DeviceStatusLine(const DeviceState& state)
{
    std::string line = ToPrintableArgument(state.node) + ":";
    if (!state.model.empty()) {
        line += " " + ToPrintableArgument(state.model) + ":";
    }
    // Without an outcome there is no end time or miss to show either, so those are only looked at
    // in the other branch.
    if (!state.outcome) {
        line += " not set yet";
    } else {
        line += " " + OutcomeText(*state.outcome, 0);
        if (state.ended) {
            line += " at " + LocalClockText(*state.ended);
        }
        if (state.miss) {
            line += " (miss " + MissText(*state.miss) + ")";
        }
    }
    // After a success the time after "at" already says when the clock was set. The comparison also
    // holds when there is no outcome at all, so a known last setting is shown then too.
    if (state.lastSet && state.outcome != protocol::SyncOutcome::Succeeded) {
        line += ", last set " + LocalClockText(*state.lastSet);
    }
    if (state.nextTry) {
        line += ", next " + LocalClockText(*state.nextTry);
    }
    return line + "\n";
}

std::string StatusJson(const Verdict& verdict, const std::optional<ServiceState>& service,
                       const std::vector<DeviceState>& devices)
{
    constexpr const char* kHealthKeys[] = {"ok", "warning", "critical", "unknown"};
    const auto index = static_cast<std::size_t>(verdict.health);
    JsonObject json;
    // Guarded like the names in VerdictLine; the keys are the lower-case forms of the same four
    // words in the same order.
    json.Add("status", kHealthKeys[index < 4 ? index : 3]);
    // The number RunStatus returns as the exit status, so the JSON and the exit status agree.
    json.AddNumber("exit", std::to_string(static_cast<int>(verdict.health)));
    json.Add("summary", verdict.summary);
    // The member is missing altogether when no service runs; "devices" is always there, as [] when
    // the list is empty.
    if (service) {
        JsonObject serviceJson;
        serviceJson.AddNumber("pid", std::to_string(service->pid));
        serviceJson.Add("started", std::optional(service->started));
        serviceJson.Add("version", ToPrintableArgument(service->version));
        json.AddRaw("service", serviceJson.Text());
    }
    std::string array;
    for (const DeviceState& device : devices) {
        JsonObject object;
        AddIdentity(object, device);
        StatusFields fields{object};
        // VisitStateFields calls back into `fields`, which adds to `object`; the text must
        // therefore be taken after this call.
        VisitStateFields(device, fields);
        array += (array.empty() ? "" : ",") + object.Text();
    }
    json.AddRaw("devices", "[" + array + "]");
    return json.Text() + "\n";
}

}  // namespace halvern::cli
