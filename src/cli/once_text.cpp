#include "cli/once_text.h"

#include "cli/printable_text.h"
#include "cli/program_text.h"
#include "cli/sync_text.h"
#include "system_hints.h"

#include <csignal>

namespace halvern::cli {
namespace {

std::string Line(std::string_view label, std::wstring_view text)
{
    return std::string(label) + ToPrintableUtf8(text) + "\n";
}

std::string NoDeviceMessage(const RunEnd& end)
{
    const std::string_view text = protocol::FactsOf(protocol::SyncOutcome::NoDevice).endText;
    const std::string where = end.node.empty() ? std::string() : " at " + ToPrintableDevicePath(end.node);
    std::string message = ProgramMessage(FillInOutcomeFields(text, end.ids, 0, 0) + where);
    if (!end.quiet) {
        message += PluggedInHint(end.ids, end.listing) +
                   ProgramMessage("--vid and --pid choose another device" +
                                  std::string(end.node.empty() ? "" : ", and --device another node") + ".");
    }
    return message;
}

}  // namespace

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

std::string FinalStatusLine(std::wstring_view text, const std::optional<protocol::SyncTiming>& timing)
{
    std::string line = StatusLine(text);
    if (timing) {
        line.insert(line.size() - 1, TimingNote(*timing));
    }
    return line;
}

std::string RunEndMessage(const RunEnd& end)
{
    using protocol::SyncOutcome;
    if (end.outcome == SyncOutcome::NoAccess && !end.quiet) {
        return NoAccessHint();
    }
    if (end.outcome == SyncOutcome::NoDevice) {
        return NoDeviceMessage(end);
    }
    if (end.outcome == SyncOutcome::Interrupted && end.quiet) {
        return {};
    }
    const std::string_view text = protocol::FactsOf(end.outcome).endText;
    if (text.empty()) {
        return {};
    }
    return ProgramMessage(
        FillInOutcomeFields(text, end.ids, end.refusedYear, end.stopSignal > 0 ? end.stopSignal : SIGINT));
}

}  // namespace halvern::cli
