/*
 * Converts dialog units to pixels: a horizontal unit is a quarter of the average character width,
 * a vertical one an eighth of the character height. UseDialogFont measures that base once, and the
 * conversions then take it as an argument.
 */
#include "app/dialog_units.h"

#include <QApplication>
#include <QFontMetrics>
#include <QWidget>

#include <cstdint>
#include <cstdlib>

namespace halvern::app {
namespace {

constexpr double kDialogFontPointSize = 9;

}  // namespace

int AverageCharWidthFromAlphabetExtent(int extentOf52Letters)
{
    // Gives half the width of a letter pair, rounded up: 350 / 26 is 13, and (13 + 1) / 2 is 7.
    return (extentOf52Letters / 26 + 1) / 2;
}

int ScaleRounded(int value, int numerator, int denominator)
{
    if (denominator == 0) {
        return -1;
    }
    // The 64-bit product keeps two large ints from overflowing. Rounding works on magnitudes, so
    // halves move away from zero: 6/4 gives 2 and -6/4 gives -2.
    const std::int64_t product = static_cast<std::int64_t>(value) * numerator;
    const std::int64_t half = std::llabs(denominator) / 2;
    const bool negative = (product < 0) != (denominator < 0);
    const std::int64_t magnitude = (std::llabs(product) + half) / std::llabs(denominator);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

DialogRect ToPixels(const DialogRect& units, const DialogBaseUnits& base)
{
    return DialogRect{ScaleRounded(units.x, base.averageCharWidth, 4), ScaleRounded(units.y, base.charHeight, 8),
                      ScaleRounded(units.width, base.averageCharWidth, 4),
                      ScaleRounded(units.height, base.charHeight, 8)};
}

QRect ToPixelRect(const DialogRect& units, const DialogBaseUnits& base)
{
    const DialogRect r = ToPixels(units, base);
    return {r.x, r.y, r.width, r.height};
}

DialogBaseUnits UseDialogFont(QWidget& dialog)
{
    QFont dialogFont = QApplication::font();
    dialogFont.setPointSizeF(kDialogFontPointSize);
    dialog.setFont(dialogFont);
    const QFontMetrics metrics(dialogFont);
    const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return {AverageCharWidthFromAlphabetExtent(metrics.horizontalAdvance(alphabet)), metrics.height()};
}

}  // namespace halvern::app
