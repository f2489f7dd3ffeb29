// Leaves, portals and zones of the reference scenes.

#include "tests/geometry/scenes.h"

#include "tests/geometry/model_check.h"

#include <algorithm>

namespace vc::test {
namespace {

using namespace vc::geometry;

class ZoneBuildTest : public GeometryTest {};

std::vector<Poly> rooms(std::initializer_list<Vector> offsets) {
    std::vector<Poly> list;
    for (const Vector& o : offsets)
        for (Poly& face : boxFaces(o + Vector{-128, -128, -128}, o + Vector{128, 128, 128}, true))
            list.push_back(face);
    return list;
}

int zoneCount(const UModel& model) {
    int32_t highest = 0;
    for (const BspLeaf& leaf : model.leaves)
        highest = std::max(highest, leaf.zone);
    return highest + 1;
}

Vector centroid(const UModel& model, const BspNode& node) {
    Vector sum{};
    for (int32_t k = 0; k < node.vertexCount; ++k)
        sum = sum + model.points[size_t(model.vertexPool[size_t(node.firstVertex + k)].point)];
    return sum * (1.0f / float(node.vertexCount));
}

// Structure and geometry of the built model, and its zones: each polygon's zones match the zone one unit off
// its centroid on each side; each zone mask is the OR over its subtree and chain; zones past the count are
// empty.
::testing::AssertionResult zonesConsistent(const UModel& model) {
    for (size_t n = 0; n < model.nodes.size(); ++n) {
        const BspNode& node = model.nodes[n];
        if (node.nodeFlags & NodeFlag::New)
            return ::testing::AssertionFailure() << "node " << n << " still new";
        if (node.vertexCount == 0) continue;
        const Vector normal{node.plane.X, node.plane.Y, node.plane.Z};
        // Geometry: a unit plane normal, the surface's normal up to sign, points in the plane.
        if (std::fabs(dot(normal, normal) - 1.0f) > 1e-3f)
            return ::testing::AssertionFailure() << "node " << n << " plane normal not unit";
        const Vector surfaceNormal = model.vectors[size_t(model.surfaces[size_t(node.surface)].normal)];
        if (std::fabs(std::fabs(dot(normal, surfaceNormal)) - 1.0f) > 1e-4f)
            return ::testing::AssertionFailure() << "node " << n << " plane differs from its surface";
        for (int32_t k = 0; k < node.vertexCount; ++k) {
            const Vector p = model.points[size_t(model.vertexPool[size_t(node.firstVertex + k)].point)];
            if (std::fabs(dot(normal, p) - node.plane.W) > 0.5f)
                return ::testing::AssertionFailure() << "node " << n << " point " << k << " off its plane";
        }
        const Vector c = centroid(model, node);
        for (int side = 0; side < 2; ++side) {
            int32_t leaf = 0;
            const uint8_t zone = pointZone(model, c + normal * (side ? 1.0f : -1.0f), &leaf);
            if (zone != node.zone[side])
                return ::testing::AssertionFailure() << "node " << n << " side " << side << " zone "
                                                     << int(node.zone[side]) << ", point says " << int(zone);
        }
        uint64_t mask = 0;
        for (int side = 0; side < 2; ++side)
            if (node.zone[side]) mask |= uint64_t(1) << (node.zone[side] % 64);
        for (int32_t child : {node.front, node.back, node.coplanar})
            if (child >= 0) mask |= model.nodes[size_t(child)].zoneMask;
        if (mask != node.zoneMask) return ::testing::AssertionFailure() << "node " << n << " zone mask";
    }
    for (size_t z = size_t(zoneCount(model)); z < UModel::ZoneCount; ++z)
        if (model.zones[z].connectivity || model.zones[z].zoneActor)
            return ::testing::AssertionFailure() << "zone " << z << " past the count";
    for (const BspSurf& surface : model.surfaces)
        if (surface.lightMap != -1) return ::testing::AssertionFailure() << "light map kept";
    for (const BspLeaf& leaf : model.leaves)
        if (leaf.firstLight != -1 || leaf.firstVolumeLight != -1)
            return ::testing::AssertionFailure() << "leaf lists";
    return structurallySound(model);
}

TEST_F(ZoneBuildTest, EmptyAndSingleRoom) {
    Built empty({});
    empty.model.zones[5].connectivity = 7;
    buildScene(empty.model);
    EXPECT_TRUE(empty.model.nodes.empty());
    EXPECT_TRUE(empty.model.surfaces.empty());
    EXPECT_TRUE(empty.model.leaves.empty());
    EXPECT_EQ(empty.model.zones[5].connectivity, 7u) << "zones untouched";

    Built room(rooms({{0, 0, 0}}));
    room.model.surfaces.push_back({});
    buildScene(room.model);
    const UModel& m = room.model;
    ASSERT_EQ(m.nodes.size(), 6u);
    EXPECT_EQ(m.surfaces.size(), 6u);
    EXPECT_EQ(m.points.size(), 8u);
    EXPECT_EQ(m.leaves.size(), 1u);
    EXPECT_EQ(zoneCount(m), 2);
    EXPECT_EQ(m.sharedSideCount, 16);
    EXPECT_EQ(geometryProblemCount, 0);
    for (const BspNode& node : m.nodes) {
        EXPECT_EQ(node.zone[0], 0);
        EXPECT_EQ(node.zone[1], 1);
    }
    int32_t leaf = 5;
    EXPECT_EQ(pointZone(m, {0, 0, 0}, &leaf), 1);
    EXPECT_EQ(leaf, 0);
    EXPECT_EQ(pointZone(m, {0, 0, 129}, &leaf), 0);
    EXPECT_EQ(leaf, -1);
    EXPECT_TRUE(zonesConsistent(m));

    // Built twice, the same arrays.
    Built again(rooms({{0, 0, 0}}));
    buildScene(again.model);
    ASSERT_EQ(again.model.nodes.size(), m.nodes.size());
    for (size_t n = 0; n < m.nodes.size(); ++n) {
        EXPECT_EQ(again.model.nodes[n].zone[1], m.nodes[n].zone[1]);
        EXPECT_EQ(again.model.nodes[n].front, m.nodes[n].front);
    }
    EXPECT_EQ(again.model.points.size(), m.points.size());
}

TEST_F(ZoneBuildTest, TwoSeparateRooms) {
    Built two(rooms({{0, 0, 0}, {1024, 0, 0}}));
    buildScene(two.model);
    const UModel& m = two.model;
    ASSERT_EQ(m.nodes.size(), 12u);
    EXPECT_NEAR(m.nodes[0].plane.X, -1.0f, 1e-4f) << "the first box's +x wall (facing in) is the root";
    EXPECT_NEAR(m.nodes[0].plane.W, -128.0f, 1e-3f);
    ASSERT_EQ(m.leaves.size(), 2u);
    EXPECT_EQ(m.leaves[0].zone, 1);
    EXPECT_EQ(m.leaves[1].zone, 2);
    EXPECT_EQ(pointZone(m, {1024, 0, 0}, nullptr), 1) << "the second box's leaf comes first";
    EXPECT_EQ(pointZone(m, {0, 0, 0}, nullptr), 2);
    EXPECT_EQ(zoneCount(m), 3);
    EXPECT_EQ(m.sharedSideCount, 28);
    EXPECT_TRUE(zonesConsistent(m));
}

// Rooms A and A + 512 x joined by a corridor x 128..384, y -32..32 (the walls it opens cut in two).
std::vector<Poly> corridorScene() {
    std::vector<Poly> list;
    for (float dx : {0.0f, 512.0f}) {
        std::vector<Poly> faces = boxFaces({dx - 128, -128, -128}, {dx + 128, 128, 128}, true);
        for (size_t k = 0; k < faces.size(); ++k) {
            const bool opened = (dx == 0 && k == 3) || (dx != 0 && k == 2);
            if (!opened) {
                list.push_back(faces[k]);
                continue;
            }
            const float x = dx == 0 ? 128.0f : 384.0f;
            for (auto [y0, y1] : {std::pair{-128.0f, -32.0f}, {32.0f, 128.0f}}) {
                Poly piece = boxFaces({x, y0, -128}, {x + 1, y1, 128}, dx == 0)[dx == 0 ? 2 : 3];
                list.push_back(piece);
            }
        }
    }
    std::vector<Poly> corridor = boxFaces({128, -32, -128}, {384, 32, 128}, true);
    for (size_t k : {0u, 1u, 4u, 5u})
        list.push_back(corridor[k]);
    return list;
}

TEST_F(ZoneBuildTest, CorridorAndZonePortal) {
    Built open(corridorScene());
    buildScene(open.model);
    EXPECT_EQ(zoneCount(open.model), 2);
    EXPECT_TRUE(zonesConsistent(open.model));

    std::vector<Poly> list = corridorScene();
    Poly sheet = boxFaces({256, -32, -128}, {257, 32, 128}, false)[2];
    geometry::flip(sheet);
    sheet.base = sheet.vertices[0];
    sheet.polyFlags = 0x04000109;
    list.push_back(sheet);
    Built closed(std::move(list));
    buildScene(closed.model);
    const UModel& m = closed.model;
    EXPECT_EQ(zoneCount(m), 3);
    int sheets = 0, sideWallPieces = 0;
    for (const BspNode& node : m.nodes) {
        if (node.vertexCount == 0) continue;
        const BspSurf& surface = m.surfaces[size_t(node.surface)];
        if (surface.polyFlags & PolyFlag::ZonePortal) {
            ++sheets;
            EXPECT_EQ(std::min(node.zone[0], node.zone[1]), 1);
            EXPECT_EQ(std::max(node.zone[0], node.zone[1]), 2);
        }
        const Vector c = centroid(m, node);
        if (std::fabs(std::fabs(c.Y) - 32.0f) < 0.01f && c.X > 128 && c.X < 384) {
            ++sideWallPieces;
            EXPECT_EQ(node.zone[0], 0);
            EXPECT_EQ(node.zone[1],
                      c.X < 256 ? pointZone(m, {200, 0, 0}, nullptr) : pointZone(m, {300, 0, 0}, nullptr));
        }
    }
    EXPECT_GE(sheets, 1);
    EXPECT_EQ(sideWallPieces, 4) << "each corridor side wall replaced by two pieces";
    EXPECT_NE(pointZone(m, {200, 0, 0}, nullptr), pointZone(m, {300, 0, 0}, nullptr));
    EXPECT_EQ(m.zones[1].connectivity, 0b110u);
    EXPECT_EQ(m.zones[2].connectivity, 0b110u);
    for (size_t z = 3; z < UModel::ZoneCount; ++z)
        EXPECT_EQ(m.zones[z].connectivity, 0u);
    EXPECT_TRUE(zonesConsistent(m));
}

TEST_F(ZoneBuildTest, SixtyFourRoomsWrap) {
    std::vector<Vector> offsets;
    std::vector<Poly> list;
    for (int k = 0; k < 64; ++k)
        for (Poly& face : boxFaces({k * 256.0f - 64, -64, -64}, {k * 256.0f + 64, 64, 64}, true))
            list.push_back(face);
    Built row(std::move(list));
    buildScene(row.model);
    const UModel& m = row.model;
    ASSERT_EQ(m.leaves.size(), 64u);
    EXPECT_EQ(m.leaves[0].zone, 1);
    EXPECT_EQ(m.leaves[63].zone, 1) << "the 64th group wraps";
    EXPECT_EQ(zoneCount(m), 64);
    EXPECT_EQ(m.sharedSideCount, 772);
    EXPECT_TRUE(zonesConsistent(m));
}

} // namespace
} // namespace vc::test
