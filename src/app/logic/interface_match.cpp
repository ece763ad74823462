#include "app/interface_match.h"

#include "platform/ascii_case.h"

namespace halvern::app {

bool PathNamesInterface(std::wstring_view path, std::wstring_view upperVendor, std::wstring_view upperProduct)
{
    const std::wstring upperPath = platform::UpperCaseAscii(path);
    for (const std::wstring_view part : {std::wstring_view(L"MI_03"), upperVendor, upperProduct}) {
        if (upperPath.find(part) == std::wstring::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace halvern::app
