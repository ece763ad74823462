// Lists the HID devices a Windows program sees, one line each:
//
//   <interface path> vid=XXXX pid=XXXX release=XXXX reports-open=N product=<product string>
//
// where N is 0 when it opens for reading and writing, else the error of that
// open; with SetupAPI's enumeration of the HID interface class and hid.dll's
// attribute and string queries, and nothing of the tool's own code: the wine
// machine runs it first, so that a failure there says whether wine reaches
// the kernel's device at all or the tool's back end is at fault. A device it
// cannot open even for queries is listed as "<path> open-error=<code>".
// Exit status 0 once the enumeration ran, 1 when it could not start.
#include <windows.h>

#include <setupapi.h>

// mingw-w64's hid.dll headers declare C functions without saying so.
extern "C" {
#include <hidsdi.h>
}

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct DeviceInfoList {
    HDEVINFO handle;
    ~DeviceInfoList()
    {
        if (handle != INVALID_HANDLE_VALUE) {
            SetupDiDestroyDeviceInfoList(handle);
        }
    }
};

struct Handle {
    HANDLE handle;
    ~Handle()
    {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
};

// Narrow text for the console: ASCII as it is, anything else as '?'.
std::string Ascii(const wchar_t* text)
{
    std::string out;
    for (; *text != L'\0'; ++text) {
        out += (*text >= 0x20 && *text < 0x7F) ? static_cast<char>(*text) : '?';
    }
    return out;
}

std::wstring InterfacePath(HDEVINFO list, SP_DEVICE_INTERFACE_DATA& deviceInterface)
{
    DWORD needed = 0;
    SetupDiGetDeviceInterfaceDetailW(list, &deviceInterface, nullptr, 0, &needed, nullptr);
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
        return {};
    }
    std::vector<unsigned char> buffer(needed);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(list, &deviceInterface, detail, needed, nullptr, nullptr)) {
        return {};
    }
    return detail->DevicePath;
}

void PrintDevice(const std::wstring& path)
{
    // No access rights asked: enough for the attribute and string queries.
    Handle device{CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr)};
    if (device.handle == INVALID_HANDLE_VALUE) {
        std::printf("%s open-error=%lu\n", Ascii(path.c_str()).c_str(), GetLastError());
        return;
    }
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!HidD_GetAttributes(device.handle, &attributes)) {
        std::printf("%s attributes-error=%lu\n", Ascii(path.c_str()).c_str(), GetLastError());
        return;
    }
    wchar_t product[128] = L"";
    if (!HidD_GetProductString(device.handle, product, sizeof product)) {
        product[0] = L'\0';
    }
    product[127] = L'\0';
    // Whether it opens for its reports, as a program that sends it some
    // must open it.
    Handle forReports{CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr)};
    const DWORD reportsError = forReports.handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    std::printf("%s vid=%04X pid=%04X release=%04X reports-open=%lu product=%s\n", Ascii(path.c_str()).c_str(),
                attributes.VendorID, attributes.ProductID, attributes.VersionNumber, reportsError,
                Ascii(product).c_str());
}

}  // namespace

int main()
{
    GUID hidClass{};
    HidD_GetHidGuid(&hidClass);
    DeviceInfoList list{SetupDiGetClassDevsW(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)};
    if (list.handle == INVALID_HANDLE_VALUE) {
        std::printf("SetupDiGetClassDevsW failed: %lu\n", GetLastError());
        return 1;
    }
    SP_DEVICE_INTERFACE_DATA deviceInterface{};
    deviceInterface.cbSize = sizeof deviceInterface;
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(list.handle, nullptr, &hidClass, index, &deviceInterface);
         ++index) {
        const std::wstring path = InterfacePath(list.handle, deviceInterface);
        if (!path.empty()) {
            PrintDevice(path);
        }
    }
    std::fflush(stdout);
    return 0;
}
