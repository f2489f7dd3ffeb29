// Brush editing with the mouse in the orthographic panes, driven through the
// editor's own frames and through runs of the program, on a new map (builder
// cube of ±128 at the origin): picks, drags, overlaps, Ctrl, empty space, the
// clip tool, the brush popup, the drag's hint and drags whose brush goes away.

#include "editor/brush/ortho_vertex_edit.h"
#include "editor/brush/overlay_items.h"
#include "editor/panels/panel_menus.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "tests/editor/gl/new_map_brush.h"
#include "tests/editor/menu_test_kit.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vc::test {
namespace {

using editor::Component;
using editor::PaneRect;

std::string orthoPair(float x, float y) {
    return std::to_string(x) + " " + std::to_string(y);
}

// Each component as its points' coordinates, for comparing selections.
std::vector<std::string> text(const std::vector<Component>& components) {
    std::vector<std::string> out;
    for (const Component& component : components) {
        std::string line;
        for (const Vector& p : component) line += editor::pointText(p) + ";";
        out.push_back(line);
    }
    return out;
}

class OrthoVertexPanes : public NewMapBrush {
protected:
    void SetUp() override {
        NewMapBrush::SetUp();
        ASSERT_TRUE(command("grid 16 1"));
        ASSERT_TRUE(command("maximize 0"));
        for (editor::OrthoView& view : editor->orthoViews) {
            view.zoom = 1;
            view.centreU = view.centreV = 0;
        }
        ASSERT_TRUE(command("editmode vertex"));
        frames(2);
    }
    // The input action starts `later` frames after the next one.
    void act(const std::string& action, int later = 0) {
        editor->addAutomationAction(editor->frameNumber + later, action);
    }
    void frames(int count) {
        for (int i = 0; i < count; ++i) editor->runFrame();
    }
    PaneRect rect(const std::string& key) const {
        const auto found = editor->paneRects.find(key);
        EXPECT_NE(found, editor->paneRects.end()) << key;
        return found == editor->paneRects.end() ? PaneRect{} : found->second;
    }
    // The pixel of a world point in a pane (0 top, 1 front, 2 side), plus an offset.
    ImVec2 pixel(const Vector& at, float dx = 0, float dy = 0, int view = 0) const {
        const PaneRect r = rect(kPanes[view]);
        const ImVec2 p = editor::orthoToScreen(editor->orthoViews[size_t(view)], at, r.pos, r.size);
        return {p.x + dx, p.y + dy};
    }
    // The same as fractions of the pane, for "clickview" and "dragview".
    std::string fraction(const Vector& at, float dx = 0, float dy = 0, int view = 0) const {
        const PaneRect r = rect(kPanes[view]);
        const ImVec2 p = pixel(at, dx, dy, view);
        return orthoPair((p.x - r.pos.x) / r.size.x, (p.y - r.pos.y) / r.size.y);
    }
    void click(const Vector& at, int view = 0) {
        act(std::string("clickview ") + kPanes[view] + " " + fraction(at, 0, 0, view));
        frames(4);
    }
    void dragTop(const Vector& from, float dx, float dy) {
        act("dragview top " + fraction(from) + " " + fraction(from, dx, dy));
    }
    size_t steps() const { return editor->history.undoCount(); }
    const std::vector<Component>& selection() const { return editor->componentSelection; }
    // Whether the top pane's brush popup is open.
    static bool brushPopupOpen() {
        ImGuiWindow* pane = ImGui::FindWindowByName("Top##pane0");
        if (!pane) return false;
        const ImGuiID id = ImHashStr("brushEditContext", 0, pane->ID);
        return std::any_of(GImGui->OpenPopupStack.begin(), GImGui->OpenPopupStack.end(),
                           [&](const ImGuiPopupData& popup) { return popup.PopupId == id; });
    }
    static void closePopups() {
        if (!GImGui->OpenPopupStack.empty()) ImGui::ClosePopupToLevel(0, false);
    }

    static constexpr const char* kPanes[] = {"top", "front", "side"};
};

TEST_F(OrthoVertexPanes, DragSnapsToTheGridInOneStepAndUndoRestoresIt) {
    ASSERT_TRUE(command("vertexmove 128 128 128 10 0 0"));
    ASSERT_TRUE(hasWorldVertex(builder, {138, 128, 128}));
    const std::vector<Poly> before = polys(builder);
    const size_t stepsBefore = steps();

    dragTop({138, 128, 128}, 13, -21);
    frames(12);
    EXPECT_EQ(editor->statusText, "moved 1 brush vertices");
    EXPECT_EQ(steps(), stepsBefore + 1);
    EXPECT_EQ(editor->history.undoDescription(), "Vertex edit");
    EXPECT_TRUE(hasWorldVertex(builder, {144, 112, 128}));
    EXPECT_FALSE(editor->history.isOpen());

    ASSERT_TRUE(command("undo"));
    EXPECT_TRUE(samePolys(polys(builder), before));

    // A click that does not move leaves no step (a corner on the grid: one
    // off it would land on the grid).
    click({-128, -128, 128});
    EXPECT_EQ(steps(), stepsBefore);
    EXPECT_FALSE(editor->history.isOpen());
    EXPECT_TRUE(samePolys(polys(builder), before));
}

TEST_F(OrthoVertexPanes, ClicksOnASharedPixelCycleAndEmptySpaceClears) {
    click({128, -128, 0});
    ASSERT_EQ(selection().size(), 1u);
    const Component first = selection().front();
    click({128, -128, 0});
    EXPECT_EQ(editor->statusText, "cycled to 2 of 2 overlapping");
    ASSERT_EQ(selection().size(), 1u);
    EXPECT_NE(selection().front()[0].Z, first[0].Z);
    click({128, -128, 0});
    EXPECT_EQ(editor->statusText, "cycled to 1 of 2 overlapping");
    EXPECT_EQ(selection().front()[0].Z, first[0].Z);
    EXPECT_EQ(steps(), 0u);

    // Far from any corner: the selection empties.
    click({0, 0, 0});
    EXPECT_TRUE(selection().empty());
}

// The corners (128, 128, 128) and (128, 128, -128) share a pixel in the top
// pane: with Ctrl held each click adds or removes the nearest of them and
// none cycles to the other.
TEST_F(OrthoVertexPanes, CtrlClickTogglesOnASharedPixelAndNeverCycles) {
    const Vector shared{128, 128, 0}, other{-128, -128, 0};
    click(shared);
    ASSERT_EQ(selection().size(), 1u);
    const Component first = selection().front();
    ASSERT_NEAR(std::fabs(first[0].Z), 128, 1e-3f);
    click(other);
    ASSERT_EQ(selection().size(), 1u);
    const Component corner = selection().front();

    act("keydown LeftCtrl");
    const std::pair<Vector, std::vector<Component>> clicks[] = {
        {shared, {corner, first}}, {shared, {corner}}, {other, {}}, {shared, {first}}, {shared, {}}};
    for (const auto& [at, expected] : clicks) {
        click(at);
        EXPECT_EQ(text(selection()), text(expected));
        EXPECT_EQ(editor->statusText.rfind("cycled", 0), std::string::npos) << editor->statusText;
    }
    act("keyup LeftCtrl");
    frames(1);
    EXPECT_EQ(steps(), 0u);
    EXPECT_FALSE(editor->history.isOpen());
}

// A click the brush takes never reaches the pane's actor selection; one it
// leaves (no corner under the mouse) does. Empty space empties the component
// selection unless Ctrl is held.
TEST_F(OrthoVertexPanes, EmptySpaceAndTheActorClick) {
    const auto spawn = [&](const Vector& at) {
        UObject* actor = editor->spawnActor(objects::findClass("Engine.Light"), at, {}, nullptr);
        editor->refreshActorList();
        return actor;
    };
    // Under the corners (128, 128, ±128): the brush takes the click on them.
    spawn({128, 128, 0});
    // On the grid: a still press on an actor off it snaps it there.
    UObject* apart = spawn({-48, 32, 0});
    editor->selectActor(nullptr);
    frames(1);

    click({128, 128, 0});
    EXPECT_EQ(selection().size(), 1u);
    EXPECT_EQ(editor->selectedActor, nullptr);

    act("keydown LeftCtrl");
    click({40, -56, 0});
    act("keyup LeftCtrl");
    frames(1);
    EXPECT_EQ(selection().size(), 1u);
    EXPECT_EQ(editor->selectedActor, nullptr);

    click({-48, 32, 0});
    EXPECT_TRUE(selection().empty());
    EXPECT_EQ(editor->selectedActor, apart);
    EXPECT_EQ(steps(), 0u) << editor->history.undoDescription();
}

// With the clip tool on a click places a marker snapped on the pane's axes at
// the brush's depth, numbered by the axis the pane looks along; the actor
// selection does not react.
TEST_F(OrthoVertexPanes, ClipToolClickPlacesASnappedMarkerAtTheBrushDepth) {
    ASSERT_TRUE(command("maximize -1"));
    for (editor::OrthoView& view : editor->orthoViews) view.zoom = 0.5f;
    ASSERT_TRUE(command("editmode object"));
    ASSERT_TRUE(command("clipmode 1"));
    writeField(builder, offsets::Actor::Location, Vector{8, 40, 24});
    ASSERT_TRUE(command("add Light"));
    UObject* selected = editor->selectedActor;
    ASSERT_NE(selected, nullptr);
    frames(2);
    std::vector<std::string> lines;
    editor->commandObserver = [&](const std::string& line) { lines.push_back(line); };
    // Two units to a pixel: within a pixel of these the snapped points are the same.
    const std::pair<Vector, const char*> clicks[] = {{{37, 68, 0}, "clipmarker 32 64 24 2"},
                                                     {{37, 0, 68}, "clipmarker 32 40 64 1"},
                                                     {{0, 37, 68}, "clipmarker 8 32 64 0"}};
    for (int view = 0; view < 3; ++view) {
        lines.clear();
        click(clicks[view].first, view);
        EXPECT_EQ(lines, std::vector<std::string>{clicks[view].second}) << kPanes[view];
        EXPECT_EQ(editor->clipMarkers.size(), size_t(view + 1)) << kPanes[view];
        EXPECT_EQ(editor->selectedActor, selected) << kPanes[view];
    }
}

// The popup lists the actor entries, a separator and the brush's four; the
// pivot entries need a brush, the clip marker entry does not.
TEST_F(OrthoVertexPanes, BrushPopupEntriesFollowTheActorEntries) {
    editor->brushContextPoint = {-40.5f, 20, 4};
    editor->vertexContextDepth = 2;
    std::vector<std::string> expected = describe(editor->selectionContextEntries());
    ASSERT_FALSE(expected.empty());
    expected.insert(expected.end(), {"-", "Pivot Here -> brush pivot -40.5 20 4",
                                     "Pivot Snapped -> brush pivot -40.5 20 4 snapped",
                                     "Reset Pivot -> brush reset pivot",
                                     "Add Clip Marker Here -> clipmarker -48 16 4 2"});
    EXPECT_EQ(describe(editor->brushContextEntries()), expected);

    // In a pane looking along X, without any brush.
    editor->vertexContextDepth = 0;
    std::erase_if(editor->actors, [](UObject* actor) { return actor->isAName(Name("Brush")); });
    ASSERT_EQ(editor->activeBrush(), nullptr);
    const std::vector<std::string> entries = describe(editor->brushContextEntries());
    ASSERT_GE(entries.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(entries.end() - 4, entries.end()),
              (std::vector<std::string>{"Pivot Here off -> brush pivot -40.5 20 4",
                                        "Pivot Snapped off -> brush pivot -40.5 20 4 snapped",
                                        "Reset Pivot off -> brush reset pivot",
                                        "Add Clip Marker Here -> clipmarker -40.5 16 0 0"}));
}

// A still right click opens the popup at the point under the mouse, at the
// brush's depth; one that travels 4 pixels or more pans instead. Choosing an
// entry with the mouse issues its line.
TEST_F(OrthoVertexPanes, RightClickOpensTheBrushPopupADragDoesNot) {
    writeField(builder, offsets::Actor::Location, Vector{0, 0, 24});
    const ImVec2 at(std::round(pixel({-160, -120, 0}).x), std::round(pixel({-160, -120, 0}).y));
    const std::pair<float, bool> travels[] = {{0, true}, {3, true}, {4, false}, {10, false}};
    for (const auto& [travel, opens] : travels) {
        act("rdrag " + orthoPair(at.x, at.y) + " " + orthoPair(at.x + travel, at.y));
        frames(12);
        EXPECT_EQ(brushPopupOpen(), opens) << travel;
        closePopups();
        frames(1);
    }

    editor->uiProbes.enabled = true;
    act("rclick " + orthoPair(at.x, at.y));
    frames(4);
    ASSERT_TRUE(brushPopupOpen());
    const Vector expected = editor::orthoScreenToWorld(editor->orthoViews[0], ImGui::GetIO().MousePos,
                                                       rect("top").pos, rect("top").size, {0, 0, 24});
    EXPECT_FLOAT_EQ(editor->brushContextPoint.X, expected.X);
    EXPECT_FLOAT_EQ(editor->brushContextPoint.Y, expected.Y);
    EXPECT_FLOAT_EQ(editor->brushContextPoint.Z, 24);
    const auto item = editor->uiProbes.items.find("brushEditContext/Pivot Here");
    ASSERT_NE(item, editor->uiProbes.items.end());
    std::vector<std::string> lines;
    editor->commandObserver = [&](const std::string& line) { lines.push_back(line); };
    act("click " + orthoPair(item->second.pos.x + item->second.size.x / 2, item->second.pos.y + item->second.size.y / 2));
    frames(4);
    EXPECT_EQ(lines, std::vector<std::string>{"brush pivot" + editor::pointText(expected)});
    EXPECT_FALSE(brushPopupOpen());
}

// The hint's box: the left and right ends of its fill in the frame just drawn,
// or none.
std::optional<std::pair<float, float>> hintBox() {
    const ImDrawList* list = ImGui::GetForegroundDrawList();
    const editor::LineColour c = editor::kHintBoxColour;
    const ImU32 colour = IM_COL32(c.r, c.g, c.b, c.a);
    std::optional<std::pair<float, float>> box;
    for (const ImDrawVert& v : list->VtxBuffer) {
        if (v.col != colour) continue;
        if (!box) box = std::pair{v.pos.x, v.pos.x};
        box->first = std::min(box->first, v.pos.x);
        box->second = std::max(box->second, v.pos.x);
    }
    return box;
}

// The hint shows the snapped world offset while there is one: none in the
// first pixels of the drag (the corner stays on its grid point), the move's
// text once the mouse is 16 pixels (units) along X.
TEST_F(OrthoVertexPanes, HintShowsTheSnappedOffsetDuringADrag) {
    dragTop({128, 128, 128}, 16, 0);
    std::optional<float> pressedAt;
    int without = 0, with = 0;
    for (int i = 0; i < 14; ++i) {
        frames(1);
        if (!editor->brushDrag.vertexDragging) continue;
        const float mouse = ImGui::GetIO().MousePos.x;
        if (!pressedAt) pressedAt = mouse;
        const float travel = mouse - *pressedAt;
        const auto box = hintBox();
        if (travel < 8) {
            EXPECT_FALSE(box) << travel;
            ++without;
        } else if (travel == 16) {
            ASSERT_TRUE(box);
            // The box runs 5 pixels past the text on each side, the text starts 20 right of the mouse.
            const float text = ImGui::CalcTextSize(editor::vertexDragHint({16, 0, 0}).c_str()).x;
            EXPECT_NEAR(box->first, mouse + 15, 1);
            EXPECT_NEAR(box->second - box->first, text + 10, 1.5f);
            ++with;
        }
    }
    EXPECT_GT(without, 0);
    EXPECT_GT(with, 0);
    EXPECT_FALSE(editor->brushDrag.vertexDragging);
    EXPECT_EQ(editor->statusText, "moved 1 brush vertices");
}

// A drag ends without writing into another brush when its brush stops being
// the active one in the middle of it: another brush selected, or the dragged
// brush deleted (its own step then replaced by the delete's).
TEST_F(OrthoVertexPanes, ADragWhoseBrushStopsBeingActiveWritesIntoNoOtherBrush) {
    struct Case {
        const char* name;
        bool dragBuilder;
        std::function<void(UObject* added)> interrupt;
        size_t stepsAdded;
        bool draggedRestored;
    };
    const Case cases[] = {
        {"another selected", true, [&](UObject* added) { editor->selectActor(added); }, 0, true},
        {"select", false, [&](UObject*) { ASSERT_TRUE(command("select " + builder->name.toString())); }, 0, true},
        {"delete", false, [&](UObject*) { ASSERT_TRUE(command("delete")); }, 1, false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(command("csgadd"));
        UObject* added = editor->selectedActor;
        ASSERT_NE(added, builder);
        // Unlike the builder, so that one's polygons written into the other show.
        ASSERT_TRUE(command("vertexmove -128 -128 -128 0 0 -16"));
        if (c.dragBuilder) editor->selectActor(nullptr);
        UObject* dragged = c.dragBuilder ? builder : added;
        UObject* other = c.dragBuilder ? added : builder;
        ASSERT_EQ(editor->activeBrush(), dragged);
        for (editor::OrthoView& view : editor->orthoViews)
            view.centreU = view.centreV = 0;
        frames(1);
        const std::vector<Poly> draggedBefore = polys(dragged), otherBefore = polys(other);
        const size_t stepsBefore = steps();

        dragTop({128, 128, 128}, 40, 0);
        frames(6);
        ASSERT_TRUE(editor->brushDrag.vertexDragging) << c.name;
        ASSERT_FALSE(samePolys(polys(dragged), draggedBefore)) << c.name;
        c.interrupt(added);
        frames(10);
        EXPECT_FALSE(editor->brushDrag.vertexDragging) << c.name;
        EXPECT_FALSE(editor->history.isOpen()) << c.name;
        EXPECT_EQ(steps(), stepsBefore + c.stepsAdded) << c.name;
        EXPECT_TRUE(samePolys(polys(other), otherBefore)) << c.name;
        if (c.draggedRestored) {
            EXPECT_TRUE(samePolys(polys(dragged), draggedBefore)) << c.name;
        }
        editor->componentSelection.clear();
    }
}

// Runs of the program with the same window, layout and view as the fixture:
// the pixels worked out here are the program's.
std::vector<std::string> programArgs() {
    return {"--width", "800", "--height", "600"};
}

const std::pair<int, std::string> kProgramSetUp[] = {
    {1, "exec grid 16 1"}, {1, "exec maximize 0"}, {1, "exec zoom 1"}, {1, "exec camera 0 0 0"},
    {1, "exec editmode vertex"}};

std::vector<std::pair<int, std::string>> withSetUp(std::vector<std::pair<int, std::string>> actions) {
    actions.insert(actions.begin(), std::begin(kProgramSetUp), std::end(kProgramSetUp));
    return actions;
}

TEST_F(OrthoVertexPanes, ProgramDragInTopLandsOnTheGrid) {
    const EditorRun run = runNewMapActions(
        withSetUp({{1, "exec vertexmove 128 128 128 10 0 0"},
                   {2, "expect offgrid 16"},
                   {3, "dragview top " + fraction({138, 128, 128}) + " " + fraction({138, 128, 128}, 13, -21)},
                   {16, "expect vertex 144 112 128"},
                   {16, "expect novertex 138 128 128"},
                   {16, "expect grid 16"},
                   {16, "expect status moved 1 brush vertices"}}),
        18, programArgs());
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.errText;
    ASSERT_FALSE(run.out.empty()) << run.errText;
    for (const std::string& line : run.out)
        EXPECT_NE(line.find("passed"), std::string::npos) << line;
    EXPECT_EQ(run.out.back(), "expectations: 5 passed, 0 failed");
}

// The click lands where the popup's "Pivot Here" is when a still right click
// opened it: after a 10-pixel right drag it falls on the pane and changes
// nothing; after a right click it issues the pivot line.
TEST_F(OrthoVertexPanes, ProgramRightClickOpensThePopupARightDragDoesNot) {
    const ImVec2 at(std::round(pixel({-160, -120, 0}).x), std::round(pixel({-160, -120, 0}).y));
    editor->uiProbes.enabled = true;
    act("rclick " + orthoPair(at.x, at.y));
    frames(4);
    const auto item = editor->uiProbes.items.find("brushEditContext/Pivot Here");
    ASSERT_NE(item, editor->uiProbes.items.end());
    const std::string entry =
        orthoPair(std::round(item->second.pos.x + item->second.size.x / 2), std::round(item->second.pos.y + item->second.size.y / 2));

    const EditorRun run = runNewMapActions(withSetUp({{3, "rdrag " + orthoPair(at.x, at.y) + " " + orthoPair(at.x + 10, at.y)},
                                                      {16, "click " + entry},
                                                      {20, "state"},
                                                      {21, "rclick " + orthoPair(at.x, at.y)},
                                                      {26, "click " + entry},
                                                      {30, "expect status Brush pivot"},
                                                      {30, "state"}}),
                                           32, programArgs());
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.errText;
    ASSERT_EQ(run.out.size(), 4u) << run.errText;
    EXPECT_NE(run.out[0].find(" undo=0 "), std::string::npos) << run.out[0];
    EXPECT_EQ(run.out[0].find("Brush pivot"), std::string::npos) << run.out[0];
    EXPECT_EQ(run.out[1].rfind("expect status Brush pivot: passed", 0), 0u) << run.out[1];
    EXPECT_NE(run.out[2].find(" undo=1 "), std::string::npos) << run.out[2];
    EXPECT_EQ(run.out[3], "expectations: 1 passed, 0 failed");
}

} // namespace
} // namespace vc::test
