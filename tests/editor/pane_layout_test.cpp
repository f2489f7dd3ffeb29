// The panes' layout, the orthographic grid spacing and the zoom brought into
// the wheel's range: plain functions, no window.

#include "editor/app/panes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vc::test {
namespace {

using editor::PaneRect;

// Checks how the window area is divided among four panes, then how grid spacing and zoom behave at
// their limits. The layout test goes through invalid indices first and valid ones after, comparing
// all four rectangles each time through this helper.
void expectRect(const PaneRect& rect, float x, float y, float w, float h) {
    EXPECT_FLOAT_EQ(rect.pos.x, x);
    EXPECT_FLOAT_EQ(rect.pos.y, y);
    EXPECT_FLOAT_EQ(rect.size.x, w);
    EXPECT_FLOAT_EQ(rect.size.y, h);
}

TEST(PaneLayout, QuadrantsOrOneMaximizedPane) {
    // An index outside 0 to 3 maximizes nothing, so the 1000 by 600 area splits into 500 by 300
    // quarters, row by row from the top left.
    for (int32_t index : {-1, 4, 7, std::numeric_limits<int32_t>::min()}) {
        SCOPED_TRACE(index);
        const auto rects = editor::paneRect(index, 100, 50, 1000, 600);
        expectRect(rects[0], 100, 50, 500, 300);
        expectRect(rects[1], 600, 50, 500, 300);
        expectRect(rects[2], 100, 350, 500, 300);
        expectRect(rects[3], 600, 350, 500, 300);
    }
    for (int32_t index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        const auto rects = editor::paneRect(index, 100, 50, 1000, 600);
        // The maximized pane takes the whole area; the others collapse to zero size at position
        // zero.
        for (int32_t other = 0; other < 4; ++other) {
            if (other == index)
                expectRect(rects[size_t(other)], 100, 50, 1000, 600);
            else
                expectRect(rects[size_t(other)], 0, 0, 0, 0);
        }
    }
}

TEST(PaneLayout, GridSpacingAndZoomRange) {
    // Spacing doubles as the zoom shrinks: 256 * 0.08 is 20.48, where 128 would give 10.24. It
    // does not fall below 128 at high zoom.
    EXPECT_FLOAT_EQ(editor::gridSpacing(0.08f), 256.0f);
    EXPECT_FLOAT_EQ(editor::gridSpacing(0.002f), 8192.0f);
    EXPECT_FLOAT_EQ(editor::gridSpacing(1.0f), 128.0f);
    EXPECT_FLOAT_EQ(editor::gridSpacing(8.0f), 128.0f);

    // NaN compares false with both bounds, so std::clamp would pass it through; it must end at the
    // lower bound.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        float zoom, expected;
    } cases[] = {{0, 0.002f}, {-1, 0.002f}, {nan, 0.002f}, {-inf, 0.002f}, {0.001f, 0.002f},
                 {0.5f, 0.5f}, {8, 8}, {9, 8}, {inf, 8}};
    for (const auto& c : cases) {
        editor::OrthoView view;
        view.zoom = c.zoom;
        editor::clampOrthoZoom(view);
        EXPECT_FLOAT_EQ(view.zoom, c.expected) << c.zoom;
    }
}

} // namespace
} // namespace vc::test
