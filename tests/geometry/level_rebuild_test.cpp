// Brush actors applied to a level model by CSG, and the level rebuilt from them.

#include "tests/geometry/geometry_fixture.h"
#include "tests/geometry/model_check.h"
#include "tests/geometry/scenes.h"
#include "tests/geometry/geometry_level.h"

#include "editor/geometry/bsp_build.h"
#include "editor/geometry/level_rebuild.h"
#include "editor/geometry/model_build.h"
#include "editor/geometry/model_nodes.h"
#include "editor/geometry/poly.h"
#include "editor/geometry/vector_ops.h"

#include <array>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

namespace vc::test {
namespace {

using namespace vc::geometry;
using Shape = LevelFixture::BrushShape;

// Puts the counts into one comparable array in the order brushes, nodes, surfaces, leaves, zones,
// problems. A single subtracted cube, for example, gives {1, 6, 6, 1, 2, 0}.
std::array<uint64_t, 6> rebuildFields(const BuildStats& s) {
    return {s.brushes, s.nodes, s.surfaces, s.leaves, s.zones, s.problems};
}

// The helper gives twice the area with a sign, so the value is halved and the sign dropped.
double nodeArea(const UModel& model, const BspNode& node) {
    return 0.5 * std::fabs(check_detail::twiceArea(model, node));
}

// Tests that place brush actors in a level and rebuild it, or apply single brushes to a separate
// target model with csgBrush. Brushes made by box() and room() join the level's actors either way,
// so a later rebuildGeometry in the same test applies them too.
class LevelRebuildTest : public GeometryLevelTest {
protected:
    void SetUp() override {
        GeometryLevelTest::SetUp();
        // Zero means that space is solid before any brush is applied. The expected results rely on
        // this: a subtraction carves a room, and an addition shows only where something was carved
        // earlier.
        ASSERT_EQ(model()->outside, 0);
    }

    // A box brush over lo..hi.
    UObject* box(const Vector& lo, const Vector& hi, uint8_t csgOper = 2, uint32_t flags = 0) {
        // The box shape is centred on its own origin, so the size is hi - lo and the location is
        // the midpoint. The operation is 2 to subtract, the default, and 1 to add.
        return addBrushActor(Shape::Box, hi - lo, csgOper, flags, {.location = (lo + hi) * 0.5f});
    }
    // A cube of side 256 centred on the point, subtracted.
    UObject* room(const Vector& at, float side = 256) {
        const Vector half{side / 2, side / 2, side / 2};
        return box(at - half, at + half);
    }

    // The rebuilt level passes the validator and a second rebuild gives the same arrays.
    ::testing::AssertionResult rebuiltHolds(const SceneTruth& truth) {
        // The truth is held by pointer for the length of the check. The order matters: the model
        // is validated first, then copied, then rebuilt, so after a successful check the level
        // holds the result of the second rebuild.
        ModelStage stage;
        stage.compacted = stage.zoned = stage.optimised = true;
        stage.truth = &truth;
        ::testing::AssertionResult result = checkModel(*model(), stage);
        if (!result) return result;
        const std::unique_ptr<UModel> first = snapshot(*model());
        rebuildGeometry(level());
        return sameArrays(*first, *model());
    }
};

// A level with no brushes still counts as rebuilt, so its model's revision goes up by one. A null
// level, or a level without a model, gives zeros from both rebuild functions.
TEST_F(LevelRebuildTest, EmptyLevelNullLevelAndLevelWithoutModelGiveZeros) {
    const uint32_t revision = model()->revision;
    EXPECT_EQ(rebuildFields(rebuildGeometry(level())), (std::array<uint64_t, 6>{}));
    EXPECT_TRUE(model()->nodes.empty());
    EXPECT_EQ(model()->revision, revision + 1);
    EXPECT_EQ(rebuildFields(rebuildGeometry(nullptr)), (std::array<uint64_t, 6>{}));
    EXPECT_EQ(rebuildFields(rebuildBsp(nullptr, 1, 12, true, true)), (std::array<uint64_t, 6>{}));

    // A room that would be applied is in the level here, so the zeros come from the absent model
    // and not from a lack of brushes.
    UObject* brush = room({0, 0, 0});
    UModel* levelModel = level()->model;
    level()->model = nullptr;
    EXPECT_EQ(rebuildFields(rebuildGeometry(level())), (std::array<uint64_t, 6>{}));
    EXPECT_EQ(rebuildFields(rebuildBsp(level(), 1, 12, true, true)), (std::array<uint64_t, 6>{}));
    // The model is put back to show that it was not touched while detached. The brush's flags must
    // also be unchanged, since a rebuild that does run can write to them.
    level()->model = levelModel;
    EXPECT_TRUE(levelModel->nodes.empty());
    EXPECT_EQ(readField<int32_t>(brush, offsets::Brush::PolyFlags), 0);
}

TEST_F(LevelRebuildTest, OnlyStaticBrushesWithAModelAreAppliedAndCounted) {
    // Each would make a room somewhere if it were applied.
    buildCubeBrush(*brushPolys, nullptr, 256, 256, 256);
    // The level's own brush gets real polygons and the subtract operation, so nothing but its role
    // keeps it from being applied.
    writeField(brush(), offsets::Brush::CsgOper, uint8_t(2));
    writeField(room({1024, 0, 0}), offsets::Actor::Brush, static_cast<UObject*>(nullptr));
    writeBoolField(room({2048, 0, 0}), offsets::Actor::bStatic, false);
    room({3072, 0, 0})->pendingKill = true;
    // This actor has a model with polygons and is static, but its class is not a brush, and that
    // alone must exclude it.
    UObject* other = addActor("Engine.Actor");
    auto* otherModel = make<UModel>("Engine.Model");
    otherModel->polys = make<UPolys>("Engine.Polys");
    buildCubeBrush(*otherModel->polys, nullptr, 256, 256, 256);
    writeField(other, offsets::Actor::Brush, static_cast<UObject*>(otherModel));
    writeBoolField(other, offsets::Actor::bStatic, true);
    EXPECT_EQ(rebuildFields(rebuildGeometry(level())), (std::array<uint64_t, 6>{}));

    // One valid room is added while the rejected actors are still present. A brush count of 1
    // shows that the zeros before came from skipping them and not from a rebuild that did nothing.
    room({0, 0, 4096});
    EXPECT_EQ(rebuildFields(rebuildGeometry(level())), (std::array<uint64_t, 6>{1, 6, 6, 1, 2, 0}));
}

TEST_F(LevelRebuildTest, OneSubtractedCube) {
    UObject* brush = room({0, 0, 0});
    const uint32_t revision = model()->revision;
    // A leftover count from earlier work. The rebuild has to start again from zero, or the 9 would
    // show up in the reported problems.
    geometryProblemCount = 9;
    const BuildStats stats = rebuildGeometry(level());
    EXPECT_EQ(rebuildFields(stats), (std::array<uint64_t, 6>{1, 6, 6, 1, 2, 0}));
    const UModel& m = *model();
    EXPECT_EQ(m.sharedSideCount, 16);
    // Two zones are counted for the one room: the room is zone 1, next to zone 0.
    EXPECT_EQ(pointZone(m, {0, 0, 0}, nullptr), 1);
    EXPECT_EQ(m.revision, revision + 1);
    // The flag is raised just while a rebuild runs and must be down again when it returns.
    EXPECT_FALSE(rebuildingGeometry);
    EXPECT_EQ(uint64_t(geometryProblemCount), stats.problems);
    // The polygon list holds the merged node polygons the final tree was built from.
    ASSERT_EQ(m.polys->polys.size(), 6u);
    for (const Poly& poly : m.polys->polys) {
        EXPECT_EQ(poly.vertices.size(), 4u);
        EXPECT_EQ(poly.actor, brush);
    }
    EXPECT_TRUE(rebuiltHolds(brushScenes()[0].truth));
}

TEST_F(LevelRebuildTest, SurfacesComeFromTheBrushPolygons) {
    // The floor of a cube cut in two halves that share one link.
    UObject* brush = room({0, 0, 0});
    auto* brushModel = dynamic_cast<UModel*>(readField<UObject*>(brush, offsets::Actor::Brush));
    std::vector<Poly>& polys = brushModel->polys->polys;
    // Polygon 0 has to cross z = 0 for the split to give two halves. This first call passes no
    // outputs and merely classifies; the second one fills front and back.
    ASSERT_EQ(classify(polys[0], Plane{0, 0, 1, 0}, nullptr, nullptr), Spanning);
    Poly front, back;
    classify(polys[0], Plane{0, 0, 1, 0}, &front, &back);
    // Only the vertices are replaced, so polygon 0 keeps its other fields. The second half is
    // appended as polygon 6 and linked to 0, which makes the two share one surface: seven nodes
    // but six surfaces.
    polys[0].vertices = front.vertices;
    back.link = 0;
    polys.push_back(back);
    // The texture is only compared by pointer here, so an object of another class will do.
    UObject* texture = make<UPolys>("Engine.Polys");
    setCurrentTexture(texture);

    UModel target;
    UPolys targetPolys;
    target.polys = &targetPolys;
    EXPECT_EQ(csgBrush(brush, target, 0, 2, true), 1);
    EXPECT_EQ(target.nodes.size(), 7u);
    ASSERT_EQ(target.surfaces.size(), 6u);
    std::set<int32_t> brushPolys;
    for (const BspSurf& surface : target.surfaces) {
        EXPECT_EQ(surface.texture, texture);
        EXPECT_EQ(surface.actor, brush);
        brushPolys.insert(surface.brushPoly);
    }
    // The shared surface carries the number of the polygon heading its group, so 0 appears and 6
    // does not.
    EXPECT_EQ(brushPolys, (std::set<int32_t>{0, 1, 2, 3, 4, 5}));
    // The brush's own polygons keep their missing texture.
    EXPECT_EQ(polys[1].texture, nullptr);
}

// The order of the steps matters: the pivot is taken off before scaling, so it is scaled too, and
// the turn comes after both. A yaw of 8192 is an eighth of the full 65536, or 45 degrees.
TEST_F(LevelRebuildTest, MovedTurnedScaledAndPivotedCube) {
    // World = yaw(scale(v - PrePivot)) + Location: a 512 x 256 x 256 box, turned 45 degrees.
    const Vector location{100, -60, 40}, prePivot{32, 16, 0};
    addBrushActor(Shape::Box, {256, 256, 256}, 2, 0,
                  {.location = location, .rotation = {0, 8192, 0}, .mainScale = {2, 1, 1}, .prePivot = prePivot});
    const BuildStats stats = rebuildGeometry(level());
    EXPECT_EQ(rebuildFields(stats), (std::array<uint64_t, 6>{1, 6, 6, 1, 2, 0}));
    SceneTruth truth;
    // The box in its own axes, before turn and move. In x it runs from 2 * (-128 - 32) = -320 to 2
    // * (128 - 32) = 192, which is 512 wide; in y it runs from -144 to 112.
    truth.boxes = {{{2 * (-128 - 32), -128 - 16, -128}, {2 * (128 - 32), 128 - 16, 128}, true}};
    truth.closedRooms = 1;
    truth.origin = location;
    const float c = std::sqrt(0.5f);
    // The box's x and y axes after the 45 degree turn, so the checker can take a world point back
    // into the box's own space.
    truth.axes[0] = {c, c, 0};
    truth.axes[1] = {-c, c, 0};
    EXPECT_TRUE(rebuiltHolds(truth));
}

TEST_F(LevelRebuildTest, ZonePortalAndSemisolidBrushes) {
    // A zone portal is never semisolid: it is applied with the room, made non-solid.
    room({0, 0, 0});
    // The sheet is made flat and stood upright by a quarter turn (16384), so that it cuts across
    // the room.
    UObject* portal = addBrushActor(Shape::Sheet, {512, 128, 0}, 1, PolyFlag::ZonePortal | PolyFlag::Semisolid,
                                    {.rotation = {16384, 0, 0}});
    EXPECT_EQ(rebuildGeometry(level()).brushes, 2u);
    // The rebuild writes the changed flags back to the actor: Semisolid is gone and NotSolid has
    // taken its place.
    EXPECT_EQ(uint32_t(readField<int32_t>(portal, offsets::Brush::PolyFlags)),
              PolyFlag::ZonePortal | PolyFlag::NotSolid);
    // The list holds the polygons the final tree was built from. A brush applied afterwards, as a
    // semisolid addition is, would have none in it.
    int fromPortal = 0;
    for (const Poly& poly : model()->polys->polys)
        fromPortal += poly.actor == portal;
    EXPECT_GT(fromPortal, 0) << "the portal is in the polygons the tree was built from";
}

TEST_F(LevelRebuildTest, SemisolidAdditionIsAppliedToTheFinishedTree) {
    struct Case {
        uint8_t csgOper;
        bool pillarSolid;
    };
    // Both cases have the same semisolid pillar, added and then subtracted. The added one must
    // become solid without cutting the room; the subtracted one lies in space that is already
    // empty.
    for (const Case& c : {Case{1, true}, Case{2, false}}) {
        SCOPED_TRACE(int(c.csgOper));
        // Keeps the level's first two actors and drops the brushes of the previous case, which
        // would otherwise be applied again.
        level()->actors.resize(2);
        UObject* walls = room({0, 0, 0});
        box({-32, -32, -128}, {32, 32, 128}, c.csgOper, PolyFlag::Semisolid);
        const BuildStats stats = rebuildGeometry(level());
        EXPECT_EQ(stats.brushes, 2u);
        EXPECT_EQ(stats.problems, 0u);
        const UModel& m = *model();
        // The pillar stands on the floor and touches the ceiling. Had it been added before the
        // tree was finished, those two faces would lose 64 * 64 each; six whole faces of 256 * 256
        // show that it came later.
        int roomFaces = 0;
        for (const BspNode& node : m.nodes)
            if (node.vertexCount > 0 && m.surfaces[size_t(node.surface)].actor == walls) {
                ++roomFaces;
                EXPECT_NEAR(nodeArea(m, node), 256.0 * 256.0, 0.5) << "a room face was cut";
            }
        EXPECT_EQ(roomFaces, 6);
        // The origin is inside the pillar, so it is empty only in the subtracted case. The point
        // at (90, 90) is in the room and clear of the pillar both times.
        EXPECT_EQ(check_detail::walkOutside(m, {0, 0, 0}), !c.pillarSolid);
        EXPECT_TRUE(check_detail::walkOutside(m, {90, 90, 0}));
        // A subtraction is applied with the room and leaves it as it was.
        if (!c.pillarSolid) {
            EXPECT_EQ(stats.nodes, 6u);
        }
        EXPECT_TRUE(checkModel(m, {.compacted = true}));
        const std::unique_ptr<UModel> first = snapshot(m);
        rebuildGeometry(level());
        EXPECT_TRUE(sameArrays(*first, m));
    }
}

TEST_F(LevelRebuildTest, Scenes) {
    for (const BrushScene& scene : brushScenes()) {
        SCOPED_TRACE(scene.name);
        level()->actors.resize(2);
        // The boxes go in as actors in the order of the truth's list, because a later operation
        // overrides an earlier one where they overlap.
        for (const SceneTruth::CsgBox& b : scene.truth.boxes)
            box(b.lo, b.hi, b.subtract ? 2 : 1);
        if (scene.portal)
            addBrushActor(Shape::Sheet, {512, 128, 0}, 1, 0x4000109,
                          {.location = {256, 0, 0}, .rotation = {16384, 0, 0}});
        const BuildStats stats = rebuildGeometry(level());
        // The portal flag is a bool and adds one brush when set.
        EXPECT_EQ(stats.brushes, scene.truth.boxes.size() + scene.portal);
        EXPECT_EQ(stats.zones, scene.zones);
        EXPECT_EQ(stats.problems, 0u);
        EXPECT_TRUE(rebuiltHolds(scene.truth));
    }
    // The rest checks the truth's own volume sum, which the scenes rely on. The pillar is taken
    // out of the room, giving 16777216 - 1048576 = 15728640, and the 128 * 128 * 256 shared by two
    // overlapping rooms is counted once.
    SceneTruth pillar;
    pillar.boxes = {cubeAt({0, 0, 0}, 256), {{-32, -32, -128}, {32, 32, 128}, false}};
    EXPECT_DOUBLE_EQ(pillar.volume(), 256.0 * 256 * 256 - 64.0 * 64 * 256);
    SceneTruth overlap;
    overlap.boxes = {cubeAt({0, 0, 0}, 256), cubeAt({128, 128, 0}, 256)};
    EXPECT_DOUBLE_EQ(overlap.volume(), 2 * 256.0 * 256 * 256 - 128.0 * 128 * 256);
}

TEST_F(LevelRebuildTest, CsgBrushOperations) {
    UModel target;
    UPolys targetPolys;
    target.polys = &targetPolys;
    UObject* noModel = room({0, 0, 0});
    writeField(noModel, offsets::Actor::Brush, static_cast<UObject*>(nullptr));
    EXPECT_EQ(csgBrush(noModel, target, 0, 2, false), 0);

    // A room, then a block added across its +x wall: the wall is cut, nothing is left New.
    EXPECT_EQ(csgBrush(room({0, 0, 0}), target, 0, 2, true), 1);
    // The block runs from x = 96 to 160 and so crosses the wall at x = 128: part of it stands in
    // the room and the rest is in solid space. The New mark is used during the operation and must
    // be cleared from the nodes by its end.
    EXPECT_EQ(csgBrush(box({96, -32, -32}, {160, 32, 32}, 1), target, 0, 1, true), 1);
    for (const BspNode& node : target.nodes)
        EXPECT_EQ(node.nodeFlags & NodeFlag::New, 0);
    EXPECT_TRUE(checkModel(target));

    // Any other code: the brush's polygons go through the subtract callback, the target's stay as they were.
    UModel other;
    UPolys otherPolys;
    other.polys = &otherPolys;
    csgBrush(room({0, 0, 0}), other, 0, 2, true);
    // The polygons are copied out beforehand, since the next operation appends nodes to the same
    // model. Nodes below before.size() are the room's and those from there on are the block's.
    std::vector<Poly> before(other.nodes.size());
    for (size_t n = 0; n < before.size(); ++n)
        nodePoly(other, int32_t(n), before[n]);
    EXPECT_EQ(csgBrush(box({96, -32, -32}, {160, 32, 32}), other, 0, 7, true), 1);
    Poly now;
    for (size_t n = 0; n < before.size(); ++n) {
        nodePoly(other, int32_t(n), now);
        EXPECT_EQ(now.vertices.size(), before[n].vertices.size()) << "node " << n;
    }
    int reversedOutside = 0;
    for (size_t n = before.size(); n < other.nodes.size(); ++n) {
        const BspNode& node = other.nodes[n];
        // For this operation code the New mark stays on the added nodes. The message is what is
        // printed if it was cleared.
        EXPECT_NE(node.nodeFlags & NodeFlag::New, 0) << "the clean-up ran";
        // The block's +x face lies at x = 160. Reversed, its normal is (-1, 0, 0) and its plane
        // distance is -1 * 160 = -160.
        reversedOutside += node.plane.X == -1 && node.plane.W == -160;
    }
    EXPECT_EQ(reversedOutside, 1) << "the block's +x face, in solid space, reversed";
}

TEST_F(LevelRebuildTest, IntersectWithAModelWithoutNodes) {
    // Solid everywhere keeps the whole brush, in its own space, linked to itself; empty everywhere keeps none.
    struct Case {
        uint8_t operation;
        int32_t outside;
        size_t kept;
    };
    // Operation 3 keeps the parts of the brush in solid space and 4 the parts in empty space. With
    // no nodes the whole target is one or the other, so all six faces stay or none do.
    for (const Case& c : {Case{3, 0, 6}, Case{3, 1, 0}, Case{4, 0, 0}, Case{4, 1, 6}}) {
        SCOPED_TRACE(int(c.operation) * 10 + c.outside);
        UObject* brush = addBrushActor(Shape::Box, {64, 64, 64}, 0, 0, {.location = {500, 0, 0}});
        auto* brushModel = dynamic_cast<UModel*>(readField<UObject*>(brush, offsets::Actor::Brush));
        // A copy is needed because the operation replaces the brush's own polygon list, not the
        // target's.
        const std::vector<Poly> original = brushModel->polys->polys;
        UModel target;
        target.outside = c.outside;
        EXPECT_EQ(csgBrush(brush, target, 0, c.operation, false), 1);
        EXPECT_TRUE(target.nodes.empty());
        const std::vector<Poly>& kept = brushModel->polys->polys;
        ASSERT_EQ(kept.size(), c.kept);
        // When nothing is kept the field is compared with itself, so its value is checked only in
        // the cases that keep polygons.
        EXPECT_EQ(brushModel->polysLinked, c.kept ? 1 : brushModel->polysLinked);
        for (size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(kept[i].link, int32_t(i));
            EXPECT_EQ(kept[i].brushPoly, int32_t(i));
            EXPECT_EQ(kept[i].actor, nullptr);
            ASSERT_EQ(kept[i].vertices.size(), original[i].vertices.size());
            // The brush stands at x = 500, so a match with the original vertices shows that the
            // kept polygons were brought back from world space. The tolerance covers rounding on
            // the way there and back.
            for (size_t k = 0; k < kept[i].vertices.size(); ++k)
                EXPECT_TRUE(near(kept[i].vertices[k], original[i].vertices[k], 1e-3f));
        }
    }
    // A brush model without a polygon object is left alone.
    UObject* bare = room({0, 0, 0});
    auto* bareModel = dynamic_cast<UModel*>(readField<UObject*>(bare, offsets::Actor::Brush));
    bareModel->polys = nullptr;
    // The point is a marker: if the operation cleared the brush model before noticing the absent
    // polygon list, it would be gone.
    bareModel->points.push_back({1, 2, 3});
    UModel target;
    EXPECT_EQ(csgBrush(bare, target, 0, 3, false), 0);
    EXPECT_EQ(bareModel->points.size(), 1u);
}

TEST_F(LevelRebuildTest, RebuildBspKeepsTheGeometry) {
    room({0, 0, 0});
    const BuildStats geometry = rebuildGeometry(level());
    const uint32_t revision = model()->revision;
    const BuildStats bsp = rebuildBsp(level(), 1, 12, true, true);
    // No brush is applied in this call, hence the 0 in front. The other counts must equal those of
    // the full rebuild, since the tree is made again from the geometry already in the model.
    EXPECT_EQ(rebuildFields(bsp), (std::array<uint64_t, 6>{0, geometry.nodes, geometry.surfaces, geometry.leaves,
                                                    geometry.zones, 0}));
    // Unlike rebuildGeometry, which leaves the merged polygons in the list, this rebuild ends with
    // the list empty.
    EXPECT_TRUE(model()->polys->polys.empty());
    EXPECT_EQ(model()->revision, revision + 1);
}

TEST_F(LevelRebuildTest, OpenLeavesFrontSubtreesFirstWithoutChains) {
    UModel tree;
    // Node: front, back, coplanar.
    const int32_t links[][3] = {{1, 2, 5}, {-1, 3, -1}, {-1, -1, -1}, {-1, -1, 4}, {-1, -1, -1}, {-1, -1, -1}};
    for (const auto& l : links) {
        BspNode node;
        node.front = l[0];
        node.back = l[1];
        node.coplanar = l[2];
        tree.nodes.push_back(node);
    }
    std::vector<int32_t> noFront, noBack;
    // From node 0 the walk goes to 1, which has no front, then to its back child 3, which has
    // neither, and then to 2, which has neither. Nodes 4 and 5 are reachable only through coplanar
    // links, so they are left out although they have no children.
    collectOpenLeaves(tree, noFront, noBack, 0);
    EXPECT_EQ(noFront, (std::vector<int32_t>{1, 3, 2}));
    EXPECT_EQ(noBack, (std::vector<int32_t>{3, 2}));
}

// A link joins a polygon to a group only if it names an earlier polygon. The first three cases
// break that rule, so all six polygons get their own surface: 6 for the room and 6 more make 12.
// In the last case polygon 2 links to 1, which links to 0, so three polygons share one surface and
// the total is 6 + 4 = 10.
TEST_F(LevelRebuildTest, BadLinksHeadGroupsOfTheirOwn) {
    struct Case {
        const char* name;
        std::array<int32_t, 6> links;
        size_t surfaces;
    };
    // A room first, so the target's surface numbers differ from the brush's polygon numbers.
    const Case cases[] = {
        {"below -1", {-5, -1, -1, -1, -1, -1}, 12},
        {"past the count", {-1, 99, -1, -1, -1, -1}, 12},
        {"forward", {-1, 3, -1, -1, -1, -1}, 12},
        {"chained to the head", {-1, 0, 1, -1, -1, -1}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UModel target;
        UPolys targetPolys;
        target.polys = &targetPolys;
        csgBrush(room({0, 0, 0}), target, 0, 2, false);
        UObject* brush = room({0, 0, 1024});
        auto* brushModel = dynamic_cast<UModel*>(readField<UObject*>(brush, offsets::Actor::Brush));
        for (size_t i = 0; i < 6; ++i)
            brushModel->polys->polys[i].link = c.links[i];
        EXPECT_EQ(csgBrush(brush, target, 0, 2, false), 1) << "no problem counted";
        EXPECT_EQ(target.surfaces.size(), c.surfaces);
        // The first six surfaces belong to the room, so the check starts at 6. Actor pointers show
        // that no polygon was attached to one of the room's surfaces.
        for (size_t s = 6; s < target.surfaces.size(); ++s)
            EXPECT_EQ(target.surfaces[s].actor, brush);
    }
}

TEST_F(LevelRebuildTest, FlatBrushChangesNothing) {
    UModel target;
    UPolys targetPolys;
    target.polys = &targetPolys;
    csgBrush(room({0, 0, 0}), target, 0, 2, true);
    const std::unique_ptr<UModel> before = snapshot(target);
    // A scale of 0 in x presses the box into a plane, so its faces no longer bound a volume.
    UObject* flat = addBrushActor(Shape::Box, {256, 256, 256}, 2, 0, {.location = {64, 0, 0}, .mainScale = {0, 1, 1}});
    auto* flatModel = dynamic_cast<UModel*>(readField<UObject*>(flat, offsets::Actor::Brush));
    const std::vector<Poly> flatPolys = flatModel->polys->polys;
    // The operation is refused as a whole and counted as one problem. Neither the target nor the
    // brush may change, and the zero tolerance on the brush's vertices means they must not have
    // been transformed and brought back.
    EXPECT_EQ(csgBrush(flat, target, 0, 2, true), 0);
    EXPECT_EQ(geometryProblemCount, 1);
    EXPECT_TRUE(sameArrays(*before, target));
    ASSERT_EQ(flatModel->polys->polys.size(), flatPolys.size());
    for (size_t i = 0; i < flatPolys.size(); ++i)
        for (size_t k = 0; k < flatPolys[i].vertices.size(); ++k)
            EXPECT_TRUE(near(flatModel->polys->polys[i].vertices[k], flatPolys[i].vertices[k], 0));

    // In a rebuild it counts as applied, with its problem.
    const BuildStats stats = rebuildGeometry(level());
    // Both the room and the flat brush are in the level, so two are counted here even though
    // csgBrush returned 0 for the flat one. The six nodes are the room's alone.
    EXPECT_EQ(stats.brushes, 2u);
    EXPECT_EQ(stats.problems, 1u);
    EXPECT_EQ(stats.nodes, 6u);
}

} // namespace
} // namespace vc::test
