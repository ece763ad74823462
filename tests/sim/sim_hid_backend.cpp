#include "sim_hid_backend.h"

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <thread>

namespace halvern::sim {
namespace {

// Adds one report of the given kind, or nothing for a count of 0 or less. The usage is repeated
// for each report because a main item clears local items. The count goes low byte first: 64
// becomes 0x40, 0x00.
void AppendReport(std::vector<std::uint8_t>& d, int bytes, std::uint8_t mainItem)
{
    if (bytes <= 0) {
        return;
    }
    d.insert(d.end(), {0x09, 0x01});  // Usage (vendor 1)
    d.insert(d.end(), {0x96, static_cast<std::uint8_t>(bytes & 0xFF),
                       static_cast<std::uint8_t>((bytes >> 8) & 0xFF)});  // Report Count
    d.insert(d.end(), {mainItem, 0x02});                                  // Data, Variable, Absolute
}

constexpr std::uint8_t kLongItemPrefix = 0xFE;
// The low two bits of a prefix give the data size, so the tag is compared with them masked off:
// 0x85 & 0xFC = 0x84.
constexpr std::uint8_t kReportIdTag = 0x84;  // global item, tag 8

}  // namespace

// Walks item by item, since a data byte could look like a prefix. Each pass moves on by at least
// one byte, and a truncated last item just ends the walk.
std::set<std::uint8_t> DeclaredReportIds(const std::vector<std::uint8_t>& descriptor)
{
    std::set<std::uint8_t> ids;
    std::size_t at = 0;
    while (at < descriptor.size()) {
        const std::uint8_t prefix = descriptor[at];
        if (prefix == kLongItemPrefix) {
            const std::size_t dataSize = at + 1 < descriptor.size() ? descriptor[at + 1] : 0;
            // A long item starts with prefix, data size and tag, hence the 3. It must be handled
            // before the short items, whose size bits would read 0xFE as having two data bytes.
            at += 3 + dataSize;
            continue;
        }
        const std::size_t dataSize = (prefix & 0x03) == 3 ? 4 : (prefix & 0x03);
        if ((prefix & 0xFC) == kReportIdTag && dataSize >= 1 && at + 1 < descriptor.size()) {
            ids.insert(descriptor[at + 1]);
        }
        at += 1 + dataSize;
    }
    return ids;
}

std::uint8_t DeviceReplyByte(std::size_t index)
{
    return static_cast<std::uint8_t>(0xA0 | (index & 0x0F));
}

std::vector<std::uint8_t> MakeDescriptor(const DescriptorShape& shape)
{
    std::vector<std::uint8_t> d = {
        0x06, 0x00, 0xFF,  // Usage Page (vendor defined 0xFF00)
        0x09, 0x01,        // Usage (1)
        0xA1, 0x01,        // Collection (Application)
    };
    // The id is a global item that applies to the main items after it, so it has to precede the
    // reports.
    if (shape.reportId != 0) {
        d.insert(d.end(), {0x85, static_cast<std::uint8_t>(shape.reportId)});
    }
    // The maximum takes two data bytes because its value is signed: a single 0xFF would read as
    // -1.
    d.insert(d.end(), {0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08});  // 0..255, 8 bits
    AppendReport(d, shape.inputBytes, 0x81);
    AppendReport(d, shape.outputBytes, 0x91);
    AppendReport(d, shape.featureBytes, 0xB1);
    d.push_back(0xC0);  // End Collection
    return d;
}

// One open interface. Every call goes to the back end under its lock; the
// back end outlives its connections (the access layer holds it).
class SimHidBackend::Connection final : public device::HidConnection {
public:
    Connection(SimHidBackend& backend, std::string path) : m_backend(backend), m_path(std::move(path)) {}
    // Balances the count taken in Open, even when the interface has been unplugged meanwhile.
    ~Connection() override { m_backend.Closed(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int ReadManufacturerString(std::span<wchar_t> buffer) override
    {
        return m_backend.ReadString(m_path, true, buffer);
    }
    int ReadProductString(std::span<wchar_t> buffer) override { return m_backend.ReadString(m_path, false, buffer); }
    int SendFeatureReport(std::span<const std::uint8_t> report) override { return m_backend.Send(m_path, report); }
    int GetFeatureReport(std::span<std::uint8_t> report) override { return m_backend.Read(m_path, report); }
    std::vector<std::uint8_t> ReportDescriptor() override { return m_backend.Descriptor(m_path); }

private:
    SimHidBackend& m_backend;
    std::string m_path;
};

// Plugging a path again starts it afresh: old replies, failing sends and counters go, and it moves
// to the end of the listing. Connections still open on that path then reach the new interface.
void SimHidBackend::Plug(SimInterface simInterface)
{
    std::lock_guard lock(m_mutex);
    const std::string path = simInterface.path;
    auto [it, inserted] = m_interfaces.insert_or_assign(path, Plugged{});
    // The ids must be read before the next line moves the descriptor away.
    it->second.reportIds = DeclaredReportIds(simInterface.descriptor);
    it->second.model = std::move(simInterface);
    m_order.erase(std::remove(m_order.begin(), m_order.end(), path), m_order.end());
    m_order.push_back(path);
}

void SimHidBackend::Unplug(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    if (auto it = m_interfaces.find(path); it != m_interfaces.end()) {
        // The entry stays, so TimesOpened still answers and the setters that use at() do not
        // throw, as they do for a path never plugged.
        it->second.present = false;
    }
    m_order.erase(std::remove(m_order.begin(), m_order.end(), path), m_order.end());
}

void SimHidBackend::FailNextInits(int count)
{
    std::lock_guard lock(m_mutex);
    m_failInits = count;
}

void SimHidBackend::FailNextListings(int count)
{
    std::lock_guard lock(m_mutex);
    m_failListings = count;
}

void SimHidBackend::ScriptReplies(const std::string& path, std::vector<SimReply> replies)
{
    std::lock_guard lock(m_mutex);
    auto& plugged = m_interfaces.at(path);
    plugged.replies.assign(replies.begin(), replies.end());
}

void SimHidBackend::FailSends(const std::string& path, std::set<int> sendIndices)
{
    std::lock_guard lock(m_mutex);
    m_interfaces.at(path).failingSends = std::move(sendIndices);
}

void SimHidBackend::SetOpenError(const std::string& path, int systemError)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_interfaces.find(path);
    if (it != m_interfaces.end()) {
        it->second.model.openError = systemError;
    }
}

void SimHidBackend::SetSilent(const std::string& path, bool silent)
{
    std::lock_guard lock(m_mutex);
    m_interfaces.at(path).model.silent = silent;
}

void SimHidBackend::OnSend(std::function<void(const std::string&, int)> hook)
{
    std::lock_guard lock(m_mutex);
    m_onSend = std::move(hook);
}

void SimHidBackend::SetTransferLatency(std::chrono::microseconds latency)
{
    std::lock_guard lock(m_mutex);
    m_latency = latency;
}

void SimHidBackend::SetTimeoutWait(std::function<void(std::chrono::milliseconds)> wait)
{
    std::lock_guard lock(m_mutex);
    m_timeoutWait = std::move(wait);
}

void SimHidBackend::WaitTransferLatency() const
{
    std::chrono::microseconds latency;
    {
        std::lock_guard lock(m_mutex);
        latency = m_latency;
    }
    if (latency.count() > 0) {
        std::this_thread::sleep_for(latency);
    }
}

void SimHidBackend::WaitKernelTimeout() const
{
    std::function<void(std::chrono::milliseconds)> wait;
    {
        std::lock_guard lock(m_mutex);
        // Copied so that it runs outside the lock; a function that calls back into the back end
        // would otherwise deadlock.
        wait = m_timeoutWait;
    }
    if (wait) {
        wait(kKernelTransferTimeout);
    } else {
        std::this_thread::sleep_for(kKernelTransferTimeout);
    }
}

// An unplugged interface does not count as silent, so its transfers fail without the kernel
// timeout.
bool SimHidBackend::IsSilent(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_interfaces.find(path);
    return it != m_interfaces.end() && it->second.present && it->second.model.silent;
}

std::vector<SimTransfer> SimHidBackend::Transfers() const
{
    std::lock_guard lock(m_mutex);
    return m_transfers;
}

std::vector<std::array<std::uint8_t, 65>> SimHidBackend::SentReports(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::array<std::uint8_t, 65>> sent;
    for (const SimTransfer& t : m_transfers) {
        if (t.kind == SimTransfer::Kind::Send && t.path == path && t.result > 0) {
            sent.push_back(t.report);
        }
    }
    return sent;
}

int SimHidBackend::OpenHandleCount() const
{
    std::lock_guard lock(m_mutex);
    return m_openConnections;
}

int SimHidBackend::TimesRefused(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_interfaces.find(path);
    return it == m_interfaces.end() ? 0 : it->second.refusals;
}

int SimHidBackend::TimesOpened(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_interfaces.find(path);
    return it == m_interfaces.end() ? 0 : it->second.opens;
}

int SimHidBackend::InitCalls() const
{
    std::lock_guard lock(m_mutex);
    return m_initCalls;
}

int SimHidBackend::ExitCalls() const
{
    std::lock_guard lock(m_mutex);
    return m_exitCalls;
}

bool SimHidBackend::IsInitialised() const
{
    std::lock_guard lock(m_mutex);
    return m_bInitialised;
}

// Failed calls are counted too. After FailNextInits(2), two calls return -1 and the third returns
// 0.
int SimHidBackend::Init()
{
    std::lock_guard lock(m_mutex);
    ++m_initCalls;
    if (m_failInits > 0) {
        --m_failInits;
        return -1;
    }
    m_bInitialised = true;
    return 0;
}

void SimHidBackend::Exit()
{
    std::lock_guard lock(m_mutex);
    ++m_exitCalls;
    m_bInitialised = false;
}

std::vector<device::ListedInterface> SimHidBackend::Enumerate()
{
    std::lock_guard lock(m_mutex);
    std::vector<device::ListedInterface> listing;
    if (m_failListings > 0) {
        --m_failListings;
        return listing;
    }
    for (const std::string& path : m_order) {
        const SimInterface& model = m_interfaces.at(path).model;
        for (int i = 0; i < model.timesListed; ++i) {
            listing.push_back({path, model.ids, model.releaseNumber, model.interfaceNumber});
        }
    }
    return listing;
}

std::unique_ptr<device::HidConnection> SimHidBackend::Open(const std::string& path, int& systemError)
{
    std::lock_guard lock(m_mutex);
    systemError = ENOENT;  // as open(2) says of a node that has gone
    Plugged* plugged = PresentInterface(path);
    if (plugged == nullptr) {
        return nullptr;
    }
    systemError = plugged->model.openError;
    if (systemError != 0) {
        ++plugged->refusals;
        return nullptr;
    }
    ++plugged->opens;
    ++m_openConnections;
    return std::make_unique<Connection>(*this, path);
}

void SimHidBackend::Closed()
{
    std::lock_guard lock(m_mutex);
    --m_openConnections;
}

// The caller must hold m_mutex, and keep it while using the pointer, since Plug may overwrite the
// entry.
SimHidBackend::Plugged* SimHidBackend::PresentInterface(const std::string& path)
{
    const auto it = m_interfaces.find(path);
    return it != m_interfaces.end() && it->second.present ? &it->second : nullptr;
}

int SimHidBackend::TimeOut(const SimTransfer& transfer)
{
    WaitKernelTimeout();
    {
        std::lock_guard lock(m_mutex);
        Record(transfer);
    }
    errno = ETIMEDOUT;  // as the kernel reports a transfer it gave up on
    return -1;
}

// The caller must hold m_mutex. The time is taken here, at the end of a transfer, so the log is in
// order of completion.
void SimHidBackend::Record(SimTransfer transfer)
{
    transfer.at = std::chrono::system_clock::now();
    m_transfers.push_back(transfer);
}

int SimHidBackend::ReadString(const std::string& path, bool manufacturer, std::span<wchar_t> buffer)
{
    std::lock_guard lock(m_mutex);
    const Plugged* plugged = PresentInterface(path);
    if (plugged == nullptr || buffer.empty()) {
        return -1;
    }
    const auto& text = manufacturer ? plugged->model.manufacturer : plugged->model.product;
    if (!text) {
        return -1;
    }
    // One place is kept for the terminator: a buffer of 5 gets at most 4 characters. For an empty
    // buffer, turned away above, size() - 1 would wrap around.
    const std::size_t n = std::min(text->size(), buffer.size() - 1);
    std::wmemcpy(buffer.data(), text->data(), n);
    buffer[n] = L'\0';
    return 0;
}

int SimHidBackend::Send(const std::string& path, std::span<const std::uint8_t> report)
{
    SimTransfer transfer;
    transfer.kind = SimTransfer::Kind::Send;
    transfer.path = path;
    transfer.result = -1;
    std::copy_n(report.begin(), std::min(report.size(), transfer.report.size()), transfer.report.begin());
    if (IsSilent(path)) {
        return TimeOut(transfer);
    }
    WaitTransferLatency();  // the report arrives at the end of the transfer
    std::function<void(const std::string&, int)> hook;
    int sendIndex = 0;
    int error = ENODEV;  // the kernel's errno when the send fails
    {
        std::lock_guard lock(m_mutex);
        Plugged* plugged = PresentInterface(path);
        // The kernel refuses a report under an id the interface does not
        // declare; the device sees nothing of it.
        if (plugged != nullptr && report.size() == transfer.report.size() && IsDeclaredId(*plugged, report[0])) {
            sendIndex = plugged->sends++;
            error = EPIPE;  // a failing send: the device stalled the transfer
            if (plugged->failingSends.count(sendIndex) == 0) {
                transfer.result = static_cast<int>(report.size());
                hook = m_onSend;
            }
        } else if (plugged != nullptr) {
            error = EINVAL;
        }
        Record(transfer);
    }
    if (hook) {
        hook(path, sendIndex);
    }
    if (transfer.result < 0) {
        errno = error;
    }
    return transfer.result;
}

int SimHidBackend::Read(const std::string& path, std::span<std::uint8_t> report)
{
    SimTransfer transfer;
    transfer.kind = SimTransfer::Kind::Read;
    transfer.path = path;
    transfer.result = -1;
    if (IsSilent(path)) {
        return TimeOut(transfer);
    }
    WaitTransferLatency();
    std::lock_guard lock(m_mutex);
    Plugged* plugged = PresentInterface(path);
    int error = plugged != nullptr ? EINVAL : ENODEV;  // the kernel's errno when the read fails
    if (plugged != nullptr && report.size() == transfer.report.size() && IsDeclaredId(*plugged, report[0])) {
        error = EPIPE;
        SimReply reply;
        if (!plugged->replies.empty()) {
            reply = plugged->replies.front();
            plugged->replies.pop_front();
        }
        transfer.result = reply.result;
        if (reply.result > 0) {
            // The device's own answer: its report id, its bytes, its status
            // in byte 4; only as many bytes as it delivers.
            std::array<std::uint8_t, 65> answer{};
            answer[0] = report[0];
            for (std::size_t i = 1; i < answer.size(); ++i) {
                answer[i] = DeviceReplyByte(i);
            }
            answer[4] = reply.status;
            const auto delivered = std::min<std::size_t>(static_cast<std::size_t>(reply.result), report.size());
            std::copy_n(answer.begin(), delivered, report.begin());
        }
    }
    std::copy_n(report.begin(), std::min(report.size(), transfer.report.size()), transfer.report.begin());
    Record(transfer);
    if (transfer.result < 0) {
        errno = error;
    }
    return transfer.result;
}

bool SimHidBackend::IsDeclaredId(const Plugged& plugged, std::uint8_t reportId)
{
    return plugged.reportIds.empty() ? reportId == 0 : plugged.reportIds.count(reportId) > 0;
}

std::vector<std::uint8_t> SimHidBackend::Descriptor(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    const Plugged* plugged = PresentInterface(path);
    // An unplugged interface gives an empty descriptor, even on a connection opened earlier.
    return plugged == nullptr ? std::vector<std::uint8_t>{} : plugged->model.descriptor;
}

}  // namespace halvern::sim
