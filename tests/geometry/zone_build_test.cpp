// Leaves, portals and zones of the reference scenes.

#include "tests/geometry/scenes.h"

#include "tests/geometry/model_check.h"

#include "editor/geometry/leaf_lights.h"
#include "editor/geometry/zone_actors.h"

#include <algorithm>

namespace vc::test {
namespace {

using namespace vc::geometry;

// Builds small scenes from inward-facing box faces and checks the zones, leaves and portals the
// build gives them. The scene tests make a face list, build it in a Built model, check exact
// counts and zone numbers, and pass model, list and SceneTruth to sceneHolds, which validates the
// model and builds the list a second time. Zone 0 is the solid side and rooms count from 1. The
// last test swaps the two global step hooks for a recorder.
class ZoneBuildTest : public GeometryTest {
protected:
    // The hooks are globals that outlive the test, so the defaults go back here; a recorder left
    // in place would replace these steps in later tests.
    void TearDown() override {
        zoneActorsHook = bindZoneActors;
        leafListsHook = buildLeafLists;
        GeometryTest::TearDown();
    }
};

// Gives six faces per offset, box by box, for a room 256 wide; the final true turns them inwards,
// so the box's inside is the open space.
std::vector<Poly> zoneRooms(std::initializer_list<Vector> offsets) {
    std::vector<Poly> list;
    for (const Vector& o : offsets)
        for (Poly& face : boxFaces(o + Vector{-128, -128, -128}, o + Vector{128, 128, 128}, true))
            list.push_back(face);
    return list;
}

// Counts zone 0 too: a single room in zone 1 gives 2, and no leaves give 1.
int zoneCount(const UModel& model) {
    int32_t highest = 0;
    for (const BspLeaf& leaf : model.leaves)
        highest = std::max(highest, leaf.zone);
    return highest + 1;
}

Vector centroid(const UModel& model, const BspNode& node) {
    return check_detail::centroid(model, node);
}

// The truth of zoneRooms of half-size h at the offsets.
SceneTruth roomTruth(std::initializer_list<Vector> offsets, float h = 128) {
    SceneTruth truth;
    for (const Vector& o : offsets)
        truth.boxes.push_back({o - Vector{h, h, h}, o + Vector{h, h, h}});
    truth.closedRooms = int(truth.boxes.size());
    return truth;
}

// The built scene passes the validator, and a second build of its list gives the same arrays.
::testing::AssertionResult sceneHolds(const UModel& model, std::vector<Poly> list, const SceneTruth& truth) {
    ModelStage stage;
    stage.compacted = stage.zoned = stage.optimised = true;
    stage.truth = &truth;
    ::testing::AssertionResult result = checkModel(model, stage);
    if (!result) return result;
    Built again(std::move(list));
    buildScene(again.model);
    return sameArrays(model, again.model);
}

TEST_F(ZoneBuildTest, EmptyAndSingleRoom) {
    Built empty({});
    empty.model.zones[5].connectivity = 7;
    buildScene(empty.model);
    EXPECT_TRUE(empty.model.nodes.empty());
    EXPECT_TRUE(empty.model.surfaces.empty());
    EXPECT_TRUE(empty.model.leaves.empty());
    EXPECT_EQ(empty.model.zones[5].connectivity, 7u) << "zones untouched";
    const SceneTruth nothing;
    EXPECT_TRUE(
        checkModel(empty.model, {.compacted = true, .zoned = true, .optimised = true, .truth = &nothing}));
    Built emptyAgain({});
    emptyAgain.model.zones[5].connectivity = 7;
    buildScene(emptyAgain.model);
    EXPECT_TRUE(sameArrays(empty.model, emptyAgain.model));

    Built room(zoneRooms({{0, 0, 0}}));
    // No node refers to this surface; the count of 6 below, one per wall, shows that the build
    // drops it.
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
    // The walls face in, so side 1 of every node is the room and side 0 the solid.
    for (const BspNode& node : m.nodes) {
        EXPECT_EQ(node.zone[0], 0);
        EXPECT_EQ(node.zone[1], 1);
    }
    ASSERT_EQ(m.bounds.size(), 5u);
    for (const Box& box : m.bounds) {
        EXPECT_TRUE(near(box.min, {-128, -128, -128}, 0.01f));
        EXPECT_TRUE(near(box.max, {128, 128, 128}, 0.01f));
    }
    // Preset to a value neither lookup returns, so both writes show: leaf 0 inside, -1 one unit
    // above the ceiling at z = 128.
    int32_t leaf = 5;
    EXPECT_EQ(pointZone(m, {0, 0, 0}, &leaf), 1);
    EXPECT_EQ(leaf, 0);
    EXPECT_EQ(pointZone(m, {0, 0, 129}, &leaf), 0);
    EXPECT_EQ(leaf, -1);
    EXPECT_TRUE(sceneHolds(m, zoneRooms({{0, 0, 0}}), roomTruth({{0, 0, 0}})));
}

TEST_F(ZoneBuildTest, TwoSeparateRooms) {
    Built two(zoneRooms({{0, 0, 0}, {1024, 0, 0}}));
    buildScene(two.model);
    const UModel& m = two.model;
    ASSERT_EQ(m.nodes.size(), 12u);
    EXPECT_NEAR(m.nodes[0].plane.X, -1.0f, 1e-4f) << "the first box's +x wall (facing in) is the root";
    // The wall stands at x = 128 with normal x = -1, so W = -1 * 128 = -128. The second box, x
    // 896..1152, lies wholly behind it, and its leaf gets index 0 and zone 1.
    EXPECT_NEAR(m.nodes[0].plane.W, -128.0f, 1e-3f);
    ASSERT_EQ(m.leaves.size(), 2u);
    EXPECT_EQ(m.leaves[0].zone, 1);
    EXPECT_EQ(m.leaves[1].zone, 2);
    EXPECT_EQ(pointZone(m, {1024, 0, 0}, nullptr), 1) << "the second box's leaf comes first";
    EXPECT_EQ(pointZone(m, {0, 0, 0}, nullptr), 2);
    EXPECT_EQ(zoneCount(m), 3);
    EXPECT_EQ(m.sharedSideCount, 28);
    EXPECT_TRUE(sceneHolds(m, zoneRooms({{0, 0, 0}, {1024, 0, 0}}), roomTruth({{0, 0, 0}, {1024, 0, 0}})));
}

// Rooms A and A + 512 x joined by a corridor x 128..384, y -32..32 (the walls it opens cut in two).
std::vector<Poly> corridorScene() {
    std::vector<Poly> list;
    for (float dx : {0.0f, 512.0f}) {
        std::vector<Poly> faces = boxFaces({dx - 128, -128, -128}, {dx + 128, 128, 128}, true);
        for (size_t k = 0; k < faces.size(); ++k) {
            // Face 3 is the +x wall and face 2 the -x wall: the two that look at each other across
            // the gap.
            const bool opened = (dx == 0 && k == 3) || (dx != 0 && k == 2);
            if (!opened) {
                list.push_back(faces[k]);
                continue;
            }
            const float x = dx == 0 ? 128.0f : 384.0f;
            for (auto [y0, y1] : {std::pair{-128.0f, -32.0f}, {32.0f, 128.0f}}) {
                // The wall's pieces face into their own room: the +x face of a slab ending at 128 turned
                // in, the -x face of one starting at 384 turned in.
                Poly piece = dx == 0 ? boxFaces({x - 1, y0, -128}, {x, y1, 128}, true)[3]
                                     : boxFaces({x, y0, -128}, {x + 1, y1, 128}, true)[2];
                list.push_back(piece);
            }
        }
    }
    std::vector<Poly> corridor = boxFaces({128, -32, -128}, {384, 32, 128}, true);
    // Faces 2 and 3 would close the corridor's ends at x = 128 and 384.
    for (size_t k : {0u, 1u, 4u, 5u})
        list.push_back(corridor[k]);
    return list;
}

TEST_F(ZoneBuildTest, CorridorAndZonePortal) {
    Built open(corridorScene());
    buildScene(open.model);
    EXPECT_EQ(zoneCount(open.model), 2);
    SceneTruth corridor = roomTruth({{0, 0, 0}, {512, 0, 0}});
    corridor.boxes.push_back({{128, -32, -128}, {384, 32, 128}});
    // The rooms open into one another, so the two closed rooms that roomTruth counted don't hold
    // here.
    corridor.closedRooms = -1;
    EXPECT_TRUE(sceneHolds(open.model, corridorScene(), corridor));

    std::vector<Poly> list = corridorScene();
    // The -x face of a slab starting at x = 256, flipped to face +x, spans the whole corridor
    // halfway along.
    Poly sheet = boxFaces({256, -32, -128}, {257, 32, 128}, false)[2];
    geometry::flip(sheet);
    sheet.base = sheet.vertices[0];
    sheet.polyFlags = 0x04000109;
    list.push_back(sheet);
    Built closed(list);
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
        // Takes the walls at y = -32 and 32 between the rooms. The sheet cuts each at x = 256 into
        // pieces with centroids at x = 192 and 320, which have to match the zones at 200 and 300.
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
    // Bit n stands for zone n: both zones have their own bit and that of the zone beyond the
    // sheet, 2 + 4 = 6.
    EXPECT_EQ(m.zones[1].connectivity, 0b110u);
    EXPECT_EQ(m.zones[2].connectivity, 0b110u);
    for (size_t z = 3; z < UModel::ZoneCount; ++z)
        EXPECT_EQ(m.zones[z].connectivity, 0u);
    EXPECT_TRUE(sceneHolds(m, list, corridor));
}

TEST_F(ZoneBuildTest, SixtyFourRoomsWrap) {
    std::vector<Poly> list;
    SceneTruth truth;
    for (int k = 0; k < 64; ++k) {
        for (Poly& face : boxFaces({k * 256.0f - 64, -64, -64}, {k * 256.0f + 64, 64, 64}, true))
            list.push_back(face);
        truth.boxes.push_back({{k * 256.0f - 64, -64, -64}, {k * 256.0f + 64, 64, 64}});
    }
    truth.closedRooms = 64;
    Built row(list);
    buildScene(row.model);
    const UModel& m = row.model;
    ASSERT_EQ(m.leaves.size(), 64u);
    EXPECT_EQ(m.leaves[0].zone, 1);
    // Zones run from 1 to 63, as 0 stays with the solid: index 63 gives 63 % 63 + 1 = 1, so two
    // rooms share zone 1.
    EXPECT_EQ(m.leaves[63].zone, 1) << "the 64th group wraps";
    EXPECT_EQ(zoneCount(m), 64);
    EXPECT_EQ(m.sharedSideCount, 772);
    EXPECT_TRUE(sceneHolds(m, list, truth));
}

// The actor and light steps run while the portals and leaf lists exist; light maps and leaf lists are reset.
struct HookSeen {
    UObject* level = nullptr;
    size_t portals = 0, leafLists = 0, leaves = 0;
    int calls = 0;
};
HookSeen hookSeen;

// Serves as both hooks, so the second call overwrites the first one's fields and only calls adds
// up.
void recordHook(UObject* level, ZoneBuildState& state) {
    hookSeen.level = level;
    hookSeen.portals = state.Portals.size();
    hookSeen.leafLists = state.LeafPortals.size();
    hookSeen.leaves = state.Model ? state.Model->leaves.size() : 0;
    ++hookSeen.calls;
}

TEST_F(ZoneBuildTest, HooksSeeTheBuildStateAndLightDataIsReset) {
    Built open(corridorScene());
    buildScene(open.model);
    // Values other than -1, so the -1 found later must come from buildZones; with the recorder in
    // place of the leaf-list step, nothing fills them again.
    for (BspSurf& surface : open.model.surfaces)
        surface.lightMap = 7;
    for (BspLeaf& leaf : open.model.leaves)
        leaf.firstLight = leaf.firstVolumeLight = 3;
    hookSeen = {};
    // Set after buildScene, so only the two steps of the buildZones call are counted.
    zoneActorsHook = leafListsHook = recordHook;
    UModel levelStandIn;
    buildZones(&levelStandIn, open.model);
    EXPECT_EQ(hookSeen.calls, 2);
    EXPECT_EQ(hookSeen.level, &levelStandIn);
    EXPECT_GT(hookSeen.portals, 0u) << "the corridor's openings are portals";
    EXPECT_EQ(hookSeen.leafLists, hookSeen.leaves);
    EXPECT_EQ(hookSeen.leaves, open.model.leaves.size());
    for (const BspSurf& surface : open.model.surfaces)
        EXPECT_EQ(surface.lightMap, -1);
    for (const BspLeaf& leaf : open.model.leaves) {
        EXPECT_EQ(leaf.firstLight, -1);
        EXPECT_EQ(leaf.firstVolumeLight, -1);
    }
}

} // namespace
} // namespace vc::test
