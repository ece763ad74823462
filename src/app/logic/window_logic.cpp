#include "app/window_logic.h"

#include "app/interface_match.h"
#include "platform/ascii_case.h"
#include "platform/hex.h"
#include "protocol/commands.h"
#include "protocol/device_text.h"
#include "protocol/id_text.h"

#include <string_view>
#include <utility>

namespace halvern::app {
namespace {

Reaction Shows(Control control, std::wstring text)
{
    Reaction reaction;
    reaction.changes.push_back(ShowText{control, std::move(text)});
    return reaction;
}

}  // namespace

void CRunUnderWay::Begin()
{
    ++m_syncsUnderWay;
    m_bSyncLookedForDevice = false;
    m_bSyncReadClock = false;
}

void CRunUnderWay::LookingForDevice()
{
    m_bSyncLookedForDevice = true;
}

void CRunUnderWay::ReadingClock()
{
    m_bSyncReadClock = true;
}

void CRunUnderWay::End()
{
    m_bSyncLookedForDevice = true;
    m_bSyncReadClock = true;
}

CRunReporter::CRunReporter(CRunUnderWay& run, Post post) : m_run(run), m_post(std::move(post))
{
    m_progress.lookingForDevice = [this] { m_run.LookingForDevice(); };
    m_progress.readingClock = [this] { m_run.ReadingClock(); };
    m_progress.deviceConnected = [this](const protocol::SyncDevice& device) { m_post(DeviceConnected{device}); };
    m_progress.ended = [this](protocol::SyncOutcome outcome) { m_post(OutcomeReached{outcome}); };
    m_run.Begin();
}

void CRunReporter::Ended(const protocol::SyncReport& report)
{
    m_strNode = report.device ? report.device->strPath : std::string();
}

CRunReporter::~CRunReporter()
{
    m_run.End();
    m_post(SyncFinished{m_strNode});
}

CWindowLogic::CWindowLogic(platform::LocalTimeSource localTime)
    : m_localTime(std::move(localTime)),
      m_strVid(platform::WidenAscii(platform::FormatHex(protocol::kDefaultVendorId, kIdFieldDigits))),
      m_strPid(platform::WidenAscii(platform::FormatHex(protocol::kDefaultProductId, kIdFieldDigits)))
{}

Reaction CWindowLogic::OnInitDialog()
{
    Reaction reaction;
    reaction.changes = {ShowText{Control::VendorId, m_strVid}, ShowText{Control::ProductId, m_strPid},
                        EnableIdFields{false}, ShowText{Control::Status, kStatusDisconnected}};
    reaction.queue = QueueDecision::AtOpening;
    return reaction;
}

Reaction CWindowLogic::OnBnClickedStart(const IdTexts& fields)
{
    Reaction reaction;
    reaction.changes = {EnableIdFields{m_bStarted}, ShowText{Control::Status, kStatusDisconnected}};
    reaction.watchTimeChanges = !m_bStarted;
    if (m_bStarted) {
        reaction.changes.push_back(ShowText{Control::StartButton, kStartButtonText});
    } else {
        reaction.startWorker = true;  // in case it could not start before
        reaction.changes.push_back(ShowText{Control::StartButton, kStopButtonText});
        reaction.filter = IdFilter{protocol::ParseHexIdText(fields.vendor), protocol::ParseHexIdText(fields.product)};
        m_strVid = platform::UpperCaseAscii(fields.vendor);
        m_strPid = platform::UpperCaseAscii(fields.product);
    }
    m_bStarted = !m_bStarted;
    return reaction;
}

Reaction CWindowLogic::OnDeviceChange(std::uint32_t nEventType, const platform::DeviceBroadcast* pRecord,
                                      const std::string& node)
{
    if (nEventType != platform::kDbtDeviceArrival && nEventType != platform::kDbtDeviceRemoveComplete) {
        return {};
    }
    if (pRecord == nullptr || pRecord->dbch_devicetype != platform::kDbtDevTypDeviceInterface) {
        return {};
    }
    return OnHidInterfaceChange(*pRecord, nEventType, node);
}

Reaction CWindowLogic::OnHidInterfaceChange(const platform::DeviceBroadcast& broadcast, std::uint32_t nEventType,
                                            const std::string& node)
{
    if (!m_bStarted || m_strVid.empty() || !PathNamesInterface(broadcast.dbcc_name, m_strVid, m_strPid)) {
        return {};
    }
    if (nEventType == platform::kDbtDeviceArrival) {
        // Back (or a device in its place): what a run under way shows of it
        // stands. An arrival that names no node may be any of them.
        if (node.empty()) {
            m_removedDuringSync.clear();
        } else {
            m_removedDuringSync.erase(platform::LowerCaseAscii(node));
        }
        // The burst of arrivals of one device's interfaces comes well within
        // the settle delay, before the run looks for its device.
        return RequestTimeSync(m_run.LookedForDevice());
    }
    // A synchronisation under way may still show its outcome; if it is this
    // device's, the device being gone is the newer fact.
    if (m_run.SyncsUnderWay() > 0) {
        m_removedDuringSync.insert(platform::LowerCaseAscii(node));
    }
    return Shows(Control::Status, kStatusDisconnected);
}

Reaction CWindowLogic::OnTimeChange(platform::TimeChanges changes)
{
    // One synchronisation however many kinds of change came together. A
    // jump is covered by one queued, or under way and yet to read the clock;
    // the hourly re-sync against the device's drift by any queued or under
    // way.
    bool jumped = false;
    bool resyncDue = false;
    for (const platform::TimeChange change : changes.List()) {
        (change == platform::TimeChange::ResyncDue ? resyncDue : jumped) = true;
    }
    if (!(jumped || resyncDue) || !m_bStarted) {
        return {};
    }
    return RequestTimeSync(jumped && m_run.ReadClock());
}

Reaction CWindowLogic::RequestTimeSync(bool pastTheChange)
{
    Reaction reaction;
    reaction.queue = pastTheChange ? QueueDecision::UnlessWaiting : QueueDecision::IfEmpty;
    return reaction;
}

Reaction CWindowLogic::OnNoWorker()
{
    return Shows(Control::Status, protocol::kStatusTimeCorrectionFailed);
}

Reaction CWindowLogic::OnTimer(int nIDEvent)
{
    if (nIDEvent != kClockTimerId) {
        return {};
    }
    return Shows(Control::Clock,
                 platform::WidenAscii(
                     platform::LocalTimeText(m_localTime(), platform::TimeTextPrecision::Milliseconds)));
}

Reaction CWindowLogic::OnJobEvent(const JobEvent& event)
{
    if (const auto* connected = std::get_if<DeviceConnected>(&event)) {
        return OnDeviceConnected(connected->device);
    }
    if (const auto* reached = std::get_if<OutcomeReached>(&event)) {
        return OnOutcome(reached->outcome);
    }
    return OnSyncEnded(std::get<SyncFinished>(event));
}

Reaction CWindowLogic::OnDeviceConnected(const protocol::SyncDevice& device)
{
    // The product name is what the device sent: shown sanitised, as
    // halvern-sync prints it.
    Reaction reaction;
    reaction.changes = {ShowText{Control::ModelName, protocol::SanitizeDeviceText(device.strProduct)},
                        ShowText{Control::ModelVersion, protocol::FormatModelVersion(device.nReleaseNumber)},
                        ShowText{Control::Status, protocol::kStatusDeviceConnected}};
    return reaction;
}

Reaction CWindowLogic::OnOutcome(protocol::SyncOutcome outcome)
{
    return Shows(Control::Status, protocol::StatusTextFor(outcome));
}

Reaction CWindowLogic::OnSyncEnded(const SyncFinished& finished)
{
    // Its texts have all been shown by now.
    const bool disconnected = RemovedDuringSync(finished.strNode);
    if (m_run.EndShown()) {
        m_removedDuringSync.clear();  // no run under way is left to end on it
    }
    return disconnected ? Shows(Control::Status, kStatusDisconnected) : Reaction{};
}

bool CWindowLogic::RemovedDuringSync(const std::string& node) const
{
    // A run that found no device ends on any wanted removal: it may have
    // been the one it looked for.
    if (node.empty()) {
        return !m_removedDuringSync.empty();
    }
    return m_removedDuringSync.contains(platform::LowerCaseAscii(node)) ||
           m_removedDuringSync.contains(std::string());
}

}  // namespace halvern::app
