// The floor lofter: its grid of heights, filled from pictures, and the solid
// it writes into the builder brush.

#include "tests/geometry/brush_check.h"
#include "tests/geometry/builder_brush_fixture.h"

#include "editor/geometry/brush_poly_writer.h"
#include "editor/geometry/floor_lofter.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace vc::test {
namespace {

using Doubles = std::vector<double>;
using Flags = std::vector<uint8_t>;

// A picture of n pixels across gives n - 1 cells, so the limit is met at 129 pixels and passed at
// 130. The tests reach this message from thin pictures, from changed counts and from a picture
// that is too wide.
const char* const GridSize = "The grid must have between 1 and 128 cells on each side";

// Pixel i holds i + 1, so each pixel of these small pictures has its own grey level and none is 0.
// A zero in a grid's heights is then known to be filler and not a pixel.
HeightMapImage picture(int32_t width, int32_t height) {
    HeightMapImage image{width, height, {}};
    for (int32_t i = 0; i < width * height; ++i)
        image.grey.push_back(uint8_t(i + 1));
    return image;
}

// The counts must be set before resize(), which sizes both lists from them and fills new entries
// with 0. The other fields keep their defaults; the expected values below rest on a cell size of
// 64, a base depth of 64 and a scale of 1.
FloorGrid flatGrid(int32_t columns, int32_t rows) {
    FloorGrid grid;
    grid.columns = columns;
    grid.rows = rows;
    grid.resize();
    return grid;
}

std::vector<Name> lofterItemNames(const std::vector<Poly>& polys) {
    std::vector<Name> names;
    for (const Poly& p : polys)
        names.push_back(p.itemName);
    return names;
}

TEST(FloorGrid, PicturesGiveOnePointPerPixelWithTheTopRowAtGridRowZero) {
    // The pixels are 1 to 6 and the factor 2 is multiplied into the heights, giving 2 to 12, while
    // grid.scale stays 1.
    FloorGrid grid(picture(3, 2), 32, 2, 16);
    EXPECT_EQ(grid.columns, 2);
    EXPECT_EQ(grid.rows, 1);
    EXPECT_EQ(grid.cellSize, 32);
    EXPECT_EQ(grid.scale, 1);
    EXPECT_EQ(grid.baseDepth, 16);
    EXPECT_EQ(grid.heights, (Doubles{2, 4, 6, 8, 10, 12}));
    EXPECT_EQ(grid.reversed, Flags(2, 0));
    // A row has three points, so column 1 of row 1 is index 1 * 3 + 1 = 4, the fifth height.
    EXPECT_EQ(grid.height(1, 1), 10);

    for (const HeightMapImage& thin : {picture(5, 1), picture(1, 5), HeightMapImage{}}) {
        FloorGrid empty(thin, 64, 1, 64);
        EXPECT_EQ(empty.columns, thin.width - 1);
        EXPECT_TRUE(empty.heights.empty());
        EXPECT_TRUE(empty.reversed.empty());
        std::string error;
        // The brush is null, yet the message is the one about the grid: the size check answers
        // before the brush matters.
        EXPECT_FALSE(buildFloorBrush(empty, nullptr, &error));
        EXPECT_EQ(error, GridSize);
    }
}

TEST(FloorGrid, ApplyingAPictureKeepsTheGridAndItsFlags) {
    FloorGrid grid = flatGrid(2, 1); // 3 × 2 points
    grid.reversed = {1, 0};
    // The picture's rows are 1 2 3 4, 5 6 7 8 and 9 10 11 12. Copying has to go row by row: a
    // straight copy of the first six pixels would put 4 where 5 belongs.
    grid.applyImage(picture(4, 3), 1); // cut at the right and the bottom
    EXPECT_EQ(grid.heights, (Doubles{1, 2, 3, 5, 6, 7}));
    // Points the picture does not reach are overwritten with 0; the 3, 5, 6 and 7 of the first
    // picture must not survive.
    grid.applyImage(picture(2, 1), 0.5); // zeros beyond
    EXPECT_EQ(grid.heights, (Doubles{0.5, 1, 0, 0, 0, 0}));
    EXPECT_EQ(grid.columns, 2);
    EXPECT_EQ(grid.rows, 1);
    EXPECT_EQ(grid.reversed, (Flags{1, 0}));
}

// Entries keep their index, not their place in the grid. With two points a row, index 2 starts row
// 1; with three a row, the same entry ends row 0.
TEST(FloorGrid, ResizeKeepsEntriesAtTheirIndex) {
    FloorGrid grid = flatGrid(1, 1);
    grid.heights = {1, 2, 3, 4};
    grid.reversed = {7};
    grid.columns = 2; // 3 × 2 points: the old entries stay where they were
    grid.resize();
    EXPECT_EQ(grid.heights, (Doubles{1, 2, 3, 4, 0, 0}));
    EXPECT_EQ(grid.reversed, (Flags{7, 0}));
    grid.columns = 1;
    // One column and no rows still make 2 × 1 points but no cell, so two heights stay while the
    // flags go.
    grid.rows = 0;
    grid.resize();
    EXPECT_EQ(grid.heights, (Doubles{1, 2}));
    EXPECT_TRUE(grid.reversed.empty());
    // Multiplied as they are, the counts would give (-4) * (-4) = 16 points and (-5) * (-5) = 25
    // cells.
    grid.columns = -5; // negative counts give no entries, not a product of negatives
    grid.rows = -5;
    grid.resize();
    EXPECT_TRUE(grid.heights.empty());
    EXPECT_TRUE(grid.reversed.empty());
}

// Nine points, 64 apart, are centred on the origin: point 8 is column 2, row 2, so it lies at (64,
// 64). The scale multiplies all three axes, turning its 8.5 into 17 at scale 2. A bottom vertex
// ignores the point's height and lies at -baseDepth times the scale.
TEST(FloorGridVertex, GridPointsAreCentredAndScaled) {
    FloorGrid grid = flatGrid(2, 2);
    for (size_t i = 0; i < grid.heights.size(); ++i)
        grid.heights[i] = double(i) + 0.5;
    grid.baseDepth = 32;
    const struct {
        double scale;
        int32_t point;
        bool bottom;
        Vector expected;
    } cases[] = {
        {1, 0, false, {-64, -64, 0.5}}, {1, 8, false, {64, 64, 8.5}},  {1, 4, true, {0, 0, -32}},
        {1, 5, false, {64, 0, 5.5}},    {2, 8, false, {128, 128, 17}}, {2, 0, true, {-128, -128, -64}},
    };
    for (const auto& c : cases) {
        grid.scale = c.scale;
        BrushPolyWriter writer;
        writer.addFace("Point", 1);
        // Vertex numbers count from 1 here, so vertex 1 is read back as current[0].
        writer.addFloorGridVertex(1, grid, c.point, c.bottom);
        EXPECT_TRUE(near(writer.current[0], c.expected, 0)) << c.point << " at scale " << c.scale;
    }
    // A point outside the grid is a caller's fault: the vertex stays.
    BrushPolyWriter writer;
    writer.addFace("Point", 1);
    // The valid points are 0 to 8, so these are the nearest ones outside at either end.
    for (int32_t point : {-1, 9})
        writer.addFloorGridVertex(1, grid, point, false);
    EXPECT_TRUE(near(writer.current[0], {0, 0, 0}, 0));
}

class FloorBrushTest : public BuilderBrushTest {};

TEST_F(FloorBrushTest, ChecksRunInOrderAndLeaveTheBrushUnchanged) {
    const FloorGrid good = flatGrid(2, 2);
    // This build gives the brush polygons to lose, so the refused builds below can be seen to
    // leave their number as it was.
    ASSERT_TRUE(buildFloorBrush(good, brush, nullptr));
    const size_t before = written().size();

    const char* const NotPositive = "Cell size and render scale must be positive";
    const char* const NotInitialized = "The floor grid is not initialized";
    const char* const BelowBase = "Every vertex must be above the base";
    // Cases with two faults fix the order of the checks: size, then positive values, then list
    // lengths, then heights. NaN compares false with everything, so a check has to ask for a good
    // value; asking for a bad one, as in cellSize <= 0, would let it pass.
    const struct {
        const char* name;
        void (*change)(FloorGrid&);
        const char* expected;
    } cases[] = {
        {"0 columns", [](FloorGrid& g) { g.columns = 0; }, GridSize},
        {"129 rows", [](FloorGrid& g) { g.rows = 129; }, GridSize},
        {"0 columns, cell 0", [](FloorGrid& g) { g.columns = 0, g.cellSize = 0; }, GridSize},
        {"cell 0", [](FloorGrid& g) { g.cellSize = 0; }, NotPositive},
        {"cell NaN", [](FloorGrid& g) { g.cellSize = NAN; }, NotPositive},
        {"scale -1", [](FloorGrid& g) { g.scale = -1; }, NotPositive},
        {"scale 0, lists short", [](FloorGrid& g) { g.scale = 0, g.heights.pop_back(); }, NotPositive},
        {"columns without resize", [](FloorGrid& g) { g.columns = 3; }, NotInitialized},
        {"flags short", [](FloorGrid& g) { g.reversed.pop_back(); }, NotInitialized},
        {"lists short, below base", [](FloorGrid& g) { g.heights.pop_back(), g.heights[0] = -99; },
         NotInitialized},
        {"at the base", [](FloorGrid& g) { g.heights[4] = -64; }, BelowBase},
        {"NaN height", [](FloorGrid& g) { g.heights[8] = NAN; }, BelowBase},
    };
    for (const auto& c : cases) {
        FloorGrid grid = good;
        c.change(grid);
        std::string error;
        EXPECT_FALSE(buildFloorBrush(grid, brush, &error)) << c.name;
        EXPECT_EQ(error, c.expected) << c.name;
        EXPECT_EQ(written().size(), before) << c.name;
    }

    // The default base lies at -64. A height of exactly -64 is refused above, while -63.9 is
    // enough to pass.
    FloorGrid above = good;
    above.heights[4] = -63.9;
    // Success must not write to the message, so the text put here has to come back.
    std::string error = "untouched";
    EXPECT_TRUE(buildFloorBrush(above, brush, &error));
    EXPECT_EQ(error, "untouched");
    EXPECT_FALSE(buildFloorBrush(above, noModelBrush, &error));
    EXPECT_EQ(error, "The builder brush has no model");
    EXPECT_FALSE(buildFloorBrush(above, noPolysBrush, nullptr));
    // A successful build sets the group to "Floor"; the refused brush must still have the empty
    // name.
    EXPECT_EQ(readField<Name>(noModelBrush, offsets::Actor::Group), Name());
}

TEST_F(FloorBrushTest, OneCellGivesItsTopThenTheSidesThenTheBottom) {
    const Name top("FloorTOP"), x1("FloorXSIDE1"), x2("FloorXSIDE2"), y1("FloorYSIDE1"), y2("FloorYSIDE2"),
        bottom("FloorBOTTOM");
    // Corner heights of points 0 to 3: (0,0), (1,0), (0,1), (1,1).
    const struct {
        const char* name;
        Doubles heights;
        // The flag chooses the cell's diagonal: 0 cuts from point 0 to point 3, any of the set
        // flags here from point 1 to point 2. Four equal corners give a single quad, so the flag
        // changes nothing there.
        uint8_t reversed;
        std::vector<Name> names;
        std::vector<Vector> firstTop;
        // Over the base at -64: the raised corner is in both triangles or in one.
        double volume;
    } cases[] = {
        {"flat",
         {8, 8, 8, 8},
         0,
         {top, x1, x2, y1, y2, bottom},
         {{-32, -32, 8}, {32, -32, 8}, {32, 32, 8}, {-32, 32, 8}},
         4096.0 * 72},
        {"flat, flag set",
         {8, 8, 8, 8},
         1,
         {top, x1, x2, y1, y2, bottom},
         {{-32, -32, 8}, {32, -32, 8}, {32, 32, 8}, {-32, 32, 8}},
         4096.0 * 72},
        {"one corner up",
         {8, 8, 8, 24},
         0,
         {top, top, x1, x2, y1, y2, bottom},
         {{-32, -32, 8}, {32, -32, 8}, {32, 32, 24}},
         4096.0 * (72 + 16.0 / 3)},
        {"one corner up, flag set",
         {8, 8, 8, 24},
         1,
         {top, top, x1, x2, y1, y2, bottom},
         {{32, -32, 8}, {32, 32, 24}, {-32, 32, 8}},
         4096.0 * (72 + 16.0 / 6)},
    };
    for (const auto& c : cases) {
        FloorGrid grid = flatGrid(1, 1);
        // The replacements keep the lengths of a 1 × 1 grid, four heights and one flag, or the
        // build would refuse the grid as not initialized.
        grid.heights = c.heights;
        grid.reversed = {c.reversed};
        ASSERT_TRUE(buildFloorBrush(grid, brush, nullptr)) << c.name;
        EXPECT_EQ(lofterItemNames(written()), c.names) << c.name;
        EXPECT_EQ(readField<Name>(brush, offsets::Actor::Group), Name("Floor"));
        const Poly& first = written()[0];
        ASSERT_EQ(first.vertices.size(), c.firstTop.size()) << c.name;
        for (size_t k = 0; k < first.vertices.size(); ++k)
            EXPECT_TRUE(near(first.vertices[k], c.firstTop[k], 0)) << c.name << " vertex " << k;
        const Poly& base = written().back();
        // The corners turn the opposite way from the top's, so that the bottom faces down.
        const Vector corners[] = {{-32, 32, -64}, {32, 32, -64}, {32, -32, -64}, {-32, -32, -64}};
        ASSERT_EQ(base.vertices.size(), 4u);
        for (size_t k = 0; k < 4; ++k)
            EXPECT_TRUE(near(base.vertices[k], corners[k], 0)) << c.name << " bottom " << k;
        EXPECT_TRUE(checkBrush(*model, {.volume = c.volume})) << c.name;
    }
}

TEST_F(FloorBrushTest, RandomHeightsGiveAClosedSolidOfTheirVolume) {
    // The fixed seed gives the same heights and flags on each run.
    std::mt19937 random(348);
    FloorGrid grid = flatGrid(8, 5);
    grid.cellSize = 48;
    grid.scale = 2;
    grid.baseDepth = 40;
    // Heights run from -32 to 223.9375, so the lowest is still above the base at -40.
    for (double& h : grid.heights)
        h = double(random() % 4096) / 16 - 32; // exact in a float
    for (uint8_t& flag : grid.reversed)
        flag = uint8_t(random() % 2);
    ASSERT_TRUE(buildFloorBrush(grid, brush, nullptr));
    // Per cell, its two triangles' prisms down to the base, scaled in all three axes.
    double volume = 0;
    const double triangle = 0.5 * grid.cellSize * grid.cellSize;
    auto prism = [&](double a, double b, double c) {
        volume += triangle * ((a + b + c) / 3 + grid.baseDepth);
    };
    size_t tops = 0;
    for (int32_t r = 0; r < grid.rows; ++r)
        for (int32_t c = 0; c < grid.columns; ++c) {
            const double h00 = grid.height(c, r), h10 = grid.height(c + 1, r),
                         h11 = grid.height(c + 1, r + 1), h01 = grid.height(c, r + 1);
            // Equal corners make one quad, anything else two triangles, so the polygon count
            // depends on the random heights and is counted along the way.
            tops += h00 == h10 && h10 == h11 && h11 == h01 ? 1 : 2;
            // Flags are stored one per cell, so a row is `columns` long here, not columns + 1 as
            // for heights. The split must match the builder's, since the two diagonals enclose
            // different volumes.
            if (grid.reversed[size_t(r * grid.columns + c)]) {
                prism(h10, h11, h01);
                prism(h10, h01, h00);
            } else {
                prism(h00, h10, h11);
                prism(h00, h11, h01);
            }
        }
    // Each border cell edge adds one side quad, 16 + 10 in all, and the bottom is a single
    // polygon.
    EXPECT_EQ(written().size(), tops + 2 * 8 + 2 * 5 + 1);
    // The sum above is unscaled; scale 2 in three axes multiplies the volume by 8.
    EXPECT_TRUE(checkBrush(*model, {.volume = volume * 8}));
}

TEST_F(FloorBrushTest, TheLargestPictureBuildsAndOneMoreColumnDoesNot) {
    HeightMapImage image{129, 129, std::vector<uint8_t>(129 * 129)};
    // The remainder stays below 251 and so fits a byte. Neighbours in a row always differ, so no
    // cell is flat and each gives two triangles.
    for (size_t i = 0; i < image.grey.size(); ++i)
        image.grey[i] = uint8_t(i * 7 % 251);
    FloorGrid grid(image, 16, 0.25, 8);
    EXPECT_EQ(grid.columns, 128);
    EXPECT_EQ(grid.rows, 128);
    ASSERT_TRUE(buildFloorBrush(grid, brush, nullptr));
    // This is a lower bound: even flat cells alone would give 16,384 tops, 512 sides and the
    // bottom.
    EXPECT_GT(written().size(), 128u * 128u + 4 * 128);

    // 130 pixels make 129 columns, while two pixel rows make one valid row, so the column count
    // alone is at fault.
    HeightMapImage wider{130, 2, std::vector<uint8_t>(260, 1)};
    std::string error;
    EXPECT_FALSE(buildFloorBrush(FloorGrid(wider, 16, 1, 8), brush, &error));
    EXPECT_EQ(error, GridSize);
}

} // namespace
} // namespace vc::test
