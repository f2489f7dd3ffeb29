#include "editor/services/shadow_tests.h"
#include "tests/services/light_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vc {
namespace {

using test::buildSlabModel;
using test::gridEntry;
using test::sampleLit;

class ShadowTests : public test::LightFixture {
public:
    // Lights the hand-made entry on the floor's frame, testing in `build`,
    // writing into `target`.
    void run(const LightBuild& build, LightMapEntry& entry, uint32_t flags, const std::vector<UObject*>& lights) {
        lightSurface(build, target, entry, flags, lights, {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0});
    }
    UModel target;
};

bool clear(const UModel& model, uint32_t flags, const Vector& from, const Vector& to) {
    services::ShadowRay query;
    return services::shadowRayClear(model, query, 0, model.outside != 0, flags, from, to);
}

TEST_F(ShadowTests, RowEndingInsideAByteFillsItFromTheLastSample) {
    UModel floor;
    buildSlabModel(floor, 1000, {});
    const LightBuild build(floor);
    // 10 samples a row; only sample 9 of row 0 (x 90) is within reach 25 of
    // the light (that of row 1 lies exactly at the reach).
    LightMapEntry entry = gridEntry(10, 2);
    UObject* light = addLight({105, -10, 4}, 0);
    run(build, entry, 0, {light});
    ASSERT_EQ(target.lightBits.size(), 4u);
    EXPECT_EQ(target.lightBits[0], 0);
    EXPECT_EQ(target.lightBits[1], 0xfe);
    EXPECT_EQ(target.lightBits[2], 0);
    EXPECT_EQ(target.lightBits[3], 0);
    EXPECT_EQ(target.lights, (std::vector<UObject*>{light, nullptr}));
}

TEST_F(ShadowTests, SampleAtTheReachIsClearAndCastsNoRay) {
    UModel floor;
    buildSlabModel(floor, 1000, {});
    const LightBuild build(floor);
    LightMapEntry entry = gridEntry(10, 2);
    target.lightBits.assign(3, 0);
    UObject* light = addLight({115, 0, 4}, 0);
    const uint64_t before = services::shadowRaysCast();
    run(build, entry, 0, {light});
    EXPECT_EQ(services::shadowRaysCast(), before);
    // The run holds only its null; the entry owns no bytes.
    EXPECT_EQ(entry.lightActors, 0);
    EXPECT_EQ(target.lights, std::vector<UObject*>{nullptr});
    EXPECT_EQ(entry.dataOffset, 3);
    EXPECT_EQ(target.lightBits.size(), 3u);
}

TEST_F(ShadowTests, ModelWithoutNodesLightsEverySampleInReachWithoutRays) {
    const LightBuild build(UModel{});
    LightMapEntry entry = gridEntry(9, 3);
    // Reach 50 from (0, 0): samples with x² + y² < 2500 (4 of row 0, 4 of row 1, 3 of row 2).
    UObject* light = addLight({0, 0, 4}, 1);
    const uint64_t before = services::shadowRaysCast();
    run(build, entry, 0, {light});
    EXPECT_EQ(services::shadowRaysCast(), before);
    ASSERT_EQ(target.lightBits.size(), 6u);
    for (int32_t v = 0; v < 3; ++v)
        for (int32_t u = 0; u < 9; ++u) {
            const bool inReach = float(u * u + v * v) * 100.0f < 2500.0f;
            EXPECT_EQ(sampleLit(target, entry, 0, u, v), inReach) << u << "," << v;
        }
}

TEST_F(ShadowTests, TwoLitLightsOwnTwoBitmapsOneAfterTheOther) {
    UModel floor;
    buildSlabModel(floor, 1000, {});
    const LightBuild build(floor);
    LightMapEntry entry = gridEntry(9, 3);
    target.lightBits.assign(5, 0xaa);
    target.lights = {nullptr};
    UObject* left = addLight({0, 0, 20}, 0);
    UObject* right = addLight({80, 20, 20}, 0);
    run(build, entry, 0, {left, right});
    EXPECT_EQ(entry.dataOffset, 5);
    EXPECT_EQ(entry.lightActors, 1);
    EXPECT_EQ(target.lights, (std::vector<UObject*>{nullptr, left, right, nullptr}));
    // 9 × 3 samples: 2 bytes a row, 6 a bitmap, 12 for both.
    ASSERT_EQ(target.lightBits.size(), 5u + 12u);
    EXPECT_TRUE(sampleLit(target, entry, 5, 0, 0));
    EXPECT_FALSE(sampleLit(target, entry, 5, 8, 2));
    EXPECT_FALSE(sampleLit(target, entry, 5 + 6, 0, 0));
    EXPECT_TRUE(sampleLit(target, entry, 5 + 6, 8, 2));
}

TEST_F(ShadowTests, LightsThatLightNothingLeaveOnlyTheNull) {
    UModel floor;
    buildSlabModel(floor, 1000, {{100, 200}});
    const LightBuild build(floor);
    LightMapEntry entry = gridEntry(9, 3);
    target.lightBits.assign(7, 0);
    // One light under the floor, one inside the slab: every ray is blocked.
    run(build, entry, 0, {addLight({40, 10, -30}, 10), addLight({150, 10, 30}, 10)});
    EXPECT_EQ(entry.lightActors, 0);
    EXPECT_EQ(target.lights, std::vector<UObject*>{nullptr});
    EXPECT_EQ(entry.dataOffset, 7);
    EXPECT_EQ(target.lightBits.size(), 7u);
}

// With ray flags 4 a face whose node carries 0x1 or 0x4 lets the ray through, one with only 0x2 blocks it.
TEST_F(ShadowTests, RayFlagsChooseWhichFacesBlock) {
    const struct {
        uint8_t nodeFlags;
        bool clear;
    } cases[] = {{0x0, false}, {0x1, true}, {0x4, true}, {0x2, false}, {0x6, true}};
    for (const auto& c : cases) {
        UModel model;
        buildSlabModel(model, 1000, {{100, 200}});
        model.nodes[1].nodeFlags = model.nodes[2].nodeFlags = c.nodeFlags;
        EXPECT_EQ(clear(model, 4, {50, 50, 50}, {250, 50, 50}), c.clear) << int(c.nodeFlags);
        EXPECT_EQ(clear(model, 4, {250, 50, 50}, {50, 50, 50}), c.clear) << int(c.nodeFlags);
    }
}

// A sample inside a wall: dark on a plain surface; lit on a bright-corners
// one unless the path meets solid space again once it is out in empty space.
TEST_F(ShadowTests, SampleInsideAWallIsLitOnlyWithBrightCorners) {
    UModel model;
    buildSlabModel(model, 1000, {{100, 200}, {220, 240}});
    const LightBuild build(model);
    UObject* light = addLight({265, 10, 40}, 20);
    LightMapEntry plain = gridEntry(30, 2);
    run(build, plain, 0, {light});
    ASSERT_EQ(target.lightBits.size(), 8u);
    EXPECT_FALSE(sampleLit(target, plain, 0, 23, 0)); // inside the near slab
    EXPECT_FALSE(sampleLit(target, plain, 0, 15, 0)); // inside the far slab
    EXPECT_TRUE(sampleLit(target, plain, 0, 27, 0));  // in the open beside the light
    EXPECT_FALSE(sampleLit(target, plain, 0, 5, 0));  // behind both slabs

    LightMapEntry bright = gridEntry(30, 2);
    run(build, bright, 0x80000u, {light});
    ASSERT_EQ(target.lightBits.size(), 16u);
    EXPECT_TRUE(sampleLit(target, bright, 8, 23, 0));
    EXPECT_FALSE(sampleLit(target, bright, 8, 15, 0));
    EXPECT_TRUE(sampleLit(target, bright, 8, 27, 0));
    EXPECT_FALSE(sampleLit(target, bright, 8, 5, 0));
}

// Zero or parallel texture axes and samples at infinity give the run with no light and no ray.
TEST_F(ShadowTests, NonFiniteSampleGridGetsAnEmptyRun) {
    UModel floor;
    buildSlabModel(floor, 1000, {});
    const LightBuild build(floor);
    UObject* light = addLight({10, 10, 10}, 50);
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        Vector u, v;
        float panU;
    } cases[] = {{{1, 0, 0}, {1, 0, 0}, 0}, {{0, 0, 0}, {0, 1, 0}, 0}, {{1, 0, 0}, {0, 1, 0}, -inf},
                 {{1e-30f, 0, 0}, {0, 1e-30f, 0}, 0}};
    for (const auto& c : cases) {
        UModel out;
        LightMapEntry entry = gridEntry(8, 8);
        entry.pan.X = c.panU;
        const uint64_t before = services::shadowRaysCast();
        lightSurface(build, out, entry, 0, {light}, {0, 0, 0}, {0, 0, 1}, c.u, c.v);
        EXPECT_EQ(services::shadowRaysCast(), before);
        EXPECT_EQ(out.lights, std::vector<UObject*>{nullptr});
        EXPECT_TRUE(out.lightBits.empty());
        EXPECT_EQ(entry.lightActors, 0);
    }
}

// A damaged tree: links back up, children past the list. Every ray ends (blocked on a cycle).
TEST_F(ShadowTests, RaysThroughDamagedTreesEnd) {
    UModel model;
    buildSlabModel(model, 1000, {{100, 200}});
    model.nodes[2].back = 0;
    EXPECT_FALSE(clear(model, 4, {50, 50, 50}, {150, 50, 50}));
    model.nodes[2].back = 1;
    model.nodes[1].back = 2;
    EXPECT_FALSE(clear(model, 4, {150, 50, 50}, {160, 50, 50}));
    UModel past;
    buildSlabModel(past, 1000, {{100, 200}});
    past.nodes[1].front = 1000;
    EXPECT_TRUE(clear(past, 4, {50, 50, 50}, {60, 50, 50}));
}

// The shadow model keeps only the tree reached from the root, so a loop in a
// damaged map cannot make every ray and piece walk the whole node list.
TEST_F(ShadowTests, ShadowModelCutsLinksThatLeaveTheTree) {
    UModel model;
    buildSlabModel(model, 1000, {{100, 200}, {300, 400}});
    // 0 -> 1 -> 2 -> 3 -> 4 by front and back links; add a loop, a shared
    // subtree and an index past the list.
    model.nodes[4].back = 0;
    model.nodes[4].front = 2;
    model.nodes[2].coplanar = 77;
    const LightBuild build(model);
    const std::vector<BspNode>& nodes = build.model.nodes;
    EXPECT_EQ(nodes[0].front, 1);
    EXPECT_EQ(nodes[1].back, 2);
    EXPECT_EQ(nodes[2].front, 3);
    EXPECT_EQ(nodes[3].back, 4);
    EXPECT_EQ(nodes[4].back, -1);
    EXPECT_EQ(nodes[4].front, -1);
    EXPECT_EQ(nodes[2].coplanar, -1);
    // The level's own records stay as they were.
    EXPECT_EQ(model.nodes[4].back, 0);
    // Rays through the cut tree still see the slabs.
    EXPECT_FALSE(clear(build.model, 4, {50, 50, 50}, {250, 50, 50}));
    EXPECT_TRUE(clear(build.model, 4, {210, 50, 50}, {290, 50, 50}));
}

// Filtering a mover polygon into a shadow model.
class MoverFilter : public test::LightFixture {
public:
    void SetUp() override {
        LightFixture::SetUp();
        buildSlabModel(floor, 1000, {});
    }
    static Poly ring(size_t count, float z, float sign) {
        Poly poly;
        poly.normal = {0, 0, sign};
        for (size_t i = 0; i < count; ++i) {
            const float a = float(i) * 6.2831853f / float(count) * sign;
            poly.vertices.push_back({500 + 100 * std::cos(a), 500 + 100 * std::sin(a), z});
        }
        poly.base = poly.vertices[0];
        return poly;
    }
    UModel floor;
};

TEST_F(MoverFilter, LargePolygonIsFilteredInTwoHalves) {
    LightBuild build(floor);
    const Poly poly = ring(20, 50, 1);
    // The polygon's own surface, whose plane its nodes take.
    build.model.points.push_back(poly.base);
    build.model.vectors.push_back(poly.normal);
    build.model.surfaces.push_back(BspSurf{.base = int32_t(build.model.points.size() - 1),
                                           .normal = int32_t(build.model.vectors.size() - 1)});
    build.currentNormal = poly.normal;
    build.currentSurf = 1;
    build.filterPoly(0, -1, poly, true);
    ASSERT_EQ(build.model.nodes.size(), 3u);
    auto vertices = [&](size_t node) {
        std::vector<Vector> out;
        const BspNode& n = build.model.nodes[node];
        for (int32_t k = 0; k < n.vertexCount; ++k)
            out.push_back(build.model.points[size_t(build.model.vertexPool[size_t(n.firstVertex + k)].point)]);
        return out;
    };
    auto same = [](const std::vector<Vector>& a, const std::vector<Vector>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].X != b[i].X || a[i].Y != b[i].Y || a[i].Z != b[i].Z) return false;
        return true;
    };
    // Vertices 10 to 19 and 0 first (in front of the floor), then 0 to 10 on its coplanar chain.
    std::vector<Vector> second(poly.vertices.begin() + 10, poly.vertices.end());
    second.push_back(poly.vertices[0]);
    const std::vector<Vector> first(poly.vertices.begin(), poly.vertices.begin() + 11);
    EXPECT_TRUE(same(vertices(1), second));
    EXPECT_TRUE(same(vertices(2), first));
    EXPECT_EQ(build.model.nodes[0].front, 1);
    EXPECT_EQ(build.model.nodes[1].coplanar, 2);
    // Points are not shared: each new vertex is a new point, in a vertex-pool entry of side -1.
    EXPECT_EQ(build.model.points.size(), floor.points.size() + 1 + 22);
    EXPECT_EQ(build.model.vertexPool.back().side, -1);
    EXPECT_EQ(build.model.nodes[1].surface, 1);
}

TEST_F(MoverFilter, FragmentsInSolidSpaceMakeNoNode) {
    LightBuild build(floor);
    const Poly poly = ring(8, -50, 1);
    build.currentNormal = poly.normal;
    build.filterPoly(0, -1, poly, true);
    EXPECT_EQ(build.model.nodes.size(), 1u);
    // Split by the floor: only the part above it becomes a node.
    Poly upright;
    upright.normal = {1, 0, 0};
    upright.vertices = {{10, 10, -40}, {10, 40, -40}, {10, 40, 60}, {10, 10, 60}};
    upright.base = upright.vertices[0];
    build.currentNormal = upright.normal;
    build.filterPoly(0, -1, upright, true);
    ASSERT_EQ(build.model.nodes.size(), 2u);
    const BspNode& node = build.model.nodes[1];
    for (int32_t k = 0; k < node.vertexCount; ++k)
        EXPECT_GE(build.model.points[size_t(build.model.vertexPool[size_t(node.firstVertex + k)].point)].Z, -0.01f);
}

TEST_F(MoverFilter, NodeFlagsFollowThePolygonFlags) {
    const struct {
        uint32_t polyFlags;
        uint8_t nodeFlags;
    } cases[] = {{0, 0}, {0x8, 0x1}, {0x2, 0x2}, {0x1, 0x4}, {0x4000000, 0x4}, {0x4000000 | 0x8 | 0x2, 0x7},
                 {0x100 | 0x40000000, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(moverNodeFlags(c.polyFlags), c.nodeFlags) << c.polyFlags;
    LightBuild build(floor);
    Poly poly = ring(4, 50, 1);
    poly.polyFlags = 0x8;
    build.currentNormal = poly.normal;
    build.filterPoly(0, -1, poly, true);
    ASSERT_EQ(build.model.nodes.size(), 2u);
    EXPECT_EQ(build.model.nodes[1].nodeFlags, 0x21);
}

// A fragment joining the chain of the node it lies in takes the zones and
// leaves of the chain's last node, swapped when it faces against that node.
TEST_F(MoverFilter, CoplanarFragmentFacingAgainstTheChainSwapsZones) {
    for (bool against : {false, true}) {
        UModel model;
        buildSlabModel(model, 1000, {});
        model.nodes[0].zone[0] = 0;
        model.nodes[0].zone[1] = 3;
        model.nodes[0].leaf[0] = 5;
        model.nodes[0].leaf[1] = 7;
        if (against) {
            // The chain's last node faces down, with its own zones.
            const int32_t down = test::addFaceNode(model, {{0, 0, 0}, {0, 9, 0}, {9, 9, 0}}, {0, 0, -1});
            model.nodes[size_t(down)].zone[0] = 4;
            model.nodes[size_t(down)].zone[1] = 6;
            model.nodes[size_t(down)].leaf[0] = 8;
            model.nodes[size_t(down)].leaf[1] = 9;
            model.nodes[0].coplanar = down;
        }
        LightBuild build(model);
        const Poly poly = ring(4, 0, 1);
        build.currentNormal = poly.normal;
        build.filterPoly(0, -1, poly, true);
        const BspNode& added = build.model.nodes.back();
        ASSERT_EQ(build.model.nodes.size(), model.nodes.size() + 1);
        const BspNode& last = build.model.nodes[against ? 1 : 0];
        EXPECT_EQ(last.coplanar, int32_t(build.model.nodes.size() - 1));
        if (against) {
            EXPECT_EQ(added.zone[0], 6);
            EXPECT_EQ(added.zone[1], 4);
            EXPECT_EQ(added.leaf[0], 9);
            EXPECT_EQ(added.leaf[1], 8);
        } else {
            EXPECT_EQ(added.zone[0], 0);
            EXPECT_EQ(added.zone[1], 3);
            EXPECT_EQ(added.leaf[0], 5);
            EXPECT_EQ(added.leaf[1], 7);
        }
        // The node the chain starts at takes the new node's zone bits in.
        const uint64_t bits = (uint64_t(1) << added.zone[0]) | (uint64_t(1) << added.zone[1]);
        EXPECT_EQ(build.model.nodes[0].zoneMask & bits, bits);
    }
}

TEST_F(MoverFilter, MoverSurfacesKeepTheirFlagsAndTheBuildClearsNewMarks) {
    for (bool special : {false, true}) {
        UObject* mover = addMover({64, 64, 64}, {{500, 500, 100}}, 0x40000000 | 0x2 | 0x100);
        writeBoolField(mover, offsets::Actor::bSpecialLit, special);
        UModel* brush = static_cast<UModel*>(readField<UObject*>(mover, offsets::Actor::Brush));
        brush->polys->polys[2].brushPoly = 11;
        LightBuild build(floor);
        build.addMover(mover, true);
        ASSERT_EQ(build.moverSurfaces.size(), 6u);
        ASSERT_EQ(build.model.surfaces.size(), 7u);
        for (size_t i = 0; i < 6; ++i) {
            const LightBuild::MoverSurface& record = build.moverSurfaces[i];
            EXPECT_EQ(record.mover, mover);
            EXPECT_EQ(record.iPoly, int32_t(i));
            EXPECT_EQ(record.iSurf, int32_t(i + 1));
            const BspSurf& surface = build.model.surfaces[i + 1];
            EXPECT_EQ(surface.polyFlags, 0x102u | (special ? 0x100000u : 0u));
            EXPECT_EQ(surface.brushPoly, int32_t(i));
            EXPECT_EQ(surface.actor, mover);
            EXPECT_EQ(surface.lightMap, i == 2 ? 11 : -1);
        }
        EXPECT_GT(build.model.nodes.size(), 1u);
        for (const BspNode& node : build.model.nodes)
            EXPECT_EQ(node.nodeFlags & 0x20, 0);
        // The mover's box stands in empty space around (500, 500, 100).
        EXPECT_FALSE(clear(build.model, 4, {500, 500, 300}, {500, 500, 10}));
        EXPECT_TRUE(clear(floor, 4, {500, 500, 300}, {500, 500, 10}));
    }
}

} // namespace
} // namespace vc
