// Vertex, edge and face editing of brush polygons: matching by position,
// picking, the repair of the polygon list, snapping and extrusion.

#include "tests/geometry/brush_check.h"
#include "tests/geometry/builder_brush_fixture.h"
#include "tests/geometry/vertex_scan.h"

#include "editor/geometry/brush_edit.h"
#include "editor/geometry/brush_transform.h"
#include "editor/geometry/primitive_brushes.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace vc::test {
namespace {

using geometry::operator+;
using geometry::operator-;
using geometry::operator*;

// Exercises the functions that edit a brush through its polygon list: collecting distinct vertices
// and edges, moving or replacing vertices by position, picking a face with a ray, repairing the
// list, snapping to a grid and extruding a face. Most tests fill the list of the fixture's model,
// call one function and read the list back through written(). The grid-based searches are held
// against plain full scans, and there the vectors are compared as bytes, because a NaN never
// equals itself under a float comparison.
bool sameBits(const Vector& a, const Vector& b) {
    return std::memcmp(&a, &b, sizeof(Vector)) == 0;
}

// Adds a texture, so that tests can see whether a polygon keeps it, and a few ready shapes to the
// builder brush fixture.
class BrushEditTest : public BuilderBrushTest {
protected:
    void SetUp() override {
        BuilderBrushTest::SetUp();
        texture = newObject("Engine.Texture");
        ASSERT_NE(texture, nullptr);
    }
    // The 256 cube at the origin; face 4 is the top, 5 the bottom.
    void cube() { buildCubeBrush(*polys, texture, 256, 256, 256); }
    // The corners run counter-clockwise seen from above, which agrees with the normal set by hand
    // to +Z.
    static Poly square(float z, float size = 100) {
        Poly poly = polygon({{0, 0, z}, {size, 0, z}, {size, size, z}, {0, size, z}});
        poly.normal = {0, 0, 1};
        poly.base = poly.vertices[0];
        return poly;
    }
    UObject* texture = nullptr;
    // Has no polygon object, which the editing functions must accept and answer with an empty
    // result.
    UModel emptyModel;
};

TEST_F(BrushEditTest, CubeHasEightVerticesAndTwelveEdgesInFirstDirection) {
    cube();
    // Six faces of four corners give 24 vertices and 24 directed edges. Each corner is shared by
    // three faces and each edge by two, which leaves 8 and 12.
    EXPECT_EQ(geometry::uniqueVertices(*model).size(), 8u);
    const std::vector<BrushEdge> edges = geometry::uniqueEdges(*model);
    ASSERT_EQ(edges.size(), 12u);
    // Every polygon edge is listed exactly once, in the direction of the first polygon that has it.
    for (size_t i = 0; i < written().size(); ++i) {
        const std::vector<Vector>& v = written()[i].vertices;
        for (size_t k = 0; k < v.size(); ++k) {
            const Vector &s = v[k], &e = v[(k + 1) % v.size()];
            // Neighbouring faces run along their common edge in opposite directions, so both
            // directions are counted. A sum of 0 would be a missing edge, a sum of 2 a duplicate.
            int forward = 0, backward = 0;
            for (const BrushEdge& edge : edges) {
                forward += near(edge.first, s, 0) && near(edge.second, e, 0);
                backward += near(edge.first, e, 0) && near(edge.second, s, 0);
            }
            EXPECT_EQ(forward + backward, 1) << i << " " << k;
            // Nothing comes before polygon 0, so its edges must keep its own direction.
            if (i == 0) {
                EXPECT_EQ(forward, 1) << k;
            }
        }
    }
    // The order of the list counts as well: it opens with the edges of polygon 0, in winding
    // order.
    for (size_t k = 0; k < 4; ++k)
        EXPECT_TRUE(near(edges[k].first, written()[0].vertices[k], 0));
}

TEST_F(BrushEditTest, PositionsWithinATenthAreOneVertex) {
    struct Case {
        Vector offset;
        size_t distinct;
    };
    // The distance is measured in a straight line and must be below 0.1: (0, 0.06, 0.06) is about
    // 0.085 long and merges, (0, 0.08, 0.08) is about 0.113 and does not. The two borderline
    // values lie on Z, where the base is 0, so that adding them to the base does not round them.
    const Case cases[] = {{{0.09f, 0, 0}, 1}, {{0.11f, 0, 0}, 2}, {{0, 0.06f, 0.06f}, 1},
                          {{0, 0.08f, 0.08f}, 2}, {{0, 0, -0.0999f}, 1}, {{0, 0, 0.1f}, 2}};
    for (const Case& c : cases) {
        // The third vertex is far from the other two and adds one to the expected count.
        written() = {polygon({{1000, 0, 0}, c.offset + Vector{1000, 0, 0}, {0, 0, 0}})};
        EXPECT_EQ(geometry::uniqueVertices(*model).size(), c.distinct + 1) << c.offset.X << c.offset.Y << c.offset.Z;
    }
}

TEST_F(BrushEditTest, GridScansReturnWhatTheFullScansReturn) {
    // A fixed seed keeps the generator's sequence the same from run to run, so a failing round can
    // be repeated.
    std::mt19937 random(341);
    std::uniform_real_distribution<float> unit(-1, 1);
    // The range straddles the matching distance of 0.1, so some vertices match their centre and
    // others just miss it.
    std::uniform_real_distribution<float> spread(0.08f, 0.12f);
    for (int round = 0; round < 20; ++round) {
        // A few centres on and off cell borders, vertices at about 0.1 from them.
        std::vector<Vector> centres;
        for (int c = 0; c < 12; ++c)
            centres.push_back({float(random() % 8) * 0.8f, float(random() % 8) * 1.6f + unit(random) * 0.2f,
                               float(random() % 4) * 0.1f});
        std::vector<Poly> list;
        for (int p = 0; p < 60; ++p) {
            Poly poly;
            const size_t n = 3 + random() % 3;
            for (size_t k = 0; k < n; ++k) {
                Vector v = centres[random() % centres.size()];
                // About a third of the vertices sit exactly on a centre. The rest are pushed off
                // it along a unit direction, so the drawn length is their distance from it.
                if (random() % 3 != 0) {
                    const Vector d = safeNormal({unit(random), unit(random), unit(random)});
                    v = v + d * spread(random);
                }
                poly.vertices.push_back(v);
            }
            list.push_back(poly);
        }
        // A NaN or an infinity has no usable grid cell, and a distance computed from a NaN
        // compares false with any limit. The grid search has to treat both as the full scan does.
        list[0].vertices[0] = {std::numeric_limits<float>::quiet_NaN(), 0, 0};
        list[1].vertices[1] = {std::numeric_limits<float>::infinity(), 0, 0};
        written() = list;

        const std::vector<Vector> vertices = geometry::uniqueVertices(*model);
        const std::vector<Vector> expected = scanUniqueVertices(list);
        // Size, order and bits must all agree, so the grid may change the speed of the search but
        // not which of several close vertices is kept.
        ASSERT_EQ(vertices.size(), expected.size()) << round;
        for (size_t i = 0; i < vertices.size(); ++i)
            EXPECT_TRUE(sameBits(vertices[i], expected[i])) << round << " " << i;

        const std::vector<BrushEdge> edges = geometry::uniqueEdges(*model);
        const std::vector<BrushEdge> expectedEdges = scanUniqueEdges(list);
        ASSERT_EQ(edges.size(), expectedEdges.size()) << round;
        for (size_t i = 0; i < edges.size(); ++i)
            EXPECT_TRUE(sameBits(edges[i].first, expectedEdges[i].first) &&
                        sameBits(edges[i].second, expectedEdges[i].second))
                << round << " " << i;

        std::vector<Vector> chosen(centres.begin(), centres.begin() + 4);
        std::vector<Poly> scanned = list;
        // Comes last in the round because it changes the polygons that the two lists above were
        // read from. The reference scan makes the same move on its own copy.
        const int32_t moved = geometry::moveMatchingVertices(*model, chosen, {0, 0, 5});
        EXPECT_EQ(moved, scanMove(scanned, chosen, {0, 0, 5})) << round;
        for (size_t i = 0; i < list.size(); ++i)
            for (size_t k = 0; k < list[i].vertices.size(); ++k)
                EXPECT_TRUE(sameBits(written()[i].vertices[k], scanned[i].vertices[k])) << round;
    }
}

TEST_F(BrushEditTest, MovesReplacesAndFindsFacesByCorners) {
    cube();
    const std::vector<Vector> top = written()[4].vertices;
    ASSERT_EQ(top.size(), 4u);
    // Each of the four top corners appears in three faces, so 12 vertices move. They go from Z 128
    // to 192 while the bottom stays at -128.
    EXPECT_EQ(geometry::moveMatchingVertices(*model, top, {0, 0, 64}), 12);
    for (const Poly& poly : written())
        for (const Vector& v : poly.vertices)
            EXPECT_TRUE(v.Z == 192 || v.Z == -128) << v.Z;

    // A quarter turn of the top about its centre.
    std::vector<Vector> raised;
    for (const Vector& v : top)
        raised.push_back(v + Vector{0, 0, 64});
    // Turns a corner onto the place of the next one: (128, 128) goes to (-128, 128), which is
    // itself in the list of positions to replace. A vertex must therefore be matched by its old
    // position and turned once, or the comparison below fails.
    const auto turn = [](const Vector& v) { return Vector{-v.Y, v.X, v.Z}; };
    const std::vector<Vector> raisedTop = written()[4].vertices;
    EXPECT_EQ(geometry::replaceVertices(*model, raised, turn), 12);
    for (size_t k = 0; k < 4; ++k)
        EXPECT_TRUE(near(written()[4].vertices[k], turn(raisedTop[k]), 0));
    // Without a function to apply nothing is replaced, and the count is 0.
    EXPECT_EQ(geometry::replaceVertices(*model, raised, {}), 0);

    cube();
    const std::vector<Vector> front = written()[3].vertices;
    // This order is no rotation or reversal of the winding, so a match shows that the corners are
    // compared as a set. Leaving out one corner, as below, must find no face.
    const std::vector<Vector> shuffled = {front[2], front[0], front[3], front[1]};
    EXPECT_EQ(geometry::findPolyByVertices(*model, front), 3);
    EXPECT_EQ(geometry::findPolyByVertices(*model, shuffled), 3);
    EXPECT_EQ(geometry::findPolyByVertices(*model, std::vector<Vector>(front.begin(), front.end() - 1)), -1);

    // Without a polygon object: empty, 0 and -1.
    EXPECT_TRUE(geometry::uniqueVertices(emptyModel).empty());
    EXPECT_TRUE(geometry::uniqueEdges(emptyModel).empty());
    EXPECT_EQ(geometry::moveMatchingVertices(emptyModel, front, {1, 0, 0}), 0);
    EXPECT_EQ(geometry::replaceVertices(emptyModel, front, turn), 0);
    EXPECT_EQ(geometry::findPolyByVertices(emptyModel, front), -1);
    EXPECT_FALSE(geometry::extrudeFace(emptyModel, 0, {0, 0, 64}));
}

TEST_F(BrushEditTest, PickPolyTakesTheNearestFaceAheadEitherFacing) {
    struct Case {
        const char* what;
        std::vector<Poly> polys;
        Vector origin, direction;
        int32_t index;
        float distance;
    };
    // A face with reversed winding must still be picked, since the ray may meet either side.
    Poly flipped = square(0);
    geometry::flip(flipped);
    // The distance counts in lengths of the direction vector: from Z 100 with a direction of
    // length 4, the square at Z 0 is 25 away and the one at -50 is 37.5. A miss gives index -1 and
    // distance 1e9. A plane through the origin of the ray counts as a miss, an edge counts as a
    // hit, and of two equal distances the earlier face wins.
    const Case cases[] = {
        {"parallel", {square(0)}, {50, 50, 0}, {1, 0, 0}, -1, 1e9f},
        {"front face", {square(0)}, {50, 50, 10}, {0, 0, -1}, 0, 10},
        {"back face", {square(0)}, {50, 50, -10}, {0, 0, 1}, 0, 10},
        {"reversed winding", {flipped}, {50, 50, 10}, {0, 0, -1}, 0, 10},
        {"nearer second, long D", {square(-50), square(0)}, {50, 50, 100}, {0, 0, -4}, 1, 25},
        {"equal distances", {square(0), square(0)}, {50, 50, 100}, {0, 0, -1}, 0, 100},
        {"behind the origin", {square(0)}, {50, 50, 10}, {0, 0, 1}, -1, 1e9f},
        {"origin on the plane", {square(0)}, {50, 50, 0}, {0, 0, 1}, -1, 1e9f},
        {"beside the face", {square(0)}, {150, 50, 10}, {0, 0, -1}, -1, 1e9f},
        {"on an edge", {square(0)}, {100, 50, 10}, {0, 0, -1}, 0, 10},
        {"two vertices", {polygon({{0, 0, 0}, {100, 0, 0}})}, {50, 0, 10}, {0, 0, -1}, -1, 1e9f},
    };
    for (const Case& c : cases) {
        // The odd start value shows that the distance is also written when nothing is hit.
        float distance = -5;
        EXPECT_EQ(pickPoly(c.polys, c.origin, c.direction, distance), c.index) << c.what;
        EXPECT_FLOAT_EQ(distance, c.distance) << c.what;
    }
}

TEST_F(BrushEditTest, FixupSplitsBentPolygonsAndDropsDegenerateOnes) {
    struct Case {
        float lift;
        size_t polygons;
    };
    // Raising one corner by 0.5 bends the quad enough to be split in two, while 0.1 is tolerated
    // and the polygon stays whole.
    for (const Case& c : {Case{0.5f, 2}, Case{0.1f, 1}, Case{0, 1}}) {
        Poly bent = polygon({{0, 0, 0}, {256, 0, 0}, {256, 256, c.lift}, {0, 256, 0}});
        // Masked has to survive the repair, while Grouped and Cut are cleared from the resulting
        // polygons.
        bent.polyFlags = PolyFlag::Grouped | PolyFlag::Cut | PolyFlag::Masked;
        bent.texture = texture;
        written() = {bent};
        model->polysLinked = 1;
        geometry::fixupPolys(*model);
        ASSERT_EQ(written().size(), c.polygons) << c.lift;
        for (const Poly& poly : written()) {
            EXPECT_EQ(poly.polyFlags, PolyFlag::Masked);
            EXPECT_EQ(poly.texture, texture);
            EXPECT_TRUE(near(poly.base, {0, 0, 0}, 0));
        }
        // The split fans out from the first vertex: corners 0, 1, 2 make the first triangle and 0,
        // 2, 3 the second, so the raised corner is in both.
        if (c.polygons == 2) {
            EXPECT_TRUE(near(written()[0].vertices[2], {256, 256, 0.5f}, 0));
            EXPECT_TRUE(near(written()[1].vertices[1], {256, 256, 0.5f}, 0));
            EXPECT_TRUE(near(written()[1].vertices[2], {0, 256, 0}, 0));
        }
        // With a lift of 0.1 the quad stays slightly bent, so it is not put to checkBrush. The
        // others are open sheets and are checked without asking for a closed solid.
        if (c.lift != 0.1f) {
            EXPECT_TRUE(checkBrush(*model, {.solid = false}));
        }
        EXPECT_EQ(model->boundingBox.max.X, 256);
    }

    // Links are computed afresh even when the model says it is linked.
    written() = {polygon({{0, 0, 0}, {0, 0, 0}, {10, 0, 0}, {10, 0, 0}}), square(0), square(0, 50)};
    // Stale links that must be overwritten. The first polygon has just two distinct points and is
    // dropped, and the two squares left share the plane Z = 0 and so the link 0.
    written()[1].link = 7;
    written()[2].link = 9;
    model->polysLinked = 1;
    geometry::fixupPolys(*model);
    ASSERT_EQ(written().size(), 2u);
    EXPECT_EQ(written()[0].link, 0);
    EXPECT_EQ(written()[1].link, 0);
}

TEST_F(BrushEditTest, SnapMovesWorldPositionsToTheGrid) {
    struct Case {
        Vector grid, snapped;
    };
    // With a grid of 16, 7.9 goes to 0, 23.9 to 16, and -8, halfway between two lines, to -16. A
    // grid size of 0 or below leaves that axis as it was.
    for (const Case& c : {Case{{16, 16, 16}, {0, -16, 16}}, Case{{16, 0, 16}, {0, -8, 16}},
                          Case{{-4, 16, 8}, {7.9f, -16, 24}}}) {
        written() = {polygon({{7.9f, -8, 23.9f}, {96, 0, 0}, {0, 96, 0}})};
        snapBrushVertices(brush, c.grid);
        ASSERT_EQ(written().size(), 1u);
        EXPECT_TRUE(near(written()[0].vertices[0], c.snapped, 0)) << c.grid.X << " " << c.grid.Y;
    }

    cube();
    // With scale, rotation, location and pivot all set, brush coordinates on the grid are no
    // longer world coordinates on the grid, so snapping in the wrong space would be seen.
    ASSERT_TRUE(writeField<Vector>(brush, offsets::Brush::MainScale, Vector{1.5f, 1, 0.75f}));
    ASSERT_TRUE(writeField<Rotator>(brush, offsets::Actor::Rotation, Rotator{0, 3000, 0}));
    ASSERT_TRUE(writeField<Vector>(brush, offsets::Actor::Location, Vector{13, 7, -5}));
    ASSERT_TRUE(writeField<Vector>(brush, offsets::Actor::PrePivot, Vector{3, 4, 5}));
    snapBrushVertices(brush, {16, 16, 16});
    ASSERT_FALSE(written().empty());
    for (const Poly& poly : written())
        for (const Vector& v : poly.vertices) {
            // The snapped position is stored in brush space and carried out again here, so it is
            // compared with a small tolerance for the float arithmetic.
            const Vector w = brushToWorld(brush, v);
            for (float component : {w.X, w.Y, w.Z})
                EXPECT_NEAR(component, std::round(component / 16) * 16, 1e-3) << component;
        }

    // Nothing happens without a polygon object.
    snapBrushVertices(noModelBrush, {16, 16, 16});
    snapBrushVertices(noPolysBrush, {16, 16, 16});
}

TEST_F(BrushEditTest, ExtrudeGrowsOrPushesAFace) {
    cube();
    ASSERT_TRUE(geometry::extrudeFace(*model, 4, {0, 0, 64}));
    EXPECT_EQ(written().size(), 6u);
    // The sides stretch with the top, so no polygon is added and the height becomes 256 + 64 =
    // 320. The push inwards below gives 256 - 16 = 240.
    EXPECT_TRUE(checkBrush(*model, {.volume = 256.0 * 256 * 320}));

    cube();
    ASSERT_TRUE(geometry::extrudeFace(*model, 4, {0, 0, -16}));
    EXPECT_EQ(written().size(), 6u);
    EXPECT_TRUE(checkBrush(*model, {.volume = 256.0 * 256 * 240}));

    // A slanted push outwards still closes the brush.
    cube();
    // The part added is a leaning prism, whose volume depends on the base and the height alone:
    // the shift of 32 along X adds nothing to 256 * 256 * 64.
    ASSERT_TRUE(geometry::extrudeFace(*model, 4, {32, 0, 64}));
    EXPECT_TRUE(checkBrush(*model, {.volume = 256.0 * 256 * 256 + 256.0 * 256 * 64}));

    cube();
    // The three calls below are refused, for a shift of just 0.009 and for two indices past the
    // last face, 5. None of them may disturb a vertex.
    const std::vector<Poly> before = written();
    EXPECT_FALSE(geometry::extrudeFace(*model, 4, {0.009f, 0, 0}));
    EXPECT_FALSE(geometry::extrudeFace(*model, 6, {0, 0, 64}));
    EXPECT_FALSE(geometry::extrudeFace(*model, std::numeric_limits<uint32_t>::max(), {0, 0, 64}));
    ASSERT_EQ(written().size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
        for (size_t k = 0; k < before[i].vertices.size(); ++k)
            EXPECT_TRUE(near(written()[i].vertices[k], before[i].vertices[k], 0));
}

} // namespace
} // namespace vc::test
