#include "device/windows_hid_facts.h"

#include "platform/ascii_case.h"
#include "platform/hex.h"

#include <windows.h>

#include <cerrno>

namespace halvern::device {
namespace {

// Interface paths are far shorter; anything longer is not looked at.
constexpr std::size_t kMaxPathLength = 1024;

// The second '#'-separated field of a path: "vid_0c45&pid_800b&mi_03".
std::string_view DevicePart(std::string_view path)
{
    const std::size_t first = path.find('#');
    if (first == std::string_view::npos) return {};
    const std::size_t second = path.find('#', first + 1);
    if (second == std::string_view::npos) return {};
    return path.substr(first + 1, second - first - 1);
}

// The value of a field "<prefix><digits hex digits>" (prefix in any case).
std::optional<std::uint32_t> FieldValue(std::string_view field, std::string_view prefix, std::size_t digits)
{
    if (field.size() != prefix.size() + digits) return std::nullopt;
    if (platform::LowerCaseAscii(field.substr(0, prefix.size())) != prefix) return std::nullopt;
    return platform::ParseHexDigits(field.substr(prefix.size()), digits);
}

}  // namespace

InterfacePathFacts ParseInterfacePath(std::string_view path)
{
    InterfacePathFacts facts;
    if (path.size() > kMaxPathLength) return facts;
    std::optional<std::uint32_t> vendor;
    std::optional<std::uint32_t> product;
    std::string_view rest = DevicePart(path);
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view field = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        if (const auto value = FieldValue(field, "vid_", 4)) vendor = value;
        if (const auto value = FieldValue(field, "pid_", 4)) product = value;
        if (const auto value = FieldValue(field, "mi_", 2)) facts.interfaceNumber = static_cast<int>(*value);
    }
    if (vendor && product) {
        facts.ids = platform::UsbIds{static_cast<std::uint16_t>(*vendor), static_cast<std::uint16_t>(*product)};
    }
    return facts;
}

OpenFailure OpenFailureOf(unsigned long windowsError)
{
    const bool denied = windowsError == ERROR_ACCESS_DENIED || windowsError == ERROR_SHARING_VIOLATION;
    return denied ? OpenFailure::AccessDenied : OpenFailure::Other;
}

int ErrnoOf(unsigned long windowsError)
{
    switch (windowsError) {
    case ERROR_SEM_TIMEOUT:
    case WAIT_TIMEOUT:
    case ERROR_TIMEOUT:
    case ERROR_OPERATION_ABORTED: return ETIMEDOUT;  // our wait gave up and cancelled it
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_HANDLE: return ENODEV;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_USER_BUFFER:
    case ERROR_INSUFFICIENT_BUFFER: return EINVAL;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_BAD_COMMAND:
    case ERROR_CRC: return EPIPE;
    default: return EIO;
    }
}

ReportLengths LengthsOfCaps(std::uint16_t inputLength, std::uint16_t outputLength, std::uint16_t featureLength)
{
    return ReportLengths{inputLength, outputLength, featureLength};
}

}  // namespace halvern::device
