// Polygons read from a brush file: each linked to itself, the flags added,
// and with the merge option on, neighbouring coplanar ones joined.

#include "editor/geometry/builder_brush.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vc::test {
namespace {

Poly square(float x) {
    Poly poly;
    poly.vertices = {{x, 0, 0}, {x + 64, 0, 0}, {x + 64, 64, 0}, {x, 64, 0}};
    poly.normal = {0, 0, 1};
    poly.base = poly.vertices.front();
    return poly;
}

TEST(ImportedPolys, MergeJoinsCoplanarNeighboursAndOnlyThen) {
    for (const bool merge : {false, true}) {
        UPolys polys;
        UModel model;
        model.polys = &polys;
        // Two halves of one 128 × 64 rectangle, and a square in another plane.
        Poly apart = square(0);
        for (Vector& v : apart.vertices)
            v.Z = 32;
        apart.base = apart.vertices.front();
        polys.polys = {square(0), square(64), apart};
        geometry::finishImportedPolys(model, 64, merge);
        ASSERT_EQ(polys.polys.size(), merge ? 2u : 3u) << merge;
        for (const Poly& poly : polys.polys)
            EXPECT_EQ(poly.polyFlags & 64u, 64u) << merge;
        if (!merge) {
            for (size_t i = 0; i < polys.polys.size(); ++i)
                EXPECT_EQ(polys.polys[i].link, int32_t(i));
            continue;
        }
        float low = 1e9f, high = -1e9f;
        for (const Vector& v : polys.polys[0].vertices) {
            low = std::min(low, v.X);
            high = std::max(high, v.X);
        }
        EXPECT_EQ(low, 0);
        EXPECT_EQ(high, 128);
        EXPECT_EQ(model.polysLinked, 1);
    }
}

} // namespace
} // namespace vc::test
