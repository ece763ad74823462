// Dialog units: a horizontal unit is a quarter of the dialog font's average
// character width, a vertical one an eighth of its character height.
#pragma once

namespace halvern::app {

struct DialogBaseUnits {
    int averageCharWidth = 0;  // pixels
    int charHeight = 0;        // pixels
};

struct DialogRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The average width as the original platform measures it: the extent of
// "A".."Z" "a".."z" in pixels, over 26, rounded half up, halved.
int AverageCharWidthFromAlphabetExtent(int extentOf52Letters);

// MulDiv-style rounding of value * numerator / denominator, half away from 0.
int MulDiv(int value, int numerator, int denominator);

DialogRect ToPixels(const DialogRect& units, const DialogBaseUnits& base);

}  // namespace halvern::app
