// The 2D shape editor's canvas arithmetic and the floor lofter's profile,
// apart from any window.

#include "editor/brush/shape_canvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vc::editor {
namespace {

// Exercises the shape editor's arithmetic on hand-built shapes: mapping between screen and shape
// coordinates, grid and zoom limits, vertex picking, dragging and the order of edits, then the
// floor profile's similar mapping and picking. This helper turns lists of points into a set whose
// shape and vertex indices follow the order given. Expected values sit on either side of a limit,
// so a changed reach or rounding rule shows up at once.
ShapeSet setOf(std::vector<std::vector<ShapePoint>> shapes) {
    ShapeSet set;
    // Drops whatever a default set holds, so index 0 is the first shape given.
    set.shapes.clear();
    for (std::vector<ShapePoint>& points : shapes)
        set.shapes.push_back(Shape2D{std::move(points)});
    return set;
}

TEST(ShapeCanvas, MappingGridStepAndWheelZoom) {
    const ShapeCanvasMapping mapping{ImVec2(100, 200), 2};
    // Shape y points up and screen y down: x = 100 + 10 * 2 = 120, y = 200 - 5 * 2 = 190.
    EXPECT_EQ(mapping.toScreen({10, 5}).x, 120);
    EXPECT_EQ(mapping.toScreen({10, 5}).y, 190);
    EXPECT_EQ(mapping.toShape(ImVec2(120, 190)), (ShapePoint{10, 5}));
    EXPECT_EQ(mapping.toShape(ImVec2(99, 201)), (ShapePoint{-0.5, -0.5}));

    // A step too fine to read is doubled until it is wide enough: 16 * 0.05 = 0.8 goes through 1.6
    // and 3.2 to 6.4. Grid 0 could never grow by doubling and gives 6.
    const struct {
        int32_t grid;
        float zoom, step;
    } steps[] = {{1, 1, 8}, {16, 16, 256}, {16, 1, 16}, {16, 0.05f, 6.4f}, {4, 1, 8}, {0, 1, 6}};
    for (const auto& c : steps)
        EXPECT_FLOAT_EQ(shapeGridStepPixels(c.grid, c.zoom), c.step) << c.grid << " " << c.zoom;

    // Only the wheel's sign counts, so 0.1 zooms as far as 1. One notch multiplies or divides by
    // 1.25, and the result stays within 0.05 to 16: 15 * 1.25 = 18.75 becomes 16.
    const struct {
        float zoom, wheel, after;
    } wheels[] = {{1, 1, 1.25f}, {1, -1, 0.8f}, {1, 0, 1}, {15, 1, 16}, {0.06f, -1, 0.05f}, {1, 0.1f, 1.25f}};
    for (const auto& c : wheels)
        EXPECT_FLOAT_EQ(wheelZoom(c.zoom, c.wheel), c.after) << c.zoom << " " << c.wheel;
    float zoom = 1;
    for (int i = 0; i < 40; ++i)
        zoom = wheelZoom(zoom, 1);
    EXPECT_EQ(zoom, 16);
    for (int i = 0; i < 80; ++i)
        zoom = wheelZoom(zoom, -1);
    EXPECT_EQ(zoom, 0.05f);
}

TEST(ShapeCanvas, GridLinesFallInsideTheCanvasAndStayBounded) {
    EXPECT_EQ(gridLinePositions(0, 100, 50, 20), (std::vector<float>{10, 30, 50, 70, 90}));
    // The centre may lie off the canvas; lines still keep its phase, and both canvas edges are
    // included.
    EXPECT_EQ(gridLinePositions(0, 100, 500, 20), (std::vector<float>{0, 20, 40, 60, 80, 100}));
    EXPECT_TRUE(gridLinePositions(0, 100, 50, 0).empty());
    // A centre panned beyond float precision still gives a handful of lines.
    EXPECT_LE(gridLinePositions(0, 100, 1e30f, 6).size(), 17u);
    // At this size adding 6 no longer changes a float, so stepping from the centre would not
    // advance. The bound is 100 / 6 rounded down, plus one.
    EXPECT_LE(gridLinePositions(0, 100, -3e38f, 6).size(), 17u);
}

TEST(ShapeCanvas, PicksTakeTheLastVertexInReachAndTheOrigin) {
    const ShapeCanvasMapping mapping{ImVec2(0, 0), 1};
    // Shape 0's last point and shape 1's first lie 4 pixels apart.
    ShapeSet set = setOf({{{0, 0}, {50, 50}, {4, 0}}, {{0, 0}, {-50, 50}, {-50, -50}}});
    EXPECT_EQ(hitShapeVertex(set, mapping, ImVec2(2, 0)), (ShapeVertexRef{1, 0}));
    set = setOf({{{0, 0}, {4, 0}, {50, 50}}});
    EXPECT_EQ(hitShapeVertex(set, mapping, ImVec2(2, 0)), (ShapeVertexRef{0, 1}));
    // The later vertex wins even when it is farther: vertex 0 is 1 pixel away, vertex 1 is 5.
    EXPECT_EQ(hitShapeVertex(set, mapping, ImVec2(-1, 0)), (ShapeVertexRef{0, 1}));
    EXPECT_EQ(hitShapeVertex(set, mapping, ImVec2(-6.9f, 0)), (ShapeVertexRef{0, 0}));
    // The reach ends just short of 7 pixels.
    EXPECT_FALSE(hitShapeVertex(set, mapping, ImVec2(-7, 0)));
    EXPECT_FALSE(hitShapeVertex(set, mapping, ImVec2(25, 25)));

    set.originX = 100;
    set.originY = 10;
    // The origin (100, 10) appears at (100, -10) on screen, and its reach ends just short of 8
    // pixels.
    EXPECT_TRUE(hitShapeOrigin(set, mapping, ImVec2(107.9f, -10)));
    EXPECT_FALSE(hitShapeOrigin(set, mapping, ImVec2(108, -10)));
    EXPECT_FALSE(hitShapeOrigin(set, mapping, ImVec2(100, 10)));
}

TEST(ShapeCanvas, DragsSnapFromEachStart) {
    ShapeSet set = setOf({{{0, 0}, {5, 3}, {100, 100}}});
    // Selection and starts pair up by index. Entry 2 names a vertex the shape lacks and must be
    // ignored.
    const std::vector<ShapeVertexRef> selection{{0, 0}, {0, 1}, {0, 9}, {0, 2}};
    const std::vector<ShapePoint> starts{{0, 0}, {5, 3}, {1, 1}};
    const ShapePoint origin{0, 0};

    // Short of half the grid nothing moves; the off-grid point lands on the grid.
    dragShapeSelection(set, selection, starts, false, origin, {7.9, 0}, 16);
    // Each start plus the offset is snapped, not the offset alone: 5 + 7.9 = 12.9 goes to 16,
    // while 0 + 7.9 goes to 0.
    EXPECT_EQ(set.shapes[0].points, (std::vector<ShapePoint>{{0, 0}, {16, 0}, {100, 100}}));
    dragShapeSelection(set, selection, starts, false, origin, {8, -8}, 16);
    // Offsets count from the starts, not from the last drag's result, so repeated calls do not add
    // up. Halves round away from zero: 8 to 16, -8 to -16.
    EXPECT_EQ(set.shapes[0].points, (std::vector<ShapePoint>{{16, -16}, {16, 0}, {100, 100}}));
    EXPECT_EQ(set.originX, 0);

    // The origin moves by the same snapped offset; entry 3 has no start and stays.
    dragShapeSelection(set, selection, starts, true, {16, 0}, {20, 1}, 16);
    EXPECT_EQ(set.shapes[0].points, (std::vector<ShapePoint>{{16, 0}, {32, 0}, {100, 100}}));
    EXPECT_EQ(set.originX, 32);
    EXPECT_EQ(set.originY, 0);
}

TEST(ShapeCanvas, SplitAndDeleteOrderIsDescendingWithoutRepeats) {
    const std::vector<ShapeVertexRef> selection{{0, 1}, {0, 3}, {0, 1}, {1, 0}, {0, 3}};
    // Going from the highest index down, inserting or removing a vertex does not shift those still
    // to be handled.
    EXPECT_EQ(descendingUniqueVertices(selection), (std::vector<ShapeVertexRef>{{1, 0}, {0, 3}, {0, 1}}));
    EXPECT_TRUE(descendingUniqueVertices({}).empty());
}

TEST(FloorProfile, ScaleHeightsAndPick) {
    // 4 cells of 64 over a 440-pixel canvas: 400 pixels for 256 units.
    const FloorProfileMapping mapping(440, ImVec2(300, 200), 64, 4);
    EXPECT_DOUBLE_EQ(mapping.scale, 400.0 / 256);
    // The profile is centred: 300 - 2 * 64 * 1.5625 = 100.
    EXPECT_FLOAT_EQ(mapping.vertexX(0), 100);
    EXPECT_FLOAT_EQ(mapping.vertexX(4), 500);
    EXPECT_FLOAT_EQ(mapping.heightY(64), 100);
    // Heights snap to multiples of 8, halves away from zero: 100 / 8 = 12.5 becomes 13, stored as
    // 104.
    const struct {
        double units, stored;
    } drags[] = {{13, 16}, {3, 0}, {4, 8}, {-4, -8}, {-13, -16}, {0, 0}, {100, 104}};
    for (const auto& c : drags)
        EXPECT_EQ(mapping.heightAt(mapping.heightY(c.units)), c.stored) << c.units;

    // Narrower than a unit: one pixel per pixel of the canvas without its margins.
    EXPECT_DOUBLE_EQ(FloorProfileMapping(440, ImVec2(0, 0), 0, 4).scale, 400);
    EXPECT_DOUBLE_EQ(FloorProfileMapping(440, ImVec2(0, 0), -8, 4).scale, 400);
    // 32 cells of 1e308 overflow to infinity, which would make the scale 0; it falls back to 1.
    EXPECT_DOUBLE_EQ(FloorProfileMapping(440, ImVec2(0, 0), 1e308, 32).scale, 1);

    // 40 cells over 480 pixels: neighbours 12 pixels apart, both in reach
    // from the middle; the later wins.
    const FloorProfileMapping dense(520, ImVec2(0, 0), 1, 40);
    // 40 cells have 41 vertices, one height each.
    const std::vector<double> flat(41, 0.0);
    const float between = (dense.vertexX(20) + dense.vertexX(21)) / 2;
    EXPECT_EQ(hitFloorProfileVertex(dense, flat, ImVec2(between, 0)), 21);
    EXPECT_EQ(hitFloorProfileVertex(dense, flat, ImVec2(dense.vertexX(0) - 7.9f, 0)), 0);
    // A vertex exactly 8 pixels away is out of reach, and -1 means no hit.
    EXPECT_EQ(hitFloorProfileVertex(dense, flat, ImVec2(dense.vertexX(0) - 8, 0)), -1);
    EXPECT_EQ(hitFloorProfileVertex(dense, flat, ImVec2(between, 9)), -1);
}

} // namespace
} // namespace vc::editor
