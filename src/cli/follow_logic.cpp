#include "cli/follow_logic.h"

#include "cli/printable_text.h"
#include "cli/sync_report.h"
#include "protocol/status_text.h"

namespace halvern::cli {
namespace {

std::string OutcomeText(const protocol::SyncReport& report)
{
    const protocol::SyncOutcome outcome = report.outcome;
    switch (outcome) {
    case protocol::SyncOutcome::Succeeded:
    case protocol::SyncOutcome::Failed:
    case protocol::SyncOutcome::NoAccess: return ToPrintableUtf8(protocol::StatusTextFor(outcome));
    case protocol::SyncOutcome::DeviceBusy: return "Device busy (locked by another program)";
    case protocol::SyncOutcome::ClockNotSet: return ClockNotSetText(report.refusedYear.value_or(0));
    case protocol::SyncOutcome::NoDevice: return "Device gone";
    case protocol::SyncOutcome::Interrupted: return "Stopped";
    }
    return "Unknown";
}

}  // namespace

std::optional<SteadyTime> FollowSchedule::NextDue() const
{
    if (m_allDue) {
        return SteadyTime{};  // long past; not min(), which no clock reading can be subtracted from
    }
    return m_arrivalDueAt;
}

std::vector<std::string> FollowSchedule::TakeDue(SteadyTime now, const std::vector<std::string>& present)
{
    std::vector<std::string> due;
    const bool arrivalDue = m_arrivalDueAt && *m_arrivalDueAt <= now;
    for (const std::string& node : present) {
        if (m_allDue || (arrivalDue && !m_known.contains(node))) {
            due.push_back(node);
        }
    }
    if (m_allDue || arrivalDue) {
        m_arrivalDueAt.reset();
    }
    m_allDue = false;
    m_known = std::set<std::string>(present.begin(), present.end());
    return due;
}

std::string FollowSyncLine(const std::string& node, const protocol::SyncReport& report)
{
    std::string line = ToPrintableArgument(node) + ": ";
    if (report.device && !report.device->strProduct.empty()) {
        line += ToPrintableUtf8(report.device->strProduct) + ": ";
    }
    line += OutcomeText(report);
    if (report.sent) {
        line += ", sent " + platform::LocalTimeText(*report.sent, platform::TimeTextPrecision::Seconds);
    }
    return line + "\n";
}

std::string FollowNoAccessMessage(int deniedCount)
{
    return std::string(kProgramName) + ": " + std::to_string(deniedCount) +
           " interface(s) of the wanted device may not be opened by this user\n";
}

}  // namespace halvern::cli
