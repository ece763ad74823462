// The production back end: hidapi's hidraw implementation.
#include "device/hid_backend.h"
#include "device/hidraw_sysfs.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace halvern::device {
namespace {

class HidapiBackend final : public HidBackend {
public:
    explicit HidapiBackend(std::string sysfsRoot) : m_sysfsRoot(std::move(sysfsRoot)) {}

    int Init() override { return hid_init(); }
    void Exit() override { hid_exit(); }
    hid_device_info* Enumerate(unsigned short vendorId, unsigned short productId) override
    {
        return hid_enumerate(vendorId, productId);
    }
    void FreeEnumeration(hid_device_info* head) override { hid_free_enumeration(head); }

    hid_device* OpenPath(const char* path, OpenFailure* failure) override
    {
        hid_device* device = hid_open_path(path);
        if (failure != nullptr) {
            *failure = device != nullptr ? OpenFailure::None : ClassifyOpenFailure(path);
        }
        return device;
    }

    void Close(hid_device* device) override { hid_close(device); }

    int GetManufacturerString(hid_device* device, wchar_t* buffer, std::size_t length) override
    {
        return hid_get_manufacturer_string(device, buffer, length);
    }
    int GetProductString(hid_device* device, wchar_t* buffer, std::size_t length) override
    {
        return hid_get_product_string(device, buffer, length);
    }
    int SendFeatureReport(hid_device* device, const unsigned char* data, std::size_t length) override
    {
        return hid_send_feature_report(device, data, length);
    }
    int GetFeatureReport(hid_device* device, unsigned char* data, std::size_t length) override
    {
        return hid_get_feature_report(device, data, length);
    }

    int GetReportDescriptor(hid_device* device, const char* path, unsigned char* buffer,
                            std::size_t size) override
    {
#if HID_API_VERSION >= HID_API_MAKE_VERSION(0, 14, 0)
        (void)path;
        return hid_get_report_descriptor(device, buffer, size);
#else
        (void)device;
        const auto descriptor = ReadReportDescriptor(m_sysfsRoot, path);
        if (!descriptor || descriptor->size() > size) {
            return -1;
        }
        std::copy(descriptor->begin(), descriptor->end(), buffer);
        return static_cast<int>(descriptor->size());
#endif
    }

private:
    std::string m_sysfsRoot;

    // hidapi does not keep the reason; ask the file system the same question.
    static OpenFailure ClassifyOpenFailure(const char* path)
    {
        if (::access(path, R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM)) {
            return OpenFailure::AccessDenied;
        }
        return OpenFailure::Other;
    }
};

}  // namespace

std::shared_ptr<HidBackend> MakeHidapiBackend(std::string sysfsRoot)
{
    return std::make_shared<HidapiBackend>(std::move(sysfsRoot));
}

}  // namespace halvern::device
