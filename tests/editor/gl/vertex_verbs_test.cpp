// The "vertexmode" and "vertexmove" verbs, the arithmetic of one frame of an
// orthographic vertex drag, and vertex editing with the mouse in the top pane,
// on a new map (builder cube of ±128 at the origin).

#include "editor/brush/ortho_vertex_edit.h"
#include "editor/geometry/brush_actors.h"
#include "editor/geometry/brush_transform.h"
#include "editor/geometry/builder_brush.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/editor/editor_kit.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace vc::test {
namespace {

UModel* modelOf(const UObject* actor) {
    return dynamic_cast<UModel*>(readField<UObject*>(actor, offsets::Actor::Brush));
}

bool hasWorldVertex(const UObject* brush, const Vector& p) {
    for (const Poly& poly : brushWorldPolys(brush))
        for (const Vector& v : poly.vertices)
            if (std::fabs(v.X - p.X) < 1e-3f && std::fabs(v.Y - p.Y) < 1e-3f && std::fabs(v.Z - p.Z) < 1e-3f)
                return true;
    return false;
}

class VertexVerbs : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        builder = startOnNewMap();
        ASSERT_NE(builder, nullptr);
        editorGrid() = GridSettings{};
    }
    void TearDown() override {
        editorGrid() = GridSettings{};
        EditorFixture::TearDown();
    }
    size_t undoCount() const { return editor->history.undoCount(); }

    UObject* builder = nullptr;
};

TEST_F(VertexVerbs, VertexModeSwitchesThroughTheEditModeVerb) {
    struct Case {
        const char* line;
        editor::EditMode before;
        editor::EditMode after;
        const char* status;
    };
    using editor::EditMode;
    const Case cases[] = {
        {"vertexmode", EditMode::Object, EditMode::Vertex, "Vertex mode"},
        {"vertexmode", EditMode::Vertex, EditMode::Object, "Object mode"},
        {"vertexmode", EditMode::Face, EditMode::Vertex, "Vertex mode"},
        {"vertexmode 1", EditMode::Vertex, EditMode::Vertex, "Vertex mode"},
        {"vertexmode 1", EditMode::Object, EditMode::Vertex, "Vertex mode"},
        {"vertexmode yes", EditMode::Edge, EditMode::Vertex, "Vertex mode"},
        {"vertexmode 0", EditMode::Vertex, EditMode::Object, "Object mode"},
        {"vertexmode 0", EditMode::Object, EditMode::Object, "Object mode"},
    };
    for (const Case& c : cases) {
        editor->editMode = c.before;
        EXPECT_TRUE(command(c.line)) << c.line;
        EXPECT_EQ(editor->editMode, c.after) << c.line;
        EXPECT_EQ(editor->statusText, c.status) << c.line;
    }
    EXPECT_EQ(undoCount(), 0u);
}

TEST_F(VertexVerbs, VertexMoveMovesTheCornerWithinATenthAndRecordsOneStep) {
    const std::vector<Poly> before = modelOf(builder)->polys->polys;
    ASSERT_TRUE(command("vertexmove 128 128 128 0 0 16"));
    EXPECT_EQ(editor->statusText, "Vertex edit");
    EXPECT_EQ(undoCount(), 1u);
    EXPECT_TRUE(hasWorldVertex(builder, {128, 128, 144}));
    EXPECT_FALSE(hasWorldVertex(builder, {128, 128, 128}));
    EXPECT_TRUE(hasWorldVertex(builder, {128, 128, -128}));
    ASSERT_TRUE(command("undo"));
    EXPECT_TRUE(hasWorldVertex(builder, {128, 128, 128}));

    ASSERT_TRUE(command("vertexmove 128.05 128 -128 0 0 -16"));
    EXPECT_TRUE(hasWorldVertex(builder, {128.05f, 128, -144}) || hasWorldVertex(builder, {128, 128, -144}));

    const size_t steps = undoCount();
    const std::vector<Poly> moved = modelOf(builder)->polys->polys;
    EXPECT_FALSE(command("vertexmove 128.2 128 128 0 0 16"));
    EXPECT_EQ(editor->statusText, "Vertex edit failed");
    EXPECT_EQ(undoCount(), steps);
    EXPECT_EQ(modelOf(builder)->polys->polys.size(), moved.size());
}

TEST_F(VertexVerbs, VertexMoveTakesAWorldOffsetOnATurnedBrush) {
    writeField(builder, offsets::Actor::Rotation, Rotator{0, 16384, 0});
    // The turned cube still has a corner at (128, 128, 128) in the world.
    ASSERT_TRUE(hasWorldVertex(builder, {128, 128, 128}));
    ASSERT_TRUE(command("vertexmove 128 128 128 16 0 0"));
    EXPECT_TRUE(hasWorldVertex(builder, {144, 128, 128}));
    EXPECT_FALSE(hasWorldVertex(builder, {128, 128, 128}));
}

TEST_F(VertexVerbs, DragStepSnapsOnThePaneAndKeepsTheDepth) {
    editorGrid().snapLocation = true;
    const editor::OrthoView top{"Top", 0, 1, 1.0f};
    // From a corner off the grid the target lands on multiples of 16 at the start's Z.
    const Vector start{138, 128, 128};
    editor::OrthoDragStep step = editor::orthoDragStep(builder, top, {139, 135, 190}, start);
    EXPECT_EQ(step.target.X, 144.0f);
    EXPECT_EQ(step.target.Y, 128.0f);
    EXPECT_EQ(step.target.Z, 128.0f);
    EXPECT_EQ(step.worldOffset.X, 6.0f);
    EXPECT_TRUE(step.moved);
    // Back on its own spot: no move.
    step = editor::orthoDragStep(builder, top, {128, 128, 128}, {128, 128, 128});
    EXPECT_FALSE(step.moved);
    // On a brush turned a quarter the world offset along X is the brush's -Y or +Y.
    writeField(builder, offsets::Actor::Rotation, Rotator{0, 16384, 0});
    step = editor::orthoDragStep(builder, top, {144, 128, 128}, {128, 128, 128});
    EXPECT_EQ(step.worldOffset.X, 16.0f);
    EXPECT_NEAR(std::fabs(step.brushOffset.Y), 16.0f, 1e-3f);
    EXPECT_NEAR(step.brushOffset.X, 0.0f, 1e-3f);
}

// Vertex editing with the mouse in the top pane, driven through the editor's own frames.

bool samePolys(const std::vector<Poly>& a, const std::vector<Poly>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].vertices.size() != b[i].vertices.size()) return false;
        if (!a[i].vertices.empty() &&
            std::memcmp(a[i].vertices.data(), b[i].vertices.data(), a[i].vertices.size() * sizeof(Vector)) != 0)
            return false;
    }
    return true;
}

class OrthoVertexPanes : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        builder = startOnNewMap();
        ASSERT_NE(builder, nullptr);
        ASSERT_TRUE(command("grid 16 1"));
        ASSERT_TRUE(command("maximize 0"));
        editor->orthoViews[0].zoom = 1;
        editor->orthoViews[0].centreU = editor->orthoViews[0].centreV = 0;
        ASSERT_TRUE(command("editmode vertex"));
        frames(2);
    }
    void act(const std::string& action) { editor->addAutomationAction(editor->frameNumber, action); }
    void frames(int count) {
        for (int i = 0; i < count; ++i) editor->runFrame();
    }
    std::string topFraction(const Vector& at, float dx = 0, float dy = 0) const {
        const auto found = editor->paneRects.find("top");
        EXPECT_NE(found, editor->paneRects.end());
        if (found == editor->paneRects.end()) return "0 0";
        const editor::PaneRect r = found->second;
        const ImVec2 p = editor::orthoToScreen(editor->orthoViews[0], at, r.pos, r.size);
        return std::to_string((p.x + dx - r.pos.x) / r.size.x) + " " + std::to_string((p.y + dy - r.pos.y) / r.size.y);
    }
    void clickTop(const Vector& at) {
        act("clickview top " + topFraction(at));
        frames(4);
    }
    size_t steps() const { return editor->history.undoCount(); }

    UObject* builder = nullptr;
};

TEST_F(OrthoVertexPanes, DragSnapsToTheGridInOneStepAndUndoRestoresIt) {
    ASSERT_TRUE(command("vertexmove 128 128 128 10 0 0"));
    ASSERT_TRUE(hasWorldVertex(builder, {138, 128, 128}));
    const std::vector<Poly> before = modelOf(builder)->polys->polys;
    const size_t stepsBefore = steps();

    act("dragview top " + topFraction({138, 128, 128}) + " " + topFraction({138, 128, 128}, 13, -21));
    frames(12);
    EXPECT_EQ(editor->statusText, "moved 1 brush vertices");
    EXPECT_EQ(steps(), stepsBefore + 1);
    EXPECT_EQ(editor->history.undoDescription(), "Vertex edit");
    EXPECT_TRUE(hasWorldVertex(builder, {144, 112, 128}));
    EXPECT_FALSE(editor->history.isOpen());

    ASSERT_TRUE(command("undo"));
    EXPECT_TRUE(samePolys(modelOf(builder)->polys->polys, before));

    // A click that does not move leaves no step (a corner on the grid: one
    // off it would land on the grid).
    clickTop({-128, -128, 128});
    EXPECT_EQ(steps(), stepsBefore);
    EXPECT_FALSE(editor->history.isOpen());
    EXPECT_TRUE(samePolys(modelOf(builder)->polys->polys, before));
}

TEST_F(OrthoVertexPanes, ClicksOnASharedPixelCycleAndEmptySpaceClears) {
    clickTop({128, -128, 0});
    ASSERT_EQ(editor->componentSelection.size(), 1u);
    const editor::Component first = editor->componentSelection.front();
    clickTop({128, -128, 0});
    EXPECT_EQ(editor->statusText, "cycled to 2 of 2 overlapping");
    ASSERT_EQ(editor->componentSelection.size(), 1u);
    EXPECT_NE(editor->componentSelection.front()[0].Z, first[0].Z);
    clickTop({128, -128, 0});
    EXPECT_EQ(editor->statusText, "cycled to 1 of 2 overlapping");
    EXPECT_EQ(editor->componentSelection.front()[0].Z, first[0].Z);
    EXPECT_EQ(steps(), 0u);

    // Far from any corner: the selection empties.
    clickTop({0, 0, 0});
    EXPECT_TRUE(editor->componentSelection.empty());
}

TEST_F(OrthoVertexPanes, ClipToolClickPlacesASnappedMarkerAtTheBrushDepth) {
    ASSERT_TRUE(command("editmode object"));
    ASSERT_TRUE(command("clipmode 1"));
    std::vector<std::string> lines;
    editor->commandObserver = [&](const std::string& line) { lines.push_back(line); };
    UObject* selected = editor->selectedActor;
    clickTop({37, 70, 0});
    ASSERT_EQ(editor->clipMarkers.size(), 1u);
    EXPECT_EQ(lines, std::vector<std::string>{"clipmarker 32 64 0 2"});
    EXPECT_EQ(editor->selectedActor, selected);
}

TEST_F(OrthoVertexPanes, ADragWhoseBrushStopsBeingActiveWritesIntoNoOtherBrush) {
    ASSERT_TRUE(command("csgadd"));
    UObject* added = editor->selectedActor;
    ASSERT_NE(added, builder);
    editor->selectActor(nullptr);
    ASSERT_EQ(editor->activeBrush(), builder);
    const std::vector<Poly> builderBefore = modelOf(builder)->polys->polys;
    const std::vector<Poly> addedBefore = modelOf(added)->polys->polys;
    const size_t stepsBefore = steps();

    act("dragview top " + topFraction({128, 128, 128}) + " " + topFraction({128, 128, 128}, 40, 0));
    frames(5);
    ASSERT_TRUE(editor->brushDrag.vertexDragging);
    // Another brush becomes active in the middle of the drag.
    editor->selectActor(added);
    frames(10);
    EXPECT_FALSE(editor->brushDrag.vertexDragging);
    EXPECT_FALSE(editor->history.isOpen());
    EXPECT_EQ(steps(), stepsBefore);
    EXPECT_TRUE(samePolys(modelOf(builder)->polys->polys, builderBefore));
    EXPECT_TRUE(samePolys(modelOf(added)->polys->polys, addedBefore));
}

} // namespace
} // namespace vc::test
