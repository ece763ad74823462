#include "sim_hid_backend.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <thread>

namespace halvern::sim {
namespace {

void AppendReport(std::vector<std::uint8_t>& d, int bytes, std::uint8_t mainItem)
{
    if (bytes <= 0) {
        return;
    }
    d.insert(d.end(), {0x09, 0x01});  // Usage (vendor 1)
    d.insert(d.end(), {0x96, static_cast<std::uint8_t>(bytes & 0xFF),
                       static_cast<std::uint8_t>((bytes >> 8) & 0xFF)});  // Report Count
    d.insert(d.end(), {mainItem, 0x02});  // Data, Variable, Absolute
}

}  // namespace

std::vector<std::uint8_t> MakeDescriptor(const DescriptorShape& shape)
{
    std::vector<std::uint8_t> d = {
        0x06, 0x00, 0xFF,  // Usage Page (vendor defined 0xFF00)
        0x09, 0x01,        // Usage (1)
        0xA1, 0x01,        // Collection (Application)
    };
    if (shape.reportId != 0) {
        d.insert(d.end(), {0x85, static_cast<std::uint8_t>(shape.reportId)});
    }
    d.insert(d.end(), {0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08});  // 0..255, 8 bits
    AppendReport(d, shape.inputBytes, 0x81);
    AppendReport(d, shape.outputBytes, 0x91);
    AppendReport(d, shape.featureBytes, 0xB1);
    d.push_back(0xC0);  // End Collection
    return d;
}

void SimHidBackend::Plug(SimInterface simInterface)
{
    std::lock_guard lock(m_mutex);
    const std::string path = simInterface.path;
    auto [it, inserted] = m_interfaces.insert_or_assign(path, Plugged{});
    it->second.model = std::move(simInterface);
    m_order.erase(std::remove(m_order.begin(), m_order.end(), path), m_order.end());
    m_order.push_back(path);
}

void SimHidBackend::Unplug(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    if (auto it = m_interfaces.find(path); it != m_interfaces.end()) {
        it->second.present = false;
    }
    m_order.erase(std::remove(m_order.begin(), m_order.end(), path), m_order.end());
}

void SimHidBackend::FailNextInits(int count)
{
    std::lock_guard lock(m_mutex);
    m_failInits = count;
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
    return static_cast<int>(m_handles.size());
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

hid_device_info* SimHidBackend::Enumerate(unsigned short vendorId, unsigned short productId)
{
    std::lock_guard lock(m_mutex);
    auto listing = std::make_unique<Listing>();
    for (const std::string& path : m_order) {
        const SimInterface& model = m_interfaces.at(path).model;
        if ((vendorId != 0 && model.vendorId != vendorId) || (productId != 0 && model.productId != productId)) {
            continue;
        }
        for (int i = 0; i < model.timesListed; ++i) {
            listing->paths.push_back(path);
            hid_device_info info{};
            info.vendor_id = model.vendorId;
            info.product_id = model.productId;
            info.release_number = model.releaseNumber;
            info.interface_number = -1;
            listing->nodes.push_back(info);
        }
    }
    if (listing->nodes.empty()) {
        return nullptr;
    }
    for (std::size_t i = 0; i < listing->nodes.size(); ++i) {
        listing->nodes[i].path = listing->paths[i].data();
        listing->nodes[i].next = i + 1 < listing->nodes.size() ? &listing->nodes[i + 1] : nullptr;
    }
    hid_device_info* head = listing->nodes.data();
    m_listings.emplace(head, std::move(listing));
    return head;
}

void SimHidBackend::FreeEnumeration(hid_device_info* head)
{
    std::lock_guard lock(m_mutex);
    m_listings.erase(head);
}

hid_device* SimHidBackend::OpenPath(const char* path, device::OpenFailure* failure)
{
    std::lock_guard lock(m_mutex);
    auto it = m_interfaces.find(path);
    device::OpenFailure why = device::OpenFailure::Other;
    hid_device* device = nullptr;
    if (it != m_interfaces.end() && it->second.present) {
        why = it->second.model.openFailure;
        if (why == device::OpenFailure::None) {
            auto handle = std::make_unique<Handle>(Handle{path});
            device = reinterpret_cast<hid_device*>(handle.get());
            m_handles.emplace(device, std::move(handle));
            ++it->second.opens;
        }
    }
    if (failure != nullptr) {
        *failure = why;
    }
    return device;
}

void SimHidBackend::Close(hid_device* device)
{
    std::lock_guard lock(m_mutex);
    m_handles.erase(device);
}

SimHidBackend::Plugged* SimHidBackend::PresentInterfaceOf(const hid_device* device)
{
    const auto handle = m_handles.find(device);
    if (handle == m_handles.end()) {
        return nullptr;
    }
    const auto it = m_interfaces.find(handle->second->path);
    return it != m_interfaces.end() && it->second.present ? &it->second : nullptr;
}

int SimHidBackend::ReadString(hid_device* device, bool manufacturer, wchar_t* buffer, std::size_t length)
{
    std::lock_guard lock(m_mutex);
    const Plugged* plugged = PresentInterfaceOf(device);
    if (plugged == nullptr || length == 0) {
        return -1;
    }
    const auto& text = manufacturer ? plugged->model.manufacturer : plugged->model.product;
    if (!text) {
        return -1;
    }
    const std::size_t n = std::min(text->size(), length - 1);
    std::wmemcpy(buffer, text->data(), n);
    buffer[n] = L'\0';
    return 0;
}

int SimHidBackend::GetManufacturerString(hid_device* device, wchar_t* buffer, std::size_t length)
{
    return ReadString(device, true, buffer, length);
}

int SimHidBackend::GetProductString(hid_device* device, wchar_t* buffer, std::size_t length)
{
    return ReadString(device, false, buffer, length);
}

int SimHidBackend::SendFeatureReport(hid_device* device, const unsigned char* data, std::size_t length)
{
    WaitTransferLatency();  // the report arrives at the end of the transfer
    std::function<void(const std::string&, int)> hook;
    std::string path;
    int sendIndex = 0;
    int result = -1;
    {
        std::lock_guard lock(m_mutex);
        SimTransfer transfer;
        transfer.kind = SimTransfer::Kind::Send;
        transfer.at = std::chrono::system_clock::now();
        std::copy_n(data, std::min(length, transfer.report.size()), transfer.report.begin());
        if (const auto handle = m_handles.find(device); handle != m_handles.end()) {
            transfer.path = handle->second->path;
        }
        if (Plugged* plugged = PresentInterfaceOf(device); plugged != nullptr && length == 65) {
            sendIndex = plugged->sends++;
            if (plugged->failingSends.count(sendIndex) == 0) {
                result = static_cast<int>(length);
                hook = m_onSend;
                path = transfer.path;
            }
        }
        transfer.result = result;
        m_transfers.push_back(transfer);
    }
    if (hook) {
        hook(path, sendIndex);
    }
    return result;
}

int SimHidBackend::GetFeatureReport(hid_device* device, unsigned char* data, std::size_t length)
{
    WaitTransferLatency();
    std::lock_guard lock(m_mutex);
    SimTransfer transfer;
    transfer.kind = SimTransfer::Kind::Read;
    transfer.at = std::chrono::system_clock::now();
    if (const auto handle = m_handles.find(device); handle != m_handles.end()) {
        transfer.path = handle->second->path;
    }
    int result = -1;
    Plugged* plugged = PresentInterfaceOf(device);
    if (plugged != nullptr && length == 65) {
        SimReply reply;
        if (!plugged->replies.empty()) {
            reply = plugged->replies.front();
            plugged->replies.pop_front();
        }
        result = reply.result;
        if (result > 0) {
            // The device echoes the request with its status at report byte 4.
            data[4] = reply.status;
        }
    }
    std::copy_n(data, std::min(length, transfer.report.size()), transfer.report.begin());
    transfer.result = result;
    m_transfers.push_back(transfer);
    return result;
}

int SimHidBackend::GetReportDescriptor(hid_device* device, const char* /*path*/, unsigned char* buffer,
                                       std::size_t size)
{
    std::lock_guard lock(m_mutex);
    const Plugged* plugged = PresentInterfaceOf(device);
    if (plugged == nullptr || plugged->model.descriptor.size() > size) {
        return -1;
    }
    std::copy(plugged->model.descriptor.begin(), plugged->model.descriptor.end(), buffer);
    return static_cast<int>(plugged->model.descriptor.size());
}

}  // namespace halvern::sim
