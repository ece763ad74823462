#include "device/hid_access.h"

#include "device/report_descriptor.h"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace halvern::device {
namespace {

// The HID class's upper bound for a report descriptor.
constexpr std::size_t kMaxReportDescriptorSize = 4096;

}  // namespace

void HidInterfaceCloser::operator()(HidInterface* pInterface) const noexcept
{
    if (pLayer != nullptr) {
        pLayer->CloseHidInterface(pInterface);
    } else {
        delete pInterface;
    }
}

HidAccessLayer::HidAccessLayer(std::shared_ptr<HidBackend> backend) : m_backend(std::move(backend)) {}

int HidAccessLayer::Init()
{
    if (m_bInitialised) {
        return 0;
    }
    if (m_backend->Init() != 0) {
        return -1;
    }
    m_bInitialised = true;
    return 0;
}

void HidAccessLayer::Exit()
{
    if (m_bInitialised) {
        m_backend->Exit();
        m_bInitialised = false;
    }
}

std::vector<ListedInterface> HidAccessLayer::Enumerate()
{
    std::vector<ListedInterface> listing;
    if (Init() != 0) {
        return listing;
    }
    hid_device_info* head = m_backend->Enumerate(0, 0);

    // hidapi lists an interface once per top-level usage of its collections;
    // the listing holds each interface once, at its first place.
    std::unordered_set<std::string> seen;
    for (const hid_device_info* info = head; info != nullptr; info = info->next) {
        if (info->path == nullptr || !seen.insert(info->path).second) {
            continue;
        }
        listing.push_back({info->path, info->vendor_id, info->product_id, info->release_number});
    }
    m_backend->FreeEnumeration(head);
    return listing;
}

HidInterfacePtr HidAccessLayer::OpenHidInterface(const std::string& path, OpenFailure* failure)
{
    OpenFailure why = OpenFailure::Other;
    HidInterfacePtr opened(nullptr, HidInterfaceCloser{this});
    if (Init() == 0) {
        hid_device* device = m_backend->OpenPath(path.c_str(), &why);
        if (device != nullptr) {
            why = OpenFailure::None;
            opened.reset(new HidInterface{device, 0, 0});

            std::array<unsigned char, kMaxReportDescriptorSize> descriptor{};
            const int size = m_backend->GetReportDescriptor(device, path.c_str(), descriptor.data(),
                                                            descriptor.size());
            std::optional<ReportLengths> lengths;
            if (size > 0) {
                const auto used = std::min<std::size_t>(static_cast<std::size_t>(size), descriptor.size());
                lengths = ParseReportLengths(std::span<const std::uint8_t>(descriptor.data(), used));
            }
            if (lengths) {
                opened->nOutputReportLength = lengths->nOutputReportLength;
                opened->nFeatureReportLength = lengths->nFeatureReportLength;
            } else {
                why = OpenFailure::Other;
                opened.reset();
            }
        }
    }
    if (failure != nullptr) {
        *failure = why;
    }
    return opened;
}

void HidAccessLayer::CloseHidInterface(HidInterface* pInterface)
{
    if (pInterface == nullptr) {
        return;
    }
    // hidapi's close also ends any transfer still outstanding on the handle.
    m_backend->Close(pInterface->pDevice);
    delete pInterface;
}

int HidAccessLayer::GetManufacturerString(const HidInterface& hid, wchar_t* buffer, std::size_t length)
{
    return m_backend->GetManufacturerString(hid.pDevice, buffer, length) == 0 ? 0 : -1;
}

int HidAccessLayer::GetProductString(const HidInterface& hid, wchar_t* buffer, std::size_t length)
{
    return m_backend->GetProductString(hid.pDevice, buffer, length) == 0 ? 0 : -1;
}

int HidAccessLayer::SendFeatureReport(const HidInterface& hid, const unsigned char* report)
{
    return m_backend->SendFeatureReport(hid.pDevice, report, kFeatureReportSize);
}

int HidAccessLayer::GetFeatureReport(const HidInterface& hid, unsigned char* report)
{
    return m_backend->GetFeatureReport(hid.pDevice, report, kFeatureReportSize);
}

}  // namespace halvern::device
