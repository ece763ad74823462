// The HID stack as the access layer sees it: a listing of interfaces, and an
// open connection per interface with its strings, report descriptor and
// feature-report transfers. Production runs on hidapi on Linux (one source
// file knows it) and on SetupAPI and hid.dll on Windows; tests put a
// simulated stack in its place, so everything above this line runs
// unchanged against any of them.
#pragma once

#include "device/report_descriptor.h"
#include "platform/usb_ids.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace halvern::device {

// Why opening an interface failed. Access denial is told apart so that the
// user can be shown what to fix.
enum class OpenFailure { None, AccessDenied, Other };

// One entry of the listing: the fields the device manager reads.
struct ListedInterface {
    std::string path;
    platform::UsbIds ids;
    std::uint16_t releaseNumber = 0;
    int interfaceNumber = -1;  // the USB interface's number; -1 where the bus has none
};

// One interface opened for reading and writing. Destroying it closes the
// interface; a transfer still outstanding on it ends.
class HidConnection {
public:
    virtual ~HidConnection() = default;

    // Reads a string into the caller's buffer, NUL-terminated within it.
    // 0, or -1 with the buffer left as it was.
    virtual int ReadManufacturerString(std::span<wchar_t> buffer) = 0;
    virtual int ReadProductString(std::span<wchar_t> buffer) = 0;

    // Sends `report` as one feature report; byte 0 is its report id.
    // The number of bytes sent, or -1.
    virtual int SendFeatureReport(std::span<const std::uint8_t> report) = 0;
    // Asks for the feature report whose id is in byte 0 and overwrites
    // `report` with the answer. The number of bytes received, or -1.
    virtual int GetFeatureReport(std::span<std::uint8_t> report) = 0;

    // The interface's HID report descriptor; empty when it cannot be read.
    virtual std::vector<std::uint8_t> ReportDescriptor() = 0;
    // The interface's report lengths; nothing when they cannot be had. By
    // default they are read from ReportDescriptor(); a system that hands out
    // the lengths but not the descriptor (Windows: HidP_GetCaps) gives them
    // itself.
    virtual std::optional<ReportLengths> ReadReportLengths();
};

class HidBackend {
public:
    virtual ~HidBackend() = default;

    // Sets the HID library up: 0, or -1.
    virtual int Init() = 0;
    // Releases what the library holds.
    virtual void Exit() = 0;
    // Every HID interface present, whatever its ids, in the platform's
    // order. An interface may be listed more than once.
    virtual std::vector<ListedInterface> Enumerate() = 0;
    // Opens an interface by its listing path; null, with `failure` saying
    // why, when it cannot be opened.
    virtual std::unique_ptr<HidConnection> Open(const std::string& path, OpenFailure& failure) = 0;
};

// The real HID stack through hidapi. Report descriptors come from hidapi where
// it offers them (0.14 and newer), otherwise from sysfs below `sysfsRoot`.
// Linux only.
std::shared_ptr<HidBackend> MakeHidapiBackend(std::string sysfsRoot = "/sys");

// The real HID stack of the system the program runs on: hidapi's on Linux,
// SetupAPI and hid.dll on Windows (see windows_hid_backend.cpp).
std::shared_ptr<HidBackend> MakeSystemHidBackend();

}  // namespace halvern::device
