#include "app/dialog_units.h"

#include <cstdint>
#include <cstdlib>

namespace halvern::app {

int AverageCharWidthFromAlphabetExtent(int extentOf52Letters)
{
    return (extentOf52Letters / 26 + 1) / 2;
}

int MulDiv(int value, int numerator, int denominator)
{
    if (denominator == 0) {
        return -1;
    }
    const std::int64_t product = static_cast<std::int64_t>(value) * numerator;
    const std::int64_t half = std::llabs(denominator) / 2;
    const bool negative = (product < 0) != (denominator < 0);
    const std::int64_t magnitude = (std::llabs(product) + half) / std::llabs(denominator);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

DialogRect ToPixels(const DialogRect& units, const DialogBaseUnits& base)
{
    return DialogRect{MulDiv(units.x, base.averageCharWidth, 4), MulDiv(units.y, base.charHeight, 8),
                      MulDiv(units.width, base.averageCharWidth, 4), MulDiv(units.height, base.charHeight, 8)};
}

}  // namespace halvern::app
