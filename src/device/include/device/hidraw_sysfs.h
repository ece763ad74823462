// Where the kernel publishes a hidraw node's report descriptor, and reading it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::device {

// "<sysfsRoot>/class/hidraw/<node>/device/report_descriptor".
std::string ReportDescriptorPath(std::string_view sysfsRoot, std::string_view nodeName);

// "MAJOR:MINOR" as sysfs writes a device number (a trailing newline allowed).
std::optional<dev_t> ParseDeviceNumber(std::string_view text);

// Reads the report descriptor of the hidraw node that `devicePath` names,
// provided that sysfs gives that node the device number `openedDevice` (what
// fstat or stat of the node the caller holds open says) before and after the
// read. Nothing when the path is not a hidraw node path, the node is another
// device, or a file cannot be read; never more than the HID limit of 4096
// bytes. While the caller holds the node open the kernel does not hand its
// number to another device, so a match names the device the caller holds.
std::optional<std::vector<std::uint8_t>> ReadReportDescriptor(std::string_view sysfsRoot, std::string_view devicePath,
                                                              dev_t openedDevice);

}  // namespace halvern::device
