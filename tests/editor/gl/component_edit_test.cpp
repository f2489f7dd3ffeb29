// Component editing of the active brush on a new map (builder cube of ±128 at
// the origin): the edit modes, the component cache, the mode and gizmo keys,
// face extrusion, the clip tool and the drag record.

#include "editor/brush/brush_components.h"
#include "editor/geometry/brush_edit.h"
#include "editor/geometry/brush_transform.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/editor/brush_faces.h"
#include "tests/editor/gui_frames.h"
#include "tests/editor/scripted_gizmo.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace vc::test {
namespace {

using editor::Component;
using editor::EditMode;
using editor::GizmoKind;

// The lowest and highest world coordinate of the brush on the axis.
std::pair<float, float> worldRange(const UObject* brush, int axis) {
    // The bounds start inverted, so a brush without vertices yields 1e30 to -1e30 and matches no
    // expected range. A NaN coordinate fails both comparisons and leaves the bounds as they are,
    // which is why finiteness is tested apart in allFinite.
    float low = 1e30f, high = -1e30f;
    for (const Poly& poly : brushWorldPolys(brush))
        for (const Vector& v : poly.vertices) {
            // Axis 0 is X, 1 is Y, and any other value reads Z.
            const float c = axis == 0 ? v.X : axis == 1 ? v.Y : v.Z;
            low = std::min(low, c);
            high = std::max(high, c);
        }
    return {low, high};
}

::testing::AssertionResult rangeIs(const UObject* brush, int axis, float low, float high) {
    // The range is measured in world space, after the brush's placement and scale, and the
    // tolerance of 0.001 takes up rounding from that transform. On failure the message gives the
    // measured range, not the expected one.
    const auto [l, h] = worldRange(brush, axis);
    if (std::fabs(l - low) <= 1e-3f && std::fabs(h - high) <= 1e-3f) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "axis " << axis << ": " << l << " to " << h;
}

// Reads the model's own polygons without the world transform, so a bad vertex is found where it is
// stored. The brush must have a model and a polygon list.
bool allFinite(const UObject* brush) {
    for (const Poly& poly : modelOf(brush)->polys->polys)
        for (const Vector& v : poly.vertices)
            if (!std::isfinite(v.X) || !std::isfinite(v.Y) || !std::isfinite(v.Z)) return false;
    return true;
}

// Every test starts from its own new map, so a test may damage the builder brush, its model
// pointers or the editor's actor list without putting everything back for the next one.
class ComponentEdit : public GuiFrameFixture {
protected:
    // The base set-up has to run first, since startOnNewMap needs the editor it leaves behind. A
    // null builder is a fatal failure here, and googletest then skips the test body, so the tests
    // use the pointer unchecked.
    void SetUp() override {
        GuiFrameFixture::SetUp();
        builder = startOnNewMap();
        ASSERT_NE(builder, nullptr);
        guiFrame();
    }
    size_t undoCount() const { return editor->history.undoCount(); }
    // The namespace is spelled out because this member hides the free function of the same name.
    // The call also leaves the editor in face mode: the extrude tests issue their command right
    // after it, and that command refuses any other mode.
    void selectFaces(std::initializer_list<Vector> normals) { test::selectFaces(*editor, builder, normals); }
    bool expect(const std::string& text) { return editor->checkExpectation(text); }

    UObject* builder = nullptr;
};

TEST_F(ComponentEdit, EditModeVerbSwitchesModesAndWhatHangsOnThem) {
    // A row gives the command line, the result it must return, and the mode and status text
    // expected afterwards.
    struct Case {
        const char* line;
        bool result;
        EditMode mode;
        const char* status;
    };
    // The rows share one editor, so their order counts: the two refused lines must leave the Face
    // mode set by the row before them. Case does not matter in a mode name, and the whole rest of
    // the line is taken as the name, so "face x" is unknown rather than face with a spare word.
    const Case cases[] = {{"editmode Vertex", true, EditMode::Vertex, "Vertex mode"},
                          {"editmode FACE", true, EditMode::Face, "Face mode"},
                          {"editmode polygon", false, EditMode::Face, "unknown edit mode polygon"},
                          {"editmode face x", false, EditMode::Face, "unknown edit mode face x"},
                          {"editmode object", true, EditMode::Object, "Object mode"}};
    for (const Case& c : cases) {
        EXPECT_EQ(command(c.line), c.result) << c.line;
        EXPECT_EQ(editor->editMode, c.mode) << c.line;
        EXPECT_EQ(editor->statusText, c.status) << c.line;
    }

    // A different mode clears the selection, the same mode keeps it.
    ASSERT_TRUE(command("editmode vertex"));
    // The selection is a list of components and a component is a list of points, so this is one
    // component holding the single point (128, 128, 128). Writing it directly avoids any picking.
    editor->componentSelection = {{{128, 128, 128}}};
    ASSERT_TRUE(command("editmode Vertex"));
    EXPECT_EQ(editor->componentSelection.size(), 1u);
    // A refused mode name must not clear the selection either, so the one component is still there
    // for the switch to edge mode to remove.
    ASSERT_FALSE(command("editmode polygon"));
    EXPECT_EQ(editor->componentSelection.size(), 1u);
    ASSERT_TRUE(command("editmode edge"));
    EXPECT_TRUE(editor->componentSelection.empty());

    // Any mode but Object turns the clip tool off.
    editor->clipMode = true;
    // The flag was set while in edge mode. Going to object mode is a real change of mode and still
    // keeps it, whereas the switch back to edge drops it.
    ASSERT_TRUE(command("editmode object"));
    EXPECT_TRUE(editor->clipMode);
    ASSERT_TRUE(command("editmode edge"));
    EXPECT_FALSE(editor->clipMode);

    // Extrude is a gizmo of face mode alone.
    editor->gizmoKind = GizmoKind::Extrude;
    ASSERT_TRUE(command("editmode face"));
    EXPECT_EQ(editor->gizmoKind, GizmoKind::Extrude);
    // Leaving face mode with the extrude gizmo chosen falls back to Move, so the gizmo kind cannot
    // stay on one that the new mode does not offer.
    ASSERT_TRUE(command("editmode vertex"));
    EXPECT_EQ(editor->gizmoKind, GizmoKind::Move);
}

TEST_F(ComponentEdit, CacheIsRebuiltOnlyWhenTheBrushOrModeChanges) {
    ASSERT_TRUE(command("editmode face"));
    // The reference stays bound to the editor's one cache object. Later calls update that object,
    // so reading cache.builds after a call shows whether the call rebuilt the lists.
    const editor::ComponentCache& cache = editor->activeBrushComponents();
    EXPECT_EQ(cache.actor, builder);
    EXPECT_EQ(cache.mode, int32_t(EditMode::Face));
    // The cube has six faces, and face mode makes one component and one centre of each.
    EXPECT_EQ(cache.components.size(), 6u);
    EXPECT_EQ(cache.centres.size(), 6u);
    EXPECT_EQ(cache.worldPolys.size(), polys(builder).size());
    EXPECT_EQ(cache.hash, editor::componentHash(polys(builder), editor::brushPlacement(builder)));
    uint64_t builds = cache.builds;
    // A second look with nothing changed must be answered from the stored lists, leaving the build
    // counter alone.
    editor->activeBrushComponents();
    EXPECT_EQ(cache.builds, builds);

    // The top face's centre follows a move of one unit.
    auto topCentre = [&] {
        // Returns a copy of the centre with the greatest Z. A reference into the list would not
        // do, because the next call may rebuild the list while the earlier value is still needed
        // for comparison. The list must not be empty.
        const auto& c = editor->activeBrushComponents();
        return *std::max_element(c.centres.begin(), c.centres.end(),
                                 [](const Vector& a, const Vector& b) { return a.Z < b.Z; });
    };
    const Vector before = topCentre();
    ASSERT_TRUE(command("builder"));
    ASSERT_TRUE(command("move 1 0 0"));
    // The cube is centred on the origin, so the top centre goes from (0, 0, 128) to (1, 0, 128). A
    // cache that missed so small a move would still report X as 0.
    EXPECT_FLOAT_EQ(topCentre().X, before.X + 1);
    EXPECT_FLOAT_EQ(topCentre().Z, 128);

    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    // Most entries write straight into the brush, past the command and history code, so the cache
    // has to notice them by comparing the brush's state rather than by being told. The changes are
    // small on purpose, such as one rotation unit or half a unit on one vertex. The entries add
    // up, since none of the direct writes is taken back in between.
    const Change changes[] = {
        {"Location", [&] { writeField(builder, offsets::Actor::Location, Vector{5, 0, 0}); }},
        {"Rotation", [&] { writeField(builder, offsets::Actor::Rotation, Rotator{0, 0, 1}); }},
        {"PrePivot", [&] { writeField(builder, offsets::Actor::PrePivot, Vector{0, 1, 0}); }},
        {"MainScale", [&] { writeField(builder, offsets::Brush::MainScale, Vector{1, 1, 2}); }},
        {"PostScale", [&] { writeField(builder, offsets::Brush::PostScale, Vector{2, 1, 1}); }},
        {"vertex", [&] { polys(builder)[2].vertices[1].Z += 0.5f; }},
        {"mode", [&] { ASSERT_TRUE(command("editmode edge")); }},
        {"undo", [&] { ASSERT_TRUE(command("undo")); }},
    };
    for (const Change& change : changes) {
        // Looking at the cache before the change absorbs whatever was still pending, so the
        // difference of one belongs to this change alone. The repeated check afterwards shows that
        // the new state was stored: a cache that kept an old hash would build a second time.
        builds = editor->activeBrushComponents().builds;
        change.apply();
        EXPECT_EQ(editor->activeBrushComponents().builds, builds + 1) << change.what;
        EXPECT_EQ(editor->activeBrushComponents().builds, builds + 1) << change.what;
    }

    // No brush, no model, no polygon list: an empty cache.
    UPolys* list = modelOf(builder)->polys;
    // The list pointer is only set aside, and goes back before the next case so that the missing
    // model is tested on its own.
    modelOf(builder)->polys = nullptr;
    // The empty state has its own markers: a null actor, mode -1, which is no edit mode, and hash
    // 0. They replace the values of the last brush, so a stale entry cannot be taken for a match.
    auto expectEmpty = [&](const char* what) {
        const auto& c = editor->activeBrushComponents();
        EXPECT_EQ(c.actor, nullptr) << what;
        EXPECT_EQ(c.mode, -1) << what;
        EXPECT_EQ(c.hash, 0u) << what;
        EXPECT_TRUE(c.components.empty() && c.centres.empty() && c.worldPolys.empty()) << what;
    };
    expectEmpty("no polygons");
    modelOf(builder)->polys = list;
    UObject* model = readField<UObject*>(builder, offsets::Actor::Brush);
    writeField<UObject*>(builder, offsets::Actor::Brush, nullptr);
    expectEmpty("no model");
    writeField<UObject*>(builder, offsets::Actor::Brush, model);
    // With nothing selected the builder serves as the active brush, so clearing the selection is
    // not enough. The Brush actors must leave the editor's list as well before there is no brush
    // to fall back on.
    editor->selectActor(nullptr);
    std::erase_if(editor->actors, [](UObject* actor) { return actor->isAName(Name("Brush")); });
    expectEmpty("no brush");
}

// The bits of every point of the lists, for an exact comparison.
std::vector<uint32_t> bitsOf(const editor::ComponentCache& cache) {
    // Bits are compared because float equality takes 0 and -0 as equal and finds a NaN unequal to
    // itself. With bits, a result that differs in any way from the fresh build shows up.
    std::vector<uint32_t> bits;
    auto add = [&bits](const Vector& v) {
        for (const float f : {v.X, v.Y, v.Z})
            bits.push_back(std::bit_cast<uint32_t>(f));
    };
    for (const Component& component : cache.components) {
        // The point count goes in front of the points so that differently divided lists cannot
        // flatten to the same sequence: two components of two points begin with 2, one component
        // of four points begins with 4.
        bits.push_back(uint32_t(component.size()));
        for (const Vector& p : component)
            add(p);
    }
    for (const Vector& centre : cache.centres)
        add(centre);
    for (const Poly& poly : cache.worldPolys) {
        bits.push_back(uint32_t(poly.vertices.size()));
        for (const Vector& v : poly.vertices)
            add(v);
        // The normal and base are compared too, because moving a vertex can tilt a polygon and the
        // in-place update must carry that over as well as the corners.
        add(poly.normal);
        add(poly.base);
    }
    return bits;
}

// During a drag the lists follow the moved vertices in place, matching what a
// build from scratch makes of the same polygons; the first look after the
// drag builds them again.
TEST_F(ComponentEdit, CacheFollowsADragInPlace) {
    // An offset and a turn of 45 degrees (8192 of 65536 units) make world and brush coordinates
    // differ. With the brush at the origin, an update that forgot the transform would pass
    // unnoticed.
    writeField(builder, offsets::Actor::Location, Vector{32, -16, 8});
    writeField(builder, offsets::Actor::Rotation, Rotator{0, 8192, 0});
    // This point is in the brush's own coordinates, since the move below works on the model's
    // polygons and not on their world positions.
    const std::vector<Vector> corner{{128, 128, 128}};
    for (const char* mode : {"vertex", "edge", "face"}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(command(std::string("editmode ") + mode));
        const editor::ComponentCache& cache = editor->activeBrushComponents();
        // Taken before the drag begins, this is the count that has to hold until the drag has
        // ended.
        const uint64_t builds = cache.builds;
        ASSERT_TRUE(editor->beginBrushDrag(true, "Move"));
        UModel& model = *modelOf(builder);
        // The offsets are measured from the start of the drag, not from the previous step: the
        // corner's X goes to 136, then 152, then back to 128. The last step moves no vertex from
        // its start but still differs from the step before, so the cache has to follow it too.
        for (const float step : {8.0f, 24.0f, 0.0f}) {
            // Each step starts again from the snapshot that beginBrushDrag took. Without this the
            // second move would look for a corner at (128, 128, 128) that now lies at (136, 132,
            // 128), and would match nothing.
            model.polys->polys = editor->brushDrag.vertexDragPolys;
            // The count is 3 because three faces meet at a cube corner and each polygon stores its
            // own copy of the point.
            ASSERT_EQ(geometry::moveMatchingVertices(model, corner, Vector{step, step / 2, 0}), 3);
            const uint64_t revision = cache.revision;
            const std::vector<uint32_t> followed = bitsOf(editor->activeBrushComponents());
            // The two counters tell the cases apart: builds counts full rebuilds and must stand
            // still, while revision goes up by one when the lists change in place.
            EXPECT_EQ(cache.builds, builds);
            EXPECT_EQ(cache.revision, revision + 1);
            // The reference lists are made with the plain collecting functions, outside the
            // editor's cache, from the polygons as they stand at this step. Agreement therefore
            // does not depend on the update path under test.
            editor::ComponentCache fresh;
            fresh.components = editor::collectBrushComponents(editor->editMode, model);
            const BrushToWorld toWorld(builder);
            for (const Component& component : fresh.components)
                fresh.centres.push_back(editor::componentCentre(toWorld, component));
            fresh.worldPolys = brushWorldPolys(builder);
            EXPECT_EQ(followed, bitsOf(fresh)) << step;
        }
        // A frame that moved nothing changes nothing.
        const uint64_t revision = cache.revision;
        editor->activeBrushComponents();
        EXPECT_EQ(cache.revision, revision);
        // The last step had already put the vertices back at their start, yet one more build is
        // expected after the drag ends. The hash is then checked against the restored polygons,
        // which shows that the in-place updates did not leave the cache on a key of its own.
        editor->endBrushDrag(false);
        editor->activeBrushComponents();
        EXPECT_EQ(cache.builds, builds + 1);
        EXPECT_EQ(cache.hash, editor::componentHash(modelOf(builder)->polys->polys, editor::brushPlacement(builder)));
    }
}

TEST_F(ComponentEdit, KeysIssueModeAndGizmoLines) {
    std::vector<std::string> lines;
    // The observer records the lines in the order they are issued, so the rows below compare order
    // as well as content.
    editor->commandObserver = [&](const std::string& line) { lines.push_back(line); };
    struct Case {
        std::initializer_list<const char*> keys;
        std::vector<std::string> lines;
    };
    // Expected lines follow a fixed order, mode lines before gizmo lines, whatever the order of
    // the keys: G and 2 together give the mode line first. With Ctrl or Alt held, 2 issues
    // nothing. Only the lines are compared, so X counts as correct even where the current mode has
    // no extrude gizmo.
    const Case cases[] = {
        {{"2"}, {"editmode vertex"}},
        {{"LeftCtrl", "2"}, {}},
        {{"LeftAlt", "2"}, {}},
        {{"G"}, {"gizmo move"}},
        {{"X"}, {"gizmo extrude"}},
        {{"G", "2"}, {"editmode vertex", "gizmo move"}},
        {{"4", "1", "T", "R"}, {"editmode object", "editmode face", "gizmo rotate", "gizmo scale"}},
    };
    for (const Case& c : cases) {
        lines.clear();
        press(c.keys);
        EXPECT_EQ(lines, c.lines) << *c.keys.begin();
    }

    // Escape: a selection is cleared silently, then the mode goes back to object.
    ASSERT_TRUE(command("editmode vertex"));
    editor->componentSelection = {{{128, 128, 128}}};
    editor->statusText = "before";
    // Cleared after the set-up commands, so that what is recorded from here on comes from the key
    // press.
    lines.clear();
    press({"Escape"});
    EXPECT_TRUE(editor->componentSelection.empty());
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(editor->statusText, "before");
    // With the selection already empty, the same key now has the second meaning and does issue a
    // line.
    press({"Escape"});
    EXPECT_EQ(lines, std::vector<std::string>{"editmode object"});

    // A popup open when the frame began takes the Escape.
    ASSERT_TRUE(command("editmode vertex"));
    lines.clear();
    // The selection is empty and the mode is Vertex, so without the popup this Escape would issue
    // "editmode object" as the press before it did.
    editor->anyPopupOpen = true;
    press({"Escape"});
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(editor->editMode, EditMode::Vertex);
    editor->anyPopupOpen = false;

    // Nothing while a text field has the keyboard.
    editor->showGrid = true;
    // The frames draw what showGrid turned on, so that the click has a row to land on.
    guiFrame();
    guiFrame();
    click(gridRowPoint(1));
    // This guards the checks below: if the click had not given a text field the keyboard, the lack
    // of command lines would say nothing about typing.
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    press({"2"});
    press({"G"});
    press({"Escape"});
    EXPECT_TRUE(lines.empty());
    // The observer refers to the local list of lines, which is gone once the test returns, while
    // the editor belongs to the fixture and lives longer.
    editor->commandObserver = nullptr;
}

TEST_F(ComponentEdit, ExtrudePushesSelectedFacesAlongTheirNormals) {
    selectFaces({{0, 0, 1}});
    // Copied before the command, for comparison after the undo.
    const std::vector<Poly> cube = polys(builder);
    size_t before = undoCount();
    EXPECT_TRUE(command("extrude 32"));
    EXPECT_EQ(editor->statusText, "Extrude faces");
    EXPECT_EQ(undoCount(), before + 1);
    EXPECT_EQ(editor->history.undoDescription(), "Extrude faces");
    EXPECT_TRUE(expect("vertex 128 128 160"));
    // The old corner must be gone: the face itself moves from 128 to 128 + 32 = 160, and no copy
    // stays behind at the old height.
    EXPECT_TRUE(expect("novertex 128 128 128"));
    // The side faces stretch along with the top instead of gaining a ring of new walls, so the
    // cube keeps its six polygons.
    EXPECT_EQ(polys(builder).size(), 6u);
    // The selection is rewritten to the moved face's points. Left at Z 128 it would match no
    // polygon, and a second extrude would be refused.
    ASSERT_EQ(editor->componentSelection.size(), 1u);
    EXPECT_TRUE(editor::sameVertexSet(editor->componentSelection[0], faceWithNormal(builder, {0, 0, 1})));
    EXPECT_FLOAT_EQ(editor->componentSelection[0][0].Z, 160);

    ASSERT_TRUE(command("undo"));
    EXPECT_EQ(polys(builder).size(), cube.size());
    EXPECT_TRUE(expect("vertex 128 128 128"));
    EXPECT_TRUE(expect("novertex 128 128 160"));
    // Undo empties the selection, so each part below selects its faces again before it extrudes.
    EXPECT_TRUE(editor->componentSelection.empty());

    // Two adjacent faces: each along its own normal.
    selectFaces({{0, 0, 1}, {1, 0, 0}});
    // The edge shared by the two faces takes both offsets, so the brush grows to 160 in Z and in
    // X, while Y, which neither normal touches, stays at 128.
    EXPECT_TRUE(command("extrude 32"));
    EXPECT_TRUE(rangeIs(builder, 2, -128, 160));
    EXPECT_TRUE(rangeIs(builder, 0, -128, 160));
    EXPECT_TRUE(rangeIs(builder, 1, -128, 128));
    ASSERT_TRUE(command("undo"));

    // Inwards: the top comes down and no polygon is added.
    selectFaces({{0, 0, 1}});
    EXPECT_TRUE(command("extrude -16"));
    EXPECT_EQ(polys(builder).size(), 6u);
    EXPECT_TRUE(rangeIs(builder, 2, -128, 112));
    ASSERT_TRUE(command("undo"));

    // The distance is a world distance whatever the brush's scale.
    ASSERT_TRUE(command("brush scale 1 1 2"));
    selectFaces({{0, 0, 1}});
    EXPECT_TRUE(command("extrude 32"));
    // The scale of 2 puts the top at 256, and 32 world units more give 288. Were the distance
    // added before the scale, the top would be at (128 + 32) * 2 = 320.
    EXPECT_TRUE(rangeIs(builder, 2, -256, 288));
}

TEST_F(ComponentEdit, ExtrudeRefusalsLeaveNoStep) {
    // Taken once and compared once at the end, so a step left by any of the refusals in between
    // would show.
    const size_t before = undoCount();
    selectFaces({{0, 0, 1}});
    const std::vector<Poly> cube = polys(builder);
    // No distance, and distances that are not finite.
    for (const char* line : {"extrude", "extrude abc", "extrude inf", "extrude nan", "extrude 1e39", "extrude 0.001"}) {
        // 1e39 is a valid double but lies above the float limit of about 3.4e38. 0.001 is finite
        // and is refused as well. A refusal must come without a half-done edit, hence the checks
        // on the vertices and the polygon count.
        EXPECT_FALSE(command(line)) << line;
        EXPECT_EQ(editor->statusText, "Extrude faces failed") << line;
        EXPECT_TRUE(allFinite(builder)) << line;
        EXPECT_EQ(polys(builder).size(), cube.size()) << line;
    }
    EXPECT_TRUE(expect("vertex 128 128 128"));
    // A selected face that matches no polygon.
    editor->componentSelection = {{{0, 0, 500}, {1, 0, 500}, {1, 1, 500}}};
    EXPECT_FALSE(command("extrude 32"));
    EXPECT_EQ(editor->statusText, "Extrude faces failed");
    // Not face mode, or nothing selected.
    editor->componentSelection.clear();
    EXPECT_FALSE(command("extrude 32"));
    EXPECT_EQ(editor->statusText, "select faces in face mode to extrude");
    ASSERT_TRUE(command("editmode vertex"));
    editor->componentSelection = {{{128, 128, 128}}};
    EXPECT_FALSE(command("extrude 32"));
    EXPECT_EQ(editor->statusText, "select faces in face mode to extrude");
    EXPECT_EQ(undoCount(), before);
}

TEST_F(ComponentEdit, ClipModeAndMarkers) {
    // The flag before the command, the line, and the flag expected after it.
    struct Case {
        const char* line;
        bool before;
        bool after;
    };
    // Without an argument the command toggles. With one, exactly "0" turns the tool off and the
    // other words tried turn it on, "00" included, so the argument is compared as text and not
    // read as a number.
    const Case cases[] = {{"clipmode", false, true}, {"clipmode", true, false}, {"clipmode 0", true, false},
                          {"clipmode 00", false, true}, {"clipmode 1", false, true}, {"clipmode x", false, true}};
    for (const Case& c : cases) {
        // The whole state is written anew for each row, so no row depends on the outcome of the
        // one before.
        editor->clipMode = c.before;
        editor->editMode = EditMode::Face;
        editor->componentSelection = {{{128, 128, 128}}};
        editor->statusText = "before";
        EXPECT_TRUE(command(c.line)) << c.line;
        EXPECT_EQ(editor->clipMode, c.after) << c.line;
        EXPECT_EQ(editor->statusText, "before") << c.line;
        // On, the panes place markers: object mode, nothing selected.
        EXPECT_EQ(editor->editMode, c.after ? EditMode::Object : EditMode::Face) << c.line;
        // Turning the tool off leaves the selection alone, so emptiness must equal the new flag.
        EXPECT_EQ(editor->componentSelection.empty(), c.after) << c.line;
    }

    // The axis starts at 2 and changes only when a line carries a fourth number.
    EXPECT_EQ(editor->clipMarkerAxis, 2);
    editor->statusText = "before";
    for (const char* line : {"clipmarker 1 2 3 0", "clipmarker 4 5 6", "clipmarker 7 8 9 1", "clipmarker 10 11"})
        EXPECT_TRUE(command(line)) << line;
    EXPECT_EQ(editor->statusText, "before");
    // Three markers are the most the list holds. The fourth line starts a new list with itself,
    // its missing Z becomes 0, and the axis stays at the 1 given by the third line.
    ASSERT_EQ(editor->clipMarkers.size(), 1u);
    EXPECT_EQ(editor->clipMarkers[0].X, 10);
    EXPECT_EQ(editor->clipMarkers[0].Y, 11);
    EXPECT_EQ(editor->clipMarkers[0].Z, 0);
    EXPECT_EQ(editor->clipMarkerAxis, 1);
}

TEST_F(ComponentEdit, ClipNeedsAPlaneAndFlipSwapsTheFirstTwo) {
    const std::string needs = "clipping needs two clip markers in an orthographic view or three anywhere";
    const size_t before = undoCount();
    // One marker is too few for either command, and the refused clip must leave it in place.
    ASSERT_TRUE(command("clipmarker 0 0 0"));
    EXPECT_FALSE(command("clip"));
    EXPECT_EQ(editor->statusText, needs);
    EXPECT_EQ(editor->clipMarkers.size(), 1u);
    EXPECT_FALSE(command("clip flip"));
    EXPECT_EQ(editor->statusText, "flip needs two clip markers");

    ASSERT_TRUE(command("clipmarker 50 0 0"));
    ASSERT_TRUE(command("clipmarker 100 0 0"));
    // Three markers are taken as three points of a plane, and these lie on one line, so they
    // define none, even though two of them would do in an orthographic view.
    EXPECT_FALSE(command("clip"));
    EXPECT_EQ(editor->statusText, needs);
    editor->statusText = "before";
    // Flipping exchanges the first two markers, so 0, 50, 100 becomes 50, 0, 100 with the third in
    // place.
    EXPECT_TRUE(command("clip flip"));
    EXPECT_EQ(editor->statusText, "before");
    EXPECT_EQ(editor->clipMarkers[0].X, 50);
    EXPECT_EQ(editor->clipMarkers[1].X, 0);
    EXPECT_EQ(editor->clipMarkers[2].X, 100);
    EXPECT_TRUE(command("clip clear"));
    EXPECT_TRUE(editor->clipMarkers.empty());
    // Placing, flipping and clearing markers are no undo steps, and neither are the refused clips.
    EXPECT_EQ(undoCount(), before);
}

TEST_F(ComponentEdit, ClipKeepsThePartBehindThePlane) {
    // The lines run in order and the last one's result is checked. The range is the part of the
    // brush left along Y.
    struct Case {
        std::vector<const char*> lines;
        float low, high;
        const char* kept;
        const char* gone;
    };
    // The markers run along X and the axis is 2, so the plane holds the X and Z directions and
    // cuts at Y = 0. Plain clip keeps Y -128 to 0, and a flip reverses the line and so the side
    // kept. An unknown word after clip counts as plain clip. The corner at Y = 0 is new and
    // belongs to either half.
    const Case cases[] = {
        {{"clip"}, -128, 0, "vertex 128 0 128", "novertex 128 128 128"},
        {{"clip foo"}, -128, 0, "vertex 128 0 128", "novertex 128 128 128"},
        {{"clip flip", "clip"}, 0, 128, "vertex 128 0 128", "novertex 128 -128 128"},
    };
    for (const Case& c : cases) {
        // The last row left half a cube and its markers, since clipping does not remove them, so
        // both are reset before each row.
        ASSERT_TRUE(command("brushbuild CubeBuilder Height=256 Width=256 Breadth=256"));
        ASSERT_TRUE(command("clip clear"));
        ASSERT_TRUE(command("clipmarker 0 0 0"));
        ASSERT_TRUE(command("clipmarker 100 0 0 2"));
        // Counted after the set-up commands, so the one extra step is the clip's own, and the row
        // with a flip shows that flipping adds none.
        const size_t before = undoCount();
        bool result = false;
        for (const char* line : c.lines)
            result = command(line);
        EXPECT_TRUE(result) << c.lines.back();
        EXPECT_EQ(editor->statusText, "Brush clip");
        EXPECT_EQ(undoCount(), before + 1);
        EXPECT_TRUE(rangeIs(builder, 1, c.low, c.high)) << c.lines.back();
        EXPECT_TRUE(expect(c.kept)) << c.lines.back();
        EXPECT_TRUE(expect(c.gone)) << c.lines.back();
        EXPECT_EQ(editor->clipMarkers.size(), 2u);
    }

    // A plane the cube lies wholly behind keeps it; wholly in front, nothing would remain.
    ASSERT_TRUE(command("brushbuild CubeBuilder"));
    const std::vector<Poly> cube = polys(builder);
    ASSERT_TRUE(command("clip clear"));
    ASSERT_TRUE(command("clipmarker 0 200 0"));
    ASSERT_TRUE(command("clipmarker 100 200 0"));
    // Nothing is cut away, since the cube ends at Y 128 and the plane lies at 200, and the command
    // still counts as a success.
    EXPECT_TRUE(command("clip"));
    EXPECT_EQ(editor->statusText, "Brush clip");
    EXPECT_TRUE(rangeIs(builder, 1, -128, 128));
    ASSERT_TRUE(command("clip flip"));
    const size_t before = undoCount();
    // The flip puts the cube in front of the plane. An empty brush is refused, with no undo step
    // and the polygons untouched.
    EXPECT_FALSE(command("clip"));
    EXPECT_EQ(editor->statusText, "Brush clip failed");
    EXPECT_EQ(undoCount(), before);
    EXPECT_TRUE(rangeIs(builder, 1, -128, 128));
}

TEST_F(ComponentEdit, SplitMakesASecondBrushRightAfterTheFirst) {
    ASSERT_TRUE(command("clipmarker 0 0 0"));
    ASSERT_TRUE(command("clipmarker 100 0 0"));
    // The builder is the active brush here. The refusal keeps the two markers, and the split
    // further down relies on them.
    EXPECT_FALSE(command("clip split"));
    EXPECT_EQ(editor->statusText, "the builder brush cannot be split");

    ASSERT_TRUE(command("csgsubtract"));
    UObject* cut = editor->selectedActor;
    ASSERT_NE(cut, builder);
    // A second brush is added after the one to be cut, so that "right after" and "at the end of
    // the list" are different places.
    ASSERT_TRUE(command("csgadd"));
    UObject* last = editor->selectedActor;
    editor->selectActor(cut);
    const std::vector<Poly> uncut = polys(cut);
    const size_t actorsBefore = editor->level->actors.size();
    const size_t before = undoCount();
    EXPECT_TRUE(command("clip split"));
    ASSERT_EQ(editor->level->actors.size(), actorsBefore + 1);
    // Looked up after the split, because inserting into the vector may invalidate iterators taken
    // earlier.
    const auto at = std::find(editor->level->actors.begin(), editor->level->actors.end(), cut);
    ASSERT_NE(at + 1, editor->level->actors.end());
    UObject* half = *(at + 1);
    EXPECT_EQ(editor->statusText, "split into " + cut->name.toString() + " and " + half->name.toString());
    EXPECT_EQ(half->objectClass, cut->objectClass);
    // The brush that followed before must now follow the new half. The order matters because
    // adding and then subtracting does not give the same solid as the reverse.
    ASSERT_NE(at + 2, editor->level->actors.end());
    EXPECT_EQ(*(at + 2), last);
    // The editor's own actor list is separate from the level's and has to take the new brush at
    // the matching place.
    const auto listed = std::find(editor->actors.begin(), editor->actors.end(), cut);
    ASSERT_NE(listed + 1, editor->actors.end());
    EXPECT_EQ(*(listed + 1), half);
    // Both halves of a subtracting brush must subtract.
    EXPECT_EQ(readField<uint8_t>(half, offsets::Brush::CsgOper), readField<uint8_t>(cut, offsets::Brush::CsgOper));
    EXPECT_TRUE(rangeIs(cut, 1, -128, 0));
    EXPECT_TRUE(rangeIs(half, 1, 0, 128));
    // The halves need models of their own, or an edit to one would reshape the other.
    EXPECT_NE(modelOf(half), modelOf(cut));
    // Cutting one brush and creating the other are a single step, so the one undo below removes
    // the new brush and restores the old.
    EXPECT_EQ(undoCount(), before + 1);
    EXPECT_EQ(editor->history.undoDescription(), "Brush split");

    ASSERT_TRUE(command("undo"));
    EXPECT_EQ(editor->level->actors.size(), actorsBefore);
    // The pointer is used only as a value to search for; the removed brush is not read.
    EXPECT_EQ(std::find(editor->level->actors.begin(), editor->level->actors.end(), half),
              editor->level->actors.end());
    EXPECT_EQ(polys(cut).size(), uncut.size());
    EXPECT_TRUE(rangeIs(cut, 1, -128, 128));

    // A brush wholly behind the plane is cut to itself; no second brush.
    editor->selectActor(cut);
    ASSERT_TRUE(command("clip clear"));
    ASSERT_TRUE(command("clipmarker 0 200 0"));
    ASSERT_TRUE(command("clipmarker 100 200 0"));
    const size_t steps = undoCount();
    // With nothing in front of the plane the status names no brushes, and the actor count stays
    // the same, but the command succeeds and records a step.
    EXPECT_TRUE(command("clip split"));
    EXPECT_EQ(editor->statusText, "Brush split");
    EXPECT_EQ(editor->level->actors.size(), actorsBefore);
    EXPECT_EQ(undoCount(), steps + 1);
}

TEST_F(ComponentEdit, DragRecordEndsADragThatIsNoLongerItsOwn) {
    const std::vector<Poly> cube = polys(builder);
    // Two kinds of damage, a shifted vertex and a dropped polygon, so a restore that put back only
    // coordinates would be caught by the count.
    auto dragAndChange = [&] {
        polys(builder)[0].vertices[0].X += 64;
        polys(builder).pop_back();
    };

    // The component gizmo ends a drag it is not using: here it is held.
    auto layer = std::make_unique<ScriptedGizmo>();
    // The editor takes ownership of the layer, so a plain pointer is kept to steer it. It is valid
    // while the editor holds this layer.
    ScriptedGizmo* gizmo = layer.get();
    editor->gizmoLayer = std::move(layer);
    gizmo->using_ = true;

    // Intact, the frame check leaves it; its end keeps the change as one step.
    ASSERT_TRUE(command("editmode vertex"));
    editor->componentSelection = {{{128, 128, 128}}};
    size_t before = undoCount();
    // The drag has to begin before the change, because the snapshot is taken at this call.
    ASSERT_TRUE(editor->beginBrushDrag(true, "Move vertices"));
    dragAndChange();
    frame();
    EXPECT_TRUE(editor->brushDrag.componentDragging);
    // Passing true keeps the change and closes the step, where false in the cache test above drops
    // the drag.
    editor->endBrushDrag(true);
    EXPECT_FALSE(editor->brushDrag.active());
    EXPECT_EQ(undoCount(), before + 1);
    ASSERT_TRUE(command("undo"));
    ASSERT_EQ(polys(builder).size(), cube.size());

    // A mode change, an emptied selection or another gizmo kind: the frame
    // check puts the snapshot back and cancels the drag's step (the gizmo let
    // go, so it starts no drag of its own).
    gizmo->using_ = false;
    // The fields are set directly instead of by command, so no command code can end the drag and
    // the check in the frame has to notice.
    const std::function<void()> interruptions[] = {
        [&] { editor->editMode = EditMode::Object; },
        [&] { editor->componentSelection.clear(); },
        [&] { editor->gizmoKind = GizmoKind::Rotate; },
    };
    for (const auto& interrupt : interruptions) {
        editor->editMode = EditMode::Vertex;
        editor->gizmoKind = GizmoKind::Move;
        editor->componentSelection = {{{128, 128, 128}}};
        // Mode, gizmo kind and selection were just set again, because the interruption before
        // spoiled one of them and would otherwise end this drag for the wrong reason.
        before = undoCount();
        ASSERT_TRUE(editor->beginBrushDrag(true, "Move vertices"));
        dragAndChange();
        interrupt();
        frame();
        EXPECT_FALSE(editor->brushDrag.active());
        EXPECT_FALSE(editor->history.isOpen());
        EXPECT_EQ(undoCount(), before);
        ASSERT_EQ(polys(builder).size(), cube.size());
        // The vertex is back at its exact old X, without the 64 added during the drag.
        EXPECT_EQ(polys(builder)[0].vertices[0].X, cube[0].vertices[0].X);
    }

    // A step opened by another command replaced the drag's: the model is left as that command made it.
    editor->editMode = EditMode::Vertex;
    // With false the record is marked as a vertex drag instead of a component drag, so the frame
    // check is tried on the other kind too.
    ASSERT_TRUE(editor->beginBrushDrag(false, "Move vertices"));
    EXPECT_TRUE(editor->brushDrag.vertexDragging);
    before = undoCount();
    ASSERT_TRUE(command("brush snap"));
    const std::vector<Poly> snapped = polys(builder);
    frame();
    EXPECT_FALSE(editor->brushDrag.active());
    // The one new step is the snap's. Restoring the drag's snapshot here would undo the snap's
    // work without an entry in the history.
    EXPECT_EQ(undoCount(), before + 1);
    EXPECT_EQ(polys(builder).size(), snapped.size());
    EXPECT_EQ(editor->history.undoDescription(), "Snap brush vertices");
}

} // namespace
} // namespace vc::test
