#include "platform/device_path.h"

#include "platform/ascii_case.h"
#include "platform/utf8.h"

#include <algorithm>
#include <string>

namespace halvern::platform {
namespace {

constexpr std::string_view kHidInterfacePrefix = R"(\\?\hid#)";
// Interface paths are far shorter.
constexpr std::size_t kMaxInterfacePathLength = 512;

bool IsPathCharacter(char c)
{
    return c != ' ' && IsPrintableAscii(c);
}

}  // namespace

bool IsDevicePath(std::string_view text)
{
    return text.size() > kHidInterfacePrefix.size() && text.size() <= kMaxInterfacePathLength &&
           LowerCaseAscii(text.substr(0, kHidInterfacePrefix.size())) == kHidInterfacePrefix &&
           std::all_of(text.begin(), text.end(), IsPathCharacter);
}

std::string_view DevicePathForm()
{
    return R"(HID interface path (\\?\hid#...))";
}

}  // namespace halvern::platform
