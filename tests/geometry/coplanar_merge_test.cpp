// Merging a surface's pieces: a large surface finds its touching pairs through a grid, and must make the
// merges, in the order, that trying every pair makes.

#include "tests/geometry/geometry_fixture.h"
#include "tests/geometry/height_field.h"

#include "editor/geometry/brush_clip.h"
#include "editor/geometry/bsp_build.h"
#include "editor/geometry/primitive_brushes.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace vc::test {
namespace {

bool mergeSameBits(const Vector& a, const Vector& b) {
    return std::memcmp(&a, &b, sizeof(Vector)) == 0;
}

// The polygons left and their vertices, bit for bit.
void expectSame(const std::vector<Poly>& a, const std::vector<Poly>& b, const char* what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].vertices.size(), b[i].vertices.size()) << what << " polygon " << i;
        for (size_t k = 0; k < a[i].vertices.size(); ++k)
            ASSERT_TRUE(mergeSameBits(a[i].vertices[k], b[i].vertices[k])) << what << " polygon " << i;
        EXPECT_EQ(a[i].link, b[i].link) << what << " polygon " << i;
    }
}

// Merges a copy of the list both ways and compares; gives the merged count.
size_t mergeBothWays(const std::vector<Poly>& list, const char* what) {
    UPolys everyPair, gridded;
    everyPair.polys = gridded.polys = list;
    UModel a, b;
    a.polys = &everyPair;
    b.polys = &gridded;
    geometry::mergeCoplanars(a, true, false, std::numeric_limits<size_t>::max());
    geometry::mergeCoplanars(b, true, false, 0);
    expectSame(everyPair.polys, gridded.polys, what);
    return list.size() - everyPair.polys.size();
}

// A jittered triangle mesh in the plane z = 0, one surface, in shuffled order, with a few odd pieces.
std::vector<Poly> shuffledMesh(std::mt19937& random, int cells, bool odd) {
    std::uniform_real_distribution<float> jitter(-20, 20);
    std::vector<Vector> grid;
    for (int r = 0; r <= cells; ++r)
        for (int c = 0; c <= cells; ++c)
            grid.push_back({float(c) * 64 + jitter(random), float(r) * 64 + jitter(random), 0});
    auto at = [&](int c, int r) { return grid[size_t(r * (cells + 1) + c)]; };
    std::vector<Poly> list;
    auto add = [&](std::vector<Vector> v) {
        Poly p;
        p.vertices = std::move(v);
        p.normal = {0, 0, 1};
        p.base = p.vertices[0];
        p.link = 0;
        list.push_back(std::move(p));
    };
    for (int r = 0; r < cells; ++r)
        for (int c = 0; c < cells; ++c) {
            add({at(c, r), at(c + 1, r), at(c + 1, r + 1)});
            add({at(c, r), at(c + 1, r + 1), at(c, r + 1)});
        }
    if (odd) {
        const float inf = std::numeric_limits<float>::infinity();
        add({{0, 0, 0}, {inf, 0, 0}, {0, 64, 0}});
        add({{0, 0, 0}, {std::nanf(""), 0, 0}, {0, 64, 0}});
        add({{-1e30f, -1e30f, 0}, {1e30f, -1e30f, 0}, {0, 1e30f, 0}});
        add({at(0, 0), at(1, 0)});
    }
    std::shuffle(list.begin(), list.end(), random);
    return list;
}

TEST_F(GeometryTest, GriddedMergesAreTheMergesOfEveryPair) {
    std::mt19937 random(1214);
    size_t merged = 0;
    for (int set = 0; set < 12; ++set) {
        const std::vector<Poly> list = shuffledMesh(random, 4 + set, set % 3 == 0);
        merged += mergeBothWays(list, "mesh");
    }
    EXPECT_GT(merged, 100u);

    // The case the grid is for: a terrain's cap, thousands of pieces of one surface.
    const HeightField field = makeHeightField(24, 16, 5);
    UPolys terrain;
    setBrushPolysFromQuads(terrain, field.vertices, field.faces, nullptr);
    const std::vector<Poly> cut = splitPolysByPlane(terrain.polys, {0, 0, 128}, {0, 0, 1});
    EXPECT_GT(mergeBothWays(cut, "terrain cut"), 100u);
}

} // namespace
} // namespace vc::test
