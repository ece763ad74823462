// Whether a HID interface path names the wanted interface: a plain substring
// test on the upper-cased path, for "MI_03", the vendor text and the product
// text, in this order.
#pragma once

#include <string>
#include <string_view>

namespace halvern::app {

// `upperVendor` and `upperProduct` are already upper-cased
// (platform::UpperCaseAscii). An empty text
// counts as found.
bool PathNamesInterface(std::wstring_view path, std::wstring_view upperVendor, std::wstring_view upperProduct);

}  // namespace halvern::app
