// The "2D Shape Editor" and "Floor Lofter" windows driven by synthetic input
// as the automation gives it: the lines their buttons issue (seen by the
// command observer), the canvas picks and drags, the profile drag; and, in a
// GUI context of their own without a window, the middle-button pan and the
// canvas's context menu.

#include "editor/brush/shape_canvas.h"
#include "tests/editor/editor_kit.h"
#include "tests/editor/ui_harness.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace vc::test {
namespace {

using editor::PaneRect;
using editor::ShapeVertexRef;
using Lines = std::vector<std::string>;
using Points = std::vector<ShapePoint>;

class ShapeWindows : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        startEditor({});
        ASSERT_TRUE(command("new T"));
        editor->uiProbes.enabled = true;
        editor->commandObserver = [this](const std::string& line) { lines.push_back(line); };
    }
    // One frame in the loop's order with the two windows and, when given, more.
    void uiFrame(const std::function<void()>& more = {}) {
        startSyntheticFrame(*editor, frameNumber);
        editor->drawShapeEditorWindow();
        editor->drawFloorLofterWindow();
        if (more) more();
        ImGui::Render();
        ++frameNumber;
    }
    // An automation input action from this frame on, then enough frames for it to end.
    void act(const std::string& action, int frames) {
        editor->addAutomationAction(frameNumber, action);
        for (int i = 0; i < frames; ++i)
            uiFrame();
    }
    static std::string at(const char* word, ImVec2 p) {
        char text[96];
        std::snprintf(text, sizeof text, "%s %.4f %.4f", word, p.x, p.y);
        return text;
    }
    void click(ImVec2 p) { act(at("click", p), 4); }
    void rightClick(ImVec2 p) { act(at("rclick", p), 4); }
    void drag(ImVec2 from, ImVec2 to) {
        char text[160];
        std::snprintf(text, sizeof text, "drag %.4f %.4f %.4f %.4f", from.x, from.y, to.x, to.y);
        act(text, 12);
    }
    void key(const char* action) { act(action, 1); }
    // The centre of an item the windows probed as "window/label".
    ImVec2 item(const std::string& key) { return probeCentre(*editor, key); }
    // Lines issued by clicking the item.
    Lines clickItem(const std::string& key) {
        lines.clear();
        click(item(key));
        return lines;
    }
    // Shows one window, at the top left corner of the display.
    void openShapeEditor() {
        editor->shapeEditorOpen = true;
        uiFrame([] {
            ImGui::SetWindowPos("###shapeEditor", ImVec2(0, 0));
            ImGui::SetWindowSize("###shapeEditor", ImVec2(780, 580));
        });
        uiFrame();
    }
    void openFloorLofter() {
        editor->floorLofterOpen = true;
        uiFrame([] {
            ImGui::SetWindowPos("Floor Lofter", ImVec2(0, 0));
            ImGui::SetWindowSize("Floor Lofter", ImVec2(560, 440));
        });
        uiFrame();
    }
    // The screen position of a shape point as the canvas drew it.
    ImVec2 screenOf(const ShapePoint& point) {
        const PaneRect canvas = editor->uiProbes.items.at("2D Shape Editor/shapeCanvas");
        const editor::ShapeCanvasMapping mapping{
            ImVec2(canvas.pos.x + canvas.size.x / 2 + editor->shapePan.x,
                   canvas.pos.y + canvas.size.y / 2 + editor->shapePan.y),
            editor->shapeZoom};
        return mapping.toScreen(point);
    }
    Points& points() { return editor->shapeSet.shapes.at(0).points; }

    int frameNumber = 0;
    Lines lines;
};

TEST_F(ShapeWindows, ToolbarAndContextMenuLines) {
    openShapeEditor();
    const ImGuiWindow* window = ImGui::FindWindowByName("###shapeEditor");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(UiHarness::findDrawnText(*window->DrawList, "2D Shape Editor").size(), 1u);
    EXPECT_TRUE(UiHarness::findDrawnText(*window->DrawList, "shapeEditor").empty());

    // Nothing selected: the split and delete entries issue nothing.
    EXPECT_EQ(clickItem("2D Shape Editor/Split Side"), Lines{});
    EXPECT_EQ(clickItem("2D Shape Editor/Delete"), Lines{});
    rightClick(screenOf({100, 100}));
    EXPECT_EQ(clickItem("shapeContext/Split Side(s)"), Lines{});
    EXPECT_EQ(clickItem("shapeContext/Delete"), Lines{});
    EXPECT_EQ(clickItem("shapeContext/Zoom to Fit"), Lines{});

    // Selected (0, 1) and (0, 3): the higher vertex first.
    ASSERT_TRUE(command("shape select 0 1"));
    ASSERT_TRUE(command("shape select 0 3"));
    EXPECT_EQ(clickItem("2D Shape Editor/Split Side"), (Lines{"shape split 0 3", "shape split 0 1"}));
    EXPECT_EQ(points().size(), 6u);

    // The context menu at (13, 7) in shape units, grid 16.
    rightClick(screenOf({13, 7}));
    EXPECT_EQ(clickItem("shapeContext/Set Origin Here"), Lines{"shape origin 16.000000 0.000000"});
    EXPECT_EQ(editor->shapeSet.originX, 16);

    const struct {
        const char* item;
        Lines issued;
    } buttons[] = {
        {"2D Shape Editor/Extrude", {"shape extrude 256"}},
        {"2D Shape Editor/Extrude to Point", {"shape extrudepoint 256"}},
        {"2D Shape Editor/Extrude to Bevel", {"shape bevel 128 32"}},
        {"2D Shape Editor/Revolve", {"shape revolve 8 4"}},
        {"2D Shape Editor/Sheet", {"shape sheet"}},
        {"2D Shape Editor/Flip H", {"shape flip h"}},
        {"2D Shape Editor/Flip V", {"shape flip v"}},
        {"2D Shape Editor/New Shape", {"shape addshape"}},
        {"2D Shape Editor/New", {"shape new"}},
        {"2D Shape Editor/Open", {}},
        {"2D Shape Editor/Save", {}},
    };
    for (const auto& b : buttons)
        EXPECT_EQ(clickItem(b.item), b.issued) << b.item;

    click(item("2D Shape Editor/Grid"));
    EXPECT_EQ(clickItem("Grid/32"), Lines{"shape grid 32"});
    EXPECT_EQ(editor->shapeGrid, 32);

    // A path in the field: the title shows it, Open and Save issue it whole.
    std::strcpy(editor->shapeFilePath.data(), "/tmp/a b.shp");
    uiFrame();
    EXPECT_EQ(ImGui::FindWindowByName("###shapeEditor"), window);
    EXPECT_EQ(UiHarness::findDrawnText(*window->DrawList, "2D Shape Editor - [/tmp/a b.shp]").size(), 1u);
    EXPECT_EQ(clickItem("2D Shape Editor/Save"), Lines{"shape save /tmp/a b.shp"});
    EXPECT_EQ(clickItem("2D Shape Editor/Open"), Lines{"shape load /tmp/a b.shp"});
}

TEST_F(ShapeWindows, RepeatedSelectionIssuesEachVertexOnce) {
    openShapeEditor();
    ASSERT_TRUE(command("shape split 0 0"));
    ASSERT_EQ(points().size(), 5u);
    ASSERT_TRUE(command("shape select 0 1"));
    ASSERT_TRUE(command("shape select 0 1"));
    const Points before = points();
    EXPECT_EQ(clickItem("2D Shape Editor/Delete"), Lines{"shape delete 0 1"});
    Points expected = before;
    expected.erase(expected.begin() + 1);
    EXPECT_EQ(points(), expected);

    ASSERT_TRUE(command("shape select 0 1"));
    ASSERT_TRUE(command("shape select 0 1"));
    EXPECT_EQ(clickItem("2D Shape Editor/Split Side"), Lines{"shape split 0 1"});
    EXPECT_EQ(points().size(), 5u);
}

TEST_F(ShapeWindows, CanvasPicksAndDrags) {
    openShapeEditor();
    // Grid 1 first, where a press snaps nothing: vertices 0 and 1 four pixels
    // apart, the origin out of the way.
    ASSERT_TRUE(command("shape grid 1"));
    ASSERT_TRUE(command("shape move 0 0 0 0"));
    ASSERT_TRUE(command("shape move 0 1 4 0"));
    ASSERT_TRUE(command("shape origin -64 64"));
    uiFrame();
    const std::vector<ShapeVertexRef> one{{0, 1}};
    const std::vector<ShapeVertexRef> two{{0, 1}, {0, 2}};

    click(screenOf({2, 0}));
    EXPECT_EQ(editor->shapeSelection, one);
    EXPECT_EQ(points()[1], (ShapePoint{4, 0}));

    // Ctrl adds vertex 2; Ctrl on vertex 1 again keeps it once and drags both.
    key("keydown LeftCtrl");
    click(screenOf({128, 128}));
    EXPECT_EQ(editor->shapeSelection, two);
    drag(screenOf({4, 0}), screenOf({36, 0}));
    EXPECT_EQ(editor->shapeSelection, two);
    EXPECT_EQ(points()[1], (ShapePoint{36, 0}));
    EXPECT_EQ(points()[2], (ShapePoint{160, 128}));
    // Empty canvas with Ctrl: nothing changes.
    editor->shapeOriginSelected = true;
    click(screenOf({-100, -30}));
    EXPECT_EQ(editor->shapeSelection, two);
    EXPECT_TRUE(editor->shapeOriginSelected);
    key("keyup LeftCtrl");
    // Without Ctrl: both cleared.
    click(screenOf({-100, -30}));
    EXPECT_TRUE(editor->shapeSelection.empty());
    EXPECT_FALSE(editor->shapeOriginSelected);

    // Within 8 pixels of the origin selects it, and the vertices are dropped.
    ASSERT_TRUE(command("shape grid 16"));
    ASSERT_TRUE(command("shape move 0 1 32 0"));
    ASSERT_TRUE(command("shape select 0 3"));
    uiFrame();
    click(screenOf({-64 + 7, 64}));
    EXPECT_TRUE(editor->shapeSelection.empty());
    EXPECT_TRUE(editor->shapeOriginSelected);
    EXPECT_EQ(editor->shapeSet.originX, -64);

    // Less than half the grid: no move; past it: one step.
    drag(screenOf({32, 0}), screenOf({39, 0}));
    EXPECT_EQ(editor->shapeSelection, one);
    EXPECT_FALSE(editor->shapeOriginSelected);
    EXPECT_EQ(points()[1], (ShapePoint{32, 0}));
    drag(screenOf({32, 0}), screenOf({41, 0}));
    EXPECT_EQ(points()[1], (ShapePoint{48, 0}));

    // The origin dragged with an off-grid vertex: both by the snapped offset,
    // the vertex from its own start onto the grid.
    ASSERT_TRUE(command("shape grid 1"));
    ASSERT_TRUE(command("shape move 0 1 5 3"));
    ASSERT_TRUE(command("shape grid 16"));
    ASSERT_TRUE(command("shape select 0 1"));
    editor->shapeOriginSelected = true;
    uiFrame();
    drag(screenOf({5, 3}), screenOf({21, 3}));
    EXPECT_EQ(editor->shapeSelection, one);
    EXPECT_EQ(points()[1], (ShapePoint{16, 0}));
    EXPECT_EQ(editor->shapeSet.originX, -48);
    EXPECT_EQ(editor->shapeSet.originY, 64);

    // A press on an off-grid vertex or origin, without moving, snaps nothing.
    ASSERT_TRUE(command("shape grid 1"));
    ASSERT_TRUE(command("shape move 0 1 5 3"));
    ASSERT_TRUE(command("shape origin -57 61"));
    ASSERT_TRUE(command("shape grid 16"));
    editor->shapeOriginSelected = false;
    uiFrame();
    click(screenOf({5, 3}));
    EXPECT_EQ(editor->shapeSelection, one);
    EXPECT_EQ(points()[1], (ShapePoint{5, 3}));
    click(screenOf({-57, 61}));
    EXPECT_TRUE(editor->shapeOriginSelected);
    EXPECT_EQ(editor->shapeSet.originX, -57);
    EXPECT_EQ(editor->shapeSet.originY, 61);
}

TEST_F(ShapeWindows, ToolsMenuFlipsTheWindows) {
    const auto menu = [this] {
        if (ImGui::BeginMainMenuBar()) {
            if (ImGui::BeginMenu("Tools")) {
                editor->drawShapeToolsMenu();
                ImGui::EndMenu();
            } else {
                editor->probeItem("main", "Tools");
            }
            ImGui::EndMainMenuBar();
        }
    };
    const auto pick = [&](const char* entry) {
        editor->addAutomationAction(frameNumber, at("click", item("main/Tools")));
        for (int i = 0; i < 4; ++i)
            uiFrame(menu);
        editor->addAutomationAction(frameNumber, at("click", item(std::string("Tools/") + entry)));
        for (int i = 0; i < 4; ++i)
            uiFrame(menu);
    };
    editor->uiProbes.items.clear();
    uiFrame(menu);
    pick("2D Shape Editor");
    EXPECT_TRUE(editor->shapeEditorOpen);
    EXPECT_FALSE(editor->floorLofterOpen);
    editor->shapeEditorOpen = false;
    pick("Floor Lofter");
    EXPECT_TRUE(editor->floorLofterOpen);
    pick("Floor Lofter");
    EXPECT_FALSE(editor->floorLofterOpen);
    EXPECT_TRUE(lines.empty());
}

TEST_F(ShapeWindows, FloorLofterLinesAndProfileDrag) {
    openFloorLofter();
    editor->uiProbes.items.clear();
    ASSERT_TRUE(command("floor row 4"));
    uiFrame();
    EXPECT_EQ(editor->uiProbes.items.count("Floor Lofter/Reverse triangles:"), 0u);
    ASSERT_TRUE(command("floor row 1"));
    uiFrame();
    EXPECT_EQ(editor->uiProbes.items.count("Floor Lofter/Reverse triangles:"), 1u);
    EXPECT_EQ(clickItem("Floor Lofter/reverse 2"), Lines{"floor reverse 2 1"});
    EXPECT_EQ(editor->floorGrid.reversed[6], 1);

    EXPECT_EQ(clickItem("Floor Lofter/New"), Lines{"floor new 4 4 64"});
    EXPECT_EQ(clickItem("Floor Lofter/Get Height Map"), Lines{});
    for (const char* name : {"a b.bmp", "a\tb.bmp"}) {
        std::strcpy(editor->floorImagePath.data(), name);
        EXPECT_EQ(clickItem("Floor Lofter/Get Height Map"), Lines{}) << name;
    }
    std::strcpy(editor->floorImagePath.data(), "h.bmp");
    EXPECT_EQ(clickItem("Floor Lofter/Get Height Map"), Lines{"floor heightmap h.bmp 16"});
    EXPECT_EQ(clickItem("Floor Lofter/Build"), Lines{"floor build"});

    // The profile of row 1: a drag to 13 units stores 16, to 3 stores 0.
    ASSERT_TRUE(command("floor row 1"));
    uiFrame();
    const auto mapping = [&] {
        const PaneRect canvas = editor->uiProbes.items.at("Floor Lofter/floorCanvas");
        const ImVec2 centre(canvas.pos.x + canvas.size.x / 2, canvas.pos.y + canvas.size.y / 2);
        return editor::FloorProfileMapping(canvas.size.x, centre, editor->floorGrid.cellSize,
                                           editor->floorGrid.columns);
    };
    const auto vertex = [&](int32_t c) {
        return ImVec2(mapping().vertexX(c), mapping().heightY(editor->floorGrid.height(c, 1)));
    };
    drag(vertex(2), ImVec2(vertex(2).x, mapping().heightY(13)));
    EXPECT_EQ(editor->floorGrid.height(2, 1), 16);
    EXPECT_EQ(editor->floorDragVertex, -1);
    drag(vertex(2), ImVec2(vertex(2).x + 3, mapping().heightY(3)));
    EXPECT_EQ(editor->floorGrid.height(2, 1), 0);

    // Two vertices 12 pixels apart in reach of the press: the later is dragged.
    editor->floorGrid.columns = 40;
    editor->floorGrid.resize();
    uiFrame();
    for (int32_t c = 0; c <= 40; ++c)
        editor->floorGrid.height(c, 1) = c == 20 || c == 21 ? 0 : 400;
    const ImVec2 between((vertex(20).x + vertex(21).x) / 2, vertex(20).y);
    drag(between, ImVec2(between.x, mapping().heightY(64)));
    EXPECT_EQ(editor->floorGrid.height(20, 1), 0);
    EXPECT_EQ(editor->floorGrid.height(21, 1), 64);
}

// A GUI context of its own with no window or back end: the test writes the
// mouse into the input state itself.
class HeadlessCanvas : public ShapeWindows {
protected:
    void SetUp() override {
        ShapeWindows::SetUp();
        windowed = ImGui::GetCurrentContext();
        headless = ImGui::CreateContext();
        ImGui::SetCurrentContext(headless);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1280, 1024);
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        editor->shapeEditorOpen = true;
    }
    void TearDown() override {
        ImGui::DestroyContext(headless);
        ImGui::SetCurrentContext(windowed);
        ShapeWindows::TearDown();
    }
    void headlessFrame(ImVec2 mouse, std::array<bool, 3> down, float wheel = 0) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60;
        io.MousePos = mouse;
        for (int b = 0; b < 3; ++b)
            io.MouseDown[b] = down[size_t(b)];
        io.MouseWheel = wheel;
        ImGui::NewFrame();
        editor->drawShapeEditorWindow();
        ImGui::Render();
    }
    ImVec2 canvasCentre() {
        const PaneRect canvas = editor->uiProbes.items.at("2D Shape Editor/shapeCanvas");
        return {canvas.pos.x + canvas.size.x / 2, canvas.pos.y + canvas.size.y / 2};
    }

    ImGuiContext* windowed = nullptr;
    ImGuiContext* headless = nullptr;
};

TEST_F(HeadlessCanvas, MiddleDragPansWheelZoomsAndZoomToFitResets) {
    headlessFrame({0, 0}, {});
    const ImVec2 c = canvasCentre();
    headlessFrame(c, {});
    // Within the drag threshold: no pan.
    headlessFrame(c, {false, false, true});
    headlessFrame({c.x + 4, c.y}, {false, false, true});
    EXPECT_EQ(editor->shapePan.x, 0);
    headlessFrame({c.x + 14, c.y + 5}, {false, false, true});
    headlessFrame({c.x + 24, c.y + 5}, {false, false, true});
    EXPECT_EQ(editor->shapePan.x, 20);
    EXPECT_EQ(editor->shapePan.y, 5);
    headlessFrame({c.x + 24, c.y + 5}, {});
    EXPECT_EQ(editor->shapePan.x, 20);

    headlessFrame(c, {}, 1);
    EXPECT_FLOAT_EQ(editor->shapeZoom, 1.25f);
    headlessFrame(c, {}, -1);
    headlessFrame(c, {}, -1);
    EXPECT_FLOAT_EQ(editor->shapeZoom, 0.8f);

    // The context menu opens on the right button's release.
    headlessFrame(c, {false, true, false});
    headlessFrame(c, {});
    headlessFrame(c, {});
    const ImVec2 fit = [&] {
        const PaneRect item = editor->uiProbes.items.at("shapeContext/Zoom to Fit");
        return ImVec2(item.pos.x + item.size.x / 2, item.pos.y + item.size.y / 2);
    }();
    headlessFrame(fit, {});
    headlessFrame(fit, {true, false, false});
    headlessFrame(fit, {});
    EXPECT_EQ(editor->shapeZoom, 1);
    EXPECT_EQ(editor->shapePan.x, 0);
    EXPECT_EQ(editor->shapePan.y, 0);
    EXPECT_TRUE(lines.empty());
}

} // namespace
} // namespace vc::test
