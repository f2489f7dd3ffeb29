// Nodes and surfaces added to a model, shared points, and the queries on the tree.

#include "tests/geometry/geometry_fixture.h"

#include "editor/geometry/model_nodes.h"
#include "tests/geometry/model_check.h"

#include <vector>

namespace vc::test {
namespace {

using namespace vc::geometry;

// A square of side 2s at height z facing +z (or -z), centred on (cx, cy).
Poly square(float z, float s = 1, float cx = 0, float cy = 0, bool up = true) {
    // The corners run counterclockwise seen from above, so the plain order faces +z and flip is
    // needed for -z. The base is read after flip, so it is the first corner of the final order.
    // Link 0 makes the first square added to an empty model create surface 0, and later squares
    // share it.
    Poly poly = polygon({{cx - s, cy - s, z}, {cx + s, cy - s, z}, {cx + s, cy + s, z}, {cx - s, cy + s, z}});
    if (!up) flip(poly);
    poly.normal = {0, 0, up ? 1.0f : -1.0f};
    poly.base = poly.vertices[0];
    poly.link = 0;
    return poly;
}

TEST_F(GeometryTest, AddNodeMakesTheRootAndItsSurface) {
    UModel model;
    Poly floor = square(0);
    floor.polyFlags = 0xffffffffu;
    floor.brushPoly = 4;
    EXPECT_EQ(addNode(model, 0, RootNode, 0, floor), 0);
    ASSERT_EQ(model.nodes.size(), 1u);
    ASSERT_EQ(model.surfaces.size(), 1u);
    const BspNode& root = model.nodes[0];
    // A fresh root belongs to every zone until masks are built, so all 64 bits start set. Zone 0
    // and leaf -1 stand for nothing assigned yet.
    EXPECT_EQ(root.zoneMask, ~uint64_t(0));
    EXPECT_EQ(root.zone[0], 0);
    EXPECT_EQ(root.zone[1], 0);
    EXPECT_EQ(root.leaf[0], -1);
    EXPECT_EQ(root.leaf[1], -1);
    EXPECT_EQ(root.plane.Z, 1.0f);
    EXPECT_EQ(root.plane.W, 0.0f);
    EXPECT_EQ(root.vertexCount, 4);
    EXPECT_EQ(root.surface, 0);
    EXPECT_EQ(root.back, -1);
    EXPECT_EQ(root.collisionHull, -1);
    // With all 32 bits set on the polygon, the surface loses bits 24, 25, 30 and 31: 0xffffffff
    // without 0xc3000000 is 0x3cffffff. The node flags below are derived from the same input.
    EXPECT_EQ(model.surfaces[0].polyFlags, 0x3cffffffu);
    EXPECT_EQ(model.surfaces[0].brushPoly, 4);
    EXPECT_EQ(model.surfaces[0].lightMap, -1);
    EXPECT_EQ(root.nodeFlags, NodeFlag::NotSolid | NodeFlag::Invisible | NodeFlag::Masked);

    // The same link shares the surface; its points are shared too.
    Poly second = square(0, 1, 0.01f);
    // The square is moved by 0.01 in x, near enough for its four corners to resolve to the pool
    // points already there, so the count stays at 4.
    EXPECT_EQ(addNode(model, 0, CoplanarNode, 0, second), 1);
    EXPECT_EQ(model.surfaces.size(), 1u);
    EXPECT_EQ(model.nodes[0].coplanar, 1);
    EXPECT_EQ(model.points.size(), 4u);

    struct Case {
        uint32_t polyFlags;
        uint8_t nodeFlags;
    };
    // One polygon flag at a time, to show which node flag it produces. Two different bits both
    // give Invisible, and the top bit gives none.
    for (Case c : {Case{0x08, NodeFlag::NotSolid}, Case{0x04000000, NodeFlag::Invisible},
                   Case{0x01, NodeFlag::Invisible}, Case{0x02, NodeFlag::Masked}, Case{0x80000000u, 0}}) {
        Poly poly = square(5);
        // A link equal to the number of surfaces asks for a new one. Reusing link 0 would share
        // the first surface instead.
        poly.link = int32_t(model.surfaces.size());
        poly.polyFlags = c.polyFlags;
        int32_t node = addNode(model, 0, FrontChild, 0, poly);
        EXPECT_EQ(model.nodes[size_t(node)].nodeFlags, c.nodeFlags) << c.polyFlags;
    }
    EXPECT_TRUE(checkModel(model));
}

TEST_F(GeometryTest, AddNodeSplitsLargePolygonsAndDropsDegenerateOnes) {
    UModel model;
    Poly big = regularPolygon(20);
    big.link = 0;
    EXPECT_EQ(addNode(model, 0, RootNode, 0, big), 0);
    ASSERT_EQ(model.nodes.size(), 2u);
    EXPECT_EQ(model.nodes[0].vertexCount, 16);
    // Sixteen vertices is the most one node takes here. The rest repeats two corners along the
    // cut, so 20 - 16 + 2 = 6, and it hangs on the first node's coplanar chain with the same
    // surface.
    EXPECT_EQ(model.nodes[1].vertexCount, 6);
    EXPECT_EQ(model.nodes[0].coplanar, 1);
    EXPECT_EQ(model.surfaces.size(), 1u);

    // First and last vertex within 0.015: one vertex fewer.
    Poly closing = square(50);
    closing.link = 1;
    // The fifth vertex lies 0.01 from the first, so closing the loop would give a near-zero edge;
    // it is dropped and four remain.
    closing.vertices.push_back({closing.vertices[0].X + 0.01f, closing.vertices[0].Y, 50});
    int32_t node = addNode(model, 0, FrontChild, 0, closing);
    EXPECT_EQ(model.nodes[size_t(node)].vertexCount, 4);

    // Two distinct points: the node and surface stay, without a polygon.
    Poly sliver = polygon({{0, 0, -50}, {10, 0, -50}, {10.001f, 0, -50}});
    sliver.normal = {0, 0, 1};
    sliver.link = int32_t(model.surfaces.size());
    node = addNode(model, 0, BackChild, 0, sliver);
    EXPECT_EQ(model.nodes[size_t(node)].vertexCount, 0);
    // The sliver alone is counted as a problem; the split and the dropped closing vertex above are
    // ordinary handling.
    EXPECT_EQ(geometryProblemCount, 1);
    EXPECT_EQ(model.nodes[0].back, node);
    EXPECT_TRUE(checkModel(model));
}

TEST_F(GeometryTest, AddNodeInheritsZonesAndLeaves) {
    UModel model;
    addNode(model, 0, RootNode, 0, square(0));
    // Index 0 is the back side and index 1 the front. The values differ per side so that a
    // mixed-up side shows in the children. The mask 0x28 is bits 3 and 5, matching the two zones.
    model.nodes[0].zone[0] = 3;
    model.nodes[0].zone[1] = 5;
    model.nodes[0].leaf[0] = 30;
    model.nodes[0].leaf[1] = 50;
    model.nodes[0].zoneMask = 0x28;
    int32_t front = addNode(model, 0, FrontChild, 0, square(10));
    // A front child lies wholly in the parent's front space, so both of its sides start with the
    // parent's front zone 5 and leaf 50. The back child below takes 3 and 30 in the same way.
    EXPECT_EQ(model.nodes[size_t(front)].zone[0], 5);
    EXPECT_EQ(model.nodes[size_t(front)].zone[1], 5);
    EXPECT_EQ(model.nodes[size_t(front)].leaf[0], 50);
    EXPECT_EQ(model.nodes[size_t(front)].zoneMask, 0x28u);
    int32_t back = addNode(model, 0, BackChild, 0, square(-10));
    EXPECT_EQ(model.nodes[size_t(back)].zone[1], 3);
    EXPECT_EQ(model.nodes[size_t(back)].leaf[1], 30);

    // Coplanar: appended at the chain's end, sides exchanged when facing the other way.
    int32_t same = addNode(model, 0, CoplanarNode, 0, square(0, 1, 10));
    // Both calls name node 0 as parent, yet this node ends up behind the previous one in the
    // chain. Facing down, its back is the root's front, so zone[0] becomes 5 and leaf[1] becomes
    // 30.
    int32_t opposed = addNode(model, 0, CoplanarNode, 0, square(0, 1, 20, 0, false));
    EXPECT_EQ(model.nodes[0].coplanar, same);
    EXPECT_EQ(model.nodes[size_t(same)].coplanar, opposed);
    EXPECT_EQ(model.nodes[size_t(same)].zone[0], 3);
    EXPECT_EQ(model.nodes[size_t(opposed)].zone[0], 5);
    EXPECT_EQ(model.nodes[size_t(opposed)].leaf[1], 30);
}

TEST_F(GeometryTest, PointsAndVectorsAreShared) {
    UModel model;
    addNode(model, 0, RootNode, 0, square(0));
    const size_t points = model.points.size();
    // A vertex 0.01 from a pool point reuses it.
    Poly near = square(0, 1, 0.01f);
    near.link = 0;
    addNode(model, 0, CoplanarNode, 0, near);
    EXPECT_EQ(model.points.size(), points);

    // A point no node uses is found by the linear search only outside a rebuild.
    model.points.push_back({500, 500, 500});
    EXPECT_EQ(findOrAddPoint(model, {500.001f, 500, 500}, true), int32_t(points));
    rebuildingGeometry = true;
    // With the flag set the same lookup misses the loose point and appends a near duplicate at
    // index 5. The model check still has to accept such duplicates.
    EXPECT_EQ(findOrAddPoint(model, {500.001f, 500, 500}, true), int32_t(points + 1));
    EXPECT_TRUE(checkModel(model));
}

TEST_F(GeometryTest, LinksOutsideTheSurfacesGetANewSurface) {
    UModel model;
    Poly floor = square(0);
    // The model has no surfaces yet, so link 7 is past the end. The polygon is still added with a
    // new surface, and the bad link is counted as a problem.
    floor.link = 7;
    addNode(model, 0, RootNode, 0, floor);
    EXPECT_EQ(model.surfaces.size(), 1u);
    EXPECT_EQ(geometryProblemCount, 1);
    floor.link = -3;
    // This square keeps link 0 and shares the existing surface, so the negative link that follows
    // creates surface 1, not 2.
    int32_t node = addNode(model, 0, FrontChild, 0, square(5));
    node = addNode(model, node, FrontChild, 0, floor);
    EXPECT_EQ(model.nodes[size_t(node)].surface, 1);
    EXPECT_EQ(model.surfaces.size(), 2u);
    EXPECT_EQ(geometryProblemCount, 2);
    EXPECT_TRUE(checkModel(model));
}

TEST_F(GeometryTest, QueriesOnTheTree) {
    UModel model;
    // Starting from 7 proves that the query writes the leaf even for an empty model.
    int32_t leaf = 7;
    EXPECT_EQ(pointZone(model, {}, &leaf), 0);
    EXPECT_EQ(leaf, -1);

    addNode(model, 0, RootNode, 0, square(0));
    model.nodes[0].zone[0] = 2;
    model.nodes[0].zone[1] = 9;
    model.nodes[0].leaf[1] = 4;
    EXPECT_EQ(pointZone(model, {0, 0, 0}, &leaf), 9); // on the plane: front
    EXPECT_EQ(leaf, 4);
    EXPECT_EQ(pointZone(model, {0, 0, -1}, nullptr), 2);

    Poly plane = nodePlanePoly(model, 0);
    // The first corner is the floor's corner (-1, -1, 0) moved by 65536 along x and -65536 along
    // y, giving (65535, -65537, 0). Floats hold these exactly, hence the zero tolerance.
    EXPECT_TRUE(near(plane.vertices[0], Vector{-1, -1, 0} + Vector{65536, -65536, 0}, 0));

    Vector nearest;
    int32_t point = -1;
    // The query point is 0.5 straight above the corner (1, 1, 0). The later miss returns -1, which
    // cannot be mistaken for a distance.
    EXPECT_NEAR(nearestVertex(model, {1, 1, 0.5f}, nearest, 0, point, 2), 0.5f, 1e-6f);
    EXPECT_TRUE(near(nearest, {1, 1, 0}, 0));
    EXPECT_EQ(nearestVertex(model, {5, 5, 5}, nearest, 0, point, 1), -1.0f);

    model.surfaces[0].polyFlags = PolyFlag::Masked;
    Poly out;
    EXPECT_EQ(nodePoly(model, 0, out), 4);
    EXPECT_EQ(out.link, 0);
    EXPECT_EQ(out.polyFlags, PolyFlag::Masked);
    // Fewer than three vertices make no polygon. The output still holds four from the call above,
    // so it must be emptied as well.
    model.nodes[0].vertexCount = 2;
    EXPECT_EQ(nodePoly(model, 0, out), 0);
    EXPECT_TRUE(out.vertices.empty());

    // Clearing has to cope with a model without a polygon list. Nodes and vertex pool go, while
    // the surface and the two settings stay.
    model.polys = nullptr;
    model.outside = 1;
    model.polysLinked = 1;
    clear(model, false, true);
    EXPECT_TRUE(model.nodes.empty() && model.vertexPool.empty());
    EXPECT_EQ(model.sharedSideCount, 4);
    EXPECT_EQ(model.surfaces.size(), 1u);
    EXPECT_EQ(model.outside, 1);
    EXPECT_EQ(model.polysLinked, 1);
}

TEST_F(GeometryTest, ZoneMasksOrTheSubtree) {
    UModel model;
    addNode(model, 0, RootNode, 0, square(0));
    int32_t front = addNode(model, 0, FrontChild, 0, square(10));
    int32_t chain = addNode(model, 0, CoplanarNode, 0, square(0, 1, 10));
    // Zones are set after all nodes are added, since addNode would otherwise copy the root's zones
    // into the children. Zone 65 wraps to bit 65 - 64 = 1.
    model.nodes[0].zone[0] = 1;
    model.nodes[0].zone[1] = 65; // bit 1 again
    model.nodes[size_t(front)].zone[1] = 63;
    model.nodes[size_t(chain)].zone[0] = 0;
    // The front child's bit 63 travels up into the root's mask. Zone 0 adds no bit, so the chained
    // node's mask falls to 0.
    EXPECT_EQ(buildZoneMasks(model, 0), (uint64_t(1) << 1) | (uint64_t(1) << 63));
    EXPECT_EQ(model.nodes[size_t(front)].zoneMask, uint64_t(1) << 63);
    EXPECT_EQ(model.nodes[size_t(chain)].zoneMask, 0u);
}

} // namespace
} // namespace vc::test
