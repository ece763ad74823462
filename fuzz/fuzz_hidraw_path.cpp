// Feeds arbitrary text to the hidraw node name check and stops when it lets
// through anything but "/dev/hidraw<number>", or when the name it gives does
// not lead back to the same path.
#include "device/hidraw_sysfs.h"
#include "platform/hidraw_node.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool IsCanonicalNode(std::string_view node)
{
    constexpr std::string_view kPrefix = "hidraw";
    if (!node.starts_with(kPrefix)) return false;
    const std::string_view number = node.substr(kPrefix.size());
    // A bare "hidraw" fails here, and so does a number of ten or more digits; nine digits always
    // fit a 32-bit int.
    if (number.empty() || number.size() > 9) return false;
    // A lone zero passes, so hidraw0 is canonical while hidraw00 and hidraw07 are not.
    if (number.size() > 1 && number.front() == '0') return false;
    return number.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace halvern;
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    const auto node = platform::HidrawNodeName(path);
    if (!node) return 0;
    if (!IsCanonicalNode(*node) || path != "/dev/" + *node) std::abort();
    if (platform::HidrawNodePath(*node) != std::string(path)) std::abort();
    const std::string file = device::ReportDescriptorPath("/sys", *node);
    if (file != "/sys/class/hidraw/" + *node + "/device/report_descriptor") std::abort();
    return 0;
}
