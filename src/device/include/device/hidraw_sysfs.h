// Where the kernel publishes a hidraw node's report descriptor, and reading it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::device {

// The hidraw node a device path names: "/dev/hidraw3" gives "hidraw3".
// Anything else (another folder, "..", a missing or non-numeric suffix,
// trailing characters) gives nothing, so that no other path can be built
// from what the listing handed us.
std::optional<std::string> HidrawNodeName(std::string_view devicePath);

// "<sysfsRoot>/class/hidraw/<node>/device/report_descriptor".
std::string ReportDescriptorPath(std::string_view sysfsRoot, std::string_view nodeName);

// Reads the report descriptor of the hidraw node that `devicePath` names.
// Nothing when the path is not a hidraw node path or the file cannot be read;
// never more than the HID limit of 4096 bytes.
std::optional<std::vector<std::uint8_t>> ReadReportDescriptor(std::string_view sysfsRoot,
                                                              std::string_view devicePath);

}  // namespace halvern::device
