// Vertex editing with the mouse in the top pane on a new map (builder cube of
// ±128): a drag snapped to the grid, a click without movement, and the cycle
// through corners that share a pixel. Driven through the editor's own frames.

#include "editor/geometry/brush_transform.h"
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

    // A click that does not move leaves no step.
    clickTop({138, 128, 128});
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
