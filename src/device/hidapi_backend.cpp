// The production back end: hidapi's hidraw implementation. This is the one
// file that knows hidapi.
#include "device/hid_backend.h"
#include "device/hidraw_sysfs.h"

#include <hidapi/hidapi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace halvern::device {
namespace {

// Owns one open hidapi handle and closes it on destruction. Copying is disabled because two owners
// would close the same handle twice.
class HidapiConnection final : public HidConnection {
public:
    HidapiConnection(hid_device* device, std::string path, std::string sysfsRoot)
        : m_device(device), m_path(std::move(path)), m_sysfsRoot(std::move(sysfsRoot))
    {}
    ~HidapiConnection() override { hid_close(m_device); }
    HidapiConnection(const HidapiConnection&) = delete;
    HidapiConnection& operator=(const HidapiConnection&) = delete;

    int ReadManufacturerString(std::span<wchar_t> buffer) override
    {
        return hid_get_manufacturer_string(m_device, buffer.data(), buffer.size());
    }
    int ReadProductString(std::span<wchar_t> buffer) override
    {
        return hid_get_product_string(m_device, buffer.data(), buffer.size());
    }
    // The first byte must hold the report id. The result is a byte count, or -1 on failure, which
    // SendAndReadReply relies on.
    int SendFeatureReport(std::span<const std::uint8_t> report) override
    {
        return hid_send_feature_report(m_device, report.data(), report.size());
    }
    // The first byte names the report to fetch, and the reply is written over the same buffer.
    int GetFeatureReport(std::span<std::uint8_t> report) override
    {
        return hid_get_feature_report(m_device, report.data(), report.size());
    }

    // Failure is reported as an empty vector, which makes HidAccessLayer::OpenHidInterface give
    // the interface up.
    std::vector<std::uint8_t> ReportDescriptor() override
    {
#if HID_API_VERSION >= HID_API_MAKE_VERSION(0, 14, 0)
        // Sized for the largest descriptor, then cut to what was read; an error of -1 cuts it to
        // nothing.
        std::vector<std::uint8_t> descriptor(HID_API_MAX_REPORT_DESCRIPTOR_SIZE);
        const int size = hid_get_report_descriptor(m_device, descriptor.data(), descriptor.size());
        descriptor.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
        return descriptor;
#else
        // hidapi opened the node by path; sysfs is asked by node name. The
        // descriptor counts only when both name the same character device.
        struct stat node {};
        // The file type is checked first because st_rdev identifies a device only for device
        // nodes.
        if (::stat(m_path.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) {
            return {};
        }
        return ReadReportDescriptor(m_sysfsRoot, m_path, node.st_rdev).value_or(std::vector<std::uint8_t>{});
#endif
    }

private:
    hid_device* m_device;
    // This and the sysfs root are read only in the branch for hidapi before 0.14, which cannot
    // supply the descriptor itself.
    std::string m_path;
    std::string m_sysfsRoot;
};

class HidapiBackend final : public HidBackend {
public:
    explicit HidapiBackend(std::string sysfsRoot) : m_sysfsRoot(std::move(sysfsRoot)) {}

    int Init() override { return hid_init(); }
    void Exit() override { hid_exit(); }

    std::vector<ListedInterface> Enumerate() override
    {
        std::vector<ListedInterface> listing;
        hid_device_info* head = hid_enumerate(0, 0);
        for (const hid_device_info* info = head; info != nullptr; info = info->next) {
            if (info->path != nullptr) {
                listing.push_back(
                    {info->path, {info->vendor_id, info->product_id}, info->release_number, info->interface_number});
            }
        }
        hid_free_enumeration(head);
        return listing;
    }

    std::unique_ptr<HidConnection> Open(const std::string& path, int& systemError) override
    {
        errno = 0;
        hid_device* device = hid_open_path(path.c_str());
        if (device == nullptr) {
            // hidapi leaves errno as its open(2) or ioctl(2) set it.
            systemError = errno != 0 ? errno : AccessError(path);
            return nullptr;
        }
        systemError = 0;
        return std::make_unique<HidapiConnection>(device, path, m_sysfsRoot);
    }

private:
    std::string m_sysfsRoot;

    // Where hidapi gave no reason, the file system is asked the same
    // question; 0 when it has no objection either.
    static int AccessError(const std::string& path) { return ::access(path.c_str(), R_OK | W_OK) != 0 ? errno : 0; }
};

}  // namespace

// Makes no hidapi call yet; the library is initialised when HidAccessLayer first calls Init.
std::shared_ptr<HidBackend> MakeHidapiBackend(std::string sysfsRoot)
{
    return std::make_shared<HidapiBackend>(std::move(sysfsRoot));
}

}  // namespace halvern::device
