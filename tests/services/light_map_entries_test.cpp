#include "editor/services/light_map_entries.h"
#include "tests/services/light_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vc {
namespace {

// The sample counts and steps of each axis from the extent and the detail flags.
TEST(LightMapEntries, SampleGridFollowsExtentAndDetailFlags) {
    struct Case {
        uint32_t flags;
        float uExtent, vExtent;
        int32_t uSamples, vSamples;
    };
    const Case cases[] = {
        {0, 8191.75f, 100.0f, 256, 4},        // just fits at spacing 32
        {0, 8192.25f, 100.0f, 129, 4},        // U doubles to 64, V starts again at 32
        {0x808000, 300.0f, 300.0f, 3, 3},     // lowest: spacing 128
        {0x800000, 300.0f, 300.0f, 19, 19},   // high: 16
        {0x8000, 300.0f, 300.0f, 5, 5},       // low: 64
        {0, 0.1f, 0.1f, 2, 2},                // narrower than the margins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " extent " << c.uExtent);
        LightMapEntry entry;
        entry.dataOffset = 77;
        entry.pan.Z = 5.0f;
        initLightMapEntry(entry, c.flags, 10.0f, -20.0f, 10.0f + c.uExtent, -20.0f + c.vExtent);
        EXPECT_EQ(entry.uSize, c.uSamples);
        EXPECT_EQ(entry.vSize, c.vSamples);
        EXPECT_FLOAT_EQ(entry.pan.X, 10.0f - 0.125f);
        EXPECT_FLOAT_EQ(entry.pan.Y, -20.0f - 0.125f);
        EXPECT_EQ(entry.pan.Z, 0.0f);
        EXPECT_EQ(entry.dataOffset, 0);
        // The samples run from the low margin to the high one, both ends included.
        EXPECT_NEAR(entry.uScale * float(entry.uSize - 1), c.uExtent + 0.25f, 1e-3f);
        EXPECT_NEAR(entry.vScale * float(entry.vSize - 1), c.vExtent + 0.25f, 1e-3f);
    }
    LightMapEntry narrow;
    initLightMapEntry(narrow, 0, 3.0f, 3.0f, 3.1f, 3.1f);
    EXPECT_NEAR(narrow.uScale, 0.35f, 1e-6f);
}

// A vertex at infinity (or NaN) gives an extent that counts as 0: two samples.
TEST(LightMapEntries, NonFiniteExtentGivesTwoSamples) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (auto [low, high] : {std::pair{0.0f, inf}, {-inf, 0.0f}, {-inf, inf}, {0.0f, nan}, {-3e38f, 3e38f}}) {
        LightMapEntry entry;
        initLightMapEntry(entry, 0, low, 0.0f, high, 100.0f);
        EXPECT_GE(entry.uSize, 2);
        EXPECT_LE(entry.uSize, 256);
        EXPECT_EQ(entry.vSize, 4);
        if (!std::isfinite(high - low)) {
            EXPECT_EQ(entry.uSize, 2);
        }
    }
}

// Three vertices at the origin of a run shared by every node.
void treeOfNodes(UModel& model, size_t count) {
    model.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    model.vectors = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
    model.vertexPool = {{0, 0}, {1, 0}, {2, 0}};
    for (size_t i = 0; i < count; ++i) {
        model.surfaces.push_back(BspSurf{.base = 0, .normal = 0, .textureU = 1, .textureV = 2});
        BspNode node;
        node.surface = int32_t(i);
        node.vertexCount = 3;
        model.nodes.push_back(node);
    }
}

TEST(LightMapEntries, AssignedNodeThenFrontThenBackThenCoplanar) {
    UModel model;
    treeOfNodes(model, 6);
    // 0: front 1, back 2, coplanar 3; 1: front 4; 3: back 5.
    model.nodes[0].front = 1;
    model.nodes[0].back = 2;
    model.nodes[0].coplanar = 3;
    model.nodes[1].front = 4;
    model.nodes[3].back = 5;
    services::assignLightMaps(model, 0);
    const int32_t expected[] = {0, 1, 3, 4, 2, 5};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(model.surfaces[i].lightMap, expected[i]) << "surface " << i;
    ASSERT_EQ(model.lightMaps.size(), 6u);
    for (const LightMapEntry& entry : model.lightMaps) {
        EXPECT_EQ(entry.dataOffset, 0);
        EXPECT_EQ(entry.uSize, 0);
        EXPECT_EQ(entry.vScale, 0.0f);
        EXPECT_EQ(entry.lightActors, -1);
    }
}

TEST(LightMapEntries, FlaggedSurfacesGetNoneAndSharedSurfacesOne) {
    for (uint32_t flag : {0x1u, 0x10u, 0x80u, 0x400000u}) {
        UModel model;
    treeOfNodes(model, 2);
        model.nodes[0].front = 1;
        model.surfaces[0].polyFlags = flag | 0x100;
        services::assignLightMaps(model, 0);
        EXPECT_EQ(model.surfaces[0].lightMap, -1) << flag;
        EXPECT_EQ(model.surfaces[1].lightMap, 0) << flag;
    }
    // Two nodes of one surface; a node without polygon gives none.
    UModel model;
    treeOfNodes(model, 3);
    model.nodes[0].front = 1;
    model.nodes[0].back = 2;
    model.nodes[1].surface = 0;
    model.nodes[2].vertexCount = 0;
    services::assignLightMaps(model, 0);
    EXPECT_EQ(model.lightMaps.size(), 1u);
    EXPECT_EQ(model.surfaces[0].lightMap, 0);
    EXPECT_EQ(model.surfaces[2].lightMap, -1);
}

// Damaged records: children past the list, a coplanar link back to the root,
// a surface naming a missing point or vector, a vertex run past the pool.
TEST(LightMapEntries, DamagedTreeAssignsOnlyWhatIsValid) {
    UModel model;
    treeOfNodes(model, 5);
    model.nodes[0].front = 1;
    model.nodes[0].back = 99;
    model.nodes[1].coplanar = 0;
    model.nodes[1].front = 2;
    model.nodes[2].front = 3;
    model.nodes[3].front = 4;
    model.nodes[2].surface = 1000;
    model.surfaces[3].base = 3;
    model.surfaces[1].textureV = -2;
    model.nodes[4].firstVertex = 2;
    services::assignLightMaps(model, 0);
    EXPECT_EQ(model.surfaces[0].lightMap, 0);
    EXPECT_EQ(model.surfaces[1].lightMap, -1);
    EXPECT_EQ(model.surfaces[3].lightMap, -1);
    EXPECT_EQ(model.surfaces[4].lightMap, -1);
    EXPECT_EQ(model.lightMaps.size(), 1u);
    services::assignLightMaps(model, 17);
    EXPECT_EQ(model.lightMaps.size(), 1u);
}

} // namespace
} // namespace vc
