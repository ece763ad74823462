// A simulated HID stack behind the same interface as the real one. It models
// interfaces (path, ids, release number, strings or their failure, report
// descriptor, whether they open), records every feature report sent and read,
// answers with replies of its own and scripted status bytes, fails transfers
// on demand, can have a device unplugged at any moment, and can play a device
// that stops answering. Like the kernel, it refuses a report whose byte 0 is
// not a report id the interface declares (0 when it declares none).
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
#include <span>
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

// The report ids a descriptor declares, from its Report ID items.
std::set<std::uint8_t> DeclaredReportIds(const std::vector<std::uint8_t>& descriptor);

struct SimInterface {
    std::string path;
    platform::UsbIds ids{0x0C45, 0x800B};
    std::uint16_t releaseNumber = 0x0105;
    int interfaceNumber = 3;
    std::optional<std::wstring> manufacturer = L"Halvern Labs";  // nothing: the read fails
    std::optional<std::wstring> product = L"Sim Clock";
    std::vector<std::uint8_t> descriptor = MakeDescriptor({});
    int openError = 0;    // the errno its opening fails with (EACCES, EIO, EMFILE); 0: it opens
    int timesListed = 1;  // hidapi lists an interface once per top-level usage
    bool silent = false;  // never answers a transfer: each one times out
};

// One reply to a feature report read.
struct SimReply {
    int result = 65;             // what the read returns; below 0 is a failure
    std::uint8_t status = 0x01;  // report byte 4
};

// The bytes a simulated device answers with, apart from the report id in
// byte 0 and its status in byte 4: never what the caller wrote.
std::uint8_t DeviceReplyByte(std::size_t index);

struct SimTransfer {
    enum class Kind { Send, Read };
    Kind kind = Kind::Send;
    std::string path;
    std::array<std::uint8_t, 65> report{};  // as sent, or as answered
    int result = 0;
    std::chrono::system_clock::time_point at;
};

// How long the kernel waits for a device to answer a control transfer.
inline constexpr std::chrono::milliseconds kKernelTransferTimeout{5000};

class SimHidBackend final : public device::HidBackend {
public:
    SimHidBackend() = default;

    // --- The simulated world -------------------------------------------------
    void Plug(SimInterface simInterface);
    // Takes the interface out of the listing; connections still open on it
    // fail every transfer from now on.
    void Unplug(const std::string& path);
    void FailNextInits(int count);
    // The next `count` listings find nothing, as hidapi's does when the
    // process is out of descriptors.
    void FailNextListings(int count);
    // Replies to the next reads of that interface, in order; once used up,
    // every read answers status 0x01.
    void ScriptReplies(const std::string& path, std::vector<SimReply> replies);
    // The sends of that interface, counted from 0, that fail.
    void FailSends(const std::string& path, std::set<int> sendIndices);
    // Makes each further opening of the interface fail with that errno (0:
    // open again), as a node whose permissions change, a device that fails
    // after a resume or a process out of descriptors would.
    void SetOpenError(const std::string& path, int systemError);
    // Makes the interface stop (or start again) answering transfers.
    void SetSilent(const std::string& path, bool silent);
    // Called after every successful send with the interface's send index;
    // runs outside the back end's lock, so it may Unplug.
    void OnSend(std::function<void(const std::string& path, int sendIndex)> hook);
    // How long every feature report transfer takes, as a USB control
    // transfer would; none by default.
    void SetTransferLatency(std::chrono::microseconds latency);
    // What a transfer to a silent device does before it fails: by default it
    // waits kKernelTransferTimeout for real; tests pass their own.
    void SetTimeoutWait(std::function<void(std::chrono::milliseconds)> wait);

    // --- What happened --------------------------------------------------------
    std::vector<SimTransfer> Transfers() const;
    std::vector<std::array<std::uint8_t, 65>> SentReports(const std::string& path) const;
    int OpenHandleCount() const;
    int TimesOpened(const std::string& path) const;
    // Openings of it refused (SetOpenError), counted over every time it was plugged.
    int TimesRefused(const std::string& path) const;
    int InitCalls() const;
    int ExitCalls() const;
    bool IsInitialised() const;

    // --- The HID stack ----------------------------------------------------------
    int Init() override;
    void Exit() override;
    std::vector<device::ListedInterface> Enumerate() override;
    std::unique_ptr<device::HidConnection> Open(const std::string& path, int& systemError) override;

private:
    class Connection;
    friend class Connection;

    struct Plugged {
        SimInterface model;
        std::set<std::uint8_t> reportIds;
        bool present = true;
        std::deque<SimReply> replies;
        std::set<int> failingSends;
        int sends = 0;
        int opens = 0;
        int refusals = 0;
    };

    mutable std::mutex m_mutex;
    std::map<std::string, Plugged> m_interfaces;
    std::vector<std::string> m_order;  // listing order
    std::vector<SimTransfer> m_transfers;
    std::function<void(const std::string&, int)> m_onSend;
    std::function<void(std::chrono::milliseconds)> m_timeoutWait;
    std::chrono::microseconds m_latency{0};
    int m_openConnections = 0;
    int m_failInits = 0;
    int m_failListings = 0;
    int m_initCalls = 0;
    int m_exitCalls = 0;
    bool m_bInitialised = false;

    Plugged* PresentInterface(const std::string& path);
    bool IsSilent(const std::string& path) const;
    static bool IsDeclaredId(const Plugged& plugged, std::uint8_t reportId);
    void WaitTransferLatency() const;
    void WaitKernelTimeout() const;
    void Record(SimTransfer transfer);
    // A transfer to a silent device: fails once the kernel gives up on it.
    int TimeOut(const SimTransfer& transfer);
    int ReadString(const std::string& path, bool manufacturer, std::span<wchar_t> buffer);
    int Send(const std::string& path, std::span<const std::uint8_t> report);
    int Read(const std::string& path, std::span<std::uint8_t> report);
    std::vector<std::uint8_t> Descriptor(const std::string& path);
    void Closed();
};

}  // namespace halvern::sim
