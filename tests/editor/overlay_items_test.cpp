// The label box and the mouse hint as lists of draw items, measured with a
// fixed 7 by 13 pixels per character.

#include "editor/brush/overlay_items.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vc::test {
namespace {

using editor::DrawItem;
using editor::DrawItems;
using editor::LineColour;

// Runs the item builders with a predictable text size and checks the returned draw items by
// position in the list, so box, border and text must come in that order. The fixed measure makes
// the corners computable by hand: "12.5" has 4 characters and measures 28 by 13. Both tests check
// the count with an assertion before they index the list.
ImVec2 fixedMeasure(const std::string& text) {
    return {7.0f * float(text.size()), 13.0f};
}

// The point counts must match before the loop indexes both lists; a mismatch leaves only this
// helper, and the calling test goes on.
void expectItem(const DrawItem& item, DrawItem::Shape shape, std::vector<ImVec2> points, LineColour colour,
                float width, float rounding, const std::string& text = {}) {
    EXPECT_EQ(int(item.shape), int(shape));
    ASSERT_EQ(item.points.size(), points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_FLOAT_EQ(item.points[i].x, points[i].x) << i;
        EXPECT_FLOAT_EQ(item.points[i].y, points[i].y) << i;
    }
    EXPECT_EQ(item.colour, colour);
    EXPECT_FLOAT_EQ(item.width, width);
    EXPECT_FLOAT_EQ(item.rounding, rounding);
    EXPECT_EQ(item.text, text);
}

TEST(OverlayItems, LabelBoxCentresTheTextOnARoundedDarkBox) {
    DrawItems items;
    editor::labelBoxItems(items, {100, 50}, "12.5", fixedMeasure);
    ASSERT_EQ(items.size(), 2u);
    // 28 by 13: corner (86, 43.5).
    expectItem(items[0], DrawItem::Shape::FilledRect, {{83, 42.5f}, {117, 57.5f}}, {0, 0, 0, 170}, 1, 3);
    // The box reaches 3 pixels past the text at the sides and 1 above and below: 86 - 3 = 83, 86 +
    // 28 + 3 = 117.
    expectItem(items[1], DrawItem::Shape::Text, {{86, 43.5f}}, {255, 230, 120, 255}, 1, 0, "12.5");
}

TEST(OverlayItems, MouseHintSitsBelowRightOfTheMouseInABorderedBox) {
    DrawItems items;
    editor::mouseHintItems(items, {10, 30}, "move 16", fixedMeasure);
    ASSERT_EQ(items.size(), 3u);
    // Corner (30, 50), text 49 by 13.
    expectItem(items[0], DrawItem::Shape::FilledRect, {{25, 47}, {84, 66}}, {20, 20, 24, 230}, 1, 4);
    // Fill and border share one rectangle, 5 pixels past the text at the sides and 3 above and
    // below: 30 + 49 + 5 = 84.
    expectItem(items[1], DrawItem::Shape::Rect, {{25, 47}, {84, 66}}, {255, 170, 40, 255}, 1, 4);
    expectItem(items[2], DrawItem::Shape::Text, {{30, 50}}, {255, 255, 255, 255}, 1, 0, "move 16");
}

} // namespace
} // namespace vc::test
