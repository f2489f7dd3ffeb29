// The Surface tab, the surface popup and the Select Surfaces menu on the
// surface room: their controls read as data, then clicked in frames.

#include "editor/app/main_menu.h"
#include "editor/panels/panel_control.h"
#include "editor/panels/panel_menus.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "tests/editor/menu_test_kit.h"
#include "tests/editor/surface_room.h"
#include "tests/editor/ui_harness.h"

#include <imgui.h>

#include <algorithm>

namespace vc::test {
namespace {

using editor::MenuEntry;
using test::describe;
using editor::PanelControl;
using Lines = std::vector<std::string>;
using editor::PaneRect;

// A control as a line: "+" when on the line before, "off", "[x]" for a
// checked box, then the line it issues.
std::string describe(const PanelControl& control) {
    // The parts keep a fixed order, so a control with neither state nor command reads as its bare
    // label, while a checked box with a command reads "Zone portal [x] -> surfflags 0x0
    // 0x4000000".
    std::string text = control.sameRow ? "+" + control.label : control.label;
    if (!control.enabled) text += " off";
    if (control.checked) text += " [x]";
    if (!control.line.empty()) text += " -> " + control.line;
    return text;
}

// Fixture that finds two surfaces of the room by their facing and records each command line the
// editor reports. Tests set the selection directly, then compare the controls built from it, or
// click and compare what landed in ran.
class SurfaceTab : public SurfaceRoomFixture {
protected:
    void SetUp() override {
        SurfaceRoomFixture::SetUp();
        floor = surfaceFacing({0, 0, 1});
        wall = surfaceFacing({-1, 0, 0});
        ASSERT_GE(floor, 0);
        ASSERT_GE(wall, 0);
        // Installed after the base set-up, so ran starts with the test's own commands. It keeps
        // growing, which is why tests clear it just before the step they check.
        editor->commandObserver = [this](const std::string& line) { ran.push_back(line); };
    }
    // The control of that label; a failure when there is none.
    PanelControl control(const std::string& label) {
        // The first match wins. "Pan" is both a caption and a button, so this would return the
        // caption; the button has to be read by its position instead.
        for (const PanelControl& each : editor->surfaceTabControls())
            if (each.label == label) return each;
        // ADD_FAILURE records the failure without ending the test, so the caller goes on with a
        // default control.
        ADD_FAILURE() << "no control " << label;
        return {};
    }
    Lines labels() {
        Lines found;
        for (const PanelControl& each : editor->surfaceTabControls())
            found.push_back(each.label);
        return found;
    }
    // Returns a reference, so tests write flags, pan and texture straight into the model without
    // issuing a command.
    BspSurf& surface(int32_t index) { return model()->surfaces.at(size_t(index)); }

    int32_t floor = -1, wall = -1;
    Lines ran;
};

TEST_F(SurfaceTab, SelectSurfacesMenu) {
    const auto entries = editor->selectSurfacesEntries();
    // An ASSERT, since the fixed positions 8 and 19 below need the full list. Of the 21 entries 4
    // are separators, leaving 17 others.
    ASSERT_EQ(entries.size(), 21u);
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const MenuEntry& entry) { return entry.kind == MenuEntry::Kind::Separator; }),
              4);
    EXPECT_EQ(describe(entries[8]), "Adjacent Floors/Ceils -> polyselect adjacent floors");
    for (size_t row = 0; row < entries.size(); ++row) {
        const char* argument = editor::selectSurfacesRows[row].argument;
        // Rows without an argument have no command to compare, and appending a null pointer to a
        // string would be undefined.
        if (!argument) continue;
        EXPECT_EQ(describe(entries[row]), std::string(editor::selectSurfacesRows[row].label) + " -> polyselect " +
                                              argument);
    }
    // Choosing one runs it.
    ran.clear();
    entries[19].action();
    EXPECT_EQ(ran, Lines{"polyselect all"});
    EXPECT_EQ(editor->selectedSurfaces.size(), model()->surfaces.size());
}

TEST_F(SurfaceTab, ControlsFollowTheSelection) {
    const std::string none = "No surfaces selected (shift+click in the 3D view)";
    EXPECT_EQ(labels(), (Lines{none, "Select all surfaces"}));
    EXPECT_EQ(control("Select all surfaces").line, "polyselect all");
    UModel* const room = model();
    // Only the model is taken away; the tab then offers the message without "Select all surfaces".
    // The check that follows is an EXPECT, so the model is put back even if it fails.
    editor->level->model = nullptr;
    EXPECT_EQ(labels(), Lines{none});
    editor->level->model = room;

    // Untextured: "None" and no texture buttons.
    editor->selectedSurfaces = {wall};
    Lines seen = labels();
    EXPECT_EQ(seen.front(), "1 surfaces, texture None");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "Texture properties"), 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "Find in browser"), 0);

    writeGridTexture();
    ASSERT_TRUE(command("texture Test.Grid"));
    // Which of the two has the lower index is not assumed. The header, pan and boxes come from the
    // lower one, so the test gives each a distinct role.
    const int32_t first = std::min(floor, wall), second = std::max(floor, wall);
    surface(first).texture = editor->currentTexture;
    surface(first).polyFlags = 0x4000000;
    surface(first).panU = -3;
    surface(first).panV = 7;
    surface(second).polyFlags = 0x100;
    // Listed in descending order with a stray index: the header must still count 2 surfaces and
    // take its texture from the lower-indexed one.
    editor->selectedSurfaces = {second, first, 999};
    seen = labels();
    EXPECT_EQ(seen.front(), "2 surfaces, texture Grid");
    const Lines expected = {"Texture properties -> texprops Test.Grid",
                            "+Find in browser -> findtexture",
                            "Select surfaces",
                            "Pan U -3 V 7",
                            "Apply current texture -> applytexture",
                            "Pan",
                            "Pan -> surfpan 16 0",
                            "+Reset pan -> surfpanabs 0 0",
                            "Scale U V",
                            "Scale -> surfscale 1.000000 0 0 1.000000",
                            "+Rotate 90 -> surfrotate 90",
                            "+Rotate 45 -> surfrotate 45",
                            "+Flip U -> surfscale -1 0 0 1 relative",
                            "+Flip V -> surfscale 1 0 0 -1 relative",
                            "Align default -> surfalign default",
                            "+Align floor -> surfalign floor",
                            "+Align wall -> surfalign wall",
                            "+Align wallpan -> surfalign wallpan",
                            "+Align onetile -> surfalign onetile",
                            "Light map high -> surfdetail high",
                            "+Light map normal -> surfdetail normal",
                            "+Light map low -> surfdetail low",
                            "+Light map lowest -> surfdetail lowest"};
    const auto controls = editor->surfaceTabControls();
    // One header, 23 controls listed above and 24 flag boxes make 48. It must hold before the
    // loops below index into the list.
    ASSERT_EQ(controls.size(), 1 + expected.size() + 24);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(describe(controls[1 + i]), expected[i]);
    // The boxes show the lower-indexed surface, in table order.
    for (size_t row = 0; row < 24; ++row) {
        const PanelControl& box = controls[1 + expected.size() + row];
        EXPECT_EQ(box.kind, PanelControl::Kind::Checkbox);
        EXPECT_EQ(box.label, editor::surfaceFlagRows[row].label);
    }
    // The second surface does have 0x100, yet the box is unchecked because the first lacks it. An
    // unchecked box puts its flag in the first argument, a checked one in the second.
    EXPECT_EQ(describe(control("Two sided")), "Two sided -> surfflags 0x100 0x0");
    EXPECT_EQ(describe(control("Zone portal")), "Zone portal [x] -> surfflags 0x0 0x4000000");

    // The fields' values reach the lines; a zero or non-finite factor disables "Scale".
    editor->surfacePanStep = {-8, 32};
    // The list taken earlier is a snapshot and keeps the old step; only a fresh call picks up -8
    // and 32. Position 7 is the header plus the six controls before the "Pan" button.
    EXPECT_EQ(describe(controls[7]), "Pan -> surfpan 16 0");
    EXPECT_EQ(describe(editor->surfaceTabControls()[7]), "Pan -> surfpan -8 32");
    editor->surfaceScale = {2, 0.5f};
    // The line carries reciprocals of the fields: 1 / 2 gives 0.5 for U and 1 / 0.5 gives 2 for V.
    // Zero has no reciprocal, so below the button is disabled and loses its line.
    EXPECT_EQ(control("Scale").line, "surfscale 0.500000 0 0 2.000000");
    editor->surfaceScale = {0, 1};
    EXPECT_EQ(describe(control("Scale")), "Scale off");
    // Without a current texture "Apply current texture" issues nothing.
    editor->currentTexture = nullptr;
    EXPECT_EQ(describe(control("Apply current texture")), "Apply current texture");
}

TEST_F(SurfaceTab, PopupEntries) {
    editor->contextPoint = {128, 64, 48};
    const Lines tail = {"-",
                        "Add Light here -> addat Engine.Light 128 64 48",
                        "Add PlayerStart here -> addat Engine.PlayerStart 128 64 48",
                        "Add PathNode here -> addat Engine.PathNode 128 64 48",
                        "Paste Here -> paste 128 64 48"};
    // With nothing selected, find and apply are disabled but keep their lines, whereas "Texture
    // Properties" has no texture to name and so no line.
    Lines expected = {"0 surfaces off", "Surface Properties", "Texture Properties off", "Find Texture in Browser off -> findtexture",
                      "Apply Current Texture off -> applytexture", "Select Surfaces >"};
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(describe(editor->surfacePopupEntries()), expected);

    writeGridTexture();
    ASSERT_TRUE(command("texture Test.Grid"));
    surface(std::min(floor, wall)).texture = editor->currentTexture;
    editor->selectedSurfaces = {floor, wall};
    const auto entries = editor->surfacePopupEntries();
    expected = {"2 surfaces off", "Surface Properties", "Texture Properties -> texprops Test.Grid",
                "Find Texture in Browser -> findtexture", "Apply Current Texture -> applytexture", "Select Surfaces >"};
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(describe(entries), expected);
    EXPECT_EQ(entries[5].entries().size(), 21u);
    ran.clear();
    // This entry only asks for the browser tab to be shown; it succeeds without issuing a command,
    // so ran stays empty.
    EXPECT_TRUE(entries[1].action());
    EXPECT_EQ(editor->browserTabRequest, "surface");
    EXPECT_TRUE(ran.empty());
}

TEST_F(SurfaceTab, ClicksIssueTheirLines) {
    // Two surfaces of different flags; the box shows the lower-indexed one.
    const int32_t first = std::min(floor, wall), second = std::max(floor, wall);
    surface(first).polyFlags = 0x1;
    surface(second).polyFlags = 0x4;
    editor->selectedSurfaces = {first, second};
    editor->browserTabRequest = "surface";
    // Probes must be on before the frames are drawn, since probeCentre looks up the places
    // recorded while drawing.
    editor->uiProbes.enabled = true;
    UiHarness ui(*editor);
    ui.frames(2);
    ran.clear();
    ui.click(probeCentre(*editor, "Surface/Two sided"));
    EXPECT_EQ(ran, Lines{"surfflags 0x100 0x0"});
    EXPECT_EQ(editor->statusText, "Surface flags on 2 surfaces");
    // The new flag is added to each surface's own bits: 0x1 becomes 0x101 and 0x4 becomes 0x104,
    // so the displayed surface's flags are not copied to the other.
    EXPECT_EQ(surface(first).polyFlags, 0x101u);
    EXPECT_EQ(surface(second).polyFlags, 0x104u);

    // The popup, opened in a window of the test's own: "Add Light here" adds one light.
    bool open = false;
    ui.drawAfterUi = popupHost("SurfacePopup", open, [&] { editor->drawSurfacePopup(); });
    editor->contextPoint = {128, 64, 48};
    open = true;
    ui.frames(2);
    // Baseline for both halves of the test: one light is added here and another through the pane,
    // giving before + 2 at the end.
    const size_t before = editor->actors.size();
    ran.clear();
    ui.click(probeCentre(*editor, "SurfacePopup/Add Light here"));
    EXPECT_EQ(ran, Lines{"addat Engine.Light 128 64 48"});
    EXPECT_EQ(editor->actors.size(), before + 1);

    // End to end: a right click on a wall of the perspective pane opens the
    // surface popup there, and its "Add Light here" adds one light.
    ui.drawAfterUi = nullptr;
    editor->cameraLocation = {0, 0, 256};
    editor->cameraRotation = {};
    // Draws a frame with the new camera and without the test's window before the pane's rectangle
    // is read.
    ui.frame();
    const PaneRect pane = editor->perspectiveViewRect;
    // Button 1 is the right button in ImGui, aimed at the middle of the pane.
    ui.click({pane.pos.x + pane.size.x / 2, pane.pos.y + pane.size.y / 2}, 1);
    ui.frame();
    const std::string state = editor->statusLine();
    // The test's own window left a probe under this same name. Erasing it means the click can only
    // use a position recorded by the popup the right click opened.
    editor->uiProbes.items.erase("SurfacePopup/Add Light here");
    ui.frame();
    ran.clear();
    ui.click(probeCentre(*editor, "SurfacePopup/Add Light here"));
    ASSERT_EQ(ran.size(), 1u);
    // Only the start is compared, because the coordinates depend on where the click met the wall.
    EXPECT_TRUE(ran[0].starts_with("addat Engine.Light ")) << ran[0];
    EXPECT_EQ(editor->actors.size(), before + 2);
    EXPECT_NE(editor->statusLine(), state);
    EXPECT_NE(editor->statusLine().find(std::to_string(before + 2) + " actors"), std::string::npos);
}

} // namespace
} // namespace vc::test
