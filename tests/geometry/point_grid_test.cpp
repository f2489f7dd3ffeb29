// The grid lookups return what the plain loops over every earlier entry return.

#include "tests/geometry/geometry_fixture.h"

#include "editor/geometry/point_grid.h"
#include "editor/geometry/vector_ops.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace vc::test {
namespace {

using namespace vc::geometry;

std::vector<int32_t> weldByLoop(const std::vector<Vector>& points) {
    std::vector<int32_t> numbers(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        numbers[i] = int32_t(i);
        for (size_t j = 0; j < i; ++j) {
            Vector d = points[j] - points[i];
            if (dot(d, d) < 0.0625f) {
                numbers[i] = int32_t(j);
                break;
            }
        }
    }
    return numbers;
}

TEST_F(GeometryTest, WeldMatchesTheLoop) {
    // Three points in a row 0.2 apart: no chaining.
    EXPECT_EQ(weldPoints({{0, 0, 0}, {0.2f, 0, 0}, {0.4f, 0, 0}}), (std::vector<int32_t>{0, 0, 1}));

    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-40, 40), jitter(-0.2f, 0.2f);
    std::vector<Vector> points;
    for (int i = 0; i < 3000; ++i) {
        if (i > 0 && i % 4 == 0) {
            Vector near = points[size_t(random()) % points.size()];
            points.push_back({near.X + jitter(random), near.Y + jitter(random), near.Z + jitter(random)});
        } else {
            points.push_back({coordinate(random), coordinate(random), coordinate(random)});
        }
    }
    // Points on cell borders, far away and not finite.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (Vector p :
         {Vector{0.2499f, 0, 0}, Vector{0.25f, 0, 0}, Vector{-0.0001f, 0, 0}, Vector{1e30f, 0, 0},
          Vector{1e30f, 0, 0}, Vector{inf, 0, 0}, Vector{inf, 0, 0}, Vector{nan, 1, 1}, Vector{0, 0, 0}})
        points.push_back(p);
    EXPECT_EQ(weldPoints(points), weldByLoop(points));
}

TEST_F(GeometryTest, SharedVectorsMatchTheLoop) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(-1, 1), jitter(-3e-5f, 3e-5f);
    std::vector<Vector> directions;
    for (int i = 0; i < 300; ++i)
        directions.push_back(safeNormal({unit(random), unit(random), unit(random)}));
    for (float tolerance : {2e-5f, 4e-4f}) {
        std::vector<Vector> byLoop, byGrid{{1, 0, 0}};
        byLoop = byGrid;
        SharedVectors shared(byGrid, tolerance);
        for (int i = 0; i < 5000; ++i) {
            Vector d = directions[size_t(random()) % directions.size()];
            d = {d.X + jitter(random), d.Y + jitter(random), d.Z + jitter(random)};
            ASSERT_EQ(shared.findOrAdd(d), addUniqueVector(byLoop, d, true, tolerance)) << i;
            if (i == 2500) {
                // An entry appended by someone else is found too.
                byLoop.push_back({0, 0, 7});
                byGrid.push_back({0, 0, 7});
                EXPECT_EQ(shared.findOrAdd({0, 0, 7}), int32_t(byLoop.size() - 1));
            }
        }
        EXPECT_EQ(byGrid.size(), byLoop.size());
    }
}

// The count of entries within the tolerance on every axis, capped: what the loop counts, never past the cap,
// with entries appended after the grid was made counted too; and the entry when it is the only one.
TEST_F(GeometryTest, SharedVectorsCountUpToTheLimit) {
    std::mt19937 random(5);
    const float steps[] = {0, 0.0019f, -0.0019f, 0.002f, 0.0021f, -0.03f};
    std::vector<Vector> list{{0, 0, 0}};
    SharedVectors shared(list, 0.002f);
    for (int i = 0; i < 2000; ++i) {
        const Vector& from = list[size_t(random()) % list.size()];
        const Vector v{from.X + steps[random() % std::size(steps)],
                       from.Y + steps[random() % std::size(steps)],
                       from.Z + steps[random() % std::size(steps)]};
        int byLoop = 0;
        int32_t last = -1;
        for (size_t k = 0; k < list.size(); ++k)
            if (withinOnEveryAxis(list[k], v, 0.002f)) {
                ++byLoop;
                last = int32_t(k);
            }
        for (int limit : {1, 2, 3}) {
            // The one entry is named only when the count shows it is the only one.
            int32_t only = -2;
            ASSERT_EQ(shared.count(v, limit, &only), std::min(byLoop, limit)) << i << " limit " << limit;
            ASSERT_EQ(only, byLoop == 1 && limit > 1 ? last : -2) << i << " limit " << limit;
        }
        // Duplicates as well as new points, so counts past the limits occur.
        if (random() % 2) list.push_back(v);
    }
}

// A grid made for the shared point tolerance, asked for the narrower exact one: the count, the only entry, the
// first entry and the number found are what the loop gives at the narrow tolerance, around points on the
// edges of the grid's cells (0.24 wide, starting half a cell off the origin) as well as inside them.
TEST_F(GeometryTest, SharedVectorsAnswerForANarrowerTolerance) {
    std::mt19937 random(7);
    const float steps[] = {0, 0.0019f, -0.0019f, 0.002f, -0.002f, 0.0021f, 0.014f, -0.03f};
    std::vector<Vector> list{{0, 0, 0}, {0.12f, -0.12f, 0.36f}, {-0.36f, 0.12f, 1e5f}};
    SharedVectors shared(list, 0.015f);
    constexpr float kNarrow = 0.002f;
    for (int i = 0; i < 3000; ++i) {
        const Vector& from = list[size_t(random()) % list.size()];
        const Vector v{from.X + steps[random() % std::size(steps)], from.Y + steps[random() % std::size(steps)],
                       from.Z + steps[random() % std::size(steps)]};
        int byLoop = 0;
        int32_t first = -1, last = -1;
        for (size_t k = 0; k < list.size(); ++k)
            if (withinOnEveryAxis(list[k], v, kNarrow)) {
                if (byLoop++ == 0) first = int32_t(k);
                last = int32_t(k);
            }
        int32_t only = -2;
        ASSERT_EQ(shared.countWithin(v, kNarrow, 2, &only), std::min(byLoop, 2)) << i;
        ASSERT_EQ(only, byLoop == 1 ? last : -2) << i;
        int found = -1;
        ASSERT_EQ(shared.findWithin(v, kNarrow, &found), first) << i;
        ASSERT_EQ(found, byLoop) << i;
        if (random() % 2) list.push_back(v);
    }
}

} // namespace
} // namespace vc::test
