// The "vertexmode" and "vertexmove" verbs and the arithmetic of one frame of
// an orthographic vertex drag, on a new map (builder cube of ±128 at the
// origin). The mouse in the panes: ortho_vertex_panes_test.cpp.

#include "editor/brush/ortho_vertex_edit.h"
#include "tests/editor/gl/new_map_brush.h"

#include <cmath>
#include <string>
#include <vector>

namespace vc::test {
namespace {

using VertexVerbs = NewMapBrush;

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

} // namespace
} // namespace vc::test
