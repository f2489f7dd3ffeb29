// The active brush, its two edit wrappers, the mover refresh and the brush,
// mover and brushbuild verbs, on a new map (builder cube of ±128 at the origin).

#include "editor/geometry/brush_actors.h"
#include "editor/geometry/builder_brush.h"
#include "editor/geometry/native_builders.h"
#include "engine/core/object.h"
#include "engine/core/vector_ops.h"
#include "tests/editor/gl/new_map_brush.h"
#include "tests/support/mod_package.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

namespace vc::test {
namespace {

using vector_ops::operator+;

// Reads the property straight from the object's memory at a byte offset. The element picks one
// entry of a fixed array, as with KeyPos, where each mover key has its own Vector.
Vector vec(const UObject* actor, int64_t offset, int32_t element = 0) {
    return readField<Vector>(actor, offset, element);
}

// The bounds are inclusive, so a tolerance of 0 asks for equal components, which the tests use
// where a value must be stored exactly. A NaN component fails its comparison and gives false.
bool brushNear(const Vector& a, const Vector& b, float tolerance) {
    return std::fabs(a.X - b.X) <= tolerance && std::fabs(a.Y - b.Y) <= tolerance &&
           std::fabs(a.Z - b.Z) <= tolerance;
}

// Flattens the polygons in their stored order, vertex by vertex. Two results can therefore be
// compared index by index, provided the edit between them keeps the order of polygons and
// vertices.
std::vector<Vector> worldVertices(const UObject* brush) {
    std::vector<Vector> out;
    for (const Poly& poly : brushWorldPolys(brush))
        out.insert(out.end(), poly.vertices.begin(), poly.vertices.end());
    return out;
}

::testing::AssertionResult sameVertices(const std::vector<Vector>& a, const std::vector<Vector>& b) {
    // The sizes are compared first because the loop below indexes b with positions taken from a.
    if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " against " << b.size();
    for (size_t i = 0; i < a.size(); ++i)
        if (!brushNear(a[i], b[i], 1e-3f))
            return ::testing::AssertionFailure() << "vertex " << i << " (" << a[i].X << ", " << a[i].Y << ", "
                                                 << a[i].Z << ") against (" << b[i].X << ", " << b[i].Y << ", "
                                                 << b[i].Z << ")";
    return ::testing::AssertionSuccess();
}

// The size of the brush's polygons along Y (1) or Z (2).
float extent(const UObject* brush, int axis) {
    // The limits start inverted so that the first vertex replaces both. The loop reads the model's
    // own polygons, not the world ones, so the actor's location, rotation and scale have no part
    // in the result. A cube with Z from -32 to 32 gives 64.
    float low = 1e30f, high = -1e30f;
    for (const Poly& poly : modelOf(brush)->polys->polys)
        for (const Vector& v : poly.vertices) {
            // Any axis other than 1 reads Z; X can't be measured with this helper.
            const float c = axis == 1 ? v.Y : v.Z;
            low = std::min(low, c);
            high = std::max(high, c);
        }
    return high - low;
}

// Adds two checks to the new map fixture, for the history and for the polygon cache. The tests
// take undoCount() before a verb and pass it to expectOneStep() afterwards.
class BrushEdit : public NewMapBrush {
protected:
    // The status equals the label of the one step the verb added.
    void expectOneStep(const std::string& line, size_t before) {
        // The comparison is for exactly one more step, so an edit that records two, or none, fails
        // as well. Verbs whose step label differs from their status, such as "mover key" and
        // "brushbuild", are checked by hand in their own tests.
        EXPECT_EQ(undoCount(), before + 1) << line;
        EXPECT_EQ(editor->history.undoDescription(), editor->statusText) << line;
    }
    // A polygon cache entry for the brush, as the panes keep one.
    void cacheEntry(UObject* brush) {
        editor->brushPolygonCache.lookup(brush, nullptr);
        // The count of 1 requires the cache to have been empty before, so each edit under test
        // must have dropped the previous entry. A failed ASSERT here leaves this helper but not
        // the calling test.
        ASSERT_EQ(editor->brushPolygonCache.size(), 1u);
    }
};

// Steps through each kind of selection and then through a level with no brush, where the verbs
// must refuse before they open a step.
TEST_F(BrushEdit, ActiveBrushIsTheSelectedBrushWithAModelElseTheBuilder) {
    ASSERT_TRUE(command("csgadd"));
    UObject* added = editor->selectedActor;
    ASSERT_NE(added, builder);
    ASSERT_TRUE(command("add Light"));
    UObject* light = editor->selectedActor;
    UObject* emptyBrush = nullptr;
    ASSERT_TRUE(command("csgadd"));
    emptyBrush = editor->selectedActor;
    // Clearing the Brush property leaves a selected actor that is still a brush but has no model,
    // the case in which activeBrush() must pass over the selection.
    writeField<UObject*>(emptyBrush, offsets::Actor::Brush, nullptr);

    // Each pair is the selection and the brush expected from it. No selection, a light and a brush
    // without a model fall back to the builder; just the added brush with its model stands for
    // itself.
    const std::pair<UObject*, UObject*> cases[] = {
        {nullptr, builder}, {light, builder}, {added, added}, {emptyBrush, builder}};
    for (const auto& [selected, active] : cases) {
        editor->selectActor(selected);
        EXPECT_EQ(editor->activeBrush(), active);
    }

    // A level without any brush actor: nothing to edit, nothing recorded.
    editor->selectActor(nullptr);
    // Takes the pointers out of the actor list, the builder's included, so the fallback has
    // nothing to find either. The selection is cleared first, so no removed brush is still
    // selected.
    std::erase_if(editor->actors, [](UObject* actor) { return actor->isAName(Name("Brush")); });
    EXPECT_EQ(editor->activeBrush(), nullptr);
    const size_t before = undoCount();
    for (const char* line : {"brush scale 2", "brush snap", "brush applytransform"}) {
        // The status is overwritten on each pass so that the message left by the previous verb
        // can't satisfy the check.
        editor->statusText = "before";
        EXPECT_FALSE(command(line)) << line;
        EXPECT_EQ(editor->statusText, "no brush to edit") << line;
    }
    EXPECT_EQ(undoCount(), before);
}

// Follows the undo and redo counts through four edits in a row, so each part depends on the
// history left by the one before it.
TEST_F(BrushEdit, WrappersRecordOneStepAndDropTheCacheEntry) {
    UModel* model = modelOf(builder);
    const std::vector<Poly> original = model->polys->polys;
    // Scaling and undoing leaves no undo step and one redo step. The redo step is needed so that
    // the next edit has something to empty.
    ASSERT_TRUE(command("brush scale 2"));
    ASSERT_TRUE(command("undo"));
    ASSERT_EQ(editor->history.redoCount(), 1u);

    // An actor edit that changes nothing is still a step; redo is emptied.
    cacheEntry(builder);
    EXPECT_TRUE(editor->editActiveBrush("Nothing", [](UObject*) {}));
    // The count before this edit is 0, because the scale step was undone above, so one undo step
    // is expected now.
    expectOneStep("Nothing", 0);
    EXPECT_EQ(editor->statusText, "Nothing");
    EXPECT_EQ(editor->history.redoCount(), 0u);
    EXPECT_EQ(editor->brushPolygonCache.size(), 0u);

    // A model edit that succeeds; undo restores the polygons.
    cacheEntry(builder);
    // Returning true keeps the change. The same model pointer is read before the edit, after it
    // and after the undo, so the polygons must be restored inside the existing UModel object.
    EXPECT_TRUE(editor->editActiveBrushModel("Drop one", [](UObject*, UModel& m) {
        m.polys->polys.pop_back();
        return true;
    }));
    expectOneStep("Drop one", 1);
    EXPECT_EQ(editor->brushPolygonCache.size(), 0u);
    EXPECT_EQ(model->polys->polys.size(), original.size() - 1);
    ASSERT_TRUE(command("undo"));
    EXPECT_TRUE(samePolys(model->polys->polys, original));

    // A model edit that changes the polygons and then fails leaves them as
    // they were, byte for byte, with no step.
    cacheEntry(builder);
    // At this point there is one undo step, "Nothing", and one redo step, "Drop one". A failed
    // edit must keep both, whereas a successful one would empty the redo side.
    const size_t undoBefore = undoCount(), redoBefore = editor->history.redoCount();
    // Brings the bounding box in line with the present polygons, so that the box compared after
    // the failure is the one that belongs to them.
    geometry::refreshBounds(*model);
    const Box boxBefore = model->boundingBox;
    EXPECT_FALSE(editor->editActiveBrushModel("Vertex edit", [](UObject*, UModel& m) {
        // Changes a coordinate as well as the number of polygons, so a rollback that restores just
        // one of the two is caught. The moved vertex also lies far outside the old bounding box.
        m.polys->polys.front().vertices.front().X += 1000;
        m.polys->polys.pop_back();
        return false;
    }));
    EXPECT_EQ(editor->statusText, "Vertex edit failed");
    EXPECT_EQ(undoCount(), undoBefore);
    EXPECT_EQ(editor->history.redoCount(), redoBefore);
    EXPECT_FALSE(editor->history.isOpen());
    // The cache entry goes even though the edit failed, since the polygons were changed for a
    // while and then put back.
    EXPECT_EQ(editor->brushPolygonCache.size(), 0u);
    EXPECT_TRUE(samePolys(model->polys->polys, original));
    EXPECT_TRUE(brushNear(model->boundingBox.min, boxBefore.min, 0));
    EXPECT_TRUE(brushNear(model->boundingBox.max, boxBefore.max, 0));

    // A model without a polygon object: no step.
    UPolys* polys = model->polys;
    // The polygon object is detached rather than emptied, and put back at the end of the test. An
    // empty polygon list would be a different case from a null pointer.
    model->polys = nullptr;
    editor->statusText = "before";
    bool ran = false;
    // The callback sets the flag and would report success, so a false result together with an
    // unset flag shows that the wrapper refused before calling it.
    EXPECT_FALSE(editor->editActiveBrushModel("X", [&](UObject*, UModel&) { return ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(editor->statusText, "brush has no polygons");
    EXPECT_FALSE(command("brush snap"));
    EXPECT_EQ(editor->statusText, "brush has no polygons");
    EXPECT_EQ(undoCount(), undoBefore);
    model->polys = polys;
}

// Moving a mover that stands at key 2 must write the new offset into KeyPos[2] and leave KeyNum at
// 2.
TEST_F(BrushEdit, RefreshMoverStoresTheKeyItStandsAt) {
    // The engine's Mover and a subclass of it from a script package.
    for (const char* line : {"addmover", "addmover EngineTest.TestMover"}) {
        ASSERT_TRUE(command(line)) << line;
        UObject* mover = editor->selectedActor;
        ASSERT_TRUE(mover && mover->isAName(Name("Mover"))) << line;
        ASSERT_TRUE(command("mover key 2"));
        // Read after the key is chosen and before the move. If KeyPos[2] is (0, 0, 0) here, the
        // move must leave it at (0, 0, 128).
        const Vector key2 = vec(mover, offsets::Mover::KeyPos, 2);
        ASSERT_TRUE(command("move 0 0 128"));
        EXPECT_TRUE(brushNear(vec(mover, offsets::Mover::KeyPos, 2), key2 + Vector{0, 0, 128}, 1e-3f)) << line;
        EXPECT_EQ(readField<uint8_t>(mover, offsets::Mover::KeyNum), 2) << line;
        // The mover pointer must still be in the actor list, so refreshing may not swap the actor
        // for a new one.
        EXPECT_NE(std::find(editor->actors.begin(), editor->actors.end(), mover), editor->actors.end()) << line;
    }
    // The mover from the last pass is still selected. Its class shows that the package's subclass
    // was placed and not the plain Mover.
    EXPECT_EQ(editor->selectedActor->objectClass->name, Name("TestMover"));

    ASSERT_TRUE(command("add Light"));
    UObject* light = editor->selectedActor;
    const Vector at = vec(light, offsets::Actor::Location);
    // An actor that is no mover, and a null pointer, must both be accepted and do nothing. The
    // light's location is compared with tolerance 0.
    editor->refreshMover(light);
    editor->refreshMover(nullptr);
    EXPECT_TRUE(brushNear(vec(light, offsets::Actor::Location), at, 0));
}

TEST_F(BrushEdit, BrushVerbsParseTheirArguments) {
    struct Case {
        const char* line;
        Vector scale;
    };
    // Components left out count as 1, so "2" gives (2, 1, 1). Reading ends at the first word that
    // is no number: "a" gives 0 for X, and the two 3s after it are not used, so Y and Z stay 1.
    const Case scales[] = {{"brush scale 2", {2, 1, 1}}, {"brush scale", {1, 1, 1}}, {"brush scale a 3 3", {0, 1, 1}}};
    // The float and the byte that follow the three scale floats get values of their own. They show
    // that the verb writes just the vector and not the whole structure.
    writeField<float>(builder, offsets::Brush::MainScale + 12, 0.5f);
    writeField<uint8_t>(builder, offsets::Brush::MainScale + 16, 3);
    for (const Case& c : scales) {
        const size_t before = undoCount();
        EXPECT_TRUE(command(c.line)) << c.line;
        EXPECT_EQ(editor->statusText, "Brush scale");
        expectOneStep(c.line, before);
        EXPECT_TRUE(brushNear(brushMainScale(builder), c.scale, 0)) << c.line;
        EXPECT_EQ(readField<float>(builder, offsets::Brush::MainScale + 12), 0.5f) << c.line;
        EXPECT_EQ(readField<uint8_t>(builder, offsets::Brush::MainScale + 16), 3) << c.line;
    }

    // The axis letter is case-sensitive. A capital X, or no axis at all, ends up negating Z, so
    // (1, 2, 3) becomes (1, 2, -3). The status repeats the argument as typed, which leaves a
    // trailing space when there is none.
    const std::pair<const char*, const char*> mirrors[] = {{"brush mirror X", "Brush mirror X"},
                                                           {"brush mirror", "Brush mirror "}};
    for (const auto& [line, status] : mirrors) {
        setBrushMainScale(builder, {1, 2, 3});
        EXPECT_TRUE(command(line));
        EXPECT_EQ(editor->statusText, status);
        EXPECT_TRUE(brushNear(brushMainScale(builder), {1, 2, -3}, 0)) << line;
    }
    setBrushMainScale(builder, {1, 2, 3});
    EXPECT_TRUE(command("brush mirror x"));
    EXPECT_TRUE(brushNear(brushMainScale(builder), {-1, 2, 3}, 0));

    // No word, "all" and a word the verb doesn't know, here because of its capitals, have the same
    // effect: everything is reset. The values are written again on each pass, so each line has to
    // clear them itself.
    for (const char* line : {"brush reset", "brush reset all", "brush reset ROTATION"}) {
        writeField(builder, offsets::Actor::Location, Vector{5, 6, 7});
        writeField(builder, offsets::Actor::PrePivot, Vector{1, 2, 3});
        writeField(builder, offsets::Actor::Rotation, Rotator{1, 2, 3});
        setBrushMainScale(builder, {2, 2, 2});
        EXPECT_TRUE(command(line));
        EXPECT_TRUE(brushNear(vec(builder, offsets::Actor::Location), {}, 0)) << line;
        EXPECT_TRUE(brushNear(vec(builder, offsets::Actor::PrePivot), {}, 0)) << line;
        EXPECT_EQ(readField<Rotator>(builder, offsets::Actor::Rotation).Yaw, 0) << line;
        EXPECT_TRUE(brushNear(brushMainScale(builder), {1, 1, 1}, 0)) << line;
    }
    // Resetting the scale covers both scales of the brush, the main one and the one applied after
    // it in PostScale.
    setBrushMainScale(builder, {2, 2, 2});
    writeField(builder, offsets::Brush::PostScale, Vector{3, 3, 3});
    EXPECT_TRUE(command("brush reset scale"));
    EXPECT_EQ(editor->statusText, "Brush reset scale");
    EXPECT_TRUE(brushNear(vec(builder, offsets::Brush::PostScale), {1, 1, 1}, 0));
    EXPECT_TRUE(brushNear(brushMainScale(builder), {1, 1, 1}, 0));

    // With a yaw set, the pivot offset is turned before it reaches the world. Clearing PrePivot
    // must therefore be made up for in rotated form, or the world vertices would shift.
    writeField(builder, offsets::Actor::PrePivot, Vector{16, 8, 4});
    writeField(builder, offsets::Actor::Rotation, Rotator{0, 16384, 0});
    const std::vector<Vector> world = worldVertices(builder);
    EXPECT_TRUE(command("brush reset pivot"));
    EXPECT_TRUE(brushNear(vec(builder, offsets::Actor::PrePivot), {}, 0));
    EXPECT_TRUE(sameVertices(worldVertices(builder), world));

    const size_t before = undoCount();
    // The word after "brush" is case-sensitive too, so "Scale" is unknown although "scale" works.
    // The refused word is repeated in the status, and nothing is recorded.
    for (const auto& [line, status] : {std::pair{"brush", "unknown brush command "},
                                       std::pair{"brush Scale 2", "unknown brush command Scale"}}) {
        EXPECT_FALSE(command(line));
        EXPECT_EQ(editor->statusText, status);
    }
    EXPECT_EQ(undoCount(), before);
}

TEST_F(BrushEdit, PivotSnapsOnlyWhenAskedAndSnappingIsOn) {
    struct Case {
        const char* line;
        bool snapping;
        Vector location;
    };
    // On the grid of 16, Z = 8 is half a step and rounds up to 16 when snapping is on. In the
    // third case reading ends at "x", so Y and Z are 0 and the word "snapped" has no effect: X
    // stays 1, where snapping would make it 0.
    const Case cases[] = {{"brush pivot 16 0 8 snapped", true, {16, 0, 16}},
                          {"brush pivot 16 0 8 snapped", false, {16, 0, 8}},
                          {"brush pivot 1 x 3 snapped", true, {1, 0, 0}},
                          {"brush pivot 16 0 8", true, {16, 0, 8}}};
    for (const Case& c : cases) {
        // Every case starts from a brush at the origin without a pivot offset, since the previous
        // case has moved both. The world vertices are taken after this, because they are what the
        // verb must keep while Location changes.
        writeField(builder, offsets::Actor::Location, Vector{});
        writeField(builder, offsets::Actor::PrePivot, Vector{});
        editorGrid().snapLocation = c.snapping;
        const std::vector<Vector> world = worldVertices(builder);
        const size_t before = undoCount();
        EXPECT_TRUE(command(c.line)) << c.line;
        expectOneStep(c.line, before);
        EXPECT_EQ(editor->statusText, "Brush pivot");
        EXPECT_TRUE(brushNear(vec(builder, offsets::Actor::Location), c.location, 0)) << c.line;
        EXPECT_TRUE(sameVertices(worldVertices(builder), world)) << c.line;
    }
}

TEST_F(BrushEdit, ApplyTransformAndSnapBakeIntoThePolygons) {
    // Scale and rotation are combined so that the order in which they are baked matters. With the
    // stretch along X and a yaw on top, applying them the wrong way round would give other world
    // vertices.
    setBrushMainScale(builder, {2, 1, 1});
    writeField(builder, offsets::Actor::Rotation, Rotator{0, 16384, 0});
    const std::vector<Vector> world = worldVertices(builder);
    size_t before = undoCount();
    EXPECT_TRUE(command("brush applytransform"));
    EXPECT_EQ(editor->statusText, "Transform permanently");
    expectOneStep("applytransform", before);
    EXPECT_TRUE(sameVertices(worldVertices(builder), world));
    EXPECT_TRUE(brushNear(brushMainScale(builder), {1, 1, 1}, 0));
    const Rotator rotation = readField<Rotator>(builder, offsets::Actor::Rotation);
    // The bitwise OR is 0 only if all three angles are 0.
    EXPECT_EQ(rotation.Pitch | rotation.Yaw | rotation.Roll, 0);

    // Selects the builder so that the move applies to it. Moving by 3 puts corners that were at X
    // = 128 at 131, and snapping must bring them back to 128.
    ASSERT_TRUE(command("builder"));
    ASSERT_TRUE(command("move 3 0 0"));
    before = undoCount();
    EXPECT_TRUE(command("brush snap"));
    EXPECT_EQ(editor->statusText, "Snap brush vertices");
    expectOneStep("snap", before);
    // Each world coordinate is compared with its own nearest multiple of 16. Snapping the local
    // coordinates alone would fail whenever the actor itself stands off the grid.
    for (const Vector& v : worldVertices(builder))
        EXPECT_TRUE(brushNear(v, {std::round(v.X / 16) * 16, std::round(v.Y / 16) * 16, std::round(v.Z / 16) * 16},
                         1e-3f));

    // An axis of grid size 0 keeps its coordinates.
    writeField(builder, offsets::Actor::Location, Vector{3, 5, 7});
    // Y is the axis without a grid. The location's Y of 5 puts those coordinates off a grid of 16,
    // so rounding them anyway would show as a difference.
    editorGrid().gridSize = {16, 0, 16};
    const std::vector<Vector> unsnapped = worldVertices(builder);
    EXPECT_TRUE(command("brush snap"));
    const std::vector<Vector> snapped = worldVertices(builder);
    // The count must match before the loop pairs the vertices by index.
    ASSERT_EQ(snapped.size(), unsnapped.size());
    for (size_t i = 0; i < snapped.size(); ++i)
        EXPECT_NEAR(snapped[i].Y, unsnapped[i].Y, 1e-3f);
}

TEST_F(BrushEdit, MoverKeyClampsAndNeedsASelectedMover) {
    ASSERT_TRUE(command("addmover"));
    UObject* mover = editor->selectedActor;
    // Keys are held to the range 0 to 7: 9 becomes 7 and -3 becomes 0. The status names the key
    // that was reached and not the number typed.
    for (const auto& [line, status, key] : {std::tuple{"mover key 9", "mover key 7", 7},
                                            std::tuple{"mover key -3", "mover key 0", 0}}) {
        // Gives the target key an offset, so that going there has to place the mover 64 units
        // above its base position.
        writeField(mover, offsets::Mover::KeyPos, Vector{0, 0, 64}, key);
        const size_t before = undoCount();
        EXPECT_TRUE(command(line));
        EXPECT_EQ(editor->statusText, status);
        EXPECT_EQ(undoCount(), before + 1);
        EXPECT_EQ(editor->history.undoDescription(), "Set mover keyframe");
        EXPECT_TRUE(brushNear(vec(mover, offsets::Actor::Location),
                         vec(mover, offsets::Mover::BasePos) + vec(mover, offsets::Mover::KeyPos, key), 1e-3f))
            << line;
    }
    const size_t before = undoCount();
    // The mover is still selected here, so an unknown word after "mover" is refused with the same
    // message as a missing mover.
    EXPECT_FALSE(command("mover frame 2"));
    EXPECT_EQ(editor->statusText, "select a mover to choose its key");
    editor->selectActor(builder);
    editor->statusText = "before";
    EXPECT_FALSE(command("mover key 2"));
    EXPECT_EQ(editor->statusText, "select a mover to choose its key");
    EXPECT_EQ(undoCount(), before);
}

TEST_F(BrushEdit, BrushBuildRunsNativeBuildersFromTheLineAlone) {
    // This is a copy of the parameter table. Setting NumSteps in it prepares a reference build
    // without touching the values the verb starts from.
    std::vector<NativeBuilder> table = builderParams();
    auto stair = std::find_if(table.begin(), table.end(), [](const NativeBuilder& b) { return b.name == "LinearStair"; });
    ASSERT_NE(stair, table.end());
    for (BuilderParam& param : stair->params)
        if (param.name == "NumSteps") param.value = 4;

    const size_t before = undoCount();
    // The builder's name is matched without regard to case. The words "x" and "=5" are no complete
    // name and value pairs and are passed over, so just NumSteps differs from the defaults.
    EXPECT_TRUE(command("brushbuild linearstair NumSteps=4 x =5"));
    EXPECT_EQ(editor->statusText, "built LinearStair");
    EXPECT_EQ(editor->history.undoDescription(), "Build LinearStair");
    EXPECT_EQ(undoCount(), before + 1);
    const std::vector<Poly> built = modelOf(builder)->polys->polys;
    // Undoes the verb's build, so that the reference build below starts from the same brush before
    // the two results are compared.
    ASSERT_TRUE(command("undo"));
    std::string error;
    ASSERT_TRUE(runNativeBuilder(*stair, builder, &error)) << error;
    EXPECT_TRUE(samePolys(modelOf(builder)->polys->polys, built));

    // The leading number of "4abc" is taken and the rest dropped, so this builds the same stair as
    // NumSteps=4.
    EXPECT_TRUE(command("brushbuild LinearStair NumSteps=4abc"));
    EXPECT_TRUE(samePolys(modelOf(builder)->polys->polys, built));

    const size_t steps = undoCount();
    const std::vector<Poly> kept = modelOf(builder)->polys->polys;
    EXPECT_FALSE(command("brushbuild LinearStair NumSteps=abc"));
    EXPECT_FALSE(editor->statusText.empty());
    // Searching backwards from position 0 can match only at the start, so npos means that the
    // status doesn't begin with "built".
    EXPECT_EQ(editor->statusText.rfind("built", 0), std::string::npos);
    EXPECT_EQ(undoCount(), steps);
    EXPECT_TRUE(samePolys(modelOf(builder)->polys->polys, kept));

    EXPECT_FALSE(command("brushbuild nosuch"));
    EXPECT_EQ(editor->statusText, "no brush builder nosuch");
}

TEST_F(BrushEdit, NonFiniteNativeValuesBuildAsZero) {
    // Puts a known shape on the builder before each Volumetric line. If a build is refused, the
    // brush left behind is then the same for the reference and for every tested value.
    ASSERT_TRUE(command("brushbuild CubeBuilder"));
    // The result isn't checked, because the test needs just the status and the polygons that a
    // height of 0 leads to, whether or not it builds.
    command("brushbuild Volumetric Height=0");
    const std::string zeroStatus = editor->statusText;
    const std::vector<Poly> zero = modelOf(builder)->polys->polys;
    // 1e999 is too large for a float or a double, so it covers overflow while reading, beside the
    // values spelled as infinity or NaN.
    for (const char* value : {"inf", "nan", "1e999", "-inf"}) {
        ASSERT_TRUE(command("brushbuild CubeBuilder"));
        command(std::string("brushbuild Volumetric Height=") + value);
        EXPECT_EQ(editor->statusText, zeroStatus) << value;
        EXPECT_TRUE(samePolys(modelOf(builder)->polys->polys, zero)) << value;
        for (const Poly& poly : modelOf(builder)->polys->polys)
            for (const Vector& v : poly.vertices)
                ASSERT_TRUE(std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z)) << value;
    }
}

TEST_F(BrushEdit, BrushBuildRunsScriptBuildersWithPersistentValues) {
    EXPECT_TRUE(command("brushbuild cubebuilder Height=64"));
    EXPECT_EQ(editor->statusText, "built CubeBuilder");
    EXPECT_EQ(editor->history.undoDescription(), "Build CubeBuilder");
    EXPECT_FLOAT_EQ(extent(builder, 2), 64);

    // Height isn't on this line, yet the brush stays 64 high: script builders keep their values
    // between commands. Width shows up along Y.
    ASSERT_TRUE(command("brushbuild CubeBuilder Width=32"));
    EXPECT_FLOAT_EQ(extent(builder, 2), 64);
    EXPECT_FLOAT_EQ(extent(builder, 1), 32);

    const std::vector<Poly> kept = modelOf(builder)->polys->polys;
    const size_t before = undoCount();
    // A build that fails must leave the polygons and the history alone, even though the line also
    // carries a name the builder doesn't have.
    EXPECT_FALSE(command("brushbuild CubeBuilder Height=-1 Unknown=3"));
    EXPECT_EQ(undoCount(), before);
    EXPECT_TRUE(samePolys(modelOf(builder)->polys->polys, kept));
    EXPECT_EQ(editor->statusText.rfind("built", 0), std::string::npos);
    // Height is given again so that the result doesn't depend on whether the refused line left its
    // -1 in the builder.
    ASSERT_TRUE(command("brushbuild CubeBuilder Height=64 Breadth=128"));
    EXPECT_FALSE(samePolys(modelOf(builder)->polys->polys, kept));

    // Undo restores the brush, not the builder's values.
    ASSERT_TRUE(command("undo"));
    EXPECT_TRUE(samePolys(modelOf(builder)->polys->polys, kept));
    ASSERT_TRUE(command("brushbuild CubeBuilder"));
    EXPECT_FLOAT_EQ(extent(builder, 2), 64);
}

// A test Editor package in place of the kit's: a builder that fails without
// leaving a message shows an empty status.
TEST_F(BrushEdit, ScriptBuilderFailingWithoutAMessageLeavesTheStatusEmpty) {
    // Removes the known path of the kit's Editor package, so that the name can be taken by the
    // package built below. That package brings its own BrushBuilder, the base class its builder
    // needs.
    objects::registry().packagePaths.erase("editor");
    const ModBuild build =
        buildModPackage("Editor", {{"BrushBuilder", "class BrushBuilder expands Object abstract;\n"},
                                   {"Silent", "class Silent expands BrushBuilder;\n"
                                              "event bool Build() { return false; }\n"}});
    ASSERT_TRUE(build.compiled) << ::testing::PrintToString(build.log);
    ASSERT_EQ(loadModPackage("Editor", build.bytes), std::vector<std::string>{});

    const std::vector<Poly> kept = modelOf(builder)->polys->polys;
    const size_t before = undoCount();
    // A status set beforehand tells a cleared status from one that was left as it was.
    editor->statusText = "before";
    EXPECT_FALSE(command("brushbuild silent"));
    EXPECT_EQ(editor->statusText, "");
    EXPECT_EQ(undoCount(), before);
    EXPECT_FALSE(editor->history.isOpen());
    EXPECT_TRUE(samePolys(modelOf(builder)->polys->polys, kept));
}

// The editor counts runaway jumps per command, as the game does per tick. A
// builder that passes the limit, or fails an Assert, ends only its command
// with the message; the level and the open scripts stay, and the next
// command's scripts have the whole limit again.
TEST_F(BrushEdit, ScriptCriticalErrorsEndOnlyTheirCommand) {
    objects::registry().packagePaths.erase("editor");
    const ModBuild build = buildModPackage(
        "Editor",
        {{"BrushBuilder", "class BrushBuilder expands Object abstract;\n"},
         {"Short", "class Short expands BrushBuilder;\n"
                   "event bool Build() { local int i; for (i = 0; i < 1000; i++) {} return false; }\n"},
         {"Endless", "class Endless expands BrushBuilder;\n"
                     "event bool Build() { local int i; while (true) { i++; } return true; }\n"},
         {"Failing", "class Failing expands BrushBuilder;\n"
                     "event bool Build() { Assert(false); return true; }\n"}});
    ASSERT_TRUE(build.compiled) << ::testing::PrintToString(build.log);
    ASSERT_EQ(loadModPackage("Editor", build.bytes), std::vector<std::string>{});
    ASSERT_TRUE(command("editscript Engine.Light"));
    // The added text makes the open buffer differ from the class's source, so a buffer that was
    // closed or loaded again after an error would be noticed.
    editor->scriptBuffers[0].text += "\n// edited\n";
    const std::string edited = editor->scriptBuffers[0].text;

    const std::vector<Poly> kept = modelOf(builder)->polys->polys;
    const size_t before = undoCount();
    // Noted as it stands and compared later, so the test makes no assumption about whether the new
    // map counts as modified.
    const bool modified = editor->levelModified();
    const size_t actors = editor->actors.size();
    for (const auto& [line, message] :
         {std::pair<const char*, const char*>{"brushbuild Endless", "Runaway loop detected"},
          {"brushbuild Failing", "Assertion failed"}}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(command(line));
        EXPECT_EQ(editor->statusText.rfind("Critical Error: ", 0), 0u) << editor->statusText;
        EXPECT_NE(editor->statusText.find(message), std::string::npos) << editor->statusText;
        EXPECT_TRUE(waitForLogLine(editor->logCapture, editor->statusText));
        // The step opened for the build must be gone, with neither an entry in the history nor a
        // transaction left open for the next command.
        EXPECT_EQ(undoCount(), before);
        EXPECT_FALSE(editor->history.isOpen());
        EXPECT_EQ(editor->levelModified(), modified);
        EXPECT_EQ(editor->actors.size(), actors);
        EXPECT_TRUE(samePolys(modelOf(builder)->polys->polys, kept));
        ASSERT_EQ(editor->scriptBuffers.size(), 1u);
        EXPECT_EQ(editor->scriptBuffers[0].text, edited);
    }
    // Past 10 M jumps in the session, scripts still run.
    EXPECT_FALSE(command("brushbuild Short"));
    // Short returns false without a message, so an empty status means its 1000 passes ran to the
    // end. Jumps carried over from Endless would have ended it with a critical error.
    EXPECT_EQ(editor->statusText, "");
    EXPECT_TRUE(command("add Engine.Light"));
}

TEST_F(BrushEdit, BrushBuildNeedsABuilderBrushWithAModel) {
    UObject* model = readField<UObject*>(builder, offsets::Actor::Brush);
    writeField<UObject*>(builder, offsets::Actor::Brush, nullptr);
    size_t before = undoCount();
    // The missing model is reported before the name is looked up, so even an unknown builder gets
    // this message.
    for (const char* line : {"brushbuild cube", "brushbuild CubeBuilder", "brushbuild nosuch"}) {
        EXPECT_FALSE(command(line));
        EXPECT_EQ(editor->statusText, "The builder brush has no model") << line;
    }
    // The model goes back first, so that the next checks fail for one reason alone: the builder is
    // no longer in the actor list.
    writeField<UObject*>(builder, offsets::Actor::Brush, model);
    std::erase(editor->actors, builder);
    for (const char* line : {"brushbuild cube", "brushbuild nosuch"}) {
        EXPECT_FALSE(command(line));
        EXPECT_EQ(editor->statusText, "no builder brush") << line;
    }
    EXPECT_EQ(undoCount(), before);
}

// A run of the program on a new map with the actions in frame 1.
EditorRun runActions(std::initializer_list<const char*> actions) {
    // The actions share frame 1, so their effect depends on being run in the order given, each
    // expectation after the commands it checks.
    std::vector<std::pair<int, std::string>> atFrame;
    for (const char* action : actions)
        atFrame.emplace_back(1, action);
    return runNewMapActions(atFrame, 2);
}

// A run of the program scales the builder brush and undoes it.
TEST(BrushEditRun, ScaleAndUndoThroughFrameActions) {
    // Scaling X by 2 moves the corner at (128, 128, 128) to (256, 128, 128). After the undo no
    // vertex may be left there.
    const EditorRun run = runActions(
        {"exec brush scale 2 1 1", "expect vertex 256 128 128", "exec undo", "expect novertex 256 128 128"});
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.errText;
    // Two expectations and the summary make three lines; the exec actions add none. The
    // expectation lines are matched by their beginning, so more text may follow.
    ASSERT_EQ(run.out.size(), 3u) << run.errText;
    EXPECT_EQ(run.out[0].rfind("expect vertex 256 128 128: passed", 0), 0u) << run.out[0];
    EXPECT_EQ(run.out[1].rfind("expect novertex 256 128 128: passed", 0), 0u) << run.out[1];
    EXPECT_EQ(run.out[2], "expectations: 2 passed, 0 failed");
}

// A run of the program snaps the moved builder brush back onto the grid.
TEST(BrushEditRun, SnapPutsTheMovedBuilderOnTheGrid) {
    // The builder is selected before the move. The off-grid check comes before the snap and shows
    // that the move by 3 took effect, without which the last expectation would pass on an
    // untouched cube.
    const EditorRun run = runActions({"exec grid 16 0", "exec builder", "exec move 3 0 0", "expect offgrid 16",
                                      "exec brush snap", "expect grid 16"});
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.errText;
    ASSERT_EQ(run.out.size(), 3u) << run.errText;
    EXPECT_EQ(run.out[0].rfind("expect offgrid 16: passed", 0), 0u) << run.out[0];
    EXPECT_EQ(run.out[1].rfind("expect grid 16: passed", 0), 0u) << run.out[1];
    EXPECT_EQ(run.out[2], "expectations: 2 passed, 0 failed");
}

} // namespace
} // namespace vc::test
