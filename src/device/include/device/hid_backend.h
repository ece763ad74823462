// The hidapi calls that the HID access layer makes, behind one interface.
// Production uses hidapi itself; tests put a simulated device in its place,
// so everything above this line runs unchanged against either.
#pragma once

#include <hidapi/hidapi.h>

#include <cstddef>
#include <memory>
#include <string>

namespace halvern::device {

// Why opening an interface failed. Access denial is told apart so that the
// user can be shown what to fix.
enum class OpenFailure { None, AccessDenied, Other };

class HidBackend {
public:
    virtual ~HidBackend() = default;

    virtual int Init() = 0;                                         // hid_init
    virtual void Exit() = 0;                                        // hid_exit
    virtual hid_device_info* Enumerate(unsigned short vendorId,
                                       unsigned short productId) = 0;  // hid_enumerate
    virtual void FreeEnumeration(hid_device_info* head) = 0;         // hid_free_enumeration
    // hid_open_path; on failure returns null and says why in `failure`.
    virtual hid_device* OpenPath(const char* path, OpenFailure* failure) = 0;
    virtual void Close(hid_device* device) = 0;                      // hid_close
    virtual int GetManufacturerString(hid_device* device, wchar_t* buffer, std::size_t length) = 0;
    virtual int GetProductString(hid_device* device, wchar_t* buffer, std::size_t length) = 0;
    virtual int SendFeatureReport(hid_device* device, const unsigned char* data, std::size_t length) = 0;
    virtual int GetFeatureReport(hid_device* device, unsigned char* data, std::size_t length) = 0;
    // The interface's HID report descriptor: its length in bytes, or -1.
    virtual int GetReportDescriptor(hid_device* device, const char* path, unsigned char* buffer,
                                    std::size_t size) = 0;
};

// The real HID stack through hidapi. Report descriptors come from hidapi where
// it offers them (0.14 and newer), otherwise from sysfs below `sysfsRoot`.
std::shared_ptr<HidBackend> MakeHidapiBackend(std::string sysfsRoot = "/sys");

}  // namespace halvern::device
