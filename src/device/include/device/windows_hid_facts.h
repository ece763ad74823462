// The pure half of the Windows HID back end: what an interface path says,
// which outcome a Windows error code stands for, and the report lengths of
// an interface's capabilities. Windows only; no I/O.
#pragma once

#include "device/hid_backend.h"
#include "device/report_descriptor.h"
#include "platform/usb_ids.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace halvern::device {

// How long a feature report transfer may take before it is given up: what
// Linux's kernel allows a USB control transfer, and what the session's
// bound on a whole sequence counts with.
inline constexpr std::chrono::milliseconds kWindowsTransferTimeout{5000};

// What the device part of an interface path says
// ("\\?\hid#vid_0c45&pid_800b&mi_03#7&1a2b3c&0&0000#{4d1e55b2-...}", in any
// case): the ids after "vid_" and "pid_" (four hexadecimal digits each) and
// the USB interface number after "mi_" (two). The device part is the second
// '#'-separated field; its '&'-separated fields are read, nothing else.
struct InterfacePathFacts {
    std::optional<platform::UsbIds> ids;  // nothing unless both are there
    int interfaceNumber = -1;             // -1: no "mi_" (not a composite USB device)

    friend bool operator==(const InterfacePathFacts&, const InterfacePathFacts&) = default;
};
InterfacePathFacts ParseInterfacePath(std::string_view path);

// Why an open failed, from GetLastError(): ERROR_ACCESS_DENIED, and
// ERROR_SHARING_VIOLATION (another program holds the interface open
// without sharing it), are a denied open ("No Access to Device"); anything
// else is some other failure (the interface is passed over, as on Linux).
OpenFailure OpenFailureOf(unsigned long windowsError);

// The errno value that says what a failed transfer's GetLastError() means,
// as Linux's hidraw would have said it, so that the messages built on errno
// read the same: ETIMEDOUT for a transfer given up, ENODEV for a device
// gone, EACCES, EINVAL, EPIPE for a device that refused the report, and EIO
// for anything else.
int ErrnoOf(unsigned long windowsError);

// The report lengths of HidP_GetCaps's answer (each already counts the
// report id byte, as ReportLengths does).
ReportLengths LengthsOfCaps(std::uint16_t inputLength, std::uint16_t outputLength, std::uint16_t featureLength);

}  // namespace halvern::device
