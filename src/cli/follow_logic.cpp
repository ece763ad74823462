#include "cli/follow_logic.h"

#include "cli/printable_text.h"
#include "cli/sync_report.h"

#include <cstdio>

namespace halvern::cli {
namespace {

wchar_t UpperAscii(wchar_t c)
{
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

std::wstring IdsText(std::uint16_t vendorId, std::uint16_t productId)
{
    wchar_t text[32] = {};
    std::swprintf(text, std::size(text), L"VID_%04X&PID_%04X", vendorId, productId);
    return text;
}

std::string OutcomeText(protocol::TimeSyncOutcome outcome)
{
    switch (outcome) {
    case protocol::TimeSyncOutcome::Succeeded: return ToPrintableUtf8(protocol::kStatusTimeCorrected);
    case protocol::TimeSyncOutcome::Failed: return ToPrintableUtf8(protocol::kStatusTimeCorrectionFailed);
    case protocol::TimeSyncOutcome::NoDevice: return "Device gone";
    case protocol::TimeSyncOutcome::NoAccess: return ToPrintableUtf8(protocol::kStatusNoAccess);
    case protocol::TimeSyncOutcome::Interrupted: return "Stopped";
    }
    return "Unknown";
}

std::string CalendarText(const platform::LocalTime& t)
{
    char text[48] = {};
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{t.wYear}, unsigned{t.wMonth},
                  unsigned{t.wDay}, unsigned{t.wHour}, unsigned{t.wMinute}, unsigned{t.wSecond});
    return text;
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

bool ArrivalNamesIds(std::wstring_view interfacePath, std::uint16_t vendorId, std::uint16_t productId)
{
    // The ids are the start of the component after the first '#', ended by
    // the interface number ("&MI_03") or the component's end.
    const std::size_t hash = interfacePath.find(L'#');
    if (hash == std::wstring_view::npos) {
        return false;
    }
    const std::wstring ids = IdsText(vendorId, productId);
    const std::wstring_view component = interfacePath.substr(hash + 1);
    if (component.size() <= ids.size()) {
        return false;
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (UpperAscii(component[i]) != ids[i]) {
            return false;
        }
    }
    return component[ids.size()] == L'#' || component[ids.size()] == L'&';
}

std::string FollowSyncLine(const FollowSyncReport& report)
{
    std::string line = ToPrintableArgument(report.node) + ": ";
    if (!report.model.empty()) {
        line += ToPrintableUtf8(report.model) + ": ";
    }
    line += OutcomeText(report.outcome);
    if (report.sent) {
        line += ", sent " + CalendarText(*report.sent);
    }
    return line + "\n";
}

std::string FollowNoAccessMessage(int deniedCount)
{
    return std::string(kProgramName) + ": " + std::to_string(deniedCount) +
           " interface(s) of the wanted device may not be opened by this user\n";
}

}  // namespace halvern::cli
