// The Windows back end: SetupAPI lists the HID interfaces, hid.dll reads
// their attributes, strings and capabilities, and feature reports travel as
// the same device I/O controls that HidD_SetFeature and HidD_GetFeature send,
// on an overlapped handle, so that a transfer the device never answers is
// given up after kWindowsTransferTimeout (HidD_SetFeature and
// HidD_GetFeature themselves wait as long as the driver does).
//
// Not hidapi's own Windows back end: hidapi 0.13.1's hid_init needs
// CM_Get_Device_Interface_PropertyW, which wine 8.0, which the Windows build
// is tested under, does not have; and the tool needs only this much of it.
#include "device/hid_backend.h"
#include "device/windows_hid_facts.h"
#include "platform/utf8.h"

#include <windows.h>

#include <hidclass.h>
#include <setupapi.h>
// mingw-w64's hid.dll headers declare C functions without extern "C".
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}

#include <algorithm>
#include <cerrno>
#include <memory>
#include <type_traits>
#include <vector>

namespace halvern::device {
namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const
    {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};
using OwnedHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

struct DeviceInfoListCloser {
    void operator()(HDEVINFO list) const { SetupDiDestroyDeviceInfoList(list); }
};
using OwnedDeviceInfoList = std::unique_ptr<std::remove_pointer_t<HDEVINFO>, DeviceInfoListCloser>;

struct PreparsedDataFreer {
    void operator()(PHIDP_PREPARSED_DATA data) const { HidD_FreePreparsedData(data); }
};
using OwnedPreparsedData = std::unique_ptr<std::remove_pointer_t<PHIDP_PREPARSED_DATA>, PreparsedDataFreer>;

OwnedHandle OwnedFileHandle(HANDLE handle)
{
    return OwnedHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

OwnedHandle OpenInterface(const std::string& path, DWORD access, DWORD flags)
{
    return OwnedFileHandle(CreateFileW(platform::WideOfUtf8(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, flags, nullptr));
}

using StringReader = BOOLEAN(NTAPI*)(HANDLE, PVOID, ULONG);

// A HID string read into a buffer of our own, so that a failed read leaves
// the caller's as it was; NUL-terminated within the caller's.
int ReadString(HANDLE device, StringReader read, std::span<wchar_t> buffer)
{
    if (buffer.empty()) return -1;
    std::vector<wchar_t> text(buffer.size(), L'\0');
    const auto bytes = static_cast<ULONG>((text.size() - 1) * sizeof(wchar_t));
    if (!read(device, text.data(), bytes)) return -1;
    std::copy(text.begin(), text.end(), buffer.begin());
    return 0;
}

class WindowsHidConnection final : public HidConnection {
public:
    explicit WindowsHidConnection(OwnedHandle device) : m_device(std::move(device)) {}
    ~WindowsHidConnection() override
    {
        // Whatever transfer is still outstanding ends before the handle goes.
        CancelIoEx(m_device.get(), nullptr);
    }
    WindowsHidConnection(const WindowsHidConnection&) = delete;
    WindowsHidConnection& operator=(const WindowsHidConnection&) = delete;

    int ReadManufacturerString(std::span<wchar_t> buffer) override
    {
        return ReadString(m_device.get(), HidD_GetManufacturerString, buffer);
    }
    int ReadProductString(std::span<wchar_t> buffer) override
    {
        return ReadString(m_device.get(), HidD_GetProductString, buffer);
    }

    int SendFeatureReport(std::span<const std::uint8_t> report) override
    {
        // The control sends from its input buffer and does not write to it.
        void* data = const_cast<std::uint8_t*>(report.data());
        const int result = Transfer(IOCTL_HID_SET_FEATURE, data, report.size(), nullptr, 0);
        return result < 0 ? -1 : static_cast<int>(report.size());
    }
    int GetFeatureReport(std::span<std::uint8_t> report) override
    {
        return Transfer(IOCTL_HID_GET_FEATURE, report.data(), report.size(), report.data(), report.size());
    }

    // hid.dll hands out no report descriptor; ReadReportLengths needs none.
    std::vector<std::uint8_t> ReportDescriptor() override { return {}; }

    std::optional<ReportLengths> ReadReportLengths() override
    {
        PHIDP_PREPARSED_DATA data = nullptr;
        if (!HidD_GetPreparsedData(m_device.get(), &data)) return std::nullopt;
        const OwnedPreparsedData owned(data);
        HIDP_CAPS caps{};
        if (HidP_GetCaps(owned.get(), &caps) != HIDP_STATUS_SUCCESS) return std::nullopt;
        return LengthsOfCaps(caps.InputReportByteLength, caps.OutputReportByteLength, caps.FeatureReportByteLength);
    }

private:
    OwnedHandle m_device;

    // One device I/O control, waited for up to kWindowsTransferTimeout and
    // cancelled after that. The number of bytes it returned, or -1 with
    // errno saying why.
    int Transfer(DWORD control, void* in, std::size_t inSize, void* out, std::size_t outSize)
    {
        const OwnedHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!done) return Failed(GetLastError());
        OVERLAPPED overlapped{};
        overlapped.hEvent = done.get();
        if (!DeviceIoControl(m_device.get(), control, in, static_cast<DWORD>(inSize), out,
                             static_cast<DWORD>(outSize), nullptr, &overlapped)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) return Failed(error);
            const auto timeout = static_cast<DWORD>(kWindowsTransferTimeout.count());
            if (WaitForSingleObject(done.get(), timeout) != WAIT_OBJECT_0) {
                CancelIoEx(m_device.get(), &overlapped);
            }
        }
        // Done, failed or cancelled: waits for the end, as the buffers are
        // the caller's, and reads the count of an overlapped control here
        // even when it ended at once.
        DWORD bytes = 0;
        if (!GetOverlappedResult(m_device.get(), &overlapped, &bytes, TRUE)) return Failed(GetLastError());
        return static_cast<int>(bytes);
    }

    static int Failed(DWORD error)
    {
        errno = ErrnoOf(error);
        return -1;
    }
};

// The path of one listed interface; empty when SetupAPI gives none.
std::wstring InterfacePath(HDEVINFO list, SP_DEVICE_INTERFACE_DATA& interfaceData)
{
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailW(list, &interfaceData, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return {};
    // DWORD-aligned storage for the detail structure and the path behind it.
    std::vector<DWORD> storage((size + sizeof(DWORD) - 1) / sizeof(DWORD));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(list, &interfaceData, detail, size, nullptr, nullptr)) return {};
    const std::size_t capacity = (size - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(wchar_t);
    return std::wstring(detail->DevicePath, std::find(detail->DevicePath, detail->DevicePath + capacity, L'\0'));
}

// One interface as the listing shows it. The ids and release number come
// from the device's attributes, read on a handle opened for queries alone,
// which needs no access to the device's reports; where even that is
// refused, the ids come from the path, so that the interface is listed and
// opening it says why it cannot be used.
std::optional<ListedInterface> DescribeInterface(const std::string& path)
{
    const InterfacePathFacts facts = ParseInterfacePath(path);
    ListedInterface listed{path, {}, 0, facts.interfaceNumber};
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    const OwnedHandle query = OpenInterface(path, 0, 0);
    if (query && HidD_GetAttributes(query.get(), &attributes)) {
        listed.ids = {attributes.VendorID, attributes.ProductID};
        listed.releaseNumber = attributes.VersionNumber;
        return listed;
    }
    if (!facts.ids) return std::nullopt;
    listed.ids = *facts.ids;
    return listed;
}

class WindowsHidBackend final : public HidBackend {
public:
    int Init() override { return 0; }
    void Exit() override {}

    std::vector<ListedInterface> Enumerate() override
    {
        std::vector<ListedInterface> listing;
        GUID hidClass{};
        HidD_GetHidGuid(&hidClass);
        const HDEVINFO raw = SetupDiGetClassDevsW(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (raw == INVALID_HANDLE_VALUE) return listing;
        const OwnedDeviceInfoList list(raw);
        SP_DEVICE_INTERFACE_DATA interfaceData{};
        interfaceData.cbSize = sizeof interfaceData;
        for (DWORD index = 0; SetupDiEnumDeviceInterfaces(list.get(), nullptr, &hidClass, index, &interfaceData);
             ++index) {
            const std::wstring path = InterfacePath(list.get(), interfaceData);
            if (path.empty()) continue;
            if (std::optional<ListedInterface> listed = DescribeInterface(platform::Utf8OfWide(path))) {
                listing.push_back(std::move(*listed));
            }
        }
        return listing;
    }

    std::unique_ptr<HidConnection> Open(const std::string& path, int& systemError) override
    {
        OwnedHandle device = OpenInterface(path, GENERIC_READ | GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
        if (!device) {
            systemError = ErrnoOf(GetLastError());
            return nullptr;
        }
        systemError = 0;
        return std::make_unique<WindowsHidConnection>(std::move(device));
    }
};

}  // namespace

std::shared_ptr<HidBackend> MakeSystemHidBackend()
{
    return std::make_shared<WindowsHidBackend>();
}

}  // namespace halvern::device
