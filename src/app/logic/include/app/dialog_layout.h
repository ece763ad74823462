// The two places where both windows part from their template, in pixels, so
// that every text shows whole in the fonts they are drawn with:
//  - the template lets the model version field cover the end of its
//    label: the label moves left;
//  - the status line is narrower than its longest text in the 15-point
//    edit font: it grows about its centre.
#pragma once

#include "app/resource.h"

#include <array>

namespace halvern::app {

// The label moved left of the field just far enough for `neededWidth`
// pixels of text and a gap of `gap` before the field, no further left than
// `innerEdge`; as it is when it fits already.
DialogRect LabelBeforeField(const DialogRect& label, int neededWidth, int fieldLeft, int gap, int innerEdge);

// The line at `neededWidth` or its own width, whichever is wider, but no
// wider than `dialogWidth`, about the same centre, not left of 0.
DialogRect WidenedAboutCentre(const DialogRect& line, int neededWidth, int dialogWidth);

// The texts the status line must show whole besides "Disconnected".
std::array<const wchar_t*, 4> LongStatusTexts();

}  // namespace halvern::app
