// Render boxes, leaf hulls and compaction of small trees.

#include "tests/geometry/geometry_fixture.h"

#include "editor/geometry/bounds.h"
#include "editor/geometry/model_nodes.h"
#include "tests/geometry/model_check.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace vc::test {
namespace {

using namespace vc::geometry;

// A face of half-size h in the plane through base with the given normal.
Poly face(const Vector& base, const Vector& normal, float h, int32_t link) {
    // planePolygon puts each corner 65536 from base along both in-plane axes, so scaling the
    // offsets by h / 65536 leaves them h away. With h = 128 the factor is 1/512, a power of two,
    // so the corners come out exact.
    Poly poly = planePolygon(base, normal);
    for (Vector& v : poly.vertices)
        v = base + (v - base) * (h / 65536.0f);
    poly.link = link;
    return poly;
}

// leafHulls holds the box floats as raw int32_t patterns among the node indexes, so an expected
// box has to be written the same way. The comparison is then bit for bit: 0 and -0 would differ.
int32_t bits(float value) {
    return std::bit_cast<int32_t>(value);
}

TEST_F(GeometryTest, LoneNodeLeafHulls) {
    UModel model;
    addNode(model, 0, RootNode, 0, face({0, 0, 0}, {0, 0, 1}, 64, 0));
    buildBounds(model);
    const float w = 32768;
    // A hull run is the node indexes, a closing -1, then the box as min XYZ and max XYZ. Here the
    // solid half lies behind the upward face at z = 0, so the box spans the world limits with its
    // top at 0.
    EXPECT_EQ(model.leafHulls,
              (std::vector<int32_t>{0, -1, bits(-w), bits(-w), bits(-w), bits(w), bits(w), bits(0)}));
    EXPECT_TRUE(model.bounds.empty());
    EXPECT_EQ(model.nodes[0].renderBound, -1);
    EXPECT_EQ(model.nodes[0].collisionHull, 0);

    // A face that is not solid gets a hull on both sides. The front run comes first, its index
    // marked with kReversedFace and its box starting at z = 0; the back run repeats the one above.
    model.nodes[0].nodeFlags = NodeFlag::NotSolid;
    buildBounds(model);
    EXPECT_EQ(model.leafHulls,
              (std::vector<int32_t>{kReversedFace, -1, bits(-w), bits(-w), bits(0), bits(w), bits(w), bits(w),
                                    0, -1, bits(-w), bits(-w), bits(-w), bits(w), bits(w), bits(0)}));
    // The front run fills entries 0 to 7 (one index, the -1, six floats), so the node ends up
    // pointing at the back run.
    EXPECT_EQ(model.nodes[0].collisionHull, 8);
    EXPECT_TRUE(checkModel(model));
}

TEST_F(GeometryTest, BoxRoomBounds) {
    UModel model;
    const Vector normals[6] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    int32_t parent = 0;
    for (int i = 0; i < 6; ++i) {
        const Vector& n = normals[i];
        // Each plane sits 128 behind the origin along its own normal, so all six faces look into a
        // room from -128 to 128. Feeding the returned index back as parent chains the nodes front
        // to front.
        parent = addNode(model, parent, i == 0 ? RootNode : FrontChild, 0, face(n * -128.0f, n, 128, i));
    }
    buildBounds(model);
    // Six hulls; the walls' hulls also name the faces of the nodes above them (60 entries in all).
    ASSERT_EQ(model.leafHulls.size(), 60u);
    for (int32_t i = 0; i < 6; ++i) {
        int32_t hull = model.nodes[size_t(i)].collisionHull;
        ASSERT_GE(hull, 0);
        // The first -1 after the start of a run closes its list of faces, so the entry before it
        // is the last face named.
        auto end = std::find(model.leafHulls.begin() + hull, model.leafHulls.end(), -1);
        EXPECT_EQ(*(end - 1), i) << "the node's own face closes its list";
    }
    const float w = 32768;
    EXPECT_EQ(std::vector<int32_t>(model.leafHulls.begin() + model.nodes[0].collisionHull,
                                   model.leafHulls.begin() + model.nodes[0].collisionHull + 8),
              (std::vector<int32_t>{0, -1, bits(-w), bits(-w), bits(-w), bits(w), bits(w), bits(-128)}));
    // Node 5 ends the chain and has no children, so it gets no box, like the lone root above; the
    // other five nodes get one each.
    ASSERT_EQ(model.bounds.size(), 5u);
    for (const Box& box : model.bounds) {
        EXPECT_TRUE(near(box.min, {-128, -128, -128}, 0.01f));
        EXPECT_TRUE(near(box.max, {128, 128, 128}, 0.01f));
    }
    EXPECT_EQ(model.nodes[5].renderBound, -1);
    EXPECT_EQ(model.nodes[0].renderBound, 4); // the innermost box is appended first
    EXPECT_TRUE(checkModel(model, {.compacted = true}));
}

// A root with a front child that has a back child, and one render box.
void threeNodes(UModel& model) {
    // The three faces share no corner and no base point, so they bring 12 corners and 3 bases. The
    // point counts in the compaction test rest on this.
    addNode(model, 0, RootNode, 0, face({0, 0, 0}, {0, 0, 1}, 8, 0));
    int32_t cut = addNode(model, 0, FrontChild, 0, face({0, 0, 10}, {0, 1, 0}, 8, 1));
    addNode(model, cut, BackChild, 0, face({0, 0, 20}, {1, 0, 0}, 8, 2));
    model.bounds.push_back(Box{});
}

TEST_F(GeometryTest, CompactRemovesWhatNothingReaches) {
    UModel model;
    threeNodes(model);

    UModel kept;
    threeNodes(kept);
    // With true, compact keeps surfaces that no node uses. Their base points and vectors must then
    // stay too, while the eight corners of the two lost faces go.
    kept.nodes[0].front = -1; // nodes 1 and 2 are cut off
    compact(kept, true);
    EXPECT_TRUE(checkModel(kept, {.compacted = true}));
    EXPECT_EQ(kept.nodes.size(), 1u);
    EXPECT_EQ(kept.surfaces.size(), 3u);
    EXPECT_EQ(kept.points.size(), 7u); // the root's corners and the three base points
    EXPECT_EQ(kept.vectors.size(), model.vectors.size());
    EXPECT_EQ(kept.bounds.size(), 1u);
    EXPECT_EQ(kept.nodes[0].firstVertex, model.nodes[0].firstVertex);

    UModel dropped;
    threeNodes(dropped);
    dropped.nodes[0].front = -1;
    // With false the unused surfaces go as well, leaving the root's four corners and its one base
    // point.
    compact(dropped, false);
    EXPECT_TRUE(checkModel(dropped, {.compacted = true}));
    EXPECT_EQ(dropped.surfaces.size(), 1u);
    EXPECT_EQ(dropped.points.size(), 5u);
    Poly out;
    EXPECT_EQ(nodePoly(dropped, 0, out), 4);

    // The middle node cut out of the tree: links and surfaces are renumbered, the pool stays.
    UModel relinked;
    threeNodes(relinked);
    // Node 2 moves down to index 1 and its surface 2 to index 1, because the skipped middle node
    // and its surface are dropped.
    relinked.nodes[0].front = 2;
    compact(relinked, false);
    EXPECT_TRUE(checkModel(relinked, {.compacted = true}));
    ASSERT_EQ(relinked.nodes.size(), 2u);
    EXPECT_EQ(relinked.nodes[0].front, 1);
    EXPECT_EQ(relinked.nodes[1].surface, 1);
    EXPECT_EQ(relinked.vertexPool.size(), model.vertexPool.size());
    EXPECT_EQ(nodePoly(relinked, 1, out), 4);
    Poly original;
    nodePoly(model, 2, original);
    // Points are renumbered but not moved, so the corners must match the uncompacted model's with
    // no tolerance.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(near(out.vertices[i], original.vertices[i], 0));

    UModel empty;
    threeNodes(empty);
    empty.nodes.clear();
    compact(empty, false);
    EXPECT_TRUE(checkModel(empty, {.compacted = true}));
    EXPECT_TRUE(empty.surfaces.empty());
    EXPECT_TRUE(empty.points.empty());
}

} // namespace
} // namespace vc::test
