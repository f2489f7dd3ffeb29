// Brush and mover actors made from the builder brush, intersecting the builder brush with the level, the
// editor's rebuild command and the small model services beside them.

#include "tests/geometry/brush_check.h"
#include "tests/geometry/geometry_fixture.h"
#include "tests/geometry/model_check.h"
#include "tests/geometry/scenes.h"
#include "tests/geometry/geometry_level.h"

#include "editor/geometry/brush_actors.h"
#include "editor/geometry/level_rebuild.h"
#include "editor/geometry/model_build.h"
#include "editor/geometry/model_nodes.h"
#include "editor/geometry/poly.h"
#include "editor/geometry/special_brushes.h"
#include "engine/core/class.h"
#include "engine/core/name.h"
#include "engine/core/registry.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace vc::test {
namespace {

// Puts the six counters into one array, so that a single comparison covers them all. The number
// lists in the tests below rely on this order: brushes, nodes, surfaces, leaves, zones, problems.
std::array<uint64_t, 6> fields(const BuildStats& s) {
    return {s.brushes, s.nodes, s.surfaces, s.leaves, s.zones, s.problems};
}

::testing::AssertionResult same(const Rotator& a, const Rotator& b) {
    // Angles are compared as they stand, so two that differ by a whole turn count as different.
    if (a.Pitch == b.Pitch && a.Yaw == b.Yaw && a.Roll == b.Roll) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << a.Pitch << " " << a.Yaw << " " << a.Roll << " vs " << b.Pitch << " " << b.Yaw << " " << b.Roll;
}

::testing::AssertionResult sameVertices(const Poly& a, const Poly& b) {
    // Corners are compared pair by pair, so the same polygon started at another corner fails.
    if (a.vertices.size() != b.vertices.size())
        return ::testing::AssertionFailure() << "vertex counts differ";
    // near is run a second time on a mismatch to hand on its own failure message.
    for (size_t k = 0; k < a.vertices.size(); ++k)
        if (!near(a.vertices[k], b.vertices[k], 0)) return near(a.vertices[k], b.vertices[k], 0);
    return ::testing::AssertionSuccess();
}

// The object list may hold null entries, which are skipped; its plain size would not tell how many
// objects exist.
size_t liveObjects() {
    const std::vector<UObject*>& all = objects::allObjects();
    return size_t(std::count_if(all.begin(), all.end(), [](const UObject* o) { return o != nullptr; }));
}

// The preset of that name, looked up as the editor's commands do: without regard to case, first match wins.
const SpecialBrushPreset& preset(std::string_view name) {
    for (const SpecialBrushPreset& p : specialBrushPresets())
        if (equalsIgnoreCase(p.name, name)) return p;
    // Throwing fails the test at once, where a fallback preset would let it run on with the wrong
    // flags.
    throw std::out_of_range("no preset");
}

// The box around a polygon list's vertices.
std::pair<Vector, Vector> brushExtent(const std::vector<Poly>& polys) {
    // The box starts inside out, so the first vertex sets both ends. An empty list returns it that
    // way, with lo above hi.
    constexpr float big = std::numeric_limits<float>::infinity();
    Vector lo{big, big, big}, hi{-big, -big, -big};
    for (const Poly& poly : polys)
        for (const Vector& v : poly.vertices)
            geometry::takeIn(lo, hi, v);
    return {lo, hi};
}

// Offers two routes to the same brush: addBox goes through the shared builder brush and the code
// under test, while box makes an actor directly, as the reference. The builder brush keeps
// whatever the last call gave it, so the order of calls within a test matters.
class BrushActorsTest : public GeometryLevelTest {
protected:
    // The builder brush made a box over lo..hi (at its centre, unturned).
    void builderBox(const Vector& lo, const Vector& hi) {
        // The polygons are built around the origin and the location moves them into place: 0..256
        // along X becomes -128..128 at X = 128. Only location and rotation are reset here; scales
        // and the pre-pivot keep what a test wrote to them.
        const Vector size = hi - lo;
        brushPolys->polys.clear();
        buildCubeBrush(*brushPolys, nullptr, size.X, size.Y, size.Z);
        writeField(brush(), offsets::Actor::Location, (lo + hi) * 0.5f);
        writeField(brush(), offsets::Actor::Rotation, Rotator{});
    }
    // A box brush over lo..hi added through the builder brush.
    UObject* addBox(const Vector& lo, const Vector& hi, uint8_t operation, int32_t flags = 0) {
        // The builder brush is left holding this box, so a test that needs another shape
        // afterwards must set it up again.
        builderBox(lo, hi);
        return addBrush(level(), brush(), operation, flags);
    }
    // The same box as a brush actor of its own, made by the fixture.
    UObject* box(const Vector& lo, const Vector& hi, uint8_t operation, uint32_t flags = 0) {
        // Doesn't touch the builder brush, so it can be used without disturbing a shape already
        // prepared there.
        return addBrushActor(BrushShape::Box, hi - lo, operation, flags, {.location = (lo + hi) * 0.5f});
    }
    // Gives null both for an empty Brush property and for an object of another class, so callers
    // check the result before using it.
    UModel* modelOf(const UObject* actor) const {
        return dynamic_cast<UModel*>(readField<UObject*>(actor, offsets::Actor::Brush));
    }
};

// ---------------------------------------------------------------------------------------------------------
// Brush actors

TEST_F(BrushActorsTest, AddBrushMakesNothingWithoutPolygonsOrLevel) {
    // Both counts are taken first, so a refused call that leaves a stray actor, model or polygon
    // list behind is noticed.
    const size_t objectsBefore = liveObjects();
    const size_t actorsBefore = level()->actors.size();
    EXPECT_EQ(addBrush(level(), brush(), 1, 0), nullptr) << "the builder brush has no polygons";
    EXPECT_EQ(liveObjects(), objectsBefore);
    EXPECT_EQ(level()->actors.size(), actorsBefore);

    // With polygons in place, a null result from here on can only come from the one piece that
    // each call lacks.
    builderBox({-128, -128, -128}, {128, 128, 128});
    EXPECT_EQ(addBrush(nullptr, brush(), 1, 0), nullptr);
    EXPECT_EQ(addBrush(level(), nullptr, 1, 0), nullptr);
    // The polygon object goes first and the model after it; the other way round, the first of
    // these cases could no longer be reached.
    brushModel->polys = nullptr;
    EXPECT_EQ(addBrush(level(), brush(), 1, 0), nullptr) << "no polygon object";
    writeField(brush(), offsets::Actor::Brush, static_cast<UObject*>(nullptr));
    EXPECT_EQ(addBrush(level(), brush(), 1, 0), nullptr) << "no model";
    EXPECT_EQ(liveObjects(), objectsBefore);
    EXPECT_EQ(level()->actors.size(), actorsBefore);
}

TEST_F(BrushActorsTest, AddBrushAppendsACutBrushWithTheSourcesPlace) {
    // Starting without a polygon object makes addBrush supply one for the level model, besides the
    // copy that the new actor gets.
    model()->polys = nullptr;
    UObject* made = addBox({-128, -128, -128}, {128, 128, 128}, 2, 0x20);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(model()->polys, nullptr) << "the level model gets its polygon object";
    EXPECT_EQ(level()->actors.back(), made);
    // The fixture's level starts with two actors, so the new one is the third.
    EXPECT_EQ(level()->actors.size(), 3u);
    EXPECT_EQ(made->objectClass, objects::findClass("Engine.Brush"));
    EXPECT_EQ(readField<uint8_t>(made, offsets::Brush::CsgOper), 2);
    EXPECT_EQ(readField<int32_t>(made, offsets::Brush::PolyFlags), 0x20);
    EXPECT_EQ(readField<UObject*>(made, offsets::Actor::Level), level()->actors[0]);
    EXPECT_TRUE(readBoolField(made, offsets::Actor::bStatic)) << "the class defaults";
    UModel* copy = modelOf(made);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->polys, nullptr);
    EXPECT_NE(copy, brushModel);
    // Actor, model and polygon list must agree in flags, loaded state and outer; all three are new
    // objects of the level's package.
    for (UObject* object : {made, static_cast<UObject*>(copy), static_cast<UObject*>(copy->polys)}) {
        EXPECT_EQ(object->objectFlags, 0x370001u) << object->objectClass->name.toString();
        EXPECT_TRUE(object->loaded);
        EXPECT_EQ(object->outer, level()->outermost());
    }
    EXPECT_EQ(model()->nodes.size(), 6u) << "the empty level is cut at once";
    EXPECT_TRUE(checkModel(*model()));

    // The transform is taken whole: both scale records with their sheer.
    const Vector location{10, -20, 30}, prePivot{4, 5, 6};
    const Rotator rotation{100, -2000, 30000};
    writeField(brush(), offsets::Actor::Location, location);
    writeField(brush(), offsets::Actor::Rotation, rotation);
    writeField(brush(), offsets::Actor::PrePivot, prePivot);
    writeField(brush(), offsets::Brush::MainScale, Vector{2, 1, 0.5f});
    // Within a scale record the sheer rate lies 12 bytes in and the sheer axis 16, so each part is
    // written by itself. Distinct values in the main and the post scale show up a mix-up of the
    // two.
    writeField(brush(), offsets::Brush::MainScale + 12, 0.75f);
    writeField(brush(), offsets::Brush::MainScale + 16, uint8_t(3));
    writeField(brush(), offsets::Brush::PostScale, Vector{1, 3, 1});
    writeField(brush(), offsets::Brush::PostScale + 12, -0.25f);
    writeField(brush(), offsets::Brush::PostScale + 16, uint8_t(6));
    // The values are read back from the new actor, not from the builder brush, and must match
    // exactly because they are copied, not computed.
    UObject* placed = addBrush(level(), brush(), 1, 0);
    ASSERT_NE(placed, nullptr);
    EXPECT_TRUE(near(readField<Vector>(placed, offsets::Actor::Location), location, 0));
    EXPECT_TRUE(same(readField<Rotator>(placed, offsets::Actor::Rotation), rotation));
    EXPECT_TRUE(near(readField<Vector>(placed, offsets::Actor::PrePivot), prePivot, 0));
    EXPECT_TRUE(near(readField<Vector>(placed, offsets::Brush::MainScale), (Vector{2, 1, 0.5f}), 0));
    EXPECT_EQ(readField<float>(placed, offsets::Brush::MainScale + 12), 0.75f);
    EXPECT_EQ(readField<uint8_t>(placed, offsets::Brush::MainScale + 16), 3);
    EXPECT_TRUE(near(readField<Vector>(placed, offsets::Brush::PostScale), (Vector{1, 3, 1}), 0));
    EXPECT_EQ(readField<float>(placed, offsets::Brush::PostScale + 12), -0.25f);
    EXPECT_EQ(readField<uint8_t>(placed, offsets::Brush::PostScale + 16), 6);
    EXPECT_EQ(level()->actors.back(), placed);
}

TEST_F(BrushActorsTest, DuplicatedModelOwnsItsPolygons) {
    builderBox({-128, -64, -32}, {128, 64, 32});
    // The textures are compared by pointer alone, so two plain objects of another class serve.
    UObject* texture = make<UPolys>("Engine.Polys");
    UObject* current = make<UPolys>("Engine.Polys");
    std::vector<Poly>& source = brushPolys->polys;
    // Every source polygon gets a number of its own, so the reset to -1 in the copy can be seen.
    for (size_t i = 0; i < source.size(); ++i)
        source[i].brushPoly = int32_t(i);
    // Only polygon 2 has a texture. It must keep it, while the others take the current one in the
    // copy.
    source[2].texture = texture;
    brushModel->outside = 1;
    setCurrentTexture(current);

    UModel* copy = duplicateBrushModel(brush(), level()->outermost(), 0x70001);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->polys, nullptr);
    EXPECT_NE(copy->polys, brushPolys);
    EXPECT_EQ(copy->objectFlags, 0x70001u);
    EXPECT_EQ(copy->polys->objectFlags, 0x70001u);
    EXPECT_EQ(copy->outside, 1);
    // The copy carries polygons and bounds but no tree; a mover, further down, gets its tree as
    // well.
    EXPECT_TRUE(copy->nodes.empty());
    const std::vector<Poly>& polys = copy->polys->polys;
    ASSERT_EQ(polys.size(), source.size());
    for (size_t i = 0; i < polys.size(); ++i) {
        EXPECT_EQ(polys[i].brushPoly, -1);
        EXPECT_EQ(polys[i].texture, i == 2 ? texture : current);
        EXPECT_TRUE(sameVertices(polys[i], source[i]));
        EXPECT_EQ(polys[i].link, source[i].link);
    }
    EXPECT_EQ(source[0].texture, nullptr) << "the source keeps its own";
    EXPECT_TRUE(near(copy->boundingBox.min, {-128, -64, -32}));
    EXPECT_TRUE(near(copy->boundingBox.max, {128, 64, 32}));
    EXPECT_GT(copy->boundingSphere.W, 0.0f);

    // Changing the source after the copy was made shows whether the two still share vertex
    // storage.
    source[0].vertices[0] = {999, 999, 999};
    EXPECT_FALSE(near(polys[0].vertices[0], source[0].vertices[0])) << "the copy owns its vertices";
}

// Builds each scene twice, once through the builder brush and addBrush, once with actors made
// directly, and expects the same six statistics from both. A brush that lost its place, operation
// or flags on the first route could make them differ.
TEST_F(BrushActorsTest, AddsThenRebuildGiveTheLevelRebuildsStatistics) {
    const std::vector<BrushScene> scenes = brushScenes();
    const BrushScene& b1 = scenes[0];
    const BrushScene& b2 = scenes[2];
    ASSERT_TRUE(b2.portal);
    // Runs the room's full height from -128 to 128 and adds solid instead of cutting it.
    const SceneTruth::CsgBox pillar{{-32, -32, -128}, {32, 32, 128}, false};
    struct Case {
        const char* name;
        // Kept in the order of application, on which the result depends: a later box works on what
        // the earlier ones left.
        std::vector<SceneTruth::CsgBox> boxes;
        bool portal;
        int32_t boxFlags; // of the last box
        uint64_t zones;
    };
    // The plain room counts 2 zones, the semisolid pillar leaves that number alone, and the portal
    // sheet brings it to 3.
    const Case cases[] = {
        {"B1", b1.truth.boxes, false, 0, 2},
        {"B2 with a zone portal", b2.truth.boxes, true, 0, 3},
        {"B6 semisolid pillar", {b1.truth.boxes[0], pillar}, false, preset("semisolid pillar").polyFlags, 2},
    };
    const int32_t portalFlags = preset("zone portal").polyFlags;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the brushes of the case before and keeps the fixture's own two actors.
        level()->actors.resize(2);
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            const SceneTruth::CsgBox& b = c.boxes[i];
            // Only the last box takes the case's flags; in the third case that is the pillar,
            // while the room is cut with none.
            ASSERT_NE(addBox(b.lo, b.hi, b.subtract ? 2 : 1, i + 1 == c.boxes.size() ? c.boxFlags : 0),
                      nullptr);
        }
        if (c.portal) {
            // The sheet comes last, after the boxes, as in the direct version below. It leaves the
            // builder brush moved and turned, which builderBox undoes for the next case.
            brushPolys->polys.clear();
            buildSheetBrush(*brushPolys, nullptr, 512, 128);
            writeField(brush(), offsets::Actor::Location, Vector{256, 0, 0});
            writeField(brush(), offsets::Actor::Rotation, Rotator{16384, 0, 0});
            ASSERT_NE(addBrush(level(), brush(), 1, portalFlags), nullptr);
        }
        const BuildStats added = rebuildCommand(level(), {.rebuildGeometry = true});
        EXPECT_EQ(added.zones, c.zones);
        EXPECT_EQ(added.problems, 0u);
        // The flag counts as one when there is a portal, for the sheet's own brush actor.
        EXPECT_EQ(added.brushes, c.boxes.size() + c.portal);

        // The same brushes made directly, as the level rebuild's own tests make them.
        level()->actors.resize(2);
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            const SceneTruth::CsgBox& b = c.boxes[i];
            box(b.lo, b.hi, b.subtract ? 2 : 1, uint32_t(i + 1 == c.boxes.size() ? c.boxFlags : 0));
        }
        // The portal's flags are spelled out as a number here but come from the preset above, so
        // the comparison also ties the two together.
        if (c.portal)
            addBrushActor(BrushShape::Sheet, {512, 128, 0}, 1, 0x4000109,
                          {.location = {256, 0, 0}, .rotation = {16384, 0, 0}});
        EXPECT_EQ(fields(added), fields(rebuildGeometry(level())));
    }
}

// ---------------------------------------------------------------------------------------------------------
// Movers

TEST_F(BrushActorsTest, AddMoverMakesTheClassAskedForWhenItIsAMover) {
    builderBox({-64, -64, -64}, {64, 64, 64});
    UClass* mover = objects::findClass("Engine.Mover");
    struct Case {
        const char* given;
        const char* made;
        uint8_t keyNum;
    };
    // A missing class, or one that isn't a mover, falls back to Engine.Mover; a class derived from
    // it is kept. The last row expects the made actor to hold key number 7.
    const Case cases[] = {
        {nullptr, "Engine.Mover", 0},
        {"Engine.Brush", "Engine.Mover", 0},
        {"Engine.Actor", "Engine.Mover", 0},
        {"EngineTest.TestMover", "EngineTest.TestMover", 0},
        {"EngineTest.KeyNineMover", "EngineTest.KeyNineMover", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given ? c.given : "null");
        UClass* given = c.given ? objects::findClass(c.given) : nullptr;
        if (c.given) {
            // Without this check a class that failed to load would arrive as null and quietly
            // repeat the fallback case.
            ASSERT_NE(given, nullptr);
        }
        UObject* made = addMover(level(), brush(), given);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->objectClass, objects::findClass(c.made));
        EXPECT_TRUE(made->isA(mover));
        EXPECT_EQ(readField<uint8_t>(made, offsets::Mover::KeyNum), c.keyNum);
        EXPECT_EQ(level()->actors.back(), made);
    }
    EXPECT_EQ(addMover(nullptr, brush(), nullptr), nullptr);
    EXPECT_EQ(addMover(level(), nullptr, nullptr), nullptr);
}

TEST_F(BrushActorsTest, AddMoverStandsWhereTheBuilderIsWithItsOwnTree) {
    // A built level whose arrays the mover must leave alone.
    box({-128, -128, -128}, {128, 128, 128}, 2);
    rebuildGeometry(level());
    // The level's arrays are copied before the mover is made, since building the mover's tree runs
    // the same kind of geometry code and must not write into the level. The polygon count is noted
    // separately.
    const std::unique_ptr<UModel> before = snapshot(*model());
    const size_t levelPolys = model()->polys->polys.size();

    builderBox({-64, -64, -64}, {64, 64, 64});
    const Vector location{64, 32, -16};
    const Rotator rotation{100, 16384, -300};
    writeField(brush(), offsets::Actor::Location, location);
    writeField(brush(), offsets::Actor::Rotation, rotation);
    const size_t actors = level()->actors.size();
    UObject* made = addMover(level(), brush(), objects::findClass("EngineTest.KeyNineMover"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(level()->actors.size(), actors + 1);
    EXPECT_EQ(level()->actors.back(), made);
    EXPECT_EQ(made->objectFlags, 0x70001u);
    EXPECT_TRUE(made->loaded);
    EXPECT_EQ(readField<int32_t>(made, offsets::Brush::PolyFlags), 0);
    EXPECT_EQ(readField<UObject*>(made, offsets::Actor::Level), level()->actors[0]);
    // Zero keys: the mover stays where the builder brush is, and that is its base.
    EXPECT_TRUE(near(readField<Vector>(made, offsets::Actor::Location), location, 0));
    EXPECT_TRUE(same(readField<Rotator>(made, offsets::Actor::Rotation), rotation));
    EXPECT_TRUE(near(readField<Vector>(made, offsets::Mover::BasePos), location, 0));
    EXPECT_TRUE(same(readField<Rotator>(made, offsets::Mover::BaseRot), rotation));

    UModel* own = modelOf(made);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->objectFlags, 0x70001u);
    EXPECT_EQ(own->polys->objectFlags, 0x70001u);
    EXPECT_EQ(own->nodes.size(), 6u) << "its own tree";
    EXPECT_FALSE(own->bounds.empty()) << "with node bounds";
    EXPECT_FALSE(own->leafHulls.empty());
    // The bounds are in the mover's own space: the corner is at 64 on each axis although the actor
    // stands at (64, 32, -16).
    EXPECT_TRUE(near(own->boundingBox.max, {64, 64, 64}));
    EXPECT_TRUE(checkModel(*own));

    EXPECT_TRUE(sameArrays(*before, *model()));
    EXPECT_EQ(model()->polys->polys.size(), levelPolys);
}

// ---------------------------------------------------------------------------------------------------------
// Intersect

class IntersectTest : public BrushActorsTest {
protected:
    // B1, rebuilt; the builder brush a 256 cube at (128, 0, 0).
    void SetUp() override {
        // The base set-up has to come first, as it provides the level and the builder brush. The
        // cube then covers X 0..256 while the room covers -128..128, so half of it lies in open
        // space and half in solid.
        BrushActorsTest::SetUp();
        box({-128, -128, -128}, {128, 128, 128}, 2);
        rebuildGeometry(level());
        builderBox({0, -128, -128}, {256, 128, 128});
    }
};

TEST_F(IntersectTest, IntersectKeepsThePartInSolidAndDeintersectTheRest) {
    struct Case {
        bool deintersect;
        float loX, hiX; // in brush space
    };
    // Intersecting keeps world X 128..256, the solid half; less the brush's location of 128 that
    // is 0..128. Deintersecting keeps world X 0..128, which becomes -128..0.
    for (const Case& c : {Case{false, 0, 128}, Case{true, -128, 0}}) {
        SCOPED_TRACE(c.deintersect);
        // The earlier pass replaced the builder brush's polygons with its result, so the full cube
        // is made again.
        builderBox({0, -128, -128}, {256, 128, 128});
        const std::unique_ptr<UModel> before = snapshot(*model());
        EXPECT_TRUE(intersectBuilderBrush(level(), brush(), c.deintersect));
        EXPECT_TRUE(sameArrays(*before, *model())) << "the level stays as it was";
        const std::vector<Poly>& polys = brushPolys->polys;
        // Both halves measure 128 x 256 x 256, so one figure serves both passes.
        EXPECT_TRUE(checkBrush(polys, {.volume = 128.0 * 256 * 256}));
        const auto [lo, hi] = brushExtent(polys);
        EXPECT_TRUE(near(lo, {c.loX, -128, -128}, 1e-3f));
        EXPECT_TRUE(near(hi, {c.hiX, 128, 128}, 1e-3f));
        EXPECT_EQ(brushModel->polysLinked, 1);
        EXPECT_TRUE(brushModel->nodes.empty()) << "no tree";
        // The brush isn't centred again on what is left: its place stays, and the remaining
        // polygons sit to one side of it.
        EXPECT_TRUE(near(readField<Vector>(brush(), offsets::Actor::Location), (Vector{128, 0, 0}), 0));
    }
}

TEST_F(IntersectTest, ALevelWithoutNodesIsAllSolidOrAllEmpty) {
    struct Case {
        int32_t outside;
        bool deintersect;
        size_t kept;
    };
    // With outside at 0 the whole world is solid, so intersecting keeps all six faces and
    // deintersecting none; with outside at 1 it is the other way round.
    const Case cases[] = {{0, false, 6}, {1, false, 0}, {0, true, 0}, {1, true, 6}};
    for (const Case& c : cases) {
        // Joins both inputs into one number for the failure message: 11 means outside 1 with
        // deintersect on.
        SCOPED_TRACE(c.outside * 10 + c.deintersect);
        geometry::clear(*model(), true, true);
        model()->outside = c.outside;
        builderBox({0, -128, -128}, {256, 128, 128});
        EXPECT_TRUE(intersectBuilderBrush(level(), brush(), c.deintersect));
        // Keeping nothing is a valid result: the call still returns true and leaves an empty
        // polygon list.
        EXPECT_EQ(brushPolys->polys.size(), c.kept);
        EXPECT_TRUE(model()->nodes.empty());
    }
}

TEST_F(IntersectTest, MissingPiecesAndFlatBrushes) {
    const std::vector<Poly> original = brushPolys->polys;
    EXPECT_FALSE(intersectBuilderBrush(nullptr, brush(), false));
    EXPECT_FALSE(intersectBuilderBrush(level(), nullptr, false));
    // Each piece taken away is put back before the next call, so every refusal has a single cause.
    UModel* levelModel = level()->model;
    level()->model = nullptr;
    EXPECT_FALSE(intersectBuilderBrush(level(), brush(), false));
    level()->model = levelModel;
    brushModel->polys = nullptr;
    EXPECT_FALSE(intersectBuilderBrush(level(), brush(), true));
    brushModel->polys = brushPolys;
    // The property now holds a real object of the wrong class, which must be refused just as null
    // is.
    writeField(brush(), offsets::Actor::Brush, static_cast<UObject*>(brushPolys));
    EXPECT_FALSE(intersectBuilderBrush(level(), brush(), false)) << "the Brush property is no model";
    writeField(brush(), offsets::Actor::Brush, static_cast<UObject*>(brushModel));
    EXPECT_EQ(brushPolys->polys.size(), original.size());

    // A flat builder brush: the CSG runs and leaves it as it was.
    writeField(brush(), offsets::Brush::MainScale, Vector{0, 1, 1});
    EXPECT_TRUE(intersectBuilderBrush(level(), brush(), false));
    ASSERT_EQ(brushPolys->polys.size(), original.size());
    for (size_t i = 0; i < original.size(); ++i)
        EXPECT_TRUE(sameVertices(brushPolys->polys[i], original[i]));
}

// ---------------------------------------------------------------------------------------------------------
// Rebuild command

TEST_F(BrushActorsTest, RebuildCommandRunsThePassesAsked) {
    EXPECT_EQ(fields(rebuildCommand(nullptr, {.rebuildGeometry = true, .rebuildBsp = true})),
              (std::array<uint64_t, 6>{}));
    box({-128, -128, -128}, {128, 128, 128}, 2);
    // A flat brush counts a problem in the geometry pass only.
    addBrushActor(BrushShape::Box, {64, 64, 64}, 2, 0, {.location = {512, 0, 0}, .mainScale = {0, 1, 1}});

    // The revision serves as a pass counter: no pass adds nothing, one pass adds 1, and both
    // together add 2, which makes 4 by the end.
    const uint32_t revision = model()->revision;
    EXPECT_EQ(fields(rebuildCommand(level(), {})), (std::array<uint64_t, 6>{}));
    EXPECT_EQ(model()->revision, revision);
    EXPECT_TRUE(model()->nodes.empty());

    const BuildStats geometry = rebuildCommand(level(), {.rebuildGeometry = true});
    // The flat brush is counted among the 2 brushes and as the 1 problem, but adds no nodes: the 6
    // are the faces of the room.
    EXPECT_EQ(fields(geometry), (std::array<uint64_t, 6>{2, 6, 6, 1, 2, 1}));
    EXPECT_EQ(model()->revision, revision + 1);

    const RebuildOptions bspOnly{
        .rebuildBsp = true, .optimisation = 1, .balance = 12, .buildZones = true, .optimiseGeometry = true};
    const BuildStats bsp = rebuildCommand(level(), bspOnly);
    // This pass applies no brushes and reports 0 of them, yet it must bring back the same tree,
    // leaf and zone counts.
    EXPECT_EQ(fields(bsp), (std::array<uint64_t, 6>{0, 6, 6, 1, 2, 0}));
    EXPECT_EQ(model()->revision, revision + 2);

    RebuildOptions both = bspOnly;
    both.rebuildGeometry = true;
    const BuildStats all = rebuildCommand(level(), both);
    EXPECT_EQ(fields(all), (std::array<uint64_t, 6>{2, 6, 6, 1, 2, 0}))
        << "brushes from the geometry pass, the problems of the BSP pass";
    EXPECT_EQ(model()->revision, revision + 4);
    EXPECT_TRUE(model()->polys->polys.empty()) << "the BSP pass ran last";

    UModel* levelModel = level()->model;
    // A level without a model is answered like a null level, with all counters at zero.
    level()->model = nullptr;
    EXPECT_EQ(fields(rebuildCommand(level(), both)), (std::array<uint64_t, 6>{}));
    level()->model = levelModel;
}

// ---------------------------------------------------------------------------------------------------------
// Small services

TEST_F(BrushActorsTest, FindEngineClass) {
    UClass* model = findEngineClass("Model");
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model, objects::findClass("Engine.Model"));
    EXPECT_EQ(model->outermost()->name.toString(), "Engine");
    // The name is looked up without regard to case.
    EXPECT_EQ(findEngineClass("polys"), objects::findClass("Engine.Polys"));

    // An unknown name yields a class bearing that name instead of null, and a second request must
    // return the same object. Callers can't take a non-null result as proof that the class was
    // there before.
    UClass* lacking = findEngineClass("NoSuchEngineClass");
    ASSERT_NE(lacking, nullptr);
    EXPECT_EQ(lacking->name.toString(), "NoSuchEngineClass");
    EXPECT_EQ(findEngineClass("NoSuchEngineClass"), lacking);
    EXPECT_EQ(findEngineClass(""), nullptr);
    EXPECT_EQ(findEngineClass(nullptr), nullptr);
}

TEST_F(BrushActorsTest, PointInSolid) {
    // A model without nodes has no faces to test against, so its outside flag alone decides: 0 is
    // solid everywhere, 1 is open.
    UModel bare;
    EXPECT_TRUE(geometry::pointInSolid(bare, {0, 0, 0}));
    bare.outside = 1;
    EXPECT_FALSE(geometry::pointInSolid(bare, {0, 0, 0}));

    struct Probe {
        Vector at;
        bool solid;
    };
    struct Case {
        const char* name;
        std::vector<SceneTruth::CsgBox> boxes;
        std::vector<Probe> probes;
    };
    const std::vector<BrushScene> scenes = brushScenes();
    // The probe at Z = 129 lies one unit beyond the ceiling at 128, so it tells a misplaced face
    // from a correct one.
    const Case cases[] = {
        {"B1", scenes[0].truth.boxes, {{{0, 0, 0}, false}, {{0, 0, 129}, true}, {{100, -100, 100}, false}}},
        {"B4", scenes[3].truth.boxes, {{{0, 0, 0}, true}, {{90, 90, 0}, false}, {{0, 0, -129}, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        level()->actors.resize(2);
        for (const SceneTruth::CsgBox& b : c.boxes)
            box(b.lo, b.hi, b.subtract ? 2 : 1);
        rebuildGeometry(level());
        for (const Probe& p : c.probes) {
            EXPECT_EQ(geometry::pointInSolid(*model(), p.at), p.solid)
                << p.at.X << " " << p.at.Y << " " << p.at.Z;
        }
        // The short form must agree with the full one when that is given null as its last
        // argument.
        EXPECT_EQ(pointZone(*model(), {0, 0, 0}), geometry::pointZone(*model(), {0, 0, 0}, nullptr));
    }
    // Runs on the level left by the last case, B4, where this point was found to be open; it must
    // lie in zone 1.
    EXPECT_EQ(pointZone(*model(), {90, 90, 0}), 1);
}

TEST_F(BrushActorsTest, WalksEndOnBadIndicesAndCycles) {
    // One node, solid, whose front child is past the list and whose back child is itself.
    UModel damaged;
    BspNode node;
    node.plane = {0, 0, 1, 0};
    node.vertexCount = 4;
    // Index 7 in a list of one node and a back child of 0, the node itself, are two ways to ruin a
    // walk: one reads past the end, the other never stops.
    node.front = 7;
    node.back = 0;
    damaged.nodes.push_back(node);
    EXPECT_FALSE(geometry::pointInSolid(damaged, {0, 0, 1})) << "in front of a solid face: outside";
    EXPECT_TRUE(geometry::pointInSolid(damaged, {0, 0, -1})) << "behind it: solid, the cycle ends";
    damaged.nodes[0].front = -1;
    // The model's outside flag was not set, so the walk starts out solid. In front of a solid face
    // the answer turned to open; a face marked NotSolid has no say, and the starting state stands.
    damaged.nodes[0].nodeFlags = NodeFlag::NotSolid;
    EXPECT_TRUE(geometry::pointInSolid(damaged, {0, 0, 1})) << "a non-solid face leaves it inside";
}

TEST_F(BrushActorsTest, RefreshBoundsIsBuildBound) {
    builderBox({-10, 20, -30}, {50, 60, 70});
    UModel expected;
    // Both models look at the same polygon object, so any difference comes from how the bounds are
    // worked out.
    expected.polys = brushPolys;
    geometry::buildBound(expected);
    // The old bounds are wiped, or values left from earlier could pass without refreshBounds doing
    // anything. The builder's polygons are centred, so the box to expect is 30, 20 and 50 either
    // side of the origin.
    brushModel->boundingBox = {};
    brushModel->boundingSphere = {};
    geometry::refreshBounds(*brushModel);
    EXPECT_TRUE(near(brushModel->boundingBox.min, expected.boundingBox.min, 0));
    EXPECT_TRUE(near(brushModel->boundingBox.max, expected.boundingBox.max, 0));
    EXPECT_EQ(brushModel->boundingBox.valid, expected.boundingBox.valid);
    EXPECT_EQ(brushModel->boundingSphere.X, expected.boundingSphere.X);
    EXPECT_EQ(brushModel->boundingSphere.W, expected.boundingSphere.W);
}

} // namespace
} // namespace vc::test
