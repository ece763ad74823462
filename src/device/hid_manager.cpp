#include "device/hid_manager.h"

#include <algorithm>
#include <cerrno>

namespace halvern::device {
namespace {

// The text of a string buffer up to its first NUL, within the buffer.
std::wstring TextUpToNul(const std::array<wchar_t, kHidStringCapacity>& buffer)
{
    // Without a NUL, find returns the end and the whole buffer becomes the text.
    const auto end = std::find(buffer.begin(), buffer.end(), L'\0');
    return std::wstring(buffer.begin(), end);
}

}  // namespace

std::optional<platform::UsbIds> IdsFromWide(std::int32_t vendorId, std::int32_t productId)
{
    const auto fits = [](std::int32_t value) { return value >= 0 && value <= 0xFFFF; };
    if (!fits(vendorId) || !fits(productId)) {
        return std::nullopt;
    }
    return platform::UsbIds{static_cast<std::uint16_t>(vendorId), static_cast<std::uint16_t>(productId)};
}

// An empty pause or clock is replaced by the real one here, so the exchange code can call both
// without checking.
CHidManager::CHidManager(std::shared_ptr<HidBackend> backend, platform::Waiter pause, SteadyClock clock)
    : m_hid(std::move(backend)), m_pause(pause ? std::move(pause) : platform::Waiter(platform::SleepFor)),
      m_clock(clock ? std::move(clock) : SteadyClock([] { return std::chrono::steady_clock::now(); }))
{
    m_hid.Init();  // a failure is retried by the first listing or opening
}

CHidManager::~CHidManager()
{
    CloseAll();
    // Whatever a Refresh opened without the job marking the manager ready.
    m_devices.clear();
    m_pBulkDevice.reset();
    // Comes last, because open connections have to be closed before the library under them is shut
    // down.
    m_hid.Exit();
}

// Replaces the whole list, so it holds one entry afterwards.
void CHidManager::SetFilter(std::int32_t nVendorId, std::int32_t nProductId)
{
    std::lock_guard lock(m_filtersLock);
    m_filters.assign(1, HidFilterEntry{nVendorId, nProductId});
}

// Ids outside the 16-bit range leave the filter without ids instead of with shortened ones.
DeviceFilter CHidManager::StoredFilter() const
{
    std::lock_guard lock(m_filtersLock);
    DeviceFilter filter;
    if (!m_filters.empty()) {
        filter.ids = IdsFromWide(m_filters.front().nVendorId, m_filters.front().nProductId);
    }
    return filter;
}

// Compares the stored values as they are, with no range check; before SetFilter has been called
// nothing is wanted.
int CHidManager::IsWanted(std::int32_t nVendorId, std::int32_t nProductId) const
{
    std::lock_guard lock(m_filtersLock);
    const bool wanted = std::any_of(m_filters.begin(), m_filters.end(), [&](const HidFilterEntry& entry) {
        return entry.nVendorId == nVendorId && entry.nProductId == nProductId;
    });
    return wanted ? 1 : 0;
}

void CHidManager::Refresh(const DeviceFilter& filter)
{
    m_nAccessDenied = 0;
    m_refusedOpen.reset();
    bool nodeListed = false;
    for (const ListedInterface& listed : m_hid.Enumerate()) {
        nodeListed = nodeListed || listed.path == filter.node;
        if (!filter.Wants(listed.ids, listed.path)) {
            continue;
        }
        OpenResult result;
        HidInterfacePtr hid = m_hid.OpenHidInterface(listed.path, &result);
        if (!hid) {
            NoteFailedOpen(result);
            continue;
        }
        if (hid->nFeatureReportLength == kCommandFeatureReportLength) {
            AddCommandInterface(listed, std::move(hid));
        } else if (hid->nOutputReportLength == kBulkOutputReportLength) {
            KeepAsBulkInterface(std::move(hid));
        }
        // Any other interface is closed as `hid` goes out of scope.
    }
    if (!filter.node.empty() && !nodeListed) {
        LookAtUnlistedNode(filter.node);
    }
}

void CHidManager::LookAtUnlistedNode(const std::string& node)
{
    OpenResult result;
    if (m_hid.OpenHidInterface(node, &result)) {
        result = OpenResult{OpenFailure::Other, 0};  // there, though not listed; closed again
    }
    NoteFailedOpen(result);
}

void CHidManager::NoteFailedOpen(const OpenResult& result)
{
    if (result.failure == OpenFailure::AccessDenied) {
        ++m_nAccessDenied;
    } else if (result.failure == OpenFailure::Other && !m_refusedOpen) {
        m_refusedOpen = result;
    }
    // An interface that is no longer there is as if it had not been listed.
}

void CHidManager::AddCommandInterface(const ListedInterface& listed, HidInterfacePtr hid)
{
    std::array<wchar_t, kHidStringCapacity> manufacturer{};
    hid->pDevice->ReadManufacturerString(manufacturer);  // an unread string stays empty
    std::array<wchar_t, kHidStringCapacity> product{};
    hid->pDevice->ReadProductString(product);

    auto entry = std::make_unique<HidDeviceEntry>();
    entry->nIndex = static_cast<std::int32_t>(m_devices.size());
    entry->nVendorId = listed.ids.vendorId;
    entry->nProductId = listed.ids.productId;
    entry->strManufacturer = TextUpToNul(manufacturer);
    entry->strProduct = TextUpToNul(product);
    entry->pInterface = std::move(hid);
    entry->nReleaseNumber = listed.releaseNumber;
    entry->strPath = listed.path;
    entry->nInterfaceNumber = listed.interfaceNumber;
    m_devices.push_back(std::move(entry));
}

void CHidManager::KeepAsBulkInterface(HidInterfacePtr hid)
{
    // The last such interface in listing order wins; an earlier one closes.
    m_pBulkDevice = std::move(hid);
}

void CHidManager::CloseAll()
{
    if (!m_bReady) {
        return;
    }
    m_bReady = false;
    m_devices.clear();
    m_pBulkDevice.reset();
}

// The manager becomes ready even when nothing was found; ExchangeStamped checks for an empty list
// itself. The result holds copies without the open interface, so it outlives a later CloseAll.
std::vector<CommandInterfaceInfo> CHidManager::Reopen(const DeviceFilter& filter)
{
    CloseAll();
    Refresh(filter);
    m_bReady = true;
    std::vector<CommandInterfaceInfo> found;
    found.reserve(m_devices.size());
    for (const auto& entry : m_devices) {
        found.push_back(static_cast<const CommandInterfaceInfo&>(*entry));
    }
    return found;
}

bool CHidManager::SendAndReadReply(const HidInterface& hid, const PayloadAtSend& payloadAtSend, bool resend,
                                   FeatureReport& report,
                                   std::optional<std::chrono::steady_clock::time_point>& sendStart,
                                   std::optional<std::chrono::steady_clock::time_point>& sendEnd,
                                   int& systemError)
{
    const std::optional<CommandPayload> payload = payloadAtSend(resend);
    if (!payload) {
        return false;
    }
    std::copy(payload->begin(), payload->end(), report.begin() + 1);
    sendStart = m_clock();
    errno = 0;
    const int sent = hid.pDevice->SendFeatureReport(report);
    const int sendError = errno;
    sendEnd = m_clock();
    if (sent <= 0) {
        systemError = sendError;
        return false;
    }
    m_pause(kTransferPause);
    std::copy(payload->begin(), payload->end(), report.begin() + 1);
    // A read that fails, or ends before the status byte, leaves the request's
    // own bytes there; they must never pass for the device's answer.
    errno = 0;
    const int received = hid.pDevice->GetFeatureReport(report);
    if (received < 0) {
        systemError = errno;
    }
    return received > static_cast<int>(kStatusOffset);
}

// A fixed payload is sent unchanged on a resend. Capturing by reference is enough, as the exchange
// ends before this call returns.
bool CHidManager::Exchange(const CommandPayload& pPayload, ExchangeTimes* times)
{
    return Exchange(PayloadAtSend([&pPayload](bool) { return std::optional(pPayload); }), times);
}

bool CHidManager::Exchange(const PayloadAtSend& payloadAtSend, ExchangeTimes* times)
{
    ExchangeTimes stamps;
    const bool succeeded = ExchangeStamped(payloadAtSend, stamps);
    // Handed over after a failure too, so the caller can tell whether a send had begun.
    if (times != nullptr) {
        *times = stamps;
    }
    return succeeded;
}

bool CHidManager::ExchangeStamped(const PayloadAtSend& payloadAtSend, ExchangeTimes& times)
{
    if (!m_bReady || m_devices.empty()) {
        return false;
    }
    const HidInterface& hid = *m_devices.front()->pInterface;
    m_pause(kTransferPause);

    FeatureReport report{};  // byte 0: report id 0
    if (!SendAndReadReply(hid, payloadAtSend, false, report, times.sendStart, times.sendEnd, times.systemError)) {
        return false;
    }
    times.status = report[kStatusOffset];
    if (report[kStatusOffset] == kStatusResend) {
        times.status.reset();
        if (!SendAndReadReply(hid, payloadAtSend, true, report, times.resendStart, times.resendEnd,
                              times.systemError)) {
            return false;  // there is no third attempt
        }
        times.status = report[kStatusOffset];
    }
    return report[kStatusOffset] == kStatusSuccess;
}

}  // namespace halvern::device
