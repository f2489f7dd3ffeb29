// Location snapping on the editor's grid record.

#include "editor/app/grid_snap.h"
#include "editor/geometry/builder_brush.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace vc::test {
namespace {

// Checks how the editor snaps a location to its grid, axis by axis, with snapping on and off. The
// settings are one shared record reached through editorGrid(), so each test fills it before it
// snaps. Vectors are compared as arrays, which covers all three components in one expectation.
std::array<float, 3> xyz(const Vector& v) {
    return {v.X, v.Y, v.Z};
}

class GridSnap : public ::testing::Test {
protected:
    // The record outlives a test, so it is reset to keep one test's spacing out of the next.
    void TearDown() override { editorGrid() = {}; }
};

TEST_F(GridSnap, NearestMultipleWithHalvesGoingUp) {
    GridSettings& grid = editorGrid();
    grid.snapLocation = true;
    grid.gridSize = {16, 16, 16};
    // Halves go towards positive infinity, not away from zero: 24 is 1.5 steps and gives 32, while
    // -24 is -1.5 steps and gives -16.
    const std::pair<float, float> cases[] = {{7.9f, 0},   {8, 16},     {-8, 0},    {-8.1f, -16},
                                             {24, 32},    {-24, -16},  {0, 0},     {1000.2f, 1008},
                                             {-0.0f, 0}, {15.99f, 16}, {-7.99f, 0}};
    for (auto [in, out] : cases)
        EXPECT_EQ(editor::snapToGrid({in, in, in}).X, out) << in;
    // Each axis with its own spacing; spacing 0 leaves the component alone.
    grid.gridSize = {16, 0, 10};
    EXPECT_EQ(xyz(editor::snapToGrid({7.9f, 7.9f, 14.9f})), (std::array<float, 3>{0, 7.9f, 10}));
    EXPECT_EQ(xyz(editor::snapToGrid({8, -3.3f, 15})), (std::array<float, 3>{16, -3.3f, 20}));
}

TEST_F(GridSnap, OffLeavesEveryVectorAlone) {
    GridSettings& grid = editorGrid();
    grid.snapLocation = false;
    const float inf = std::numeric_limits<float>::infinity();
    // Infinity equals itself but NaN does not, so arithmetic such as infinity times 0 would fail
    // the comparison.
    for (const Vector spacing : {Vector{16, 16, 16}, Vector{0, 0, 0}, Vector{0.5f, 3, 1e6f}})
        for (const Vector v : {Vector{7.9f, 8, -8.1f}, Vector{-1e30f, 1e-30f, 0.5f}, Vector{inf, -inf, 3}}) {
            grid.gridSize = spacing;
            EXPECT_EQ(xyz(editor::snapToGrid(v)), xyz(v));
        }
}

} // namespace
} // namespace vc::test
