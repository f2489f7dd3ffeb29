// The 2D shape document: its point operations, and the caps every loft starts
// with (the outline checks and the triangulation).

#include "tests/geometry/shape_points.h"

#include "editor/geometry/shape_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace vc::test {
namespace {

using Points = std::vector<ShapePoint>;
using Triangles = std::vector<ShapeTriangle>;

// Checks the outline code on plain point lists, with no brush or writer involved. This helper
// builds a ShapeSet from the given outlines alone, clearing the default square first, so an empty
// list gives a document without shapes. capPolys turns each outline into points measured from the
// origin and triangles that index those points, or fails with a message. The random test calls
// Shape2D::triangulate directly and judges the triangles with the cross and area helpers.
ShapeSet document(std::vector<Points> outlines, double originX = 0, double originY = 0) {
    ShapeSet set;
    set.originX = originX;
    set.originY = originY;
    set.shapes.clear();
    for (Points& points : outlines)
        set.shapes.push_back(Shape2D{std::move(points)});
    return set;
}

// Twice the signed area of the triangle, positive when p, q, r run counter-clockwise. (0, 0), (10,
// 0), (0, 5) gives 10 × 5 = 50.
double cross(const ShapePoint& p, const ShapePoint& q, const ShapePoint& r) {
    return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
}

// Sums the cross products of neighbouring points, with the index wrapping to join the last point
// to the first. The sign follows the winding: the default square runs clockwise and gives -65536,
// so callers take the absolute value.
double area(const Points& points) {
    double sum = 0;
    for (size_t i = 0; i < points.size(); ++i)
        sum +=
            points[i].x * points[(i + 1) % points.size()].y - points[(i + 1) % points.size()].x * points[i].y;
    return sum / 2;
}

TEST(ShapePoints, SnapSplitDeleteAndFlip) {
    EXPECT_EQ(snapToGrid2D(17, -24, 16), (ShapePoint{16, -32})); // -1.5 rounds away from zero
    // A grid of zero or less means no snapping, and the point comes back unchanged.
    EXPECT_EQ(snapToGrid2D(17, -24, 0), (ShapePoint{17, -24}));
    EXPECT_EQ(snapToGrid2D(17, -24, -8), (ShapePoint{17, -24}));

    const Points square = defaultShape().points;
    EXPECT_EQ(square, (Points{{-128, -128}, {-128, 128}, {128, 128}, {128, -128}}));
    // Side 3 runs from the last point back to the first, so its midpoint (0, -128) is appended at
    // the end. On a grid of 100, -128 / 100 = -1.28 rounds to -1 and the point lands at -100, off
    // the side it splits.
    for (const auto& [grid, added] :
         {std::pair{0.0, ShapePoint{0, -128}}, std::pair{100.0, ShapePoint{0, -100}}}) {
        Shape2D shape = defaultShape();
        shape.splitSide(3, grid);
        Points expected = square;
        expected.push_back(added);
        EXPECT_EQ(shape.points, expected) << "grid " << grid;
    }
    Shape2D inner = defaultShape();
    inner.splitSide(0, 0);
    // The new point goes between the two ends of its side, here at index 1.
    EXPECT_EQ(inner.points[1], (ShapePoint{-128, 0}));
    // A side index past the end is ignored; 4 is the first one out of range for a square.
    for (size_t side : {size_t(4), size_t(99)}) {
        Shape2D shape = defaultShape();
        shape.splitSide(side, 0);
        EXPECT_EQ(shape.points, square);
    }

    Shape2D triangle{{{0, 0}, {10, 0}, {0, 5}}};
    // A triangle is the smallest shape, so even a valid index is refused; 3 is out of range as
    // well.
    for (size_t n : {size_t(0), size_t(2), size_t(3)}) {
        EXPECT_FALSE(triangle.deleteVertex(n));
        EXPECT_EQ(triangle.points.size(), 3u);
    }
    Shape2D shape = defaultShape();
    EXPECT_FALSE(shape.deleteVertex(4));
    EXPECT_TRUE(shape.deleteVertex(0));
    EXPECT_EQ(shape.points, (Points{{-128, 128}, {128, 128}, {128, -128}}));

    ShapeSet set = document({{{0, 0}, {10, 0}, {0, 5}}, square, {}});
    set.flip(true);
    // Mirroring alone would reverse the winding, so the order of the points is reversed too. (10,
    // 0) becomes (-10, 0), and the list then reads from the old last point to the old first.
    EXPECT_EQ(set.shapes[0].points, (Points{{0, 5}, {-10, 0}, {0, 0}}));
    EXPECT_EQ(set.shapes[1].points, square);
    EXPECT_TRUE(set.shapes[2].points.empty());
    set = document({{{0, 0}, {10, 0}, {0, 5}}}, 1, 2);
    set.flip(false);
    // The mirror line passes through the origin's Y of 2, so each y becomes 4 - y: 0 turns into 4
    // and 5 into -1. The origin itself stays where it was.
    EXPECT_EQ(set.shapes[0].points, (Points{{0, -1}, {10, 4}, {0, 4}}));
    EXPECT_EQ(set.originX, 1);
    EXPECT_EQ(set.originY, 2);
}

TEST(ShapeCaps, PointsAndTrianglesOfThePartsOutlines) {
    // Cap points run counter-clockwise after Y is turned over, so the L, which then runs
    // clockwise, is listed backwards. A first point in the middle of a straight side stays in the
    // points, but no triangle uses it; the extra point at (128, 0) in the third case is used and
    // adds a triangle.
    const struct {
        const char* name;
        Points outline;
        Points points;
        Triangles triangles;
    } cases[] = {
        {"default square",
         defaultShape().points,
         {{-128, 128}, {-128, -128}, {128, -128}, {128, 128}},
         {{3, 0, 1}, {1, 2, 3}}},
        {"collinear first entry dropped",
         {{0, 128}, {128, 128}, {128, -128}, {-128, -128}, {-128, 128}},
         {{0, -128}, {128, -128}, {128, 128}, {-128, 128}, {-128, -128}},
         {{4, 1, 2}, {2, 3, 4}}},
        {"extra point kept",
         {{-128, -128}, {-128, 128}, {128, 128}, {128, 0}, {128, -128}},
         {{-128, 128}, {-128, -128}, {128, -128}, {128, 0}, {128, 128}},
         {{4, 0, 1}, {1, 2, 3}, {1, 3, 4}}},
        {"L-shape",
         {{0, 0}, {200, 0}, {200, 100}, {100, 100}, {100, 200}, {0, 200}},
         {{0, -200}, {100, -200}, {100, -100}, {200, -100}, {200, 0}, {0, 0}},
         {{5, 0, 1}, {5, 1, 2}, {5, 2, 3}, {3, 4, 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ShapeCap> caps;
        std::string error;
        ASSERT_TRUE(document({c.outline}).capPolys(caps, &error)) << error;
        ASSERT_EQ(caps.size(), 1u);
        EXPECT_EQ(caps[0].points, c.points);
        // The order of the triangles and of their corners is compared exactly, because the loft
        // faces follow it.
        EXPECT_EQ(caps[0].triangles, c.triangles);
    }
    // Caps are measured from the origin, Y turned over, one per shape in order.
    std::vector<ShapeCap> caps{ShapeCap{}};
    ASSERT_TRUE(
        document({{{10, 20}, {10, 30}, {20, 20}}, defaultShape().points}, 10, 20).capPolys(caps, nullptr));
    // The list went in with one blank cap, so a size of 2 shows that capPolys replaces old
    // contents instead of adding to them.
    ASSERT_EQ(caps.size(), 2u);
    EXPECT_EQ(caps[0].points, (Points{{0, 0}, {0, -10}, {10, 0}}));
    // (-128, -128) from the origin (10, 20) is (-138, -148), and turning Y over gives 148.
    EXPECT_EQ(caps[1].points[0], (ShapePoint{-138, 148}));
}

TEST(ShapeCaps, BadOutlinesFailWithTheirMessage) {
    // Ordered comparisons with NaN are false, so an area test that only asked whether the value is
    // too small would let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Points 0.0000005 apart already count as the same place. Three points in a line have separate
    // corners and no crossing sides, so they get as far as the area check.
    const struct {
        std::vector<Points> outlines;
        std::string message;
    } cases[] = {
        {{}, "There are no shapes to process"},
        {{{{0, 0}, {10, 0}}}, "A shape needs at least 3 vertices"},
        {{{{0, 0}, {0, 0.0000005}, {10, 0}}}, "Two neighbouring vertices of a shape are at the same place"},
        {{{{0, 0}, {10, 10}, {10, 0}, {0, 10}}}, "The sides of a shape cross each other"},
        // Touching itself at (5, 5) without two sides crossing.
        {{{{0, 0}, {10, 0}, {5, 5}, {10, 10}, {0, 10}, {5, 5}}}, "The sides of a shape cross each other"},
        {{{{0, 0}, {5, 0}, {10, 0}}}, "A shape has no area"},
        {{{{0, 0}, {10, 0}, {nan, 5}}}, "A shape has no area"},
        {{{{0, 0}, {10, 0}, {10, 10}, {nan, 5}}}, "A shape has no area"},
        // The first shape that fails gives the message.
        {{defaultShape().points, {{0, 0}, {1, 0}}, {{0, 0}, {0, 0}, {1, 1}}},
         "A shape needs at least 3 vertices"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<ShapeCap> caps;
        std::string error;
        EXPECT_FALSE(document(c.outlines).capPolys(caps, &error));
        EXPECT_EQ(error, c.message);
        EXPECT_FALSE(document(c.outlines).capPolys(caps, nullptr));
    }
}

// Star-shaped outlines of random radii, both windings: the triangles run
// counter-clockwise and cover the outline's area exactly; on a circle (no
// three points in a line) a convex outline of n points gives n − 2.
TEST(ShapeTriangulation, RandomOutlinesAreCoveredByCounterClockwiseTriangles) {
    // The fixed seed repeats the same sequence on each run, so a failing round can be reproduced.
    std::mt19937 random(349);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int round = 0; round < 200; ++round) {
        const size_t n = 3 + size_t(random() % 40);
        const bool convex = round % 4 == 0;
        Points points;
        for (size_t i = 0; i < n; ++i) {
            // Each point stays in the middle 60 percent of its own sector, so neighbouring angles
            // differ by at least 0.4 of a sector and no two points coincide.
            const double angle = (double(i) + 0.2 + 0.6 * unit(random)) * 2 * std::numbers::pi / double(n);
            // A constant radius puts the points on a circle; radii from 20 to 150 produce inward
            // corners.
            const double radius = convex ? 100 : 20 + 130 * unit(random);
            points.push_back({radius * std::cos(angle) + 7, radius * std::sin(angle) - 3});
        }
        if (round % 2) std::reverse(points.begin(), points.end());
        SCOPED_TRACE(::testing::Message() << "round " << round << ", " << n << " points");
        Triangles triangles;
        std::string error;
        ASSERT_TRUE(Shape2D::triangulate(points, triangles, &error)) << error;
        double sum = 0;
        for (const ShapeTriangle& t : triangles) {
            const double twice = cross(points[size_t(t.a)], points[size_t(t.b)], points[size_t(t.c)]);
            // This holds for the reversed rounds as well: the triangles are counter-clockwise
            // whatever the winding of the outline.
            EXPECT_GT(twice, 0);
            sum += twice / 2;
        }
        // With every triangle positive, an overlap would raise the sum and a gap would lower it.
        // The tolerance scales with the area to allow for rounding.
        EXPECT_NEAR(sum, std::fabs(area(points)), 1e-9 * std::fabs(area(points)));
        if (convex) {
            EXPECT_EQ(triangles.size(), n - 2);
        }
    }
}

} // namespace
} // namespace vc::test
