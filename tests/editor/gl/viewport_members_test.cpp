// The editor's camera, picking and overlay members on a level of the kit's
// map builder: what they take from the editor's own state (camera, actor
// list, selection, view switches, brush polygon cache).

#include "editor/geometry/primitive_brushes.h"
#include "engine/core/class_lookup.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/editor/editor_kit.h"
#include "tests/editor/recording_sink.h"
#include "tools/kit/test_map.h"

#include <memory>

namespace vc::test {
namespace {

// Builds a small level, points the editor at it and calls the editor's camera, picking and overlay
// members directly. The level is a room holding the builder brush, a cube brush at the origin and
// a pawn at X 200. Expected results follow from these positions, so moving an actor here changes
// the numbers in the tests. Drawing goes into a recording sink, whose lines are then counted and
// checked for colour and thickness. The tests change the level, camera and selection as they run,
// so later steps depend on what earlier ones left behind.
class EditorViewports : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        startEditor({});
        map = std::make_unique<TestMapBuilder>("ViewportLevel");
        map->setModel(roomWithBlocks({-512, -512, 0}, {512, 512, 512}, 32, {}));
        // The builder brush is taken by its place in the actor list, before the cube and pawn are
        // added; editor->builderBrush() is expected to return this same actor.
        builder = map->level()->actors[1];
        cube = brush(2);
        pawn = actor("Engine.Pawn", {200, 0, 0});
        editor->level = map->level();
        // Assigned after the cube and pawn exist, so that the list the editor receives already
        // holds them.
        editor->actors = map->level()->actors;
    }

    UObject* actor(const char* cls, const Vector& at) {
        UObject* made = map->addActor(cls);
        writeField(made, offsets::Actor::Location, at);
        return made;
    }
    // Makes a brush actor at the origin with its own model and polygon list, filled with a cube.
    // Both scales are set to 1, so the cube keeps the size it was built with.
    UObject* brush(uint8_t csgOper) {
        UObject* made = actor("Engine.Brush", {});
        auto* model = dynamic_cast<UModel*>(
            objects::constructObject(objects::findClass("Engine.Model"), map->level()->outer, Name(), 0));
        model->polys = dynamic_cast<UPolys*>(
            objects::constructObject(objects::findClass("Engine.Polys"), map->level()->outer, Name(), 0));
        buildCubeBrush(*model->polys, nullptr, 64, 64, 64);
        // The cast makes the value written a plain UObject pointer instead of a UModel pointer.
        writeField(made, offsets::Actor::Brush, static_cast<UObject*>(model));
        writeField(made, offsets::Brush::CsgOper, csgOper);
        writeField(made, offsets::Brush::MainScale, Vector{1, 1, 1});
        writeField(made, offsets::Brush::PostScale, Vector{1, 1, 1});
        return made;
    }

    std::unique_ptr<TestMapBuilder> map;
    UObject* builder = nullptr;
    UObject* cube = nullptr;
    UObject* pawn = nullptr;
};

TEST_F(EditorViewports, BrushMembersFollowTheSelection) {
    EXPECT_EQ(editor->builderBrush(), builder);
    EXPECT_EQ(editor->brushColor(builder), (editor::LineColour{255, 40, 40, 255}));
    EXPECT_EQ(editor->brushColor(cube), (editor::LineColour{255, 160, 40, 255}));
    EXPECT_TRUE(editor->isBrushActor(cube));
    EXPECT_FALSE(editor->isBrushActor(pawn));
    // Without a brush selected the builder brush is the active one.
    EXPECT_EQ(editor->activeBrush(), builder);
    editor->selectActor(cube);
    EXPECT_EQ(editor->activeBrush(), cube);

    // The selected brush is computed afresh, the others come from the cache.
    const float x0 = editor->cachedBrushPolygons(cube)[0].a.X;
    editor->selectActor(pawn);
    // The location is written straight into the field, so the editor is not told of the move. With
    // the pawn selected the cube still reads x0 from the cache; selecting the cube again shows x0
    // + 1000.
    writeField(cube, offsets::Actor::Location, Vector{1000, 0, 0});
    EXPECT_FLOAT_EQ(editor->cachedBrushPolygons(cube)[0].a.X, x0);
    editor->selectActor(cube);
    EXPECT_FLOAT_EQ(editor->cachedBrushPolygons(cube)[0].a.X, x0 + 1000);

    // Moving the selection drops the moved actors' entries.
    editor->selectActor(nullptr);
    const float y0 = editor->cachedBrushPolygons(cube)[0].a.Y;
    editor->clickSelect(cube, false);
    // The second click adds to the selection, so the move below has to shift both actors.
    editor->clickSelect(pawn, true);
    editor->moveSelectionBy({0, 50, 0});
    EXPECT_FLOAT_EQ(readField<Vector>(pawn, offsets::Actor::Location).Y, 50);
    EXPECT_FLOAT_EQ(readField<Vector>(cube, offsets::Actor::Location).Y, 50);
    // Deselecting first matters: a selected brush is computed afresh and would show y0 + 50 even
    // if its old cache entry had survived.
    editor->selectActor(nullptr);
    EXPECT_FLOAT_EQ(editor->cachedBrushPolygons(cube)[0].a.Y, y0 + 50);
}

TEST_F(EditorViewports, LevelEdgesAndLinks) {
    editor->collectLevelEdges();
    EXPECT_EQ(editor->levelEdges.size(), editor::collectLevelEdges(map->level()->model).size());
    EXPECT_FALSE(editor->levelEdges.empty());
    editor->level = nullptr;
    // Without a level the edges collected before must be cleared, not kept.
    editor->collectLevelEdges();
    EXPECT_TRUE(editor->levelEdges.empty());
    editor->level = map->level();

    ReachSpec spec;
    spec.start = pawn;
    spec.end = cube;
    map->addReachSpec(spec);
    RecordingSink sink;
    const editor::OrthoView& top = editor->orthoViews[0];
    editor->drawPathLinksOrtho(sink, top, {0, 0}, {400, 300});
    // From X -500 the cube at 0 and the pawn at 200 are both in front of the camera, 500 and 700
    // units away.
    editor->cameraLocation = {-500, 0, 0};
    editor->drawPathLinksPerspective(sink, {0, 0}, {400, 300});
    // Links are switched off up to here, so neither view may have drawn; afterwards each view adds
    // one line, the orthographic one first.
    EXPECT_TRUE(sink.lines.empty());
    editor->showLinks = true;
    editor->drawPathLinksOrtho(sink, top, {0, 0}, {400, 300});
    editor->drawPathLinksPerspective(sink, {0, 0}, {400, 300});
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_FLOAT_EQ(sink.lines[0].thickness, 1.0f);
    EXPECT_FLOAT_EQ(sink.lines[1].thickness, 1.5f);
}

TEST_F(EditorViewports, PickingAndCameraMembers) {
    // The camera at the origin looking along +X, the pawn ahead of it.
    const ImVec2 corner{10, 20}, size{400, 300}, centre{210, 170};
    // The centre is the corner plus half the size, 10 + 200 and 20 + 150, which is where a point
    // straight ahead is projected.
    EXPECT_EQ(editor->pickActor(centre, corner, size), pawn);
    Vector view;
    EXPECT_TRUE(editor->projectToView({200, 0, 0}, view));
    EXPECT_FLOAT_EQ(editor->viewToScreen(view, corner, size).x, centre.x);
    // Inside the room: looking down finds the floor.
    editor->cameraLocation = {0, 0, 100};
    const int32_t floor = editor->pickSurface({0, 0, -1});
    EXPECT_GE(floor, 0);
    editor->level = nullptr;
    EXPECT_EQ(editor->pickSurface({0, 0, -1}), -1);
    editor->level = map->level();

    // Orthographic picking leaves out actors hidden in the editor.
    editor::OrthoView& top = editor->orthoViews[0];
    top.zoom = 1;
    // The pane's centre is (210, 170). At zoom 1 a unit is one pixel, so the pawn at X 200 lies
    // 200 pixels to the right, at (410, 170).
    const ImVec2 onPawn{10 + 200 + 200, 20 + 150};
    EXPECT_EQ(editor->pickActorOrtho(top, onPawn, corner, size), pawn);
    writeBoolField(pawn, offsets::Actor::bHiddenEd, true);
    EXPECT_EQ(editor->pickActorOrtho(top, onPawn, corner, size), nullptr);

    // The controls change the editor's camera members.
    editor->cameraLocation = {};
    // Half a second forward at speed 1000 covers 500 units. Ten pixels of mouse movement turn the
    // yaw by 400, about 2 degrees, so nearly all of that distance is along X.
    editor->applyCameraControls({.wheel = 1, .mouseDelta = {10, 0}, .rightDown = true, .forward = true,
                                 .frameTime = 0.5f});
    EXPECT_FLOAT_EQ(editor->cameraSpeed, 1000);
    EXPECT_EQ(editor->cameraRotation.Yaw, 400);
    EXPECT_GT(editor->cameraLocation.X, 400);

    // Segments go out yellow or in their colour; a selected surface is outlined green.
    RecordingSink sink;
    editor->cameraLocation = {};
    editor->cameraRotation = {};
    editor->projectSegment(sink, {100, 0, 0}, {100, 10, 0}, corner, size);
    editor->projectSegmentToScreen(sink, {100, 0, 0}, {100, 10, 0}, corner, size, {1, 2, 3, 255});
    editor->drawActorCylinder(sink, pawn, corner, size);
    // Two lines come from the segments and 36 from the cylinder, which makes index 37 the
    // cylinder's last line.
    ASSERT_EQ(sink.lines.size(), 38u);
    EXPECT_EQ(sink.lines[0].colour, (editor::LineColour{255, 255, 0, 255}));
    EXPECT_EQ(sink.lines[1].colour, (editor::LineColour{1, 2, 3, 255}));
    EXPECT_EQ(sink.lines[37].colour, (editor::LineColour{255, 255, 0, 255}));
    sink.lines.clear();
    editor->drawSelectedSurfaces(sink, corner, size);
    EXPECT_TRUE(sink.lines.empty());
    editor->cameraLocation = {0, 0, 300};
    // A pitch of -16384 is a quarter turn down, so the floor surface picked earlier is in view
    // from inside the room.
    editor->cameraRotation = {-16384, 0, 0};
    editor->selectedSurfaces = {floor};
    editor->drawSelectedSurfaces(sink, corner, size);
    ASSERT_FALSE(sink.lines.empty());
    EXPECT_EQ(sink.lines[0].colour, (editor::LineColour{80, 255, 80, 255}));

    // Icons are off with their switch.
    editor->showActorIcons = false;
    EXPECT_FALSE(editor->drawActorIcon(sink, pawn, {0, 0}, 1));
}

} // namespace
} // namespace vc::test
