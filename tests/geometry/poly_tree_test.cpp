// The polygon tree answers every ray as the plain scan does: random rays,
// rays at vertices and along shared edges (equal distances), duplicates, a
// sliver polygon and a polygon of two vertices.

#include "editor/geometry/brush_edit.h"
#include "editor/geometry/poly_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace vc::test {
namespace {

Poly polygon(std::vector<Vector> v) {
    Poly poly;
    if (v.size() >= 3) {
        const Vector a{v[1].X - v[0].X, v[1].Y - v[0].Y, v[1].Z - v[0].Z};
        const Vector b{v[2].X - v[0].X, v[2].Y - v[0].Y, v[2].Z - v[0].Z};
        Vector n{a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
        const float length = std::sqrt(n.X * n.X + n.Y * n.Y + n.Z * n.Z);
        if (length > 0) n = {n.X / length, n.Y / length, n.Z / length};
        poly.normal = n;
    }
    poly.vertices = std::move(v);
    return poly;
}

// A grid of quads on a plane of constant Z, tilted ones, random triangles and
// some odd cases.
std::vector<Poly> scene(std::mt19937& random) {
    std::vector<Poly> polys;
    for (int x = -4; x < 4; ++x)
        for (int y = -4; y < 4; ++y) {
            const float a = float(x) * 64, b = float(y) * 64;
            polys.push_back(polygon({{a, b, 0}, {a + 64, b, 0}, {a + 64, b + 64, 0}, {a, b + 64, 0}}));
            polys.push_back(polygon({{a, b, 128}, {a, b + 64, 160}, {a + 64, b + 64, 160}, {a + 64, b, 128}}));
        }
    std::uniform_real_distribution<float> coordinate(-300, 300);
    for (int i = 0; i < 200; ++i)
        polys.push_back(polygon({{coordinate(random), coordinate(random), coordinate(random)},
                                 {coordinate(random), coordinate(random), coordinate(random)},
                                 {coordinate(random), coordinate(random), coordinate(random)}}));
    polys.push_back(polys[5]);
    polys.push_back(polys[40]);
    polys.push_back(polygon({{0, 0, 64}, {100, 0, 64}, {100, 0.001f, 64}}));
    polys.push_back(polygon({{0, 0, 50}, {100, 0, 50}}));
    return polys;
}

void expectSameAnswer(const PolyTree& tree, const std::vector<Poly>& polys, const Vector& origin,
                      const Vector& direction) {
    float scanned = 0, walked = 0;
    const int32_t expected = pickPoly(polys, origin, direction, scanned);
    const int32_t found = tree.pick(polys, origin, direction, walked);
    EXPECT_EQ(found, expected) << origin.X << " " << origin.Y << " " << origin.Z;
    EXPECT_EQ(std::memcmp(&walked, &scanned, sizeof(float)), 0) << walked << " vs " << scanned;
}

TEST(PolyTree, AnswersAsThePlainScan) {
    std::mt19937 random(75);
    const std::vector<Poly> polys = scene(random);
    const PolyTree tree(polys);
    std::uniform_real_distribution<float> place(-600, 600), turn(-1, 1);
    size_t hits = 0;
    for (int i = 0; i < 3000; ++i) {
        const Vector origin{place(random), place(random), place(random)};
        const Vector direction{turn(random), turn(random), turn(random)};
        float distance = 0;
        hits += pickPoly(polys, origin, direction, distance) >= 0;
        expectSameAnswer(tree, polys, origin, direction);
    }
    EXPECT_GT(hits, 500u);
    // At every vertex, where neighbours meet at one distance, and along axes.
    const Vector origin{17, -23, 900};
    for (const Poly& poly : polys)
        for (const Vector& v : poly.vertices) {
            expectSameAnswer(tree, polys, origin, {v.X - origin.X, v.Y - origin.Y, v.Z - origin.Z});
            expectSameAnswer(tree, polys, {v.X, v.Y, 500}, {0, 0, -1});
            expectSameAnswer(tree, polys, {v.X, -500, v.Z}, {0, 1, 0});
        }
    // A ray with nothing to give and a tree of nothing.
    expectSameAnswer(tree, polys, {0, 0, 0}, {0, 0, 0});
    expectSameAnswer(tree, polys, {NAN, 0, 0}, {0, 0, 1});
    const std::vector<Poly> none;
    expectSameAnswer(PolyTree(none), none, {0, 0, 10}, {0, 0, -1});
}

} // namespace
} // namespace vc::test
