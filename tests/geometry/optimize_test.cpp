// Welding, T-junctions and shared sides after a rebuild.

#include "tests/geometry/geometry_fixture.h"

#include "editor/geometry/model_nodes.h"
#include "tests/geometry/model_check.h"

#include <initializer_list>
#include <vector>

namespace vc::test {
namespace {

using namespace vc::geometry;

// Adds a polygon at z = 0 facing +z: the root first, then coplanar nodes.
int32_t addFlat(UModel& model, std::initializer_list<Vector> vertices) {
    Poly poly = polygon(vertices);
    // The normal is given, not computed, so even the nearly flat quad of the weld test lies in the
    // shared plane.
    poly.normal = {0, 0, 1};
    poly.base = poly.vertices[0];
    // One past the last surface in use, so no polygon added here names a surface that an earlier
    // one already has.
    poly.link = int32_t(model.surfaces.size());
    return addNode(model, 0, model.nodes.empty() ? RootNode : CoplanarNode, 0, poly);
}

std::vector<Vector> nodeVertices(const UModel& model, int32_t node) {
    std::vector<Vector> out;
    const BspNode& n = model.nodes[size_t(node)];
    for (int32_t k = 0; k < n.vertexCount; ++k)
        out.push_back(model.points[size_t(model.vertexPool[size_t(n.firstVertex + k)].point)]);
    return out;
}

// k counts from the node's own first vertex and isn't checked, so it must be below vertexCount.
// The reference points into the pool and must not outlive a change to it.
const BspVert& poolEntry(const UModel& model, int32_t node, int32_t k) {
    return model.vertexPool[size_t(model.nodes[size_t(node)].firstVertex + k)];
}

TEST_F(GeometryTest, WeldDoesNotChainAndDegeneratePolygonsEmpty) {
    UModel model;
    model.points = {{0, 0, 0}, {0.2f, 0, 0}, {0.4f, 0, 0}};
    for (int i = 0; i < 3; ++i) {
        // The far corners are 100 apart in y, so only the three tips, 0.2 apart in x, come within
        // welding distance.
        float y = 100 + 100 * float(i);
        addFlat(model, {{0.2f * float(i), 0, 0}, {50, y, 0}, {-50, y, 0}});
    }
    // Both short edges are 0.1 long, so welding leaves two distinct corners, too few for a
    // polygon. The node stays in the tree with no vertices.
    int32_t quad = addFlat(model, {{0, 500, 0}, {0.1f, 500, 0}, {5, 505, 0}, {5.1f, 505, 0}});
    optimizeGeometry(model);
    EXPECT_TRUE(checkModel(model, {.compacted = true}));
    // The vertex at 0.2 moves to point 0 and the one at 0.4 to point 1, which still lies at 0.2.
    // The tolerance of 0 shows that points are merged into an existing one and not averaged.
    EXPECT_TRUE(near(model.points[0], {0, 0, 0}, 0));
    EXPECT_TRUE(near(model.points[1], {0.2f, 0, 0}, 0));
    for (const Vector& p : model.points)
        EXPECT_FALSE(near(p, {0.4f, 0, 0}, 0));
    EXPECT_EQ(model.nodes[size_t(quad)].vertexCount, 0);
}

TEST_F(GeometryTest, TJunctionGetsTheCornerAndSidesAreShared) {
    UModel model;
    // The top edge runs from (2,0) to (0,0), and the two squares above meet in its middle, at
    // (1,0).
    int32_t quad = addFlat(model, {{0, -1, 0}, {2, -1, 0}, {2, 0, 0}, {0, 0, 0}});
    int32_t left = addFlat(model, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    int32_t right = addFlat(model, {{1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}});
    optimizeGeometry(model);
    EXPECT_TRUE(checkModel(model, {.compacted = true}));
    const std::vector<Vector> expected{{0, -1, 0}, {2, -1, 0}, {2, 0, 0}, {1, 0, 0}, {0, 0, 0}};
    const std::vector<Vector> got = nodeVertices(model, quad);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(near(got[i], expected[i], 0)) << i;
    // (2,0)->(1,0) pairs with the right square's (1,0)->(2,0); (1,0)->(0,0) with the left square's.
    EXPECT_NE(poolEntry(model, quad, 3).side, -1);
    // A pool entry holds the side that ends at its vertex: the quad's entry 3 is (1,0), reached
    // from (2,0), and the right square's entry 1 is (2,0), reached from (1,0). The check against
    // -1 comes first because two unpaired sides would also compare equal.
    EXPECT_EQ(poolEntry(model, quad, 3).side, poolEntry(model, right, 1).side);
    EXPECT_NE(poolEntry(model, quad, 4).side, -1);
    EXPECT_EQ(poolEntry(model, quad, 4).side, poolEntry(model, left, 1).side);
    EXPECT_EQ(poolEntry(model, left, 2).side, poolEntry(model, right, 0).side);
}

TEST_F(GeometryTest, TwoTrianglesShareTheirDiagonal) {
    UModel model;
    int32_t a = addFlat(model, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
    int32_t b = addFlat(model, {{0, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    optimizeGeometry(model);
    EXPECT_TRUE(checkModel(model, {.compacted = true}));
    // a's edge (0,0)->(1,1) closes it at vertex 0; b's runs (0,0)->(1,1) into vertex 1.
    EXPECT_EQ(poolEntry(model, a, 0).side, 4);
    EXPECT_EQ(poolEntry(model, b, 1).side, 4);
    // The first shared side gets number 4, so one pair brings the count to 5.
    EXPECT_EQ(model.sharedSideCount, 5);
    EXPECT_EQ(poolEntry(model, a, 1).side, -1);
    EXPECT_EQ(poolEntry(model, a, 2).side, -1);
    EXPECT_EQ(poolEntry(model, b, 0).side, -1);
    EXPECT_EQ(poolEntry(model, b, 2).side, -1);
    // As many as the four outer sides above that found no partner.
    EXPECT_EQ(geometryProblemCount, 4);
}

TEST_F(GeometryTest, FifteenVerticesGetNoMore) {
    UModel model;
    Poly round = regularPolygon(15);
    // A square whose corner lies in the middle of the first edge of the round polygon.
    const Vector mid = (round.vertices[14] + round.vertices[0]) * 0.5f;
    round.normal = {0, 0, 1};
    round.base = round.vertices[0];
    round.link = 0;
    int32_t big = addNode(model, 0, RootNode, 0, round);
    addFlat(model, {mid, mid + Vector{10, 0, 0}, mid + Vector{10, 10, 0}, mid + Vector{0, 10, 0}});
    optimizeGeometry(model);
    EXPECT_TRUE(checkModel(model, {.compacted = true}));
    // Taking in the square's corner would make sixteen vertices, so the edge is left as it is.
    EXPECT_EQ(model.nodes[size_t(big)].vertexCount, 15);
}

// A tree with a child past the end, a chain linked to itself, a surface base and a pool run past their
// ends, and a vertex naming no point.
void damaged(UModel& model) {
    addFlat(model, {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}});
    Poly poly = polygon({{0, 0, 10}, {4, 0, 10}, {4, 4, 10}});
    poly.normal = {0, 0, 1};
    poly.link = 1;
    addNode(model, 0, FrontChild, 0, poly);
    model.nodes[0].back = 99;
    model.nodes[1].coplanar = 1;
    // Together with the root's front link this closes a loop: node 0 leads to node 1 and back to
    // node 0.
    model.nodes[1].front = 0;
    model.surfaces[0].base = 1000;
    model.nodes[1].firstVertex = 1000;
    model.vertexPool[2].point = -5; // a root vertex naming no point
}

// There are no expectations on results: the test passes when every call returns. Calls that rework
// the model each get a freshly damaged one, so that no call sees what another left behind.
TEST_F(GeometryTest, DamagedModelsEnd) {
    UModel a, b, c, d;
    damaged(a);
    int32_t leaf = 0;
    // From z = 20 the walk goes in front of both planes and meets the loop; from z = -20 it goes
    // behind the root, to child 99.
    pointZone(a, {0, 0, 20}, &leaf);
    pointZone(a, {0, 0, -20}, &leaf);
    Vector nearest;
    int32_t point = -1;
    nearestVertex(a, {0, 0, 10}, nearest, 0, point, 100);
    Poly out;
    nodePoly(a, 1, out);
    nodePlanePoly(a, 0);
    buildZoneMasks(a, 0);
    // The new node is to join the chain of node 1, whose link names node 1 itself, so a plain
    // search for the chain's end would not finish.
    addNode(a, 1, CoplanarNode, 0, polygon({{0, 0, 10}, {1, 0, 10}, {0, 1, 10}}));
    damaged(b);
    compact(b, false);
    damaged(c);
    buildBounds(c);
    damaged(d);
    optimizeGeometry(d);
}

} // namespace
} // namespace vc::test
