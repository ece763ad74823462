// Dialog units: a horizontal unit is a quarter of the dialog font's average
// character width, a vertical one an eighth of its character height. Both
// windows are laid out in them, so that they grow with the font.
#pragma once

#include "app/resource.h"

#include <QRect>

class QWidget;

namespace halvern::app {

struct DialogBaseUnits {
    int averageCharWidth = 0;  // pixels
    int charHeight = 0;        // pixels
};

// The average character width from the extent of "A".."Z" "a".."z" in
// pixels: over 26, rounded half up, halved.
int AverageCharWidthFromAlphabetExtent(int extentOf52Letters);

// value * numerator / denominator, rounded half away from 0; -1 when the
// denominator is 0.
int ScaleRounded(int value, int numerator, int denominator);

DialogRect ToPixels(const DialogRect& units, const DialogBaseUnits& base);

// The same rectangle as the toolkit's.
QRect ToPixelRect(const DialogRect& units, const DialogBaseUnits& base);

// Gives `dialog` the dialog font (the application's font at 9 points) and
// answers the base units of that font.
DialogBaseUnits UseDialogFont(QWidget& dialog);

}  // namespace halvern::app
