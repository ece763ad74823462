#include "platform/hidraw_node.h"

namespace halvern::platform {
namespace {

constexpr std::string_view kDeviceFolder = "/dev/";
constexpr std::string_view kNamePrefix = "hidraw";

bool IsDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A node number as the kernel writes it: decimal digits, at most
// kMaxHidrawNumberDigits of them, and no leading zero. "0" is node 0;
// "01" is never a name the kernel gives, so it names no node.
bool IsNodeNumber(std::string_view digits)
{
    if (digits.empty() || digits.size() > kMaxHidrawNumberDigits) return false;
    if (digits.size() > 1 && digits.front() == '0') return false;
    for (const char c : digits) {
        if (!IsDecimalDigit(c)) return false;
    }
    return true;
}

bool IsNodeName(std::string_view name)
{
    return name.starts_with(kNamePrefix) && IsNodeNumber(name.substr(kNamePrefix.size()));
}

}  // namespace

std::optional<std::string> HidrawNodeName(std::string_view nodePath)
{
    if (!nodePath.starts_with(kDeviceFolder)) return std::nullopt;
    const std::string_view name = nodePath.substr(kDeviceFolder.size());
    if (!IsNodeName(name)) return std::nullopt;
    return std::string(name);
}

std::optional<std::string> HidrawNodePath(std::string_view nodeName)
{
    if (!IsNodeName(nodeName)) return std::nullopt;
    return std::string(kDeviceFolder) + std::string(nodeName);
}

}  // namespace halvern::platform
