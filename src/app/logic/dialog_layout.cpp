#include "app/dialog_layout.h"

#include "protocol/sync_outcome.h"

#include <algorithm>

namespace halvern::app {

DialogRect LabelBeforeField(const DialogRect& label, int neededWidth, int fieldLeft, int gap, int innerEdge)
{
    if (label.x + neededWidth + gap <= fieldLeft) {
        return label;
    }
    DialogRect moved = label;
    moved.x = std::max(innerEdge, fieldLeft - gap - neededWidth);
    moved.width = fieldLeft - gap - moved.x;
    return moved;
}

DialogRect WidenedAboutCentre(const DialogRect& line, int neededWidth, int dialogWidth)
{
    const int width = std::min(dialogWidth, std::max(line.width, neededWidth));
    // The centre pixel; of the two in the middle of an even width, the left.
    const int centre = line.x + (line.width - 1) / 2;
    DialogRect widened = line;
    widened.x = std::max(0, centre - width / 2);
    widened.width = width;
    return widened;
}

std::array<const wchar_t*, 4> LongStatusTexts()
{
    return {protocol::kStatusTimeCorrected, protocol::kStatusTimeCorrectionFailed, protocol::kStatusNoAccess,
            protocol::kStatusDeviceConnected};
}

}  // namespace halvern::app
