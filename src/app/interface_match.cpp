#include "app/interface_match.h"

namespace halvern::app {

std::wstring UpperCaseAscii(std::wstring_view text)
{
    std::wstring upper(text);
    for (wchar_t& c : upper) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - L'a' + L'A');
        }
    }
    return upper;
}

bool PathNamesInterface(std::wstring_view path, std::wstring_view upperVendor, std::wstring_view upperProduct)
{
    const std::wstring upperPath = UpperCaseAscii(path);
    for (const std::wstring_view part : {std::wstring_view(L"MI_03"), upperVendor, upperProduct}) {
        if (upperPath.find(part) == std::wstring::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace halvern::app
