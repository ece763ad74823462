// The device manager: the one owner of everything the tool opens on the
// device. It keeps the vendor/product filter, rebuilds the list of command
// interfaces (feature report length 65) on request, keeps the bulk interface
// (output report length 4097) open beside them, and carries out the
// feature-report exchange of one 64-byte command payload.
#pragma once

#include "device/device_filter.h"
#include "device/hid_access.h"
#include "platform/wait.h"
#include "device/wire_format.h"
#include "platform/usb_ids.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace halvern::device {

// The pause before each transfer of an exchange.
inline constexpr std::chrono::milliseconds kTransferPause{10};

// What a listing tells of one command interface, without holding it open.
struct CommandInterfaceInfo {
    std::string strPath;  // the listing's path of the interface
    std::uint16_t nVendorId = 0;
    std::uint16_t nProductId = 0;
    std::wstring strManufacturer;
    std::wstring strProduct;
    std::uint32_t nReleaseNumber = 0;
    std::int32_t nInterfaceNumber = -1;  // the USB interface's number; -1 where the bus has none
};

// The ids of a listed command interface as one pair.
inline platform::UsbIds IdsOf(const CommandInterfaceInfo& found)
{
    return {found.nVendorId, found.nProductId};
}

// One command interface of the device, held open.
struct HidDeviceEntry : CommandInterfaceInfo {
    std::int32_t nIndex = 0;
    HidInterfacePtr pInterface;  // never null; feature report length 65
};

// When an exchange's sends began and ended, on the manager's steady clock, for
// a caller that times what follows from them (nothing for a send that did not
// go out), and how the device answered, for a caller that says why an
// exchange failed.
struct ExchangeTimes {
    std::optional<std::chrono::steady_clock::time_point> sendStart;
    std::optional<std::chrono::steady_clock::time_point> sendEnd;
    // The send after a 0xFF ("send again"): the one the device takes when it
    // then answers success.
    std::optional<std::chrono::steady_clock::time_point> resendStart;
    std::optional<std::chrono::steady_clock::time_point> resendEnd;
    // The status byte of the last answer read; nothing when none was read.
    std::optional<std::uint8_t> status;
    // The system's error number (errno) of the send or read that failed; 0
    // when none failed or the system gave none.
    int systemError = 0;
};

// Gives the payload of one send of an exchange, called just before that send
// goes out (after the manager's pause): `resend` is false for the first send
// and true for the one after a 0xFF. Nothing: no payload to send, and the
// exchange ends there, failed.
using PayloadAtSend = std::function<std::optional<CommandPayload>(bool resend)>;

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// One accepted vendor/product pair.
struct HidFilterEntry {
    std::int32_t nVendorId = 0;
    std::int32_t nProductId = 0;
};

class CHidManager {
public:
    // The process-wide manager on the real HID stack, created on first use
    // and destroyed at process exit.
    static CHidManager* Instance();

    // A manager on the given back end. `pause` serves the 10 ms pauses of
    // the exchange; tests pass one that returns at once. `clock` stamps the
    // sends (ExchangeTimes); tests pass the clock their caller reads.
    explicit CHidManager(std::shared_ptr<HidBackend> backend, platform::Waiter pause = platform::SleepFor,
                         SteadyClock clock = {});
    ~CHidManager();
    CHidManager(const CHidManager&) = delete;
    CHidManager& operator=(const CHidManager&) = delete;

    // The window's filter, set at START: replaces it by this one pair, which
    // the next Refresh() or Reopen() without a filter of its own takes.
    // Safe to call on one thread while another runs Refresh.
    void SetFilter(std::int32_t nVendorId, std::int32_t nProductId);
    // 1 when some entry of that filter has both ids, else 0: what START
    // stored, as it stored it (a listing wants only ids within 0..FFFF).
    int IsWanted(std::int32_t nVendorId, std::int32_t nProductId) const;
    // That filter as a listing takes it.
    DeviceFilter StoredFilter() const;

    // Lists, filters, opens and classifies the interfaces, appending to
    // m_devices and replacing the bulk interface. Neither empties the lists
    // first (CloseAll does) nor sets m_bReady (the caller does).
    void Refresh(const DeviceFilter& filter);
    void Refresh() { Refresh(StoredFilter()); }
    // While ready: closes every entry and the bulk interface, not ready after.
    void CloseAll();
    // Closes what the last run opened, lists and opens the wanted interfaces
    // afresh and marks the manager ready: every run on the device starts
    // here. The command interfaces found, in listing order; the first is the
    // one Exchange talks to.
    std::vector<CommandInterfaceInfo> Reopen(const DeviceFilter& filter);
    std::vector<CommandInterfaceInfo> Reopen() { return Reopen(StoredFilter()); }
    // Sends one payload to the first entry and reads the reply, resending
    // once on status 0xFF. True when the device reported success. The first
    // send and each read are preceded by the manager's whole 10 ms pause,
    // whatever the caller is doing meanwhile: the device relies on that
    // pacing; the resend follows the read at once. `times`, when given,
    // receives when the sends began and ended.
    bool Exchange(const CommandPayload& pPayload, ExchangeTimes* times = nullptr);
    // The same with each send's payload made just before it goes out, so that
    // a payload that depends on the moment (the time report) is made as late
    // as it can be, and made afresh for the resend.
    bool Exchange(const PayloadAtSend& payloadAtSend, ExchangeTimes* times = nullptr);

    // How many wanted interfaces the last Refresh could not open because
    // access to them was denied.
    int AccessDeniedCount() const { return m_nAccessDenied; }
    // The first wanted interface of the last Refresh that is there but would
    // not open for another reason than access (an I/O error, no descriptor
    // left): how its open went. Nothing when there was none.
    const std::optional<OpenResult>& RefusedOpen() const { return m_refusedOpen; }
    const HidInterface* BulkDevice() const { return m_pBulkDevice.get(); }

private:
    // Declared first so that it is destroyed after every interface it opened.
    HidAccessLayer m_hid;
    platform::Waiter m_pause;
    SteadyClock m_clock;

public:
    bool m_bReady = false;
    std::vector<std::unique_ptr<HidDeviceEntry>> m_devices;

private:
    std::vector<HidFilterEntry> m_filters;
    mutable std::mutex m_filtersLock;
    HidInterfacePtr m_pBulkDevice;
    int m_nAccessDenied = 0;
    std::optional<OpenResult> m_refusedOpen;

    void NoteFailedOpen(const OpenResult& result);
    // The one node a run wants is not in the listing: gone, or a listing
    // that could not be made (hidapi lists nothing, or not everything, when
    // the process has no descriptor left). Opening it tells which: one that
    // is gone counts as not there, any other answer as a refused open.
    void LookAtUnlistedNode(const std::string& node);
    void AddCommandInterface(const ListedInterface& listed, HidInterfacePtr hid);
    void KeepAsBulkInterface(HidInterfacePtr hid);
    // Exchange, stamping every send into `times`.
    bool ExchangeStamped(const PayloadAtSend& payloadAtSend, ExchangeTimes& times);
    // One send and the read of its reply into `report`; false when either
    // failed or there was no payload. `sendStart` and `sendEnd` receive when
    // the send began and ended.
    // `systemError` receives errno of a send or read that failed.
    bool SendAndReadReply(const HidInterface& hid, const PayloadAtSend& payloadAtSend, bool resend,
                          FeatureReport& report, std::optional<std::chrono::steady_clock::time_point>& sendStart,
                          std::optional<std::chrono::steady_clock::time_point>& sendEnd, int& systemError);
};

}  // namespace halvern::device
