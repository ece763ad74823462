#include "device/hidraw_sysfs.h"

#include "platform/hidraw_node.h"
#include "platform/number_text.h"
#include "platform/owned_fd.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace halvern::device {
namespace {

constexpr std::size_t kMaxDescriptorBytes = 4096;

// Reads until end of file, at most `limit` bytes; nothing on a read error.
std::optional<std::size_t> ReadUpTo(int fd, std::uint8_t* buffer, std::size_t limit)
{
    std::size_t total = 0;
    while (total < limit) {
        // One read may return fewer bytes than asked for, so the loop goes on until end of file or
        // a full buffer.
        const ssize_t got = ::read(fd, buffer + total, limit - total);
        if (got < 0) {
            // A signal interrupted the read before it delivered anything; `total` is unchanged, so
            // the retry continues at the same place.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    return total;
}

std::string NodeFolder(std::string_view sysfsRoot, std::string_view nodeName)
{
    while (sysfsRoot.size() > 1 && sysfsRoot.ends_with('/')) sysfsRoot.remove_suffix(1);
    // The loop above keeps a lone "/"; emptying it here avoids a path that starts with "//class".
    if (sysfsRoot == "/") sysfsRoot = {};
    std::string path(sysfsRoot);
    path += "/class/hidraw/";
    path += nodeName;
    return path;
}

// The whole of a small file, or nothing; at most `limit` bytes.
std::optional<std::vector<std::uint8_t>> ReadSmallFile(const std::string& path, std::size_t limit)
{
    if (path.find('\0') != std::string::npos) return std::nullopt;  // open() would cut it short
    const platform::OwnedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.Valid()) return std::nullopt;
    // One byte more than allowed tells a full-size file from a longer one.
    std::vector<std::uint8_t> bytes(limit + 1);
    const std::optional<std::size_t> size = ReadUpTo(file.Get(), bytes.data(), bytes.size());
    // With a limit of 32 the buffer holds 33 bytes: a 32-byte file is returned whole, while a
    // count of 33 means the file is too long and gives nothing, never a cut-off piece.
    if (!size || *size > limit) return std::nullopt;
    bytes.resize(*size);
    return bytes;
}

bool SysfsNamesDevice(std::string_view sysfsRoot, std::string_view nodeName, dev_t device)
{
    constexpr std::size_t kMaxDeviceNumberText = 32;
    const auto text = ReadSmallFile(NodeFolder(sysfsRoot, nodeName) + "/dev", kMaxDeviceNumberText);
    if (!text) return false;
    const auto number = ParseDeviceNumber(std::string(text->begin(), text->end()));
    return number && *number == device;
}

}  // namespace

std::optional<dev_t> ParseDeviceNumber(std::string_view text)
{
    if (text.ends_with('\n')) text.remove_suffix(1);
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto major = platform::ParseWholeNumber<unsigned>(text.substr(0, colon));
    const auto minor = platform::ParseWholeNumber<unsigned>(text.substr(colon + 1));
    if (!major || !minor) return std::nullopt;
    return makedev(*major, *minor);
}

std::string ReportDescriptorPath(std::string_view sysfsRoot, std::string_view nodeName)
{
    return NodeFolder(sysfsRoot, nodeName) + "/device/report_descriptor";
}

std::optional<std::vector<std::uint8_t>> ReadReportDescriptor(std::string_view sysfsRoot, std::string_view devicePath,
                                                              dev_t openedDevice)
{
    const std::optional<std::string> node = platform::HidrawNodeName(devicePath);
    if (!node || !SysfsNamesDevice(sysfsRoot, *node, openedDevice)) return std::nullopt;
    auto descriptor = ReadSmallFile(ReportDescriptorPath(sysfsRoot, *node), kMaxDescriptorBytes);
    // A device that went away during the read leaves nothing to trust.
    if (!descriptor || !SysfsNamesDevice(sysfsRoot, *node, openedDevice)) return std::nullopt;
    return descriptor;
}

}  // namespace halvern::device
