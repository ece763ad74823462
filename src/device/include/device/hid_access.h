// The HID access layer: lists the HID interfaces present and opens one by
// path with its report lengths. The opened interface's connection reads its
// strings and moves its feature reports. The layer keeps one piece of state:
// whether the HID library is set up.
#pragma once

#include "device/hid_backend.h"
#include "device/wire_format.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace halvern::device {

inline constexpr std::size_t kHidStringCapacity = 512;

// One opened HID interface with its report lengths (longest report of the
// kind plus one byte for the report id). Destroying it closes the interface.
struct HidInterface {
    std::unique_ptr<HidConnection> pDevice;  // never null
    std::uint16_t nOutputReportLength = 0;
    std::uint16_t nFeatureReportLength = 0;
};
using HidInterfacePtr = std::unique_ptr<HidInterface>;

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

    // Every HID interface present, whatever its ids, in the platform's order,
    // each path once. Empty when the library cannot be set up.
    std::vector<ListedInterface> Enumerate();

    // Opens the interface for reading and writing and reads its report
    // lengths. Null, with nothing left open, when the library cannot be set
    // up, the interface cannot be opened, or its descriptor cannot be read;
    // `result`, when given, says how it went (an interface whose descriptor
    // cannot be read counts as Other, with the system's error of that read
    // when it gave one).
    HidInterfacePtr OpenHidInterface(const std::string& path, OpenResult* result = nullptr);
    // Ends whatever transfer of the interface is still outstanding, closes it
    // and frees the record (null: nothing happens). Dropping an
    // HidInterfacePtr does the same; this names the step where closing is
    // the point.
    static void CloseHidInterface(HidInterfacePtr pInterface) { pInterface.reset(); }

private:
    std::shared_ptr<HidBackend> m_backend;
    bool m_bInitialised = false;
};

}  // namespace halvern::device
