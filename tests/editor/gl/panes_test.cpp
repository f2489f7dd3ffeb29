// The viewport panes in the editor's own frames: layout registry, shared and
// private views, the perspective panes' targets, the view verbs and menu,
// the perspective and orthographic panes' drawing and input, the actor drag.

#include "editor/app/grid_snap.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/editor/recording_sink.h"
#include "tests/editor/surface_room.h"
#include "tests/editor/ui_harness.h"
#include "tests/fixtures/editor_checks.h"

#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vc::test {
namespace {

using editor::LineColour;
using editor::OrthoView;
using editor::PaneRect;

// Fixture with one light in the room, straight ahead of the camera: the camera stands at X 0
// looking along +X, the light at X 300 on the same height. A click in the middle of the
// perspective image can therefore hit the light.
class Panes : public SurfaceRoomFixture {
protected:
    void SetUp() override {
        // The base fixture comes first: spawn and the camera lines need its editor.
        SurfaceRoomFixture::SetUp();
        light = spawn("Engine.Light", {300, 0, 256});
        ASSERT_NE(light, nullptr);
        editor->cameraLocation = {0, 0, 256};
        editor->cameraRotation = {0, 0, 0};
    }
    // The actor list is refreshed at once, so the new actor is in it before the next frame draws
    // or picks.
    UObject* spawn(const char* cls, const Vector& at) {
        UObject* actor = editor->spawnActor(objects::findClass(cls), at, {}, nullptr);
        editor->refreshActorList();
        return actor;
    }
    // The input action starts with the next frame.
    void act(const std::string& action, int later = 0) {
        // The delay counts from the current frame number, so several calls made before frames()
        // keep their relative timing.
        editor->addAutomationAction(editor->frameNumber + later, action);
    }
    void frames(int count) {
        for (int i = 0; i < count; ++i)
            editor->runFrame();
    }
    // A key that is not registered gives a default rectangle, and the lookup adds no entry, which
    // would otherwise show up in keys().
    PaneRect rect(const std::string& key) const {
        const auto found = editor->paneRects.find(key);
        return found == editor->paneRects.end() ? PaneRect{} : found->second;
    }
    static ImVec2 centre(const PaneRect& r) { return {r.pos.x + r.size.x / 2, r.pos.y + r.size.y / 2}; }
    std::vector<std::string> keys() const {
        std::vector<std::string> list;
        for (const auto& [key, value] : editor->paneRects)
            list.push_back(key);
        return list;
    }
    // One GUI frame of the test's own around drawPanes alone, over that area.
    void drawPanesAlone(ImVec2 corner, ImVec2 size) {
        // Both backends start their frame before ImGui does. EndFrame closes the frame without
        // rendering it, so drawPanes runs but its GUI output does not reach the window.
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        editor->drawPanes(corner, size);
        ImGui::EndFrame();
    }

    UObject* light = nullptr;
};

// Compares exactly, without a tolerance: the rectangles are expected to be the same numbers
// registered under two names.
bool sameRect(const PaneRect& a, const PaneRect& b) {
    return a.pos.x == b.pos.x && a.pos.y == b.pos.y && a.size.x == b.size.x && a.size.y == b.size.y;
}

// Each visible pane is registered twice, by its number and by the word of its kind. The expected
// key lists are in alphabetical order, not in pane order.
TEST_F(Panes, RegistryFollowsLayoutAndKinds) {
    frames(2);
    EXPECT_EQ(keys(), (std::vector<std::string>{"front", "pane0", "pane1", "pane2", "pane3", "perspective", "side",
                                                "top"}));
    const char* names[] = {"Top##pane0", "Front##pane1", "Side##pane2", "Perspective##pane3"};
    const char* words[] = {"top", "front", "side", "perspective"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        const ImGuiWindow* window = UiHarness::findWindow(names[i]);
        ASSERT_NE(window, nullptr);
        const PaneRect r = rect(words[i]);
        EXPECT_FLOAT_EQ(r.pos.x, window->Pos.x);
        // The registered rectangle is the area below the title and menu bars, so its top moves
        // down by both heights and its height shrinks by the same amount.
        EXPECT_FLOAT_EQ(r.pos.y, window->Pos.y + window->TitleBarHeight() + window->MenuBarHeight());
        EXPECT_FLOAT_EQ(r.size.x, window->Size.x);
        EXPECT_FLOAT_EQ(r.size.y, window->Size.y - window->TitleBarHeight() - window->MenuBarHeight());
        EXPECT_TRUE(sameRect(r, rect("pane" + std::to_string(i))));
    }
    EXPECT_TRUE(sameRect(rect("perspective"), editor->perspectiveViewRect));

    // With one pane maximized the other panes leave the registry, so keys left over from the frame
    // before would fail here.
    ASSERT_TRUE(command("maximize 2"));
    frames(1);
    EXPECT_EQ(keys(), (std::vector<std::string>{"pane2", "side"}));

    ASSERT_TRUE(command("maximize"));
    ASSERT_TRUE(command("viewkind 3 top"));
    // Panes 0 and 3 now both show Top. The word belongs to pane 0, and "perspective" disappears
    // because no pane shows it any more.
    frames(1);
    EXPECT_EQ(keys(), (std::vector<std::string>{"front", "pane0", "pane1", "pane2", "pane3", "side", "top"}));
    EXPECT_TRUE(sameRect(rect("top"), rect("pane0")));
    EXPECT_FALSE(sameRect(rect("top"), rect("pane3")));
    EXPECT_NE(UiHarness::findWindow("Top##pane3"), nullptr);
}

// A pane showing its own kind uses the editor's shared view; one switched to another kind gets a
// private copy. The test moves private copies and checks that the shared views stay put, then that
// a jump of the camera reaches both.
TEST_F(Panes, SharedAndPrivateViews) {
    editor->cameraLocation = {10, 20, 30};
    ASSERT_TRUE(command("viewkind 0 Perspective"));
    EXPECT_FALSE(editor->panes[0].sharedView);
    // The private camera starts as a copy of the shared one, here with Y 20.
    EXPECT_FLOAT_EQ(editor->panes[0].cameraLocation.Y, 20.0f);
    frames(2);
    // Two panes are in perspective now; the word and perspectiveViewRect must still name the same
    // one, and flying in pane 0 must not change that.
    const PaneRect shared = editor->perspectiveViewRect;
    EXPECT_TRUE(sameRect(shared, rect("perspective")));

    // Flying in pane 0 (W held over its image) moves its own camera only.
    const ImVec2 inPane0 = centre(rect("pane0"));
    // The click comes first so that the pointer and the focus are in pane 0 when W goes down three
    // frames later. W is released at frame 6, inside the 8 frames run here.
    act("click " + std::to_string(inPane0.x) + " " + std::to_string(inPane0.y));
    act("keydown W", 3);
    act("keyup W", 6);
    frames(8);
    // The camera looks along +X, so flying forward shows up as a larger X.
    EXPECT_GT(editor->panes[0].cameraLocation.X, 10.0f);
    EXPECT_FLOAT_EQ(editor->cameraLocation.X, 10.0f);
    EXPECT_FLOAT_EQ(editor->cameraLocation.Y, 20.0f);
    EXPECT_TRUE(sameRect(editor->perspectiveViewRect, shared));

    // Panes 0 and 3 both Top pan apart: a right drag in pane 3 moves its copy.
    ASSERT_TRUE(command("viewkind 0 top"));
    // Top is pane 0's own kind, so the switch drops the private view.
    EXPECT_TRUE(editor->panes[0].sharedView);
    ASSERT_TRUE(command("viewkind 3 top"));
    frames(1);
    const ImVec2 from = centre(rect("pane3"));
    act("rdrag " + std::to_string(from.x) + " " + std::to_string(from.y) + " " + std::to_string(from.x + 40) + " " +
        std::to_string(from.y));
    frames(12);
    EXPECT_FLOAT_EQ(editor->orthoViews[0].centreU, 0.0f);
    // The content follows the pointer, so dragging right moves the centre left by the pixels
    // divided by the zoom: 40 pixels at zoom 0.5 would be -80 units. The shared Top view above
    // must stay at 0.
    EXPECT_NEAR(editor->panes[3].view.centreU, -40 / editor->panes[3].view.zoom, 1.0f);

    // Back to its own kind a pane shares again; a jump reaches every copy.
    ASSERT_TRUE(command("viewkind 1 perspective"));
    ASSERT_TRUE(command("viewkind 3 perspective"));
    EXPECT_TRUE(editor->panes[3].sharedView);
    editor->cameraToPlayerStart();
    // Pane 1 holds a private perspective camera here, while pane 3 uses the shared one.
    EXPECT_FLOAT_EQ(editor->panes[1].cameraLocation.X, editor->cameraLocation.X);
    EXPECT_FLOAT_EQ(editor->panes[1].cameraLocation.Z, editor->cameraLocation.Z);
}

// Counts the GL objects created and deleted for perspective panes. The counters are compared with
// a copy taken at the start, so objects made earlier do not matter.
TEST_F(Panes, PerspectiveTargetsAreCounted) {
    const editor::ViewTargetCounts before = editor::viewTargetCounts();
    const auto created = [&] {
        const editor::ViewTargetCounts& now = editor::viewTargetCounts();
        return std::array<int64_t, 3>{now.framebuffersCreated - before.framebuffersCreated,
                                      now.texturesCreated - before.texturesCreated,
                                      now.renderbuffersCreated - before.renderbuffersCreated};
    };
    using Three = std::array<int64_t, 3>;
    // One perspective pane needs one framebuffer, one texture and one renderbuffer; the second
    // frame below must reuse them.
    frames(1);
    EXPECT_EQ(created(), (Three{1, 1, 1}));
    const editor::ViewTarget& target = editor->panes[3].target;
    EXPECT_NE(target.framebuffer, 0u);
    // Between frames the target is kept in the pane, and the editor's own slot is empty.
    // swapPaneState exchanges the two.
    EXPECT_EQ(editor->viewTarget.framebuffer, 0u);
    EXPECT_EQ(target.width, int32_t(editor->perspectiveViewRect.size.x));
    EXPECT_EQ(target.height, int32_t(editor->perspectiveViewRect.size.y));
    frames(1);
    EXPECT_EQ(created(), (Three{1, 1, 1}));

    // One pixel more recreates the three.
    editor->swapPaneState(3);
    editor->resizeViewTarget(editor->viewTarget.width + 1, editor->viewTarget.height);
    editor->swapPaneState(3);
    EXPECT_EQ(created(), (Three{2, 2, 2}));
    EXPECT_EQ(editor::viewTargetCounts().framebuffersDeleted - before.framebuffersDeleted, 1);

    // To Top and back: the same target.
    frames(1);
    const uint32_t name = target.framebuffer;
    ASSERT_TRUE(command("viewkind 3 top"));
    frames(1);
    ASSERT_TRUE(command("viewkind 3 perspective"));
    frames(1);
    EXPECT_EQ(target.framebuffer, name);
    EXPECT_EQ(created(), (Three{3, 3, 3}));

    // No content area at all: a 1 x 1 target (the GUI's least window size set aside).
    ASSERT_TRUE(command("maximize 3"));
    const ImVec2 least = ImGui::GetStyle().WindowMinSize;
    ImGui::GetStyle().WindowMinSize = ImVec2(1, 1);
    // Half a pixel would cut to a size of 0, so the target is held at 1 x 1. The lowered window
    // minimum lets the pane get that small and is put back right after.
    drawPanesAlone(ImVec2(0, 0), ImVec2(0.5f, 0.5f));
    ImGui::GetStyle().WindowMinSize = least;
    EXPECT_EQ(target.width, 1);
    EXPECT_EQ(target.height, 1);

    // Another pane turned perspective brings its own.
    ASSERT_TRUE(command("maximize"));
    ASSERT_TRUE(command("viewkind 1 perspective"));
    frames(1);
    EXPECT_NE(editor->panes[1].target.framebuffer, 0u);
    // Destroying the editor must delete the targets of both perspective panes. The reference named
    // target dangles from here on and must not be read. The counts balance because the editor
    // owned no target when the first copy was taken.
    editor.reset();
    const editor::ViewTargetCounts& after = editor::viewTargetCounts();
    EXPECT_EQ(after.framebuffersCreated - before.framebuffersCreated,
              after.framebuffersDeleted - before.framebuffersDeleted);
    EXPECT_EQ(after.texturesCreated - before.texturesCreated, after.texturesDeleted - before.texturesDeleted);
    EXPECT_EQ(after.renderbuffersCreated - before.renderbuffersCreated,
              after.renderbuffersDeleted - before.renderbuffersDeleted);
}

// An actor hidden in the game can still show in the 3D pane: its hidden flag is cleared while the
// renderer runs and set again afterwards. The callback sees the flag during the render, the check
// after the frame sees it restored.
TEST_F(Panes, HiddenSpritesReachTheRendererShown) {
    writeBoolField(light, offsets::Actor::bHidden, true);
    writeField<uint8_t>(light, offsets::Actor::DrawType, 1);
    writeGridTexture();
    ASSERT_TRUE(command("texture Test.Grid"));
    writeField<UObject*>(light, offsets::Actor::Texture, editor->currentTexture);
    int seen = 0;
    editor->onPerspectiveRender = [&](const std::vector<UObject*>& drawn) {
        if (std::find(drawn.begin(), drawn.end(), light) != drawn.end() &&
            !readBoolField(light, offsets::Actor::bHidden))
            ++seen;
    };
    frames(1);
    EXPECT_EQ(seen, 1);
    EXPECT_TRUE(readBoolField(light, offsets::Actor::bHidden));
    // Without a texture it stays hidden.
    writeField<UObject*>(light, offsets::Actor::Texture, nullptr);
    // The count stays at 1: the light is either not passed to the renderer or passed still hidden.
    frames(1);
    EXPECT_EQ(seen, 1);
}

// Lights, player starts and path nodes, hidden in the game, show in the 3D
// pane by their classes' own icons.
TEST_F(Panes, MarkersShowByTheirClassIcons) {
    const std::vector<UObject*> markers = {light, spawn("Engine.PlayerStart", {300, 150, 256}),
                                           spawn("Engine.PathNode", {300, -150, 256})};
    std::vector<UObject*> shown;
    // The outer loop runs over the markers, so the result has their order whatever the order of
    // the drawn list. A marker that is missing or still hidden leaves a gap, and a second render
    // in the frame would list them twice.
    editor->onPerspectiveRender = [&](const std::vector<UObject*>& drawn) {
        for (UObject* actor : markers)
            if (std::find(drawn.begin(), drawn.end(), actor) != drawn.end() &&
                !readBoolField(actor, offsets::Actor::bHidden))
                shown.push_back(actor);
    };
    frames(1);
    EXPECT_EQ(shown, markers);
}

// Focus backs the camera away from the actor only as far as the room goes.
TEST_F(Panes, FocusStopsShortOfAWall) {
    editor->selectActor(light);
    // Looking along -X: the camera would stand at X 556, past the wall at 512.
    editor->cameraRotation = {0, 32768, 0};
    editor->focusSelection();
    EXPECT_GT(editor->cameraLocation.X, 400.0f);
    EXPECT_LT(editor->cameraLocation.X, 512.0f);
    EXPECT_NEAR(editor->cameraLocation.Y, 0.0f, 1e-2);
    // Along +X there is room for the whole distance.
    editor->cameraRotation = {0, 0, 0};
    editor->focusSelection();
    // The whole distance is 256: from the light at X 300 the camera goes back to 300 - 256 = 44.
    EXPECT_NEAR(editor->cameraLocation.X, 44.0f, 1e-2);
}

// Runs the verbs as a table on one editor, so each row starts from the state the rows before it
// left. The checks further down go by row index: a row inserted in the middle shifts them.
TEST_F(Panes, ViewVerbs) {
    const struct {
        const char* line;
        bool ok;
        const char* reply; // null: none expected
    } rows[] = {
        {"maximize 2", true, nullptr},
        {"maximize", true, nullptr},
        {"maximize 2", true, nullptr},
        {"maximize 7", true, nullptr},
        {"maximize 2", true, nullptr},
        {"maximize -1", true, nullptr},
        {"maximize x", true, nullptr},
        {"showpaths", true, nullptr},
        {"showpaths 0", true, nullptr},
        {"showicons 0", true, nullptr},
        {"showicons 5", true, nullptr},
        {"viewkind 1 Perspective", true, nullptr},
        {"viewkind 3 PERSPECTIVE", true, nullptr},
        {"viewkind 4 top", false, "viewkind needs a pane 0-3"},
        {"viewkind", false, "viewkind needs a pane 0-3"},
        {"viewkind -1 top", false, "viewkind needs a pane 0-3"},
        {"viewkind 0 persp", false, "unknown view persp"},
        {"viewkind 0 Perspectives", false, "unknown view Perspectives"},
        {"viewmode 3 Wireframe", true, nullptr},
        {"viewmode 0 lighting", true, nullptr},
        {"viewmode 0 wire", false, "unknown render mode wire"},
        {"viewmode 9 unlit", false, "viewmode needs a pane 0-3"},
    };
    // The pane expected to be maximized after each of the first seven rows, with -1 for none.
    // Numbers outside 0-3 restore the layout, while a word that is not a number counts as pane 0.
    const int32_t maximized[] = {2, -1, 2, -1, 2, -1, 0};
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].line);
        // Copies taken before the command, to show that a refused one changes nothing.
        const auto panesBefore = editor->panes;
        const int32_t maxBefore = editor->maximizedPane;
        const bool links = editor->showLinks, icons = editor->showActorIcons;
        // A known text, so that an expected reply cannot be left over from an earlier row.
        editor->statusText = "before";
        EXPECT_EQ(command(rows[i].line), rows[i].ok);
        if (rows[i].reply) {
            EXPECT_EQ(editor->statusText, rows[i].reply);
        }
        if (!rows[i].ok) {
            EXPECT_EQ(editor->maximizedPane, maxBefore);
            EXPECT_EQ(editor->showLinks, links);
            EXPECT_EQ(editor->showActorIcons, icons);
            for (size_t p = 0; p < 4; ++p) {
                EXPECT_EQ(editor->panes[p].kind, panesBefore[p].kind);
                EXPECT_EQ(editor->panes[p].renderMode, panesBefore[p].renderMode);
                EXPECT_EQ(editor->panes[p].sharedView, panesBefore[p].sharedView);
            }
        }
        if (i < std::size(maximized)) {
            EXPECT_EQ(editor->maximizedPane, maximized[i]);
        }
        // Without an argument showpaths leaves the links on; the next row turns them off with 0.
        if (i == 7) {
            EXPECT_TRUE(editor->showLinks);
        }
        if (i == 8) {
            EXPECT_FALSE(editor->showLinks);
        }
        // A value other than 0 and 1 still turns the icons on: the row before set 0, this one sets
        // 5.
        if (i == 10) {
            EXPECT_TRUE(editor->showActorIcons);
        }
        // Perspective is not pane 1's own kind, so its view becomes private. For pane 3 it is the
        // own kind, so the next check expects the view to stay shared. Case is ignored in the
        // names, but a shortened or longer word is refused.
        if (i == 11) {
            EXPECT_EQ(editor->panes[1].kind, editor::kPanePerspective);
            EXPECT_FALSE(editor->panes[1].sharedView);
        }
        if (i == 12) {
            EXPECT_TRUE(editor->panes[3].sharedView);
        }
        if (i == 18) {
            EXPECT_EQ(editor->panes[3].renderMode, 1);
        }
        // An orthographic pane accepts a render mode too and keeps its kind.
        if (i == 19) {
            EXPECT_EQ(editor->panes[0].renderMode, 4);
            EXPECT_EQ(editor->panes[0].kind, editor::kPaneTop);
        }
    }
}

// Clicks the real menu items, finding each by the position recorded for it under the window's name
// and the item's label.
TEST_F(Panes, ViewMenu) {
    // The harness drives the mouse; it is made after the fixture's frames.
    UiHarness harness(*editor);
    UiHarness* ui = &harness;
    // Positions are recorded while the GUI draws, so recording must be on before the frames that
    // the first click relies on.
    editor->uiProbes.enabled = true;
    ASSERT_TRUE(command("maximize"));
    frames(2);
    // A missing item fails the test and gives a point outside the window, so the click that
    // follows hits nothing.
    const auto probe = [&](const std::string& key) {
        const auto found = editor->uiProbes.items.find(key);
        EXPECT_NE(found, editor->uiProbes.items.end()) << key;
        // Near the left end: a narrow pane's bar clips its last items on the right.
        return found == editor->uiProbes.items.end()
                   ? ImVec2(-1, -1)
                   : ImVec2(found->second.pos.x + 4, found->second.pos.y + found->second.size.y / 2);
    };
    const auto openPopups = [] { return ImGui::GetCurrentContext()->OpenPopupStack.Size; };
    // The Mode menu of an orthographic pane does not open; a perspective one's does.
    ui->click(probe("Top##pane0/Mode"));
    EXPECT_EQ(openPopups(), 0);
    ui->click(probe("Perspective##pane3/Mode"));
    EXPECT_EQ(openPopups(), 1);
    // A click outside the open menu closes it, which leaves no popup in the way of the next click.
    ui->click(ImVec2(1, 500));
    EXPECT_EQ(openPopups(), 0);

    ui->click(probe("Side##pane2/Maximize"));
    EXPECT_EQ(editor->maximizedPane, 2);
    // The item is called Restore once the pane is maximized, so one more frame is needed to record
    // it under the new label.
    frames(1);
    ui->click(probe("Side##pane2/Restore"));
    EXPECT_EQ(editor->maximizedPane, -1);
}

TEST_F(Panes, PerspectiveCaptionAndOverlays) {
    EXPECT_EQ(editor->perspectiveCaption(), "Textured  0 0 256  speed 800");
    editor->cameraLocation = {};
    EXPECT_EQ(editor->perspectiveCaption(), "Textured  0 0 0  speed 800");
    editor->surfaceMode = true;
    editor->currentRenderMode = 1;
    EXPECT_EQ(editor->perspectiveCaption(), "Wireframe  0 0 0  speed 800  surface mode");
    editor->cameraLocation = {1e38f, -1e38f, 1e38f};
    editor->cameraSpeed = 1e38f;
    // 1e38 written out has 38 digits, so three coordinates and the speed with the words around
    // them would pass 159 characters. The caption is cut there instead of overrunning.
    EXPECT_EQ(editor->perspectiveCaption().size(), 159u);
    editor->cameraLocation = {0, 0, 256};
    editor->cameraSpeed = 800;

    // Wireframe: every unselected brush in its colour; textured: the selected one, yellow.
    const ImVec2 pos(0, 0), size(800, 600);
    UObject* builder = editor->builderBrush();
    ASSERT_NE(builder, nullptr);
    // Gathers the distinct colours of the recorded lines, so the checks do not depend on how many
    // lines a brush has or on their order.
    const auto colours = [&](const RecordingSink& sink) {
        std::set<std::array<int, 3>> seen;
        for (const RecordedLine& line : sink.lines)
            seen.insert({line.colour.r, line.colour.g, line.colour.b});
        return seen;
    };
    const LineColour roomColour = editor->brushColor(room), builderColour = editor->brushColor(builder);
    // With equal colours the sets below could not tell whether both brushes were drawn.
    ASSERT_NE(roomColour, builderColour);
    RecordingSink wire;
    editor->drawPerspectiveOverlays(wire, pos, size);
    EXPECT_EQ(colours(wire), (std::set<std::array<int, 3>>{{roomColour.r, roomColour.g, roomColour.b},
                                                           {builderColour.r, builderColour.g, builderColour.b}}));
    // The selected room turns yellow in place of its own colour, while the builder brush keeps its
    // own.
    editor->selectActor(room);
    RecordingSink wireSelected;
    editor->drawPerspectiveOverlays(wireSelected, pos, size);
    EXPECT_EQ(colours(wireSelected),
              (std::set<std::array<int, 3>>{{255, 255, 0}, {builderColour.r, builderColour.g, builderColour.b}}));
    editor->currentRenderMode = 0;
    RecordingSink textured;
    editor->drawPerspectiveOverlays(textured, pos, size);
    EXPECT_FALSE(textured.lines.empty());
    EXPECT_EQ(colours(textured), (std::set<std::array<int, 3>>{{255, 255, 0}}));
    for (const RecordedLine& line : textured.lines)
        EXPECT_FLOAT_EQ(line.thickness, 1.5f);
}

// Sends mouse and key actions to the maximized perspective pane through whole frames. The steps
// build on each other: keys stay held until their keyup, and the camera and the light are moved so
// that the middle of the image hits what each step needs.
TEST_F(Panes, PerspectiveInput) {
    ASSERT_TRUE(command("maximize 3"));
    frames(2);
    const PaneRect image = rect("perspective");
    const ImVec2 mid = centre(image);
    const std::string at = std::to_string(mid.x) + " " + std::to_string(mid.y);
    // The camera looks along +X, so the wall it sees faces -X. A negative index means that no such
    // surface was found.
    const int32_t wall = surfaceFacing({-1, 0, 0});
    ASSERT_GE(wall, 0);

    // Shift+click the far wall, Ctrl+Shift+click it again, Shift+click nothing.
    editor->cameraLocation = {-200, 0, 256};
    // At Z 900 the light is far above the line of sight, so the click reaches the wall behind it.
    writeField(light, offsets::Actor::Location, Vector{0, 0, 900});
    act("keydown LeftShift");
    // The click comes one frame after the key, so Shift is already held when the button goes down.
    act("click " + at, 1);
    frames(5);
    EXPECT_EQ(editor->statusText, "selected 1 surfaces");
    EXPECT_EQ(editor->selectedSurfaces, (std::set<int32_t>{wall}));
    // Shift is still held from the step before, so this makes Ctrl+Shift. The wall was selected
    // already, and the count stays at 1.
    act("keydown LeftCtrl");
    act("click " + at, 1);
    frames(5);
    EXPECT_EQ(editor->statusText, "selected 1 surfaces");
    act("keyup LeftCtrl");
    // From X 5000, looking along +X, the room lies behind the camera and the click hits nothing.
    // With Shift alone that empties the selection.
    editor->cameraLocation = {5000, 0, 256};
    act("click " + at, 1);
    frames(5);
    EXPECT_EQ(editor->statusText, "selected 0 surfaces");
    act("keyup LeftShift");
    frames(1);

    // A plain click on an actor selects it.
    editor->cameraLocation = {0, 0, 256};
    // The light goes back into the line of sight, with a collision size large enough for the
    // middle of the image to hit it.
    writeField(light, offsets::Actor::Location, Vector{300, 0, 256});
    writeField(light, offsets::Actor::CollisionRadius, 24.0f);
    writeField(light, offsets::Actor::CollisionHeight, 24.0f);
    act("click " + at);
    frames(4);
    EXPECT_EQ(editor->selectedActor, light);

    // The wheel changes the speed.
    const float speed = editor->cameraSpeed;
    act("wheel " + at + " 1");
    frames(3);
    EXPECT_NE(editor->cameraSpeed, speed);

    // A 10-px right drag turns and calls no handler; a still right click calls it.
    const Vector unset{-1e6f, 0, 0};
    const auto handled = [&] { return editor->contextActor != nullptr || editor->contextPoint.X != unset.X; };
    editor->contextActor = nullptr;
    editor->contextPoint = unset;
    const int32_t yaw = editor->cameraRotation.Yaw;
    act("rdrag " + at + " " + std::to_string(mid.x + 10) + " " + std::to_string(mid.y));
    frames(12);
    EXPECT_NE(editor->cameraRotation.Yaw, yaw);
    EXPECT_FALSE(handled());
    // Three pixels of movement still count as a click, while the ten above were a drag.
    act("rdrag " + at + " " + std::to_string(mid.x + 3) + " " + std::to_string(mid.y));
    frames(12);
    EXPECT_TRUE(handled());

    // W off the image, or with Ctrl, leaves the camera where it is.
    const Vector before = editor->cameraLocation;
    // This click takes the pointer off the image, so W must not fly the camera.
    act("click 5 5");
    act("keydown W", 3);
    act("keyup W", 6);
    frames(8);
    EXPECT_FLOAT_EQ(editor->cameraLocation.X, before.X);
    // The pointer is back on the image, so what holds the camera now is Ctrl. Ctrl is queued
    // before W in the same frame.
    act("click " + at);
    act("keydown LeftCtrl", 3);
    act("keydown W", 3);
    act("keyup W", 6);
    act("keyup LeftCtrl", 6);
    frames(8);
    EXPECT_FLOAT_EQ(editor->cameraLocation.X, before.X);
    EXPECT_FLOAT_EQ(editor->cameraLocation.Y, before.Y);
}

// Calls the drawing code directly with a recording sink and checks the lines, texts, fills and
// circles in pixels. The pane is 1024 x 1024 at the origin, so the view's centre falls on pixel
// 512.
TEST_F(Panes, OrthographicContents) {
    editor->showActorIcons = false;
    // No frame is run in this test, so the level's edges are collected by hand before drawing.
    editor->collectLevelEdges();
    OrthoView view = editor->orthoViews[0];
    view.zoom = 1;
    view.centreU = 1000;
    const ImVec2 pos(0, 0), size(1024, 1024);
    RecordingSink sink;
    editor->drawOrthoContents(sink, view, pos, size);
    // Vertical grid lines at u = 384 .. 1536 every 128: only 1024 is a major line.
    int major = 0, minor = 0;
    for (const RecordedLine& line : sink.lines) {
        // Keeps vertical lines that start at the pane's top edge, which leaves out horizontal grid
        // lines and brush edges.
        if (line.a.x != line.b.x || line.a.y != 0) continue;
        // Turns the pixel back into a world coordinate at zoom 1: x 536 is 536 - 512 + 1000 =
        // 1024.
        const float u = line.a.x - 512 + 1000;
        if (line.colour == LineColour{70, 70, 80, 255}) {
            EXPECT_FLOAT_EQ(u, 1024.0f);
            ++major;
        } else if (line.colour == LineColour{40, 40, 48, 255}) {
            EXPECT_EQ(std::fmod(u, 128.0f), 0.0f) << u;
            ++minor;
        }
    }
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 8);
    ASSERT_EQ(sink.texts.size(), 1u);
    EXPECT_EQ(sink.texts[0].text, "Top  1000 0");
    // Centred on 0 the room's edges and the builder brush come into the pane; the label follows
    // the centre.
    view.centreU = 0;
    RecordingSink centred;
    editor->drawOrthoContents(centred, view, pos, size);
    ASSERT_EQ(centred.texts.size(), 1u);
    EXPECT_EQ(centred.texts[0].text, "Top  0 0");
    const auto hasLine = [](const RecordingSink& s, LineColour colour) {
        return std::any_of(s.lines.begin(), s.lines.end(), [&](const RecordedLine& l) { return l.colour == colour; });
    };
    EXPECT_TRUE(hasLine(centred, LineColour{150, 150, 150, 255}));
    EXPECT_TRUE(hasLine(centred, editor->brushColor(editor->builderBrush())));

    // Front: a larger Z is drawn higher; an actor outside the pane draws nothing.
    UObject* high = spawn("Engine.Light", {0, 0, 200});
    // At zoom 0.5 this one would land at pixel 512 + 50000, far right of the pane.
    spawn("Engine.Light", {100000, 0, 0});
    OrthoView front = editor->orthoViews[1];
    front.zoom = 0.5f;
    front.centreU = front.centreV = 0;
    RecordingSink markers;
    editor->drawOrthoContents(markers, front, pos, size);
    // Marker centres: Z 200 at y 512 - 100, the light's Z 256 at 512 - 128.
    const auto markerAt = [](const RecordingSink& s, float x, float y) {
        return std::count_if(s.fills.begin(), s.fills.end(), [&](const RecordedLine& f) {
            return (f.a.x + f.b.x) / 2 == x && (f.a.y + f.b.y) / 2 == y && f.colour == LineColour{255, 90, 90, 255};
        });
    };
    EXPECT_EQ(markerAt(markers, 512, 412), 1);
    // The light at X 300 is drawn at 512 + 300 * 0.5 = 662.
    EXPECT_EQ(markerAt(markers, 662, 384), 1);
    for (const RecordedLine& f : markers.fills)
        EXPECT_LE((f.a.x + f.b.x) / 2, 1024.0f);

    // Selected with radius 10: a circle only from 3 pixels up.
    writeField(high, offsets::Actor::CollisionRadius, 10.0f);
    editor->selectActor(high);
    // Radius 10 is 2 pixels at zoom 0.2, too small for a circle, and 5 pixels at 0.5. The marker
    // itself is drawn in the selected colour at both zooms.
    for (const float zoom : {0.2f, 0.5f}) {
        front.zoom = zoom;
        RecordingSink selected;
        editor->drawOrthoContents(selected, front, pos, size);
        EXPECT_EQ(selected.circles.size(), zoom > 0.3f ? 1u : 0u) << zoom;
        if (!selected.circles.empty()) {
            // The recorded b.x of a circle is its radius in pixels, and a is its centre.
            EXPECT_FLOAT_EQ(selected.circles[0].b.x, 5.0f);
            EXPECT_FLOAT_EQ(selected.circles[0].a.y, 512 - 200 * zoom);
        }
        EXPECT_TRUE(std::any_of(selected.fills.begin(), selected.fills.end(),
                                [](const RecordedLine& f) { return f.colour == editor::kSelectedColour; }));
    }

    // A zoom out of range is brought in; a centre too far out draws no grid and ends.
    for (const float zoom : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        OrthoView odd = view;
        odd.zoom = zoom;
        RecordingSink s;
        editor->drawOrthoContents(s, odd, pos, size);
        EXPECT_FLOAT_EQ(odd.zoom, 0.002f);
    }
    OrthoView far = view;
    // Near the largest float, adding a grid step gives the same number again, so a loop stepping
    // from line to line would not end. Times the zoom of 8 the value overflows to infinity. The
    // label is still drawn.
    far.centreU = 3e38f;
    far.zoom = 8;
    RecordingSink s;
    editor->drawOrthoContents(s, far, pos, size);
    EXPECT_EQ(s.texts.size(), 1u);
}

// Drives the drag functions directly, without mouse input, to check the snapping and the undo
// history. The selected light is the primary actor, and the other light follows it.
TEST_F(Panes, ActorDragSnapsAndEndsOneStep) {
    ASSERT_TRUE(command("grid 16"));
    UObject* other = spawn("Engine.Light", {5, 3, 0});
    writeField(light, offsets::Actor::Location, Vector{0, 0, 0});
    // Sets the state a drag starts from. dragLocation holds the light's unsnapped position, which
    // collects the mouse movement between calls.
    const auto startDrag = [&] {
        editor->selectActor(light);
        editor->selection.insert(other);
        editor->dragLocation = locationOf(light);
        editor->beginActorDrag(false, "Move Light");
    };
    OrthoView top = editor->orthoViews[0];
    top.zoom = 1;
    startDrag();
    // 7 units round to 0 on a grid of 16, so nothing moves yet, but the 7 are kept.
    editor->dragSelectedActors(top, ImVec2(7, 0));
    EXPECT_FLOAT_EQ(locationOf(light).X, 0.0f);
    EXPECT_FLOAT_EQ(locationOf(other).X, 5.0f);
    // 7 + 2 = 9 rounds to 16. The other light moves by the same 16, from 5 to 21, and is not
    // snapped itself, so the distance between the two is kept.
    editor->dragSelectedActors(top, ImVec2(2, 0));
    EXPECT_FLOAT_EQ(locationOf(light).X, 16.0f);
    EXPECT_FLOAT_EQ(locationOf(other).X, 21.0f);
    EXPECT_FLOAT_EQ(locationOf(other).Y, 3.0f);
    // Read while the drag's step is still open: the step is counted once the drag has ended.
    const size_t steps = editor->history.undoCount();
    // The left button is up: the drag ends with its step.
    editor->checkActorDrag();
    EXPECT_FALSE(editor->draggingActors);
    EXPECT_EQ(editor->history.undoCount(), steps + 1);
    EXPECT_FALSE(editor->history.isOpen());

    // A click without movement, and a primary actor gone: no step, and the
    // actors stand where the drag began.
    startDrag();
    editor->checkActorDrag();
    EXPECT_EQ(editor->history.undoCount(), steps + 1);
    EXPECT_FALSE(editor->history.isOpen());
    startDrag();
    editor->dragSelectedActors(top, ImVec2(48, 0));
    // The light goes from 16 to 64 and the other by the same 48, from 21 to 69.
    EXPECT_FLOAT_EQ(locationOf(other).X, 69.0f);
    // Without its primary actor the drag is rolled back: the checks below expect 16 and 21 again,
    // the places where this drag began.
    editor->selectedActor = nullptr;
    editor->checkActorDrag();
    EXPECT_FALSE(editor->draggingActors);
    EXPECT_EQ(editor->history.undoCount(), steps + 1);
    EXPECT_FALSE(editor->history.isOpen());
    EXPECT_FLOAT_EQ(locationOf(light).X, 16.0f);
    EXPECT_FLOAT_EQ(locationOf(other).X, 21.0f);
}

// The same drag through real mouse input in the maximized Top pane, from the press that selects
// the light to the release.
TEST_F(Panes, ActorDragThroughTheTopPane) {
    ASSERT_TRUE(command("grid 16"));
    ASSERT_TRUE(command("maximize 0"));
    // At zoom 1 a pixel is one unit, so the light at 64, 64 lies 64 pixels right of the pane's
    // centre and 64 below it.
    editor->orthoViews[0].zoom = 1;
    writeField(light, offsets::Actor::Location, Vector{64, 64, 0});
    frames(2);
    const ImVec2 mid(centre(rect("top")).x + 64, centre(rect("top")).y + 64);
    // The press selects the light and starts the drag with its step.
    const size_t steps = editor->history.undoCount();
    act("drag " + std::to_string(mid.x) + " " + std::to_string(mid.y) + " " + std::to_string(mid.x + 9) + " " +
        std::to_string(mid.y));
    // Two frames are enough for the press, so the drag is seen in progress here; the ten frames
    // after that finish it.
    frames(2);
    EXPECT_EQ(editor->selectedActor, light);
    EXPECT_TRUE(editor->draggingActors);
    frames(10);
    // 64 + 9 = 73 rounds to 80 on the grid of 16. Y has no movement and is on the grid already.
    EXPECT_FLOAT_EQ(locationOf(light).X, 80.0f);
    EXPECT_FLOAT_EQ(locationOf(light).Y, 64.0f);
    EXPECT_FALSE(editor->draggingActors);
    EXPECT_EQ(editor->history.undoCount(), steps + 1);
    EXPECT_EQ(editor->history.undoDescription(), "Move " + light->name.toString());
}

// Sets the bad zooms by command and draws whole frames, where OrthographicContents passes them to
// the drawing code directly.
TEST_F(Panes, OddZoomsStillDraw) {
    for (const char* line : {"zoom 0", "zoom -1", "zoom nan"}) {
        SCOPED_TRACE(line);
        ASSERT_TRUE(command(line));
        frames(2);
        // Each shared view must have been brought to the lower limit, not just the one of the
        // first pane.
        for (const OrthoView& view : editor->orthoViews)
            EXPECT_FLOAT_EQ(view.zoom, 0.002f);
    }
}

} // namespace
} // namespace vc::test
