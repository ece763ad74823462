// Where both windows part from their template so that texts show whole.
#include "app/dialog_layout.h"

#include <gtest/gtest.h>

namespace halvern::app {
namespace {

bool Same(const DialogRect& a, const DialogRect& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

TEST(LabelBeforeField, MovesLeftJustFarEnoughAndNoFurtherThanTheInnerEdge)
{
    const DialogRect label{28, 226, 158, 16};
    const struct {
        const char* what;
        int needed;
        DialogRect expected;
    } cases[] = {
        {"fits already", 80, label},
        {"fits exactly", 124 - 4 - 28, label},
        {"moved left", 100, {20, 226, 100, 16}},
        {"held at the inner edge", 200, {16, 226, 104, 16}},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(Same(LabelBeforeField(label, c.needed, 124, 4, 16), c.expected)) << c.what;
    }
}

TEST(WidenedAboutCentre, GrowsAboutItsCentreWithinTheDialog)
{
    const DialogRect line{164, 304, 268, 26};  // centre pixel 297
    const struct {
        const char* what;
        int needed;
        int dialogWidth;
        DialogRect expected;
    } cases[] = {
        {"wide enough", 200, 596, {163, 304, 268, 26}},
        {"widened", 300, 596, {147, 304, 300, 26}},
        {"no wider than the dialog", 900, 596, {0, 304, 596, 26}},
        {"not left of 0", 500, 596, {47, 304, 500, 26}},
        {"held at 0", 596, 596, {0, 304, 596, 26}},
    };
    for (const auto& c : cases) {
        const DialogRect r = WidenedAboutCentre(line, c.needed, c.dialogWidth);
        EXPECT_TRUE(Same(r, c.expected)) << c.what << ": " << r.x << "," << r.width;
    }
}

}  // namespace
}  // namespace halvern::app
