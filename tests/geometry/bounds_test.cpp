// Faces of a convex region: the world cube, clipping a node's face to it, leaf hulls.

#include "tests/geometry/geometry_fixture.h"

#include "editor/geometry/bounds.h"

#include <bit>
#include <vector>

namespace vc::test {
namespace {

using namespace vc::geometry;

TEST_F(GeometryTest, WorldCubeFacesPointOutward) {
    PolyStore store;
    PolyList region;
    addWorldCube(store, region);
    ASSERT_EQ(region.size(), 6u);
    for (Poly* face : region) {
        // The normal is worked out again on a copy, from the vertices alone, so a stored normal
        // that disagrees with the winding is caught.
        Poly check = *face;
        ASSERT_EQ(computeNormal(check), 1);
        EXPECT_TRUE(near(check.normal, face->normal));
        EXPECT_TRUE(near(face->base, face->vertices[0], 0));
        EXPECT_EQ(face->brushPoly, -1);
        // For a cube around the origin, a positive distance along the normal means that the face
        // looks outward.
        EXPECT_NEAR(dot(face->normal, face->base), 32768.0f, 0);
    }
    EXPECT_TRUE(near(region[0]->normal, {0, 0, 1}, 0));
    EXPECT_TRUE(near(region[5]->normal, {-1, 0, 0}, 0));
}

TEST_F(GeometryTest, ClipFaceToRegionKeepsWhatLiesInside) {
    PolyStore store;
    PolyList region, front, back;
    addWorldCube(store, region);

    Poly floor = planePolygon({0, 0, 16}, {0, 0, 1});
    floor.brushPoly = 7;
    // One piece survives, recorded twice: as it is in back, and flipped in front with
    // kReversedFace added to its brushPoly.
    EXPECT_EQ(clipFaceToRegion(region, front, back, 0, floor, store), 1);
    ASSERT_EQ(front.size(), 1u);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0]->brushPoly, 7);
    EXPECT_EQ(front[0]->brushPoly, 7 + kReversedFace);
    EXPECT_TRUE(near(front[0]->normal, {0, 0, -1}, 0));
    ASSERT_EQ(back[0]->vertices.size(), 4u);
    for (const Vector& v : back[0]->vertices) {
        // The polygon is cut down to the cube's full cross-section, so its corners lie on the
        // cube's sides.
        EXPECT_NEAR(std::fabs(v.X), 32768.0f, 0.01f);
        EXPECT_NEAR(std::fabs(v.Y), 32768.0f, 0.01f);
        EXPECT_EQ(v.Z, 16.0f);
    }
    // The reversed copy runs the other way round.
    EXPECT_TRUE(near(front[0]->vertices[0], back[0]->vertices[3], 0));

    // A face outside the region leaves nothing.
    EXPECT_EQ(clipFaceToRegion(region, front, back, 0, planePolygon({0, 0, 40000}, {0, 0, 1}), store), 0);
    // Calls append to the lists without clearing them, so the count stays at the one face from
    // before.
    EXPECT_EQ(front.size(), 1u);

    // A face of 16 vertices is halved: both halves are recorded.
    Poly round = regularPolygon(16);
    EXPECT_EQ(clipFaceToRegion(region, front, back, 0, round, store), 2);
    EXPECT_EQ(back.size(), 3u);
    // The cut runs through two existing corners, which both halves keep: 16 + 2 = 18.
    EXPECT_EQ(back[1]->vertices.size() + back[2]->vertices.size(), 18u);
}

TEST_F(GeometryTest, LeafHullListsDistinctNodesAndTheBox) {
    PolyStore store;
    PolyList faces;
    // Node 3 comes twice and must be listed once; -1 names no node and must be left out, yet its
    // vertices still count for the box.
    for (int32_t node : {-1, 3, 3, 5 + kReversedFace}) {
        Poly& face = store.emplace_back();
        face.brushPoly = node;
        face.vertices = {{float(node == 3 ? -2 : 1), 4, 0}, {2, -8, 1}};
        faces.push_back(&face);
    }
    // The entry already there shows that the record is appended and that the result, 1, is the
    // index where it starts.
    std::vector<int32_t> hulls{99};
    EXPECT_EQ(appendLeafHull(hulls, faces), 1);
    // A record is the node list, a -1 to end it, then the box's minimum and maximum stored as the
    // bits of floats. The vertices span X -2 to 2, Y -8 to 4 and Z 0 to 1.
    const std::vector<int32_t> expected{99,
                                        3,
                                        5 + kReversedFace,
                                        -1,
                                        std::bit_cast<int32_t>(-2.0f),
                                        std::bit_cast<int32_t>(-8.0f),
                                        std::bit_cast<int32_t>(0.0f),
                                        std::bit_cast<int32_t>(2.0f),
                                        std::bit_cast<int32_t>(4.0f),
                                        std::bit_cast<int32_t>(1.0f)};
    EXPECT_EQ(hulls, expected);

    std::vector<int32_t> empty;
    // Without faces the record is still written, with a zero box, so a reader finds the end mark
    // and six values.
    EXPECT_EQ(appendLeafHull(empty, {}), 0);
    EXPECT_EQ(empty, (std::vector<int32_t>{-1, 0, 0, 0, 0, 0, 0}));
}

} // namespace
} // namespace vc::test
