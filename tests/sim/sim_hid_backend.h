// A simulated HID stack at the hidapi boundary. It models interfaces (path,
// ids, release number, strings or their failure, report descriptor, whether
// they open), records every feature report sent and read, answers with
// scripted status bytes, fails transfers on demand, and can have a device
// unplugged at any moment, as a real one would be.
#pragma once

#include "device/hid_backend.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace halvern::sim {

// A report descriptor with at most one report of each kind, each `n` bytes of
// vendor-defined 8-bit data (0 = none of that kind), all under `reportId`
// (0 = the interface declares no report ids).
struct DescriptorShape {
    int inputBytes = 0;
    int outputBytes = 0;
    int featureBytes = 64;
    int reportId = 0;
};
std::vector<std::uint8_t> MakeDescriptor(const DescriptorShape& shape);

struct SimInterface {
    std::string path;
    std::uint16_t vendorId = 0x0C45;
    std::uint16_t productId = 0x800B;
    std::uint16_t releaseNumber = 0x0105;
    std::optional<std::wstring> manufacturer = L"Halvern Labs";  // nothing: the read fails
    std::optional<std::wstring> product = L"Sim Clock";
    std::vector<std::uint8_t> descriptor = MakeDescriptor({});
    device::OpenFailure openFailure = device::OpenFailure::None;  // why opening fails, if it does
    int timesListed = 1;  // hidapi lists an interface once per top-level usage
};

// One reply to a feature report read.
struct SimReply {
    int result = 65;            // what the read returns; below 0 is a failure
    std::uint8_t status = 0x01; // report byte 4
};

struct SimTransfer {
    enum class Kind { Send, Read };
    Kind kind = Kind::Send;
    std::string path;
    std::array<std::uint8_t, 65> report{};  // as sent, or as answered
    int result = 0;
    std::chrono::system_clock::time_point at;
};

class SimHidBackend final : public device::HidBackend {
public:
    SimHidBackend() = default;

    // --- The simulated world -------------------------------------------------
    void Plug(SimInterface simInterface);
    // Takes the interface out of the listing; handles still open on it fail
    // every transfer from now on.
    void Unplug(const std::string& path);
    void FailNextInits(int count);
    // Replies to the next reads of that interface, in order; once used up,
    // every read answers status 0x01.
    void ScriptReplies(const std::string& path, std::vector<SimReply> replies);
    // The sends of that interface, counted from 0, that fail.
    void FailSends(const std::string& path, std::set<int> sendIndices);
    // Called after every successful send with the interface's send index;
    // runs outside the back end's lock, so it may Unplug.
    void OnSend(std::function<void(const std::string& path, int sendIndex)> hook);
    // How long every feature report transfer takes, as a USB control
    // transfer would; none by default.
    void SetTransferLatency(std::chrono::microseconds latency);

    // --- What happened --------------------------------------------------------
    std::vector<SimTransfer> Transfers() const;
    std::vector<std::array<std::uint8_t, 65>> SentReports(const std::string& path) const;
    int OpenHandleCount() const;
    int TimesOpened(const std::string& path) const;
    int InitCalls() const;
    int ExitCalls() const;
    bool IsInitialised() const;

    // --- hidapi -------------------------------------------------------------
    int Init() override;
    void Exit() override;
    hid_device_info* Enumerate(unsigned short vendorId, unsigned short productId) override;
    void FreeEnumeration(hid_device_info* head) override;
    hid_device* OpenPath(const char* path, device::OpenFailure* failure) override;
    void Close(hid_device* device) override;
    int GetManufacturerString(hid_device* device, wchar_t* buffer, std::size_t length) override;
    int GetProductString(hid_device* device, wchar_t* buffer, std::size_t length) override;
    int SendFeatureReport(hid_device* device, const unsigned char* data, std::size_t length) override;
    int GetFeatureReport(hid_device* device, unsigned char* data, std::size_t length) override;
    int GetReportDescriptor(hid_device* device, const char* path, unsigned char* buffer,
                            std::size_t size) override;

private:
    struct Plugged {
        SimInterface model;
        bool present = true;
        std::deque<SimReply> replies;
        std::set<int> failingSends;
        int sends = 0;
        int opens = 0;
    };
    struct Handle {
        std::string path;
    };
    struct Listing {
        std::vector<hid_device_info> nodes;
        std::vector<std::string> paths;
    };

    mutable std::mutex m_mutex;
    std::map<std::string, Plugged> m_interfaces;
    std::vector<std::string> m_order;  // listing order
    std::map<const hid_device*, std::unique_ptr<Handle>> m_handles;
    std::map<const hid_device_info*, std::unique_ptr<Listing>> m_listings;
    std::vector<SimTransfer> m_transfers;
    std::function<void(const std::string&, int)> m_onSend;
    std::chrono::microseconds m_latency{0};
    int m_failInits = 0;
    int m_initCalls = 0;
    int m_exitCalls = 0;
    bool m_bInitialised = false;

    Plugged* PresentInterfaceOf(const hid_device* device);
    void WaitTransferLatency() const;
    int ReadString(hid_device* device, bool manufacturer, wchar_t* buffer, std::size_t length);
};

}  // namespace halvern::sim
