// Actors in the panes, driven through the editor's own frames in the box
// room: presses, drags and boxes in the top pane, right clicks in both kinds
// of pane, the gizmo verb and the View menu's entries of the actor tools.

#include "editor/app/viewport_overlays.h"
#include "editor/panels/actor_gizmo.h"
#include "editor/panels/pane_selection.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/editor/recording_sink.h"
#include "tests/editor/surface_room.h"
#include "tests/editor/ui_harness.h"
#include "tests/fixtures/editor_checks.h"
#include "tests/game/bmp_image.h"
#include "tests/support/sandbox.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace vc::test {
namespace {

using editor::PaneRect;

std::string pair(float x, float y) {
    return std::to_string(x) + " " + std::to_string(y);
}

class ActorPanes : public SurfaceRoomFixture {
protected:
    void SetUp() override {
        SurfaceRoomFixture::SetUp();
        ASSERT_TRUE(command("grid 16 1"));
    }
    UObject* spawn(const Vector& at, float radius = 24) {
        UObject* actor = editor->spawnActor(objects::findClass("Engine.Light"), at, {}, nullptr);
        writeField(actor, offsets::Actor::CollisionRadius, radius);
        editor->refreshActorList();
        return actor;
    }
    // The input action starts with the next frame.
    void act(const std::string& action, int later = 0) { editor->addAutomationAction(editor->frameNumber + later, action); }
    void frames(int count) {
        for (int i = 0; i < count; ++i)
            editor->runFrame();
    }
    PaneRect rect(const std::string& key) const {
        const auto found = editor->paneRects.find(key);
        EXPECT_NE(found, editor->paneRects.end()) << key;
        return found == editor->paneRects.end() ? PaneRect{} : found->second;
    }
    // The top pane alone at zoom 1 around the origin.
    void topPaneAlone() {
        ASSERT_TRUE(command("maximize 0"));
        editor->orthoViews[0].zoom = 1;
        editor->orthoViews[0].centreU = editor->orthoViews[0].centreV = 0;
        frames(2);
    }
    // The pixel of a world point in the top pane, plus an offset.
    ImVec2 topPixel(const Vector& at, float dx = 0, float dy = 0) const {
        const PaneRect r = rect("top");
        const ImVec2 p = editor::orthoToScreen(editor->orthoViews[0], at, r.pos, r.size);
        return {p.x + dx, p.y + dy};
    }
    // The same as fractions of the top pane, for "dragview top".
    std::string topFraction(const Vector& at, float dx = 0, float dy = 0) const {
        const PaneRect r = rect("top");
        const ImVec2 p = topPixel(at, dx, dy);
        return pair((p.x - r.pos.x) / r.size.x, (p.y - r.pos.y) / r.size.y);
    }
    void dragTop(const Vector& from, float dx, float dy, const Vector& fromOffset = {}) {
        act("dragview top " + topFraction(from, fromOffset.X, fromOffset.Y) + " " +
            topFraction(from, fromOffset.X + dx, fromOffset.Y + dy));
        frames(12);
    }
    void clickTop(const Vector& at, float dx = 0, float dy = 0) {
        act("click " + pair(topPixel(at, dx, dy).x, topPixel(at, dx, dy).y));
        frames(4);
    }
    size_t steps() const { return editor->history.undoCount(); }
    // Whether the popup of that name is open in the pane window of that title.
    static bool popupOpen(const std::string& window, const char* name) {
        ImGuiWindow* pane = UiHarness::findWindow(window);
        if (!pane) return false;
        const ImGuiID id = ImHashStr(name, 0, pane->ID);
        for (const ImGuiPopupData& popup : GImGui->OpenPopupStack)
            if (popup.PopupId == id) return true;
        return false;
    }
};

TEST_F(ActorPanes, OrthoPressSelectsAndDrags) {
    topPaneAlone();
    UObject* a = spawn({-64, -64, 0});
    UObject* b = spawn({64, 64, 0});
    UObject* c = spawn({64, -64, 0});
    editor->setSelection({a, b, c});
    ASSERT_EQ(editor->primaryActor, a);
    frames(1);

    // A plain press on one of the group makes it primary; the drag moves all.
    size_t before = steps();
    dragTop(locationOf(b), 32, 0);
    EXPECT_EQ(editor->primaryActor, b);
    EXPECT_EQ(editor->selectedActors().size(), 3u);
    EXPECT_FLOAT_EQ(locationOf(b).X, 96);
    EXPECT_FLOAT_EQ(locationOf(a).X, -32);
    EXPECT_FLOAT_EQ(locationOf(c).X, 96);
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(editor->history.undoDescription(), "Move 3 actors");
    EXPECT_FALSE(editor->history.isOpen());

    // Ctrl+click on a selected actor deselects it, with no step and no drag.
    act("keydown LeftCtrl");
    frames(1);
    before = steps();
    clickTop(locationOf(c), 3, 0);
    EXPECT_FALSE(editor->isSelected(c));
    EXPECT_FALSE(editor->draggingActors);
    EXPECT_FALSE(editor->history.isOpen());
    EXPECT_EQ(steps(), before);
    // ... and on an unselected one adds it.
    clickTop(locationOf(c));
    EXPECT_TRUE(editor->isSelected(c));
    EXPECT_EQ(editor->selectedActors().size(), 3u);
    act("keyup LeftCtrl");
    frames(1);

    // A plain click on empty space empties the selection, even with no box.
    clickTop({-150, 0, 0});
    EXPECT_EQ(editor->statusText, "selected 0 actors");
    EXPECT_TRUE(editor->selectedActors().empty());
    EXPECT_FALSE(editor->boxSelecting);

    // One actor: the step bears its name; back where it began: no step.
    dragTop(locationOf(a), 0, 16);
    EXPECT_EQ(editor->history.undoDescription(), "Move " + a->name.toString());
    EXPECT_FLOAT_EQ(locationOf(a).Y, -48);
    before = steps();
    act("dragview top " + topFraction(locationOf(a)) + " " + topFraction(locationOf(a), 2, 0));
    frames(12);
    EXPECT_EQ(steps(), before);
    EXPECT_FALSE(editor->history.isOpen());
}

// A drag interrupted by another command: with its own step still open it
// puts the actors back and cancels that step; a step another command opened
// in its place is neither committed nor cancelled, and nothing is put back.
TEST_F(ActorPanes, InterruptedDragEndsOnlyItsOwnStep) {
    topPaneAlone();
    UObject* a = spawn({-64, -64, 0});
    UObject* b = spawn({64, 64, 0});
    frames(1);
    // A press on `a` and half of the drag: the button stays down.
    const auto dragHalfway = [&] {
        act("dragview top " + topFraction(locationOf(a)) + " " + topFraction(locationOf(a), 64, 0));
        frames(6);
        ASSERT_TRUE(editor->draggingActors);
        ASSERT_TRUE(editor->history.isOpen());
        ASSERT_GT(locationOf(a).X, -64);
    };
    struct Case {
        const char* name;
        std::function<void()> interrupt;
    };
    const Case cases[] = {
        {"select", [&] { ASSERT_TRUE(command("select " + b->name.toString())); }},
        {"editmode", [&] { ASSERT_TRUE(command("editmode vertex")); }},
        {"emptied selection", [&] { editor->setSelection({}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = steps();
        dragHalfway();
        c.interrupt();
        frames(8);
        EXPECT_FALSE(editor->draggingActors);
        EXPECT_FALSE(editor->history.isOpen());
        EXPECT_EQ(steps(), before);
        EXPECT_FLOAT_EQ(locationOf(a).X, -64);
        ASSERT_TRUE(command("editmode object"));
        frames(1);
    }

    // A step begun by another command or tool first ends the drag with its
    // moves as a step of their own, which undo takes back; the release then
    // leaves the other step alone.
    const std::string move = "Move " + a->name.toString();
    const Case beginners[] = {
        {"add", [&] { ASSERT_TRUE(command("add Engine.Light")); }},
        {"set", [&] { ASSERT_TRUE(command("set DrawScale 2")); }},
        {"tool", [&] { editor->history.begin(editor->level, {b}, "Other"); }},
    };
    for (const Case& c : beginners) {
        SCOPED_TRACE(c.name);
        const size_t before = steps();
        dragHalfway();
        const float dragged = locationOf(a).X;
        c.interrupt();
        EXPECT_FALSE(editor->draggingActors);
        ASSERT_GT(steps(), before);
        EXPECT_EQ(editor->history.undoSteps()[before].description, move);
        const bool open = editor->history.isOpen();
        const uint64_t begun = editor->history.beginCount();
        frames(8);
        EXPECT_EQ(editor->history.isOpen(), open);
        EXPECT_EQ(editor->history.beginCount(), begun);
        EXPECT_FLOAT_EQ(locationOf(a).X, dragged);
        if (open) editor->history.commit();
        while (steps() > before)
            ASSERT_TRUE(command("undo"));
        EXPECT_FLOAT_EQ(locationOf(a).X, -64);
        editor->selectActor(a);
        frames(1);
    }
}

// With snapping on, a press on an off-grid actor, released at once or held
// still, neither moves it onto the grid nor leaves a step.
TEST_F(ActorPanes, APressAloneMovesNothing) {
    topPaneAlone();
    UObject* a = spawn({-57, 35, 3});
    frames(1);
    const size_t before = steps();
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "clicked");
        if (held)
            dragTop(locationOf(a), 0, 0);
        else
            clickTop(locationOf(a));
        EXPECT_EQ(editor->primaryActor, a);
        EXPECT_FALSE(editor->draggingActors);
        EXPECT_FLOAT_EQ(locationOf(a).X, -57);
        EXPECT_FLOAT_EQ(locationOf(a).Y, 35);
        EXPECT_FLOAT_EQ(locationOf(a).Z, 3);
        EXPECT_EQ(steps(), before);
        EXPECT_FALSE(editor->history.isOpen());
    }
    // Moved, it lands on the grid.
    dragTop(locationOf(a), 16, 0);
    EXPECT_FLOAT_EQ(locationOf(a).X, -48);
    EXPECT_EQ(steps(), before + 1);
}

TEST_F(ActorPanes, BoxSelection) {
    topPaneAlone();
    UObject* a = spawn({-128, 0, 0});
    UObject* b = spawn({64, 64, 0});
    UObject* c = spawn({96, 96, 0});
    UObject* high = spawn({80, 80, 300});
    editor->selectActor(a);
    frames(1);

    // A Ctrl box adds the boxed actors before the old selection and keeps the primary.
    act("keydown LeftCtrl");
    frames(1);
    dragTop({48, 48, 0}, 64, 64);
    EXPECT_FALSE(editor->boxSelecting);
    EXPECT_EQ(editor->selectedActors(), (std::vector<UObject*>{a, b, c, high}));
    EXPECT_EQ(editor->primaryActor, a);
    // A Ctrl box under 4 pixels both ways changes nothing.
    dragTop({200, 200, 0}, 3, -3);
    EXPECT_EQ(editor->selectedActors().size(), 4u);
    act("keyup LeftCtrl");
    frames(1);

    // With the Z clip on, the top view's box skips actors outside the range and takes brushes anywhere.
    ASSERT_TRUE(command("zclip -10 10"));
    editor->orthoViews[0].zoom = 0.25f;
    frames(1);
    dragTop({-600, -600, 0}, 300, 300);
    EXPECT_TRUE(editor->isSelected(a));
    EXPECT_TRUE(editor->isSelected(b));
    EXPECT_FALSE(editor->isSelected(high));
    EXPECT_TRUE(editor->isSelected(room));
    EXPECT_EQ(editor->primaryActor, editor->selectedActors().front());
}

// With all four panes: the box begun in the top pane is drawn there alone and
// ended by it, although the button is let go over the pane beside it.
TEST_F(ActorPanes, OnlyThePaneThatBeganTheBoxDrawsAndEndsIt) {
    ASSERT_TRUE(command("maximize -1"));
    for (editor::OrthoView& view : editor->orthoViews) {
        view.zoom = 0.5f;
        view.centreU = view.centreV = 0;
    }
    frames(2);
    UObject* inside = spawn({200, 100, 0});
    const PaneRect top = rect("top"), front = rect("front");
    ASSERT_LT(top.pos.x + top.size.x, front.pos.x + 1);
    // Pressed near the top pane's corner, held inside, let go in the front pane.
    act("dragview top 0.05 0.05 0.3 0.3");
    frames(6);
    ASSERT_TRUE(editor->boxSelecting);
    const std::filesystem::path shot = sandboxDir() / "box.bmp";
    ASSERT_TRUE(editor->saveScreenshot(800, 600, shot.string()));
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const int x0 = int(editor->boxSelectStart.x), y0 = int(editor->boxSelectStart.y);
    ASSERT_GT(mouse.x, x0 + 8);
    ASSERT_GT(mouse.y, y0 + 8);
    // Inside: the dark pane under the faint yellow fill; on the left edge the
    // yellow outline; at the same place in the front pane no yellow.
    const auto pixel = [&](int x, int y) { return bmpPixel(shot, x, y); };
    const auto yellowish = [](const std::array<int, 4>& p) { return p[0] - p[2] > 25 && p[1] - p[2] > 25; };
    EXPECT_TRUE(yellowish(pixel(x0 + 4, int(mouse.y) - 4)));
    int brightest = 0;
    for (int x = x0 - 1; x <= x0 + 1; ++x) {
        const std::array<int, 4> p = pixel(x, (y0 + int(mouse.y)) / 2);
        if (p[2] < 60) brightest = std::max(brightest, std::min(p[0], p[1]));
    }
    EXPECT_GT(brightest, 150);
    const int dx = int(front.pos.x - top.pos.x), dy = int(front.pos.y - top.pos.y);
    EXPECT_FALSE(yellowish(pixel(x0 + 4 + dx, int(mouse.y) - 4 + dy)));

    act("dragview top 0.3 0.3 1.3 0.3");
    frames(12);
    EXPECT_FALSE(editor->boxSelecting);
    EXPECT_EQ(editor->boxSelectView, nullptr);
    EXPECT_TRUE(editor->selectedActors().empty());
    ASSERT_TRUE(command("selectnone"));
    // A box from the top pane into the front pane selects by the top pane's coordinates.
    const ImVec2 at = editor::orthoToScreen(editor->orthoViews[0], locationOf(inside), top.pos, top.size);
    const float fxStart = (at.x - 20 - top.pos.x) / top.size.x, fyStart = (at.y - 20 - top.pos.y) / top.size.y;
    act("dragview top " + pair(fxStart, fyStart) + " 1.3 " + std::to_string((at.y + 20 - top.pos.y) / top.size.y));
    frames(12);
    EXPECT_FALSE(editor->boxSelecting);
    EXPECT_EQ(editor->selectedActors(), (std::vector<UObject*>{inside}));
}

TEST_F(ActorPanes, OrthoRightClick) {
    topPaneAlone();
    UObject* a = spawn({64, 0, 0});
    UObject* twin = spawn({64, 0, 0});
    UObject* b = spawn({-64, 0, 0});
    editor->cameraLocation = {11, 22, 33};
    const auto rightClick = [&](const ImVec2& at, float moved) {
        act("rdrag " + pair(at.x, at.y) + " " + pair(at.x + moved, at.y));
        frames(12);
        // A still click opens the pane's popup, which would take the next click.
        if (!ImGui::GetCurrentContext()->OpenPopupStack.empty()) ImGui::ClosePopupToLevel(0, false);
    };

    // The nearest within 8 pixels, the earlier of two on a tie, becomes the
    // whole selection; the point takes the view's axes from the mouse.
    editor->selectActor(b);
    const ImVec2 nearA = topPixel(locationOf(a), 5, 5);
    rightClick(nearA, 0);
    EXPECT_EQ(editor->contextActor, a);
    EXPECT_EQ(editor->selectedActors(), (std::vector<UObject*>{a}));
    // The GUI takes the mouse at whole pixels.
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    ASSERT_NEAR(mouse.x, nearA.x, 1);
    const Vector expected = editor::screenToOrtho(editor->orthoViews[0], mouse, rect("top").pos, rect("top").size);
    EXPECT_FLOAT_EQ(editor->contextPoint.X, expected.X);
    EXPECT_FLOAT_EQ(editor->contextPoint.Y, expected.Y);
    EXPECT_FLOAT_EQ(editor->contextPoint.Z, 33);
    (void)twin;

    // A selected actor keeps the selection; 8 pixels away hits nothing.
    editor->setSelection({b, a});
    rightClick(topPixel(locationOf(b), 0, 3), 0);
    EXPECT_EQ(editor->contextActor, b);
    EXPECT_EQ(editor->selectedActors().size(), 2u);
    rightClick(topPixel(locationOf(b), 8, 0), 0);
    EXPECT_EQ(editor->contextActor, nullptr);

    // Moved 4 pixels while held: a pan, not a click.
    editor->contextActor = a;
    editor->contextPoint = {};
    rightClick(topPixel(locationOf(b)), 4);
    EXPECT_EQ(editor->contextActor, a);
    EXPECT_FLOAT_EQ(editor->contextPoint.Z, 0);
    rightClick(topPixel(locationOf(b)), 3);
    EXPECT_EQ(editor->contextActor, b);
}

TEST_F(ActorPanes, PerspectiveRightClick) {
    ASSERT_TRUE(command("maximize 3"));
    ASSERT_TRUE(command("camera 0 0 256 0 0"));
    frames(3);
    const PaneRect image = rect("perspective");
    const ImVec2 mid(image.pos.x + image.size.x / 2, image.pos.y + image.size.y / 2);
    const std::string window = "Perspective##pane3";
    const auto rightClick = [&] {
        act("rclick " + pair(mid.x, mid.y));
        frames(3);
    };
    const int32_t wall = surfaceFacing({-1, 0, 0});
    ASSERT_GE(wall, 0);

    // An actor in front of the wall: the actor menu about it, made the selection.
    UObject* light = spawn({300, 0, 256});
    rightClick();
    EXPECT_EQ(editor->contextActor, light);
    EXPECT_EQ(editor->primaryActor, light);
    EXPECT_TRUE(popupOpen(window, "selectionContext"));
    EXPECT_FALSE(popupOpen(window, "SurfacePopup"));
    frames(2);

    // Hidden: the wall, its surface the selection, the point 48 off it.
    writeBoolField(light, offsets::Actor::bHiddenEd, true);
    editor->selectedSurfaces = {0};
    rightClick();
    EXPECT_EQ(editor->contextActor, nullptr);
    EXPECT_TRUE(popupOpen(window, "SurfacePopup"));
    EXPECT_EQ(editor->selectedSurfaces, (std::set<int32_t>{wall}));
    // On the plane 48 before the wall; the mouse's whole pixel puts it a little off the middle.
    EXPECT_NEAR(editor->contextPoint.X, 512 - 48, 0.01f);
    EXPECT_NEAR(editor->contextPoint.Y, 0, 2);
    EXPECT_NEAR(editor->contextPoint.Z, 256, 2);
    // A wall already among the selected surfaces keeps them all.
    editor->selectedSurfaces = {0, wall};
    rightClick();
    EXPECT_EQ(editor->selectedSurfaces, (std::set<int32_t>{0, wall}));
    frames(2);

    // The void outside the room: 256 ahead, the actor menu.
    ASSERT_TRUE(command("camera 5000 0 256 0 0"));
    frames(2);
    rightClick();
    EXPECT_EQ(editor->contextActor, nullptr);
    EXPECT_NEAR(editor->contextPoint.X, 5256, 0.1f);
    EXPECT_TRUE(popupOpen(window, "selectionContext"));
}

// The scan alone: hit radius 16 pixels far away, at most 48 near, the icon
// radius between; brushes, hidden actors and actors not ahead are skipped,
// and the nearest one in front of the given depth wins.
TEST_F(ActorPanes, PerspectiveHitRadius) {
    editor::PerspectiveCamera camera;
    camera.location = {0, 0, 256};
    const PaneRect pane{{0, 0}, {800, 600}};
    const editor::CameraView view(camera, pane);
    const float focal = editor::focalLength(camera.fov, pane.size.x);
    const ImVec2 mid(400, 300);
    // An actor of that radius at depth 400, that many pixels above the middle.
    const auto hits = [&](float radius, float pixels) {
        UObject* actor = spawn({400, 0, 256 + pixels * 400 / focal}, radius);
        UObject* found = editor::nearestContextActor({actor}, view, focal, mid);
        return found == actor;
    };
    // Icon radius focal x radius / 400 = radius here (focal is 400).
    ASSERT_FLOAT_EQ(focal, 400);
    struct Case {
        float radius, pixels;
        bool hit;
    };
    const Case cases[] = {{4, 15, true}, {4, 17, false},  {24, 23, true},
                          {24, 25, false}, {200, 47, true}, {200, 49, false}};
    for (const Case& k : cases)
        EXPECT_EQ(hits(k.radius, k.pixels), k.hit) << k.radius << " " << k.pixels;

    UObject* near = spawn({200, 0, 256});
    UObject* far = spawn({350, 0, 256});
    UObject* behind = spawn({0.5f, 0, 256});
    std::vector<UObject*> list{far, near, behind};
    EXPECT_EQ(editor::nearestContextActor(list, view, focal, mid), near);
    EXPECT_EQ(editor::nearestContextActor(list, view, focal, mid, 300), near);
    EXPECT_EQ(editor::nearestContextActor(list, view, focal, mid, 150), nullptr);
    writeBoolField(near, offsets::Actor::bHiddenEd, true);
    EXPECT_EQ(editor::nearestContextActor(list, view, focal, mid), far);
    writeField(room, offsets::Actor::Location, Vector{300, 0, 256});
    ASSERT_TRUE(editor::isBrushActor(room));
    EXPECT_EQ(editor::nearestContextActor({room}, view, focal, mid), nullptr);
}

// The other selected actors are outlined in yellow: brushes by their edges,
// others by their cylinders; the primary actor is left alone.
TEST_F(ActorPanes, SelectionOutlines) {
    // Outside the room, so that all of its edges lie ahead.
    editor->cameraLocation = {-2000, 0, 256};
    editor->cameraRotation = {};
    UObject* primary = spawn({300, 0, 256});
    UObject* other = spawn({300, 100, 256});
    const ImVec2 corner(0, 0), size(800, 600);
    const auto outlines = [&] {
        RecordingSink sink;
        editor->drawSelectionOutlines(sink, corner, size);
        for (const RecordedLine& line : sink.lines)
            EXPECT_EQ(line.colour, editor::kSelectedColour);
        return sink.lines.size();
    };
    editor->selectActor(primary);
    EXPECT_EQ(outlines(), 0u);
    RecordingSink cylinder;
    editor->drawActorCylinder(cylinder, other, corner, size);
    ASSERT_FALSE(cylinder.lines.empty());
    editor->setSelection({primary, other});
    ASSERT_EQ(editor->primaryActor, primary);
    EXPECT_EQ(outlines(), cylinder.lines.size());
    editor->setSelection({primary, other, room});
    EXPECT_EQ(outlines(), cylinder.lines.size() + editor->cachedBrushPolygons(room).size());
}

TEST_F(ActorPanes, GizmoVerb) {
    struct Case {
        std::string line;
        editor::GizmoKind kind;
        bool result;
    };
    const Case objectMode[] = {{"gizmo off", editor::GizmoKind::Off, true},
                               {"gizmo rotate", editor::GizmoKind::Rotate, true},
                               {"gizmo scale", editor::GizmoKind::Scale, true},
                               {"gizmo", editor::GizmoKind::Move, true},
                               {"gizmo off", editor::GizmoKind::Off, true},
                               {"gizmo move", editor::GizmoKind::Move, true},
                               {"gizmo scale", editor::GizmoKind::Scale, true},
                               {"gizmo foo", editor::GizmoKind::Move, true}};
    for (const Case& k : objectMode) {
        editor->statusText = "unchanged";
        EXPECT_EQ(command(k.line), k.result) << k.line;
        EXPECT_EQ(editor->gizmoKind, k.kind) << k.line;
        EXPECT_EQ(editor->statusText, "unchanged") << k.line;
    }
    ASSERT_TRUE(command("gizmo rotate"));
    EXPECT_FALSE(command("gizmo extrude"));
    EXPECT_EQ(editor->gizmoKind, editor::GizmoKind::Move);
    EXPECT_EQ(editor->statusText, "extrude needs face mode");
    ASSERT_TRUE(command("editmode face"));
    EXPECT_TRUE(command("gizmo extrude"));
    EXPECT_EQ(editor->gizmoKind, editor::GizmoKind::Extrude);
}

TEST_F(ActorPanes, ViewMenuEntries) {
    editor->uiProbes.enabled = true;
    std::vector<std::string> lines;
    editor->commandObserver = [&](const std::string& line) { lines.push_back(line); };
    const auto centre = [&](const std::string& item) {
        const ImVec2 c = probeCentre(*editor, item);
        return pair(c.x, c.y);
    };
    const auto openSubmenu = [&](const std::string& submenu) {
        act("click " + centre("Menu/View"));
        frames(3);
        act("wheel " + centre("View/" + submenu) + " 0");
        frames(2);
    };
    frames(1);

    openSubmenu("Z Clip Top View");
    act("click " + centre("Z Clip Top View/Set from builder brush"));
    frames(3);
    EXPECT_EQ(lines, (std::vector<std::string>{"zclip brush"}));
    EXPECT_TRUE(editor->zClipEnabled);
    frames(1);

    // The gizmo entries set the kind with no command line; Extrude only in face mode.
    lines.clear();
    const std::pair<std::string, editor::GizmoKind> kinds[] = {
        {"Off", editor::GizmoKind::Off},
        {"\xEE\xAE\xB5  Rotate", editor::GizmoKind::Rotate},
        {"\xEE\xA8\xA7  Scale", editor::GizmoKind::Scale},
        {"\xEF\x88\xAF  Move", editor::GizmoKind::Move}};
    for (const auto& [label, kind] : kinds) {
        openSubmenu("Perspective Gizmo");
        act("click " + centre("Perspective Gizmo/" + label));
        frames(3);
        EXPECT_EQ(editor->gizmoKind, kind) << label;
        frames(1);
    }
    openSubmenu("Perspective Gizmo");
    act("click " + centre("Perspective Gizmo/\xEE\xB2\x8B  Extrude"));
    frames(3);
    EXPECT_EQ(editor->gizmoKind, editor::GizmoKind::Move);
    // The disabled entry leaves the menu open: the bar's View closes it.
    act("click " + centre("Menu/View"));
    frames(3);
    ASSERT_TRUE(command("editmode face"));
    lines.clear();
    openSubmenu("Perspective Gizmo");
    act("click " + centre("Perspective Gizmo/\xEE\xB2\x8B  Extrude"));
    frames(3);
    EXPECT_EQ(editor->gizmoKind, editor::GizmoKind::Extrude);
    EXPECT_TRUE(lines.empty());
    frames(1);

    act("click " + centre("Menu/View"));
    frames(3);
    act("click " + centre("View/Show All Actors"));
    frames(3);
    EXPECT_EQ(lines, (std::vector<std::string>{"unhide"}));
}

} // namespace
} // namespace vc::test
