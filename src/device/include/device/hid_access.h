// The HID access layer: lists the HID interfaces present, opens one by path
// with its report lengths, reads its strings and moves 65-byte feature
// reports. It keeps one piece of state: whether the HID library is set up.
#pragma once

#include "device/hid_backend.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvern::device {

// Feature reports always travel as one report-id byte and 64 data bytes.
inline constexpr std::size_t kFeatureReportSize = 65;
inline constexpr std::size_t kHidStringCapacity = 512;

// One opened HID interface with its report lengths (longest report of the
// kind plus one byte for the report id).
struct HidInterface {
    hid_device* pDevice = nullptr;
    std::uint16_t nOutputReportLength = 0;
    std::uint16_t nFeatureReportLength = 0;
};

class HidAccessLayer;

// Closes an interface through the layer that opened it.
struct HidInterfaceCloser {
    HidAccessLayer* pLayer = nullptr;
    void operator()(HidInterface* pInterface) const noexcept;
};
using HidInterfacePtr = std::unique_ptr<HidInterface, HidInterfaceCloser>;

// One entry of the listing: the fields the device manager reads.
struct ListedInterface {
    std::string path;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t releaseNumber = 0;
};

class HidAccessLayer {
public:
    explicit HidAccessLayer(std::shared_ptr<HidBackend> backend);
    HidAccessLayer(const HidAccessLayer&) = delete;
    HidAccessLayer& operator=(const HidAccessLayer&) = delete;

    // Sets the library up if it is not yet; 0 on success, -1 on failure.
    // A failure leaves it uninitialised, so the next call tries again.
    int Init();
    // Releases the library; the next listing or opening sets it up again.
    void Exit();
    bool IsInitialised() const { return m_bInitialised; }

    // Every HID interface present, whatever its ids, in the platform's order,
    // each path once. Empty when the library cannot be set up.
    std::vector<ListedInterface> Enumerate();

    // Opens the interface for reading and writing and reads its report
    // lengths. Null, with nothing left open, when the library cannot be set
    // up, the interface cannot be opened, or its descriptor cannot be read.
    HidInterfacePtr OpenHidInterface(const std::string& path, OpenFailure* failure = nullptr);
    void CloseHidInterface(HidInterface* pInterface);

    // Read a string into a caller's buffer of `length` wide characters.
    // 0 on success, -1 on failure (the buffer is then left as it was).
    int GetManufacturerString(const HidInterface& hid, wchar_t* buffer, std::size_t length);
    int GetProductString(const HidInterface& hid, wchar_t* buffer, std::size_t length);

    // Move exactly kFeatureReportSize bytes. Bytes moved, or -1.
    int SendFeatureReport(const HidInterface& hid, const unsigned char* report);
    int GetFeatureReport(const HidInterface& hid, unsigned char* report);

private:
    std::shared_ptr<HidBackend> m_backend;
    bool m_bInitialised = false;
};

}  // namespace halvern::device
