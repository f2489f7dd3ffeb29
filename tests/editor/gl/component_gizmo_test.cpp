// The component gizmo on a new map (builder cube of ±128 at the origin),
// driven through whole editor frames with a scripted gizmo layer: moves,
// rotations, scales and extrusions of the selected components as one undo
// step each, the hint texts, and drags interrupted by other commands.

#include "editor/brush/component_gizmo.h"
#include "editor/geometry/brush_edit.h"
#include "editor/geometry/builder_brush.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/editor/brush_faces.h"
#include "tests/editor/gizmo_drag.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace vc::test {
namespace {

using editor::Component;
using editor::EditMode;
using editor::GizmoKind;
using editor::GizmoMatrix;

// Compares vertices only, in stored order, so the same polygons in another order count as
// different. Normals and other fields are ignored.
bool samePolys(const std::vector<Poly>& a, const std::vector<Poly>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].vertices.size() != b[i].vertices.size()) return false;
        for (size_t k = 0; k < a[i].vertices.size(); ++k) {
            const Vector &p = a[i].vertices[k], &q = b[i].vertices[k];
            // Exact comparison is meant: an undo or a cancelled drag puts back stored values, so
            // no rounding should creep in.
            if (p.X != q.X || p.Y != q.Y || p.Z != q.Z) return false;
        }
    }
    return true;
}

// Looks for the point in brush coordinates, with the tolerance applied to each axis separately.
// The builder sits unturned at the origin, so these match its world coordinates.
bool hasVertex(const std::vector<Poly>& polys, const Vector& point, float tolerance = 0.01f) {
    for (const Poly& poly : polys)
        for (const Vector& v : poly.vertices)
            if (std::fabs(v.X - point.X) <= tolerance && std::fabs(v.Y - point.Y) <= tolerance &&
                std::fabs(v.Z - point.Z) <= tolerance)
                return true;
    return false;
}

class ComponentGizmo : public GizmoDragFixture {
protected:
    // A fatal failure in the base set-up only returns from that function, so it has to be asked
    // for here before the editor is used. The grid has size 16 with snapping off, so drags land
    // exactly where the script puts them, and tests of snapping switch it on themselves.
    void SetUp() override {
        GizmoDragFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(command("grid 16 0"));
        frame();
    }
    size_t undoCount() const { return editor->history.undoCount(); }
    void selectFaces(std::initializer_list<Vector> normals) { test::selectFaces(*editor, builder, normals); }
};

TEST_F(ComponentGizmo, MoveSnapsTheFirstPointAndNamesTheStepByKindAndMode) {
    ASSERT_TRUE(command("grid 16 1"));
    ASSERT_TRUE(command("editmode vertex"));
    editor->componentSelection = {{{128, 128, 128}}};
    const size_t before = undoCount();
    // The corner would go to 128 + 37 = 165 and snaps to the nearest multiple of 16, which is 160.
    drag([](const GizmoMatrix& m) { return translated(m, {37, 0, 0}); });
    EXPECT_TRUE(hasVertex(polys(builder), {160, 128, 128}));
    EXPECT_FALSE(hasVertex(polys(builder), {128, 128, 128}));
    // The status counts distinct points: three polygons hold this corner, but it is one vertex.
    EXPECT_EQ(editor->statusText, "edited 1 brush vertices");
    EXPECT_EQ(undoCount(), before + 1);
    // The label joins the gizmo's verb, the mode's name and a plain "s", as in the edge and face
    // rows below.
    EXPECT_EQ(editor->history.undoDescription(), "Move vertexs");
    ASSERT_EQ(editor->componentSelection.size(), 1u);
    EXPECT_NEAR(editor->componentSelection[0][0].X, 160, 1e-3);
    EXPECT_EQ(gizmo->lastOperation, editor::GizmoOperation::Translate);
    EXPECT_EQ(gizmo->lastSpace, editor::GizmoSpace::World);

    struct Case {
        GizmoKind kind;
        const char* mode;
        const char* label;
        GizmoMatrix matrix;
    };
    // The matrices are stored by rows with the translation in elements 12 to 14, so the first row
    // says where the X axis goes.
    const Case cases[] = {
        // A third of a turn about (1, 1, 1): X to Y, Y to Z, Z to X, so any edge turns.
        {GizmoKind::Rotate, "edge", "Rotate edges", {0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1}},
        {GizmoKind::Scale, "face", "Scale faces", {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(command(std::string("editmode ") + c.mode));
        editor->gizmoKind = c.kind;
        // Taken from the brush as it stands, because the earlier drags have already moved some
        // corners and fixed coordinates might match nothing.
        const Component first = editor::collectBrushComponents(editor->editMode, *modelOf(builder)).front();
        editor->componentSelection = {first};
        drag([&](const GizmoMatrix& m) {
            // The turn or scale replaces the first three rows, while the position is copied from
            // the gizmo. The components thus change about the gizmo's own place and are not
            // shifted as well.
            GizmoMatrix out = c.matrix;
            out[12] = m[12];
            out[13] = m[13];
            out[14] = m[14];
            return out;
        });
        EXPECT_EQ(editor->history.undoDescription(), c.label);
        EXPECT_EQ(editor->statusText, "edited " + std::to_string(first.size()) + " brush vertices");
    }
}

TEST_F(ComponentGizmo, ADragEndingAtItsStartLeavesNoStep) {
    ASSERT_TRUE(command("editmode vertex"));
    editor->componentSelection = {{{128, 128, 128}}};
    const std::vector<Poly> snapshot = polys(builder);
    const size_t before = undoCount();
    editor->statusText = "unchanged";
    press();
    // Saved once the gizmo is held, so that the drag can return to precisely this matrix.
    const GizmoMatrix start = editor->componentGizmoMatrix;
    moveTo([](const GizmoMatrix& m) { return translated(m, {40, 0, 0}); });
    EXPECT_TRUE(hasVertex(polys(builder), {168, 128, 128}));
    // The current matrix is ignored and the starting one handed back, so the total change is none
    // although the brush did move in between.
    moveTo([&](const GizmoMatrix&) { return start; });
    release();
    EXPECT_TRUE(samePolys(polys(builder), snapshot));
    // The step opened when the drag began is dropped rather than stored empty, and the status text
    // is not overwritten.
    EXPECT_EQ(undoCount(), before);
    EXPECT_FALSE(editor->history.isOpen());
    EXPECT_EQ(editor->statusText, "unchanged");
}

TEST_F(ComponentGizmo, SharedCornersOfTwoFacesMoveOnce) {
    selectFaces({{0, 0, 1}, {1, 0, 0}});
    drag([](const GizmoMatrix& m) { return translated(m, {16, 0, 0}); });
    // Two faces of four corners share two, so 4 + 4 - 2 = 6 points move.
    EXPECT_EQ(editor->statusText, "edited 6 brush vertices");
    EXPECT_TRUE(hasVertex(polys(builder), {144, 128, 128}));
    EXPECT_TRUE(hasVertex(polys(builder), {-112, 128, 128}));
    EXPECT_TRUE(hasVertex(polys(builder), {144, -128, -128}));
    // A shared corner moved once for each face would end at 128 + 16 + 16 = 160.
    EXPECT_FALSE(hasVertex(polys(builder), {160, 128, 128}));
    // This corner belongs to neither face and must stay.
    EXPECT_TRUE(hasVertex(polys(builder), {-128, 128, -128}));
    // The selection names the moved faces.
    ASSERT_EQ(editor->componentSelection.size(), 2u);
    for (const Component& face : editor->componentSelection)
        EXPECT_GE(geometry::findPolyByVertices(*modelOf(builder), face), 0);
}

TEST_F(ComponentGizmo, ExtrudeAlongTheFaceFrame) {
    ASSERT_TRUE(command("grid 16 1"));
    selectFaces({{0, 0, 1}});
    editor->gizmoKind = GizmoKind::Extrude;
    frame();
    const GizmoMatrix& m = editor->componentGizmoMatrix;
    // The third row is the face normal, +Z, the first two span the face, and the last row puts the
    // origin at the face centre (0, 0, 128).
    const GizmoMatrix expected{0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 128, 1};
    for (size_t i = 0; i < 16; ++i)
        EXPECT_NEAR(m[i], expected[i], 1e-5) << i;
    // Movement is limited to the frame's own Z, which is the normal, so it has to be applied in
    // local space.
    EXPECT_EQ(gizmo->lastOperation, editor::GizmoOperation::TranslateZ);
    EXPECT_EQ(gizmo->lastSpace, editor::GizmoSpace::Local);

    const std::vector<Poly> cube = polys(builder);
    drag([](const GizmoMatrix& start) { return translated(start, {0, 0, 64}); });
    EXPECT_EQ(editor->statusText, "extruded 1 face");
    EXPECT_EQ(editor->history.undoDescription(), "Extrude faces");
    // The distance of 64 is a multiple of the grid size, so snapping leaves it alone: 128 + 64 =
    // 192.
    EXPECT_TRUE(hasVertex(polys(builder), {128, 128, 192}));
    ASSERT_TRUE(command("undo"));
    EXPECT_TRUE(samePolys(polys(builder), cube));
    EXPECT_TRUE(editor->componentSelection.empty());

    // Snapped along an axis: the face lands on the grid.
    selectFaces({{0, 0, 1}});
    drag([](const GizmoMatrix& start) { return translated(start, {0, 0, 37}); });
    // The drag of 37 would reach 165 and the face snaps to 160.
    EXPECT_TRUE(hasVertex(polys(builder), {128, 128, 160}));
}

TEST_F(ComponentGizmo, FacesWithDifferentNormalsMoveAlongTheirMeanNormal) {
    const std::vector<Poly> cube = polys(builder);
    // The sum of (0, 0, 1) and (1, 0, 0) scaled to unit length has sqrt(0.5) in X and in Z.
    const float k = std::sqrt(0.5f);
    struct Case {
        bool snap;
        float dragged;
        float moved;
    };
    // Along a slanted direction it is the distance that snaps, not the coordinates: 37 becomes 32,
    // the nearest multiple of 16. The corners then move by about 22.63 in X and in Z and do not
    // lie on the grid.
    for (const Case& c : {Case{false, 64, 64}, Case{true, 37, 32}}) {
        // The row before left the cube deformed, so the saved polygons go back first.
        polys(builder) = cube;
        ASSERT_TRUE(command(c.snap ? "grid 16 1" : "grid 16 0"));
        selectFaces({{0, 0, 1}, {1, 0, 0}});
        editor->gizmoKind = GizmoKind::Extrude;
        // The frame works out the extrude direction from the new selection before it is read.
        frame();
        EXPECT_NEAR(editor->extrudeDirection.X, k, 1e-5);
        EXPECT_NEAR(editor->extrudeDirection.Z, k, 1e-5);
        drag([&](const GizmoMatrix& start) { return translated(start, {k * c.dragged, 0, k * c.dragged}); });
        EXPECT_EQ(editor->statusText, "extruded 2 faces") << c.snap;
        const float d = k * c.moved;
        // This corner lies on the top face alone and the next on the X face alone. Both move by
        // the same offset, so the faces travel together, unlike the extrude command, which pushes
        // each along its own normal.
        EXPECT_TRUE(hasVertex(polys(builder), {-128 + d, 128, 128 + d}, 0.05f)) << c.snap;
        EXPECT_TRUE(hasVertex(polys(builder), {128 + d, -128, -128 + d}, 0.05f)) << c.snap;
        ASSERT_TRUE(command("editmode object"));
    }
}

TEST_F(ComponentGizmo, ExtrudeWithoutAGridSizeStaysUnsnapped) {
    ASSERT_TRUE(command("grid 0"));
    // Snapping must be on for this test to mean anything. With a grid size of 0, rounding to a
    // multiple of the size would divide by zero and spread values that are not finite, so the full
    // 37 has to come through.
    ASSERT_TRUE(editorGrid().snapLocation);
    selectFaces({{0, 0, 1}, {1, 0, 0}});
    editor->gizmoKind = GizmoKind::Extrude;
    frame();
    const float k = std::sqrt(0.5f);
    drag([&](const GizmoMatrix& start) { return translated(start, {k * 37, 0, k * 37}); });
    EXPECT_EQ(editor->statusText, "extruded 2 faces");
    for (const Poly& poly : polys(builder))
        for (const Vector& v : poly.vertices)
            ASSERT_TRUE(std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z));
    EXPECT_TRUE(hasVertex(polys(builder), {-128 + k * 37, 128, 128 + k * 37}, 0.05f));
}

TEST_F(ComponentGizmo, NothingToManipulate) {
    // Two opposite faces: their normals cancel, no gizmo.
    selectFaces({{0, 0, 1}, {0, 0, -1}});
    editor->gizmoKind = GizmoKind::Extrude;
    // Frames drawn earlier have already called the layer, so the count is reset to show that it is
    // not asked at all here.
    gizmo->calls = 0;
    EXPECT_FALSE(editor->componentGizmo({0, 0}, {400, 300}));
    EXPECT_EQ(gizmo->calls, 0);

    ASSERT_TRUE(command("editmode vertex"));
    editor->gizmoKind = GizmoKind::Move;
    // Each entry takes away one thing the gizmo needs: its kind, a selection, or the polygon list.
    // The loop restores all three first, so one is missing at a time.
    const std::vector<std::function<void()>> setups = {
        [&] { editor->gizmoKind = GizmoKind::Off; },
        [&] { editor->componentSelection.clear(); },
        [&] { modelOf(builder)->polys = nullptr; },
    };
    UPolys* list = modelOf(builder)->polys;
    for (const auto& setup : setups) {
        editor->gizmoKind = GizmoKind::Move;
        editor->componentSelection = {{{128, 128, 128}}};
        modelOf(builder)->polys = list;
        setup();
        // The layer would report the pointer as over the gizmo, so a false result shows that it
        // was not consulted.
        gizmo->over = true;
        EXPECT_FALSE(editor->componentGizmo({0, 0}, {400, 300}));
        EXPECT_EQ(gizmo->calls, 0);
    }
    modelOf(builder)->polys = list;
    editor->componentSelection = {{{128, 128, 128}}};
    // Panes with a side of 1 or 1.5 are too small for a gizmo, while the 400 by 300 pane that
    // follows, with the same selection, gets one.
    for (ImVec2 size : {ImVec2(1, 300), ImVec2(400, 1.5f)})
        EXPECT_FALSE(editor->componentGizmo({0, 0}, size));
    EXPECT_EQ(gizmo->calls, 0);
    EXPECT_TRUE(editor->componentGizmo({0, 0}, {400, 300}));
    EXPECT_EQ(gizmo->calls, 1);

    // Another tool's step is open: grabbing the gizmo opens none and changes nothing.
    gizmo->over = false;
    const std::vector<Poly> snapshot = polys(builder);
    editor->history.begin(editor->level, {builder}, "Other tool");
    // The count of begun steps reveals an attempt to open one even if the step were cancelled
    // again at once.
    const uint64_t begun = editor->history.beginCount();
    gizmo->using_ = true;
    // The held gizmo still reports itself as in use, but no drag begins, so the matrix handed over
    // next has nothing to act on.
    EXPECT_TRUE(editor->componentGizmo({0, 0}, {400, 300}));
    gizmo->next = translated(editor->componentGizmoMatrix, {64, 0, 0});
    EXPECT_TRUE(editor->componentGizmo({0, 0}, {400, 300}));
    EXPECT_EQ(editor->history.beginCount(), begun);
    EXPECT_FALSE(editor->brushDrag.componentDragging);
    EXPECT_TRUE(samePolys(polys(builder), snapshot));
    // The foreign step was opened by this test and is closed here, so the history is not left
    // open.
    editor->history.cancel();
}

TEST_F(ComponentGizmo, HintTexts) {
    using editor::componentGizmoHint;
    const float c = std::sqrt(0.5f);
    // The first row turns the X axis halfway towards Y, which the hint must read back as 45
    // degrees.
    const GizmoMatrix turned{c, c, 0, 0, -c, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(componentGizmoHint(GizmoKind::Rotate, false, turned, {}, 0), "\uEF20  45\u00B0");
    const GizmoMatrix scaled{2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(componentGizmoHint(GizmoKind::Scale, false, scaled, {}, 0), "\uEA27  2 x 1 x 1");
    // A move shows the offset and then its length. The scaling matrix passed along leaves no trace
    // here or in the extrude hint, which shows just the distance.
    EXPECT_EQ(componentGizmoHint(GizmoKind::Move, false, scaled, {16, 0, 0}, 0), "\uF22F  16, 0, 0   \uF291 16");
    EXPECT_EQ(componentGizmoHint(GizmoKind::Extrude, true, scaled, {}, 64), "\uEC8B  64");

    // The rotation grid's yaw step in degrees is the gizmo's snap.
    ASSERT_TRUE(command("rotgrid 8192"));
    ASSERT_TRUE(command("editmode vertex"));
    editor->gizmoKind = GizmoKind::Rotate;
    editor->componentSelection = {{{128, 128, 128}}};
    frame();
    EXPECT_EQ(gizmo->lastOperation, editor::GizmoOperation::Rotate);
    EXPECT_FLOAT_EQ(gizmo->lastSnap, 45.0f);
    ASSERT_TRUE(command("rotgrid 8192 0"));
    frame();
    EXPECT_EQ(gizmo->lastSnap, 0.0f);
}

TEST_F(ComponentGizmo, InterruptedDragsPutBackOnlyTheirOwnBrush) {
    ASSERT_TRUE(command("csgadd"));
    UObject* other = editor->selectedActor;
    ASSERT_NE(other, builder);
    // With no actor selected the active brush is the builder, which is what gets dragged, while
    // the other brush serves as the bystander.
    editor->selectActor(nullptr);
    ASSERT_EQ(editor->activeBrush(), builder);
    const std::vector<Poly> cube = polys(builder), otherPolys = polys(other);

    struct Case {
        const char* name;
        std::function<void()> interrupt;
    };
    // The interruptions empty the selection, change the mode, or make the other brush the active
    // one. In the last case the snapshot has to go back to the brush that was dragged and not to
    // the one now active.
    const Case cases[] = {
        {"Escape", [&] { editor->componentSelection.clear(); }},
        {"editmode face", [&] { ASSERT_TRUE(command("editmode face")); }},
        {"select", [&] { ASSERT_TRUE(command("select " + other->name.toString())); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor->selectActor(nullptr);
        ASSERT_TRUE(command("editmode vertex"));
        editor->componentSelection = {{{128, 128, 128}}};
        const size_t before = undoCount();
        press();
        moveTo([](const GizmoMatrix& m) { return translated(m, {48, 0, 0}); });
        // The drag must have taken effect, 128 + 48 = 176, or the restore checked below would
        // prove nothing.
        ASSERT_TRUE(hasVertex(polys(builder), {176, 128, 128}));
        c.interrupt();
        // Were the drag still taken as intact, this release would commit it.
        release();
        EXPECT_FALSE(editor->brushDrag.componentDragging);
        EXPECT_FALSE(editor->history.isOpen());
        EXPECT_EQ(undoCount(), before);
        EXPECT_TRUE(samePolys(polys(builder), cube));
        EXPECT_TRUE(samePolys(polys(other), otherPolys));
    }

    // Deleting the brush being dragged: the delete's step replaced the drag's,
    // no other brush changes.
    editor->selectActor(other);
    ASSERT_TRUE(command("editmode vertex"));
    editor->componentSelection = {{{128, 128, 128}}};
    press();
    moveTo([](const GizmoMatrix& m) { return translated(m, {48, 0, 0}); });
    ASSERT_TRUE(editor->brushDrag.componentDragging);
    ASSERT_TRUE(command("delete"));
    gizmo->using_ = false;
    frame();
    EXPECT_FALSE(editor->brushDrag.componentDragging);
    EXPECT_FALSE(editor->history.isOpen());
    EXPECT_TRUE(samePolys(polys(builder), cube));
}

// A run of the program: the camera looks along +Y at the cube's corner
// (128, -128, 128), which a click in the middle of the perspective pane
// selects; the gizmo's X arrow runs from there to the left over a tenth of the
// pane's width. Dragging it further left moves the corner about 60 units
// along X, onto the grid at 192; one undo puts it back.
TEST(ComponentGizmoRun, DraggingTheArrowOfASelectedCorner) {
    std::vector<std::string> args = {"--new", "T", "--frames", "26"};
    // A row is a frame number and the action for that frame. The gaps leave frames for the click
    // and the drag to play out before the checks at frame 20, and the run ends after the last
    // check at 22. A move of about 60 units takes X from 128 to about 188, and the nearest
    // multiple of 16 is 192.
    const std::pair<int, const char*> actions[] = {
        {1, "exec grid 16 1"},
        {1, "exec editmode vertex"},
        {1, "exec camera 128 -728 128 0 16384"},
        {3, "clickview perspective 0.5 0.5"},
        {8, "dragview perspective 0.43 0.5 0.38 0.5"},
        {20, "expect grid 16"},
        {20, "expect vertex 192 -128 128"},
        {21, "exec undo"},
        {22, "expect vertex 128 -128 128"},
        {22, "expect novertex 192 -128 128"},
    };
    // A row becomes two arguments, for example --at and "20:expect grid 16".
    for (const auto& [frame, action] : actions)
        args.insert(args.end(), {"--at", std::to_string(frame) + ":" + action});
    const EditorRun run = runEditor(args);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.errText;
    ASSERT_FALSE(run.out.empty()) << run.errText;
    for (const std::string& line : run.out)
        EXPECT_NE(line.find("passed"), std::string::npos) << line;
    // The list holds four expect lines, so the total also catches one that did not run, which the
    // search for "passed" would miss.
    EXPECT_EQ(run.out.back(), "expectations: 4 passed, 0 failed");
}

} // namespace
} // namespace vc::test
