#include "cli/sync_text.h"

#include "cli/device_state.h"
#include "cli/printable_text.h"
#include "platform/hex.h"

#include <csignal>
#include <cstring>
#include <utility>

namespace halvern::cli {
namespace {

std::string SignalName(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "signal " + std::to_string(signal);
    }
}

}  // namespace

std::string IdsText(platform::UsbIds ids)
{
    return platform::FormatHex(ids.vendorId, 4) + ":" + platform::FormatHex(ids.productId, 4);
}

std::string FillInOutcomeFields(std::string_view text, platform::UsbIds ids, std::uint16_t year, int signal)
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

std::string OutcomeText(protocol::SyncOutcome outcome, std::uint16_t refusedYear)
{
    const protocol::OutcomeFacts& facts = protocol::FactsOf(outcome);
    if (facts.lineText.empty()) {
        return ToPrintableUtf8(facts.statusText);
    }
    return FillInOutcomeFields(facts.lineText, {}, refusedYear, 0);
}

std::string OpenErrorText(const protocol::SyncReport& report)
{
    if (report.outcome != protocol::SyncOutcome::OpenFailed || report.openError == 0) {
        return {};
    }
    return std::strerror(report.openError);
}

std::string FailureReason(const protocol::SyncReport& report)
{
    if (report.outcome == protocol::SyncOutcome::OpenFailed) {
        const std::string why = OpenErrorText(report);
        return std::string(protocol::FactsOf(report.outcome).shortText) + (why.empty() ? "" : ": " + why);
    }
    if (report.outcome != protocol::SyncOutcome::Failed) {
        return {};
    }
    if (!report.failedCommand) {
        return report.notAligned ? "the time report missed its second" : std::string();
    }
    const protocol::CommandFailure& failure = *report.failedCommand;
    const std::string command = "command " + std::to_string(failure.command);
    if (failure.status) {
        return command + " answered 0x" + platform::FormatHex(*failure.status, 2);
    }
    if (failure.unanswered) {
        return command + " got no answer";
    }
    if (failure.systemError != 0) {
        return command + " failed: " + std::strerror(failure.systemError);
    }
    if (failure.command == 3 && !report.sent) {
        return "no local time to send";
    }
    return command + " failed";
}

std::string TimingNote(const protocol::SyncTiming& timing)
{
    std::string note = " (miss " + MissText(timing.miss);
    if (timing.sequences > 1) {
        note += ", " + std::to_string(timing.sequences) + " sequences";
    }
    return note + ")";
}

}  // namespace halvern::cli
