// Pixels and world points of the orthographic panes, and the drag and cycle
// arithmetic of vertex editing there, without a window or a brush.

#include "editor/app/viewport_camera.h"
#include "editor/brush/ortho_vertex_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vc::test {
namespace {

using editor::Component;
using editor::OrthoView;

// Checks the arithmetic of the orthographic panes on three fixed views, one per plane. Projection
// and its inverse are run as a round trip, mouse movement is turned into world movement, and the
// drag hint, the overlap cycle and the clip markers are compared with worked values. In each view
// the two numbers after the name are the world axes shown across and down the pane, the next is
// the sign of the vertical one, and the last is the zoom in pixels per unit. The views are
// constants, so no test depends on another.
const OrthoView kTop{"Top", 0, 1, 1.0f, 40.0f, -24.0f, 0.25f};
const OrthoView kFront{"Front", 0, 2, -1.0f, -8.0f, 100.0f, 0.5f};
const OrthoView kSide{"Side", 1, 2, -1.0f, 12.0f, 0.0f, 2.0f};
// The origin is not zero, so a mapping that leaves it out in one direction fails the round trip.
const ImVec2 kOrigin{30, 50}, kSize{400, 300};

TEST(OrthoVertexEdit, ScreenToWorldInvertsTheProjectionAndKeepsTheDepth) {
    // The base is far from the sample points, so a depth taken from the wrong place shows at once.
    const Vector base{1000, 2000, 3000};
    for (const OrthoView& view : {kTop, kFront, kSide}) {
        const int depth = editor::orthoDepthAxis(view);
        // The axes are numbered 0, 1 and 2 and sum to 3, so the depth axis must be the one the
        // pane does not show: 2 for Top, 1 for Front, 0 for Side.
        EXPECT_EQ(depth + view.axisU + view.axisV, 3) << view.name;
        for (const Vector& p : {Vector{0, 0, 0}, Vector{128, -64, 32}, Vector{-300, 77, -5}}) {
            const ImVec2 pixel = editor::orthoToScreen(view, p, kOrigin, kSize);
            const Vector back = editor::orthoScreenToWorld(view, pixel, kOrigin, kSize, base);
            const float in[3] = {p.X, p.Y, p.Z}, out[3] = {back.X, back.Y, back.Z};
            const float kept[3] = {base.X, base.Y, base.Z};
            EXPECT_NEAR(out[view.axisU], in[view.axisU], 1e-3f) << view.name;
            EXPECT_NEAR(out[view.axisV], in[view.axisV], 1e-3f) << view.name;
            // The pane axes go through scaling and get a tolerance; the depth is carried over from
            // the base unchanged, so it must match exactly.
            EXPECT_EQ(out[depth], kept[depth]) << view.name;
        }
        // The pane projection is that same mapping and always yields a pixel.
        const auto projected = editor::orthoPaneProjection(view, kOrigin, kSize)({5, 6, 7});
        ASSERT_TRUE(projected.has_value());
        const ImVec2 direct = editor::orthoToScreen(view, {5, 6, 7}, kOrigin, kSize);
        EXPECT_EQ(projected->x, direct.x);
        EXPECT_EQ(projected->y, direct.y);
    }
    // A larger Z lies higher (a smaller y) in Front and Side, a larger Y lower in Top.
    EXPECT_LT(editor::orthoToScreen(kFront, {0, 0, 64}, kOrigin, kSize).y,
              editor::orthoToScreen(kFront, {0, 0, 0}, kOrigin, kSize).y);
    EXPECT_LT(editor::orthoToScreen(kSide, {0, 0, 64}, kOrigin, kSize).y,
              editor::orthoToScreen(kSide, {0, 0, 0}, kOrigin, kSize).y);
    EXPECT_GT(editor::orthoToScreen(kTop, {0, 64, 0}, kOrigin, kSize).y,
              editor::orthoToScreen(kTop, {0, 0, 0}, kOrigin, kSize).y);
}

TEST(OrthoVertexEdit, FollowMouseMovesOnThePaneAxesOnly) {
    // 8 pixels at zoom 0.25 are 32 units; Front's vertical axis runs up.
    const Vector top = editor::followMouse(kTop, {1, 2, 3}, {8, -4});
    EXPECT_EQ(top.X, 33.0f);
    // -4 pixels at zoom 0.25 are -16 units, and 2 - 16 = -14.
    EXPECT_EQ(top.Y, -14.0f);
    EXPECT_EQ(top.Z, 3.0f);
    const Vector front = editor::followMouse(kFront, {1, 2, 3}, {8, -4});
    EXPECT_EQ(front.X, 17.0f);
    EXPECT_EQ(front.Y, 2.0f);
    // The sign of -1 turns 4 pixels upwards, 8 units at zoom 0.5, into a rise: 3 + 8 = 11.
    EXPECT_EQ(front.Z, 11.0f);
    const Vector side = editor::followMouse(kSide, {1, 2, 3}, {8, 4});
    EXPECT_EQ(side.X, 1.0f);
    EXPECT_EQ(side.Y, 6.0f);
    // Downwards at zoom 2, 4 pixels are 2 units, taken off Z: 3 - 2 = 1.
    EXPECT_EQ(side.Z, 1.0f);
}

TEST(OrthoVertexEdit, HintRoundsToOneDecimal) {
    // The last number is the length of the movement; whole values are written without a decimal.
    EXPECT_EQ(editor::vertexDragHint({16, 0, 0}), "\xEF\x88\xAF  16, 0, 0   \xEF\x8A\x91 16");
    // 0.04 rounds to 0, and the length, just over 5, rounds to 5.
    EXPECT_EQ(editor::vertexDragHint({3, -4, 0.04f}), "\xEF\x88\xAF  3, -4, 0   \xEF\x8A\x91 5");
}

TEST(OrthoVertexEdit, OverlapCycleTakesThePositionAfterTheExactMatch) {
    const Component a{{128, 128, 128}}, b{{128, 128, -128}}, c{{0, 0, 0}};
    const std::vector<Component> hits{a, b, c};
    EXPECT_EQ(editor::nextOverlapIndex(hits, a), 1u);
    // The last entry wraps round to the first.
    EXPECT_EQ(editor::nextOverlapIndex(hits, c), 0u);
    // Within 0.1 is not equal: the cycle starts over.
    EXPECT_EQ(editor::nextOverlapIndex(hits, Component{{128.05f, 128, 128}}), 0u);
    // Same points in another order are not the same edge.
    const Component edge{{0, 0, 0}, {1, 0, 0}}, reversed{{1, 0, 0}, {0, 0, 0}};
    const std::vector<Component> edges{edge, reversed};
    // Were order ignored, reversed would already match at index 0 and give 1; matching at index 1
    // it wraps to 0.
    EXPECT_EQ(editor::nextOverlapIndex(edges, reversed), 0u);
    EXPECT_EQ(editor::nextOverlapIndex(edges, edge), 1u);
    // An empty list also gives 0, which is no valid index there, so a caller must check for hits
    // before using the result.
    EXPECT_EQ(editor::nextOverlapIndex({}, a), 0u);
}

// Each marker adds a dot and then its number; two or more markers far enough apart add one line at
// the end. The line runs through the first two and on past each by 700 pixels, more than the
// 500-pixel diagonal of this pane. For (100, 80) and (130, 120) the step is (30, 40), so the ends
// are (-320, -480) and (550, 680). A third marker does not change it.
TEST(OrthoVertexEdit, ClipMarkersDrawDotsNumbersAndTheLineThroughTheFirstTwo) {
    using Shape = editor::DrawItem::Shape;
    const ImVec2 size{400, 300};
    struct Case {
        std::vector<ImVec2> markers;
        // The line's ends, or none.
        std::vector<ImVec2> line;
    };
    // |d| = 50: k = 700 / 50 = 14; half a pixel apart: no line; 0.625 apart: k = 1120.
    const Case cases[] = {
        {{}, {}},
        {{{100, 80}}, {}},
        {{{100, 80}, {130, 120}}, {{100 - 30 * 14, 80 - 40 * 14}, {130 + 30 * 14, 120 + 40 * 14}}},
        {{{100, 80}, {100.5f, 80}}, {}},
        {{{100, 80}, {100, 80.625f}}, {{100, 80 - 700}, {100, 80.625f + 700}}},
        {{{10, 10}, {10, 60}, {300, 5}}, {{10, 10 - 50 * 14}, {10, 60 + 50 * 14}}},
    };
    for (const Case& c : cases) {
        editor::DrawItems items;
        editor::clipMarkerItems(items, c.markers, size);
        // The indexing below relies on this count: three markers with a line make 3 * 2 + 1 = 7
        // items.
        ASSERT_EQ(items.size(), c.markers.size() * 2 + (c.line.empty() ? 0 : 1)) << c.markers.size();
        for (size_t i = 0; i < c.markers.size(); ++i) {
            const editor::DrawItem& dot = items[i * 2];
            const editor::DrawItem& number = items[i * 2 + 1];
            const ImVec2 p = c.markers[i];
            EXPECT_EQ(dot.shape, Shape::FilledCircle);
            EXPECT_EQ(dot.width, 4.0f);
            EXPECT_EQ(dot.colour, (editor::LineColour{0x50, 0xFF, 0x50, 0xFF}));
            ASSERT_EQ(dot.points.size(), 1u);
            EXPECT_EQ(dot.points[0].x, p.x);
            EXPECT_EQ(dot.points[0].y, p.y);
            EXPECT_EQ(number.shape, Shape::Text);
            // Markers are numbered from 1, not from their index.
            EXPECT_EQ(number.text, std::to_string(i + 1));
            EXPECT_EQ(number.colour, dot.colour);
            ASSERT_EQ(number.points.size(), 1u);
            // The number stands 6 pixels right of the dot and 14 above it, as y grows downwards.
            EXPECT_EQ(number.points[0].x, p.x + 6);
            EXPECT_EQ(number.points[0].y, p.y - 14);
        }
        // Without a line the last item would be a number, and with no markers there would be no
        // last item to take.
        if (c.line.empty()) continue;
        const editor::DrawItem& line = items.back();
        EXPECT_EQ(line.shape, Shape::Line);
        EXPECT_EQ(line.colour, (editor::LineColour{0x50, 0xFF, 0x50, 0xA0}));
        EXPECT_EQ(line.width, 1.0f);
        ASSERT_EQ(line.points.size(), 2u);
        for (size_t end = 0; end < 2; ++end) {
            EXPECT_NEAR(line.points[end].x, c.line[end].x, 1e-3f) << c.markers.size();
            EXPECT_NEAR(line.points[end].y, c.line[end].y, 1e-3f) << c.markers.size();
        }
    }
}

} // namespace
} // namespace vc::test
