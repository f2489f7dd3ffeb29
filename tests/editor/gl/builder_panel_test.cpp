// The Brush tab's builder panel, the builder tool windows, the Add Special
// Brush dialog and the Rebuild window, driven by synthetic clicks on their
// probed items: the lines they issue (seen by the command observer) and the
// settings they edit. Also the Brush menu's last entries as data and the
// mover class list.

#include "editor/app/main_menu.h"
#include "editor/brush/builder_panel.h"
#include "editor/geometry/script_builders.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"
#include "tests/editor/editor_kit.h"
#include "tests/editor/ui_harness.h"
#include "tests/support/mod_package.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace vc::test {
namespace {

using Lines = std::vector<std::string>;

// Each test drives the real panel through ImGui frames and then compares two kinds of result: the
// command lines the observer gathered and the fields left on the editor. A click goes from
// clickItem, which finds the item's probed centre, to click, which queues it for the next frame
// number and draws the frames that play it. The observer, the probes and the frame counter are
// shared state, so frames have to go through uiFrame, which keeps the counter in step with the
// queued actions. The tests of the tool windows first bring the window onto the display, since a
// click outside it would reach nothing.
class BuilderPanel : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        builder = startOnNewMap();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may use
        // builder without checking it again.
        ASSERT_NE(builder, nullptr);
        // The click helpers and the item counts look things up in uiProbes.items, so probing is
        // switched on before the first frame is drawn.
        editor->uiProbes.enabled = true;
        // Lines arrive here in the order they are issued, among them those a verb issues while it
        // runs. They pile up until someone clears them, which clickItem does before each click.
        editor->commandObserver = [this](const std::string& line) { lines.push_back(line); };
    }
    // One frame with the panel in a window of its own at the top left, the
    // tool windows and the Rebuild window.
    void uiFrame(const std::function<void()>& more = {}) {
        // The frame gets the same number that click gives its queued action. The counter moves on
        // after Render, so between frames it names the frame still to be drawn.
        startSyntheticFrame(*editor, frameNumber);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(440, 600));
        ImGui::Begin("Panel");
        editor->drawBuilderPanel();
        ImGui::End();
        editor->drawBuilderToolWindows();
        editor->drawRebuildWindow();
        // The extra step runs after the windows have been submitted but still inside the frame,
        // where ImGui calls are allowed.
        if (more) more();
        ImGui::Render();
        ++frameNumber;
    }
    // The click is queued as automation text for the coming frame, then four frames are drawn so
    // that it can play out and the windows show its effect before the caller looks.
    void click(ImVec2 p) {
        char text[64];
        std::snprintf(text, sizeof text, "click %.4f %.4f", p.x, p.y);
        editor->addAutomationAction(frameNumber, text);
        for (int i = 0; i < 4; ++i)
            uiFrame();
    }
    // Lines issued by clicking the probed item.
    Lines clickItem(const std::string& key) {
        // A fresh frame comes first, so that the item is looked up where it stands now. This also
        // lets a combo's list opened by the previous click be probed.
        uiFrame();
        // Clearing after that frame and before the click means the returned lines come from the
        // click's own frames.
        lines.clear();
        click(probeCentre(*editor, key));
        return lines;
    }
    // Opens the combo probed as "Brush/<combo>" and picks its item.
    Lines pick(const std::string& combo, const std::string& item) {
        // The first click's lines are dropped, because clickItem clears them again for the second.
        // The result therefore covers only the choice of the item.
        clickItem("Brush/" + combo);
        return clickItem(combo + "/" + item);
    }
    // How often the window drew the text this frame.
    static size_t drawnCount(const char* window, const char* text) {
        // A window that was never created counts as zero instead of failing. ImGui gives popups
        // and child windows draw lists of their own, so their text is not counted for the window
        // that opened them.
        const ImGuiWindow* found = ImGui::FindWindowByName(window);
        return found ? UiHarness::findDrawnText(*found->DrawList, text).size() : 0;
    }
    static bool drawn(const char* window, const char* text) { return drawnCount(window, text) > 0; }
    // Moves a window whose first place lies off the 800 × 600 display into
    // it, beside the panel's window.
    void bringIn(const char* window) {
        // SetWindowPos finds the window by name, so it must already have been drawn once. The move
        // comes after the window was laid out in this frame, so the second frame is the one that
        // draws and probes it in its new place.
        uiFrame([window] { ImGui::SetWindowPos(window, ImVec2(450, 100)); });
        uiFrame();
    }

    UObject* builder = nullptr;
    int frameNumber = 0;
    Lines lines;
};

// Walks one panel through script and native builders in turn. The steps build on each other: the
// selected position and the edited parameters carry over from one to the next.
TEST_F(BuilderPanel, BuildersAndTheirBuildLines) {
    uiFrame();
    // The kit's Editor package offers CubeBuilder: position 0, its rows and a bare line.
    EXPECT_TRUE(drawn("Panel", "CubeBuilder"));
    // The rows of a script builder are probed under the window's name, "Panel/", while the fields
    // of a native builder are probed under "Brush/".
    for (const char* row : {"Height", "Width", "Breadth", "GroupName"})
        EXPECT_EQ(editor->uiProbes.items.count(std::string("Panel/") + row), 1u) << row;
    // A script builder's line carries its name alone. A native builder's line spells out its
    // parameters as Name=value with six decimals.
    EXPECT_EQ(clickItem("Brush/Build brush"), Lines{"brushbuild CubeBuilder"});
    EXPECT_EQ(editor->statusText, "built CubeBuilder");

    // Choosing a builder only moves builderIndex and issues no line.
    EXPECT_EQ(pick("Builder", "LinearStair"), Lines{});
    // The single script builder takes position 0, which puts the first native one at 1.
    EXPECT_EQ(editor->builderIndex, 1u);
    EXPECT_EQ(clickItem("Brush/Build brush"),
              Lines{"brushbuild LinearStair StepWidth=256.000000 StepLength=32.000000 StepHeight=16.000000 "
                    "NumSteps=8.000000 FirstStep=0.000000"});
    // An edit survives picking another builder and coming back.
    editor->nativeBuilders[0].params[3].value = 4;
    // nativeBuilders does not count script builders, so its entry 0 is LinearStair although the
    // panel has it at position 1. Its params[3] is NumSteps, after StepWidth, StepLength and
    // StepHeight.
    pick("Builder", "CurvedStair");
    // The switch issues nothing by itself. It shows up in the next build line as
    // CCWSelect=1.000000.
    EXPECT_EQ(clickItem("Brush/CCWSelect"), Lines{});
    EXPECT_EQ(clickItem("Brush/Build brush"),
              Lines{"brushbuild CurvedStair InnerRad=240.000000 StepWidth=256.000000 StepHeight=16.000000 "
                    "NumSteps=4.000000 CurveAngle=90.000000 FirstStep=0.000000 CCWSelect=1.000000 "
                    "AlignSide=1.000000"});
    // Back on LinearStair the line says NumSteps=4 where it said 8 before, so switching builders
    // has not reset the parameters.
    pick("Builder", "LinearStair");
    EXPECT_EQ(clickItem("Brush/Build brush"),
              Lines{"brushbuild LinearStair StepWidth=256.000000 StepLength=32.000000 StepHeight=16.000000 "
                    "NumSteps=4.000000 FirstStep=0.000000"});

    // The combo lists the script builder first, then the six native ones.
    clickItem("Brush/Builder");
    for (const char* name : {"CubeBuilder", "LinearStair", "CurvedStair", "SpiralStair", "Sphere", "Volumetric",
                             "Tube"})
        EXPECT_EQ(editor->uiProbes.items.count(std::string("Builder/") + name), 1u) << name;
    // A smaller y is higher on the screen, so these two comparisons check the script builder's
    // place ahead of the native ones and Tube's place below Volumetric.
    EXPECT_LT(probeCentre(*editor, "Builder/CubeBuilder").y, probeCentre(*editor, "Builder/LinearStair").y);
    EXPECT_LT(probeCentre(*editor, "Builder/Volumetric").y, probeCentre(*editor, "Builder/Tube").y);

    // A position past the end shows "(none)" and no build button.
    editor->builderIndex = 7;
    // One script builder and six native ones fill positions 0 to 6, so 7 is the first invalid one.
    // The probes gathered so far are dropped, since a "Brush/Build brush" entry left from an
    // earlier frame would spoil the count below.
    editor->uiProbes.items.clear();
    uiFrame();
    uiFrame();
    EXPECT_TRUE(drawn("Panel", "(none)"));
    EXPECT_EQ(editor->uiProbes.items.count("Brush/Build brush"), 0u);
}

TEST_F(BuilderPanel, WithoutScriptBuildersTheFirstNativeBuilderComesFirst) {
    // Another process's kit package would be found again: this test's own has no builders.
    objects::registry().packagePaths.erase("editor");
    // The rest of the test means nothing if a script builder is still found, so this is a fatal
    // check.
    ASSERT_TRUE(listBrushBuilderClasses().empty());
    uiFrame();
    EXPECT_TRUE(drawn("Panel", "LinearStair"));
    // With no script builder in front, position 0 is LinearStair, and its fields appear without
    // anything being picked.
    for (const char* param : {"StepWidth", "StepLength", "StepHeight", "NumSteps", "FirstStep"})
        EXPECT_EQ(editor->uiProbes.items.count(std::string("Brush/") + param), 1u) << param;
    // Calling rfind with position 0 and comparing with 0 tests for a prefix, a form used
    // throughout these tests. The at(0) throws, and so fails the test, if the click issued no
    // line.
    EXPECT_EQ(clickItem("Brush/Build brush").at(0).rfind("brushbuild LinearStair StepWidth=256.000000", 0), 0u);
}

TEST_F(BuilderPanel, ButtonsIssueTheirLines) {
    // Each row pairs a probed button with the complete list of lines expected from one click, so a
    // surplus line fails as well as a missing one.
    const struct {
        const char* item;
        Lines issued;
    } buttons[] = {
        {"Brush/Add", {"csgadd"}},
        {"Brush/Subtract", {"csgsubtract"}},
        {"Brush/Intersect", {"intersect"}},
        {"Brush/Deintersect", {"deintersect"}},
        // The observer also sees the line the verb issues in its turn.
        {"Brush/Add special", {"addspecial Regular Brush", "csgadd 0"}},
        {"Brush/Custom...", {"addspecialdialog 1"}},
        {"Brush/2D Shape Editor", {"shapeeditor 1"}},
        {"Brush/Height Map", {"heightmapdialog 1"}},
        {"Brush/Floor Lofter", {"floorlofter 1"}},
    };
    for (const auto& b : buttons)
        EXPECT_EQ(clickItem(b.item), b.issued) << b.item;
    // The last four clicks did more than issue text: their lines were carried out and left all
    // four windows open.
    EXPECT_TRUE(editor->addSpecialDialogOpen && editor->shapeEditorOpen && editor->heightMapDialogOpen &&
                editor->floorLofterOpen);

    // Like the builder combo, this one changes only an index. The preset is applied when the
    // button is pressed.
    EXPECT_EQ(pick("Special", "Water"), Lines{});
    EXPECT_EQ(editor->specialPresetIndex, 7u);
    // The csgadd line gives the poly flags in decimal: 67109132 is 0x0400010c, the value the
    // dialog shows for Water.
    EXPECT_EQ(clickItem("Brush/Add special"), (Lines{"addspecial Water", "csgadd 67109132"}));

    // The Rebuild window is opened by setting its flag directly, without a command line, so the
    // observer sees nothing. The flag is checked first to show that the click is what set it.
    EXPECT_FALSE(editor->rebuildWindowOpen);
    EXPECT_EQ(clickItem("Brush/Rebuild..."), Lines{});
    EXPECT_TRUE(editor->rebuildWindowOpen);
}

// Checks which movers the combo offers and in what order, using a small package compiled for this
// test. BaseLift is abstract and Lift derives from it, which separates leaving a class out from
// leaving out its whole branch.
TEST_F(BuilderPanel, MoverClasses) {
    const ModBuild build = buildModPackage("MoverKinds", {{"BaseLift", "class BaseLift expands Mover abstract;\n"},
                                                          {"Lift", "class Lift expands BaseLift;\n"},
                                                          {"ZDoor", "class ZDoor expands Mover;\n"},
                                                          {"aGate", "class aGate expands Mover;\n"},
                                                          {"MoverX", "class MoverX expands Mover;\n"}});
    // Both the compile and the load must succeed before the list can be judged, and a failed
    // compile prints its log.
    ASSERT_TRUE(build.compiled) << ::testing::PrintToString(build.log);
    ASSERT_EQ(loadModPackage("MoverKinds", build.bytes), std::vector<std::string>{});
    // The class tree is rebuilt after loading, so that the new package's classes are in it before
    // moverClasses reads it.
    editor->buildClassList();
    Lines names;
    for (const UClass* cls : editor::moverClasses(*editor))
        names.push_back(cls->name.toString());
    // BaseLift is missing but its child Lift is present. The order is by character code: Mover
    // comes before the longer MoverX, and aGate comes last because lower-case letters sort after
    // capitals.
    EXPECT_EQ(names, (Lines{"Lift", "Mover", "MoverX", "ZDoor", "aGate"}));

    // Lift holds position 0, so picking Mover gives 1. The issued line then names the class with
    // its package.
    EXPECT_EQ(pick("Mover class", "Mover"), Lines{});
    EXPECT_EQ(editor->moverClassIndex, 1u);
    EXPECT_EQ(clickItem("Brush/Add mover"), Lines{"addmover Engine.Mover"});
    EXPECT_EQ(editor->statusText.rfind("created ", 0), 0u);

    // Without the Mover class nothing is offered: the preview falls back to
    // "Mover" (drawn besides the combo's label) and the button issues nothing.
    EXPECT_TRUE(editor::concreteSubclasses(editor->classChildren, nullptr).empty());
    editor->moverClassIndex = 0;
    uiFrame();
    // Position 0 is Lift, so the one "Mover" drawn is the combo's label.
    EXPECT_EQ(drawnCount("Panel", "Mover"), 1u);
    // The five classes fill positions 0 to 4, which makes 5 the first one past the end.
    editor->moverClassIndex = 5;
    EXPECT_EQ(clickItem("Brush/Add mover"), Lines{});
    EXPECT_EQ(drawnCount("Panel", "Mover"), 2u);
    EXPECT_EQ(drawnCount("Panel", "Lift"), 0u);
}

// Runs the menu entries' actions directly, without drawing the menu, then opens the tool windows
// and reads their order from ImGui.
TEST_F(BuilderPanel, BrushMenuEntriesAndToolWindowOrder) {
    const std::vector<editor::MenuEntry> entries = editor->addSpecialMenuEntries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].kind, editor::MenuEntry::Kind::Separator);
    EXPECT_EQ(entries[1].label, "Add Special...");
    EXPECT_EQ(entries[2].kind, editor::MenuEntry::Kind::Submenu);
    EXPECT_EQ(entries[2].label, "Advanced");
    EXPECT_EQ(entries[3].label, "Height Map...");
    lines.clear();
    entries[1].action();
    entries[3].action();
    // The submenu makes its entries on request. Running each action in the same loop keeps the
    // labels and the issued lines in menu order.
    const std::vector<editor::MenuEntry> zones = entries[2].entries();
    Lines labels;
    for (const editor::MenuEntry& zone : zones) {
        labels.push_back(zone.label);
        zone.action();
    }
    EXPECT_EQ(labels, (Lines{"Cutaway Zone", "No-Terrain Zone", "No-Cut Zone"}));
    // Each addzone issues its csgadd in turn.
    EXPECT_EQ(lines, (Lines{"addspecialdialog 1", "heightmapdialog 1", "addzone Cutaway Zone", "csgadd 0",
                            "addzone No-Terrain Zone", "csgadd 0", "addzone No-Cut Zone", "csgadd 0"}));

    // All four windows open: drawn in the order shape editor, floor lofter, Height Map, Add Special.
    for (const char* line : {"shapeeditor", "floorlofter", "heightmapdialog", "addspecialdialog"})
        ASSERT_TRUE(command(line));
    // This is the first uiFrame of the test, so all four windows appear in the same frame and
    // their order reflects the order of the drawing calls.
    uiFrame();
    // ImGui takes the part from "###" on as the window's identity, so the shape editor can be
    // matched whatever title stands before it. For this reason names are compared by their ending.
    const Lines windows{"###shapeEditor", "Floor Lofter", "Height Map", "Add Special Brush"};
    Lines order;
    // ImGui's context keeps its windows in display order from back to front. Child windows are
    // skipped, leaving one match for each top-level window.
    for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
        for (const std::string& name : windows)
            if (!window->ParentWindow && std::string(window->Name).ends_with(name)) order.push_back(name);
    EXPECT_EQ(order, windows);
}

TEST_F(BuilderPanel, HeightMapDialog) {
    ASSERT_TRUE(command("heightmapdialog 1"));
    uiFrame();
    const ImGuiWindow* window = ImGui::FindWindowByName("Height Map");
    ASSERT_NE(window, nullptr);
    // With a top edge at 640 the window starts below the 600-high display, so it has to be brought
    // in before it can be clicked.
    EXPECT_TRUE(window->Pos.x == 340 && window->Pos.y == 640);
    EXPECT_TRUE(window->Size.x == 380 && window->Size.y == 180);
    bringIn("Height Map");
    // With the image field as it starts, Build issues no line.
    EXPECT_EQ(clickItem("Height Map/Build"), Lines{});
    std::snprintf(editor->heightMapImage.data(), editor->heightMapImage.size(), "a b.bmp");
    // The dialog writes the image name as typed, followed by cell size, height scale and base. The
    // verb reads the name up to the first blank, which is why its reply names only "a".
    EXPECT_EQ(clickItem("Height Map/Build"), Lines{"heightmap a b.bmp 64.000000 2.000000 64.000000"});
    EXPECT_EQ(editor->statusText, "Cannot open a");
    // A build that fails leaves the dialog open.
    EXPECT_TRUE(editor->heightMapDialogOpen);
}

TEST_F(BuilderPanel, AddSpecialDialogComposesFlags) {
    ASSERT_TRUE(command("addspecialdialog 1"));
    uiFrame();
    const ImGuiWindow* window = ImGui::FindWindowByName("Add Special Brush");
    ASSERT_NE(window, nullptr);
    // The corner at (760, 560) is on the display, but nearly all of the 340 × 300 window is beyond
    // its edges.
    EXPECT_TRUE(window->Pos.x == 760 && window->Pos.y == 560);
    EXPECT_TRUE(window->Size.x == 340 && window->Size.y == 300);
    bringIn("Add Special Brush");
    EXPECT_TRUE(drawn("Add Special Brush", "Regular Brush"));
    EXPECT_TRUE(drawn("Add Special Brush", "Poly flags 0x00000000"));
    EXPECT_EQ(clickItem("Add Special Brush/Add Special"), Lines{"csgadd 0"});

    clickItem("Add Special Brush/Predefined");
    // Picking a preset sets the dialog's choices, and the flags are composed from those. The text
    // shows them in hexadecimal and the csgadd line in decimal.
    clickItem("Predefined/Water");
    EXPECT_TRUE(drawn("Add Special Brush", "Poly flags 0x0400010c"));
    EXPECT_EQ(clickItem("Add Special Brush/Add Special"), Lines{"csgadd 67109132"});

    clickItem("Add Special Brush/Predefined");
    // Going back to Regular Brush clears Water's choices. Otherwise their bits would be mixed into
    // the sum below.
    clickItem("Predefined/Regular Brush");
    for (const char* choice : {"Masked", "Transparent", "Non-solid"})
        clickItem(std::string("Add Special Brush/") + choice);
    // Three choices of one bit each: 2 + 4 + 8 = 14, which is 0x0e.
    EXPECT_TRUE(drawn("Add Special Brush", "Poly flags 0x0000000e"));
    EXPECT_EQ(clickItem("Add Special Brush/Add Special"), Lines{"csgadd 14"});

    // A choice cleared after a pick changes the flags, not the preview.
    clickItem("Add Special Brush/Predefined");
    clickItem("Predefined/Zone Portal");
    // This key is the check box in the dialog. The preset of the same name in the list is probed
    // as "Predefined/Zone Portal".
    clickItem("Add Special Brush/Zone Portal");
    EXPECT_TRUE(drawn("Add Special Brush", "Poly flags 0x00000109"));
    // The preview and the check box's label.
    EXPECT_EQ(drawnCount("Add Special Brush", "Zone Portal"), 2u);

    // The panel's combo moves the preview but copies no choices.
    pick("Special", "Masked Wall");
    uiFrame();
    EXPECT_TRUE(drawn("Add Special Brush", "Masked Wall"));
    EXPECT_TRUE(drawn("Add Special Brush", "Poly flags 0x00000109"));
}

// Checks first what each button issues with the starting settings, then how the controls change
// those lines, and last that the settings survive closing the window.
TEST_F(BuilderPanel, RebuildWindow) {
    editor->rebuildWindowOpen = true;
    uiFrame();
    const ImGuiWindow* window = ImGui::FindWindowByName("Rebuild");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Size.x, 360);
    bringIn("Rebuild");

    // The "paths build 1" row depends on the starting path quality, so this table has to run
    // before Low is clicked.
    const struct {
        const char* item;
        Lines issued;
    } buttons[] = {
        {"Rebuild/Rebuild geometry", {"rebuild"}},
        {"Rebuild/Rebuild BSP", {"rebuildbsp"}},
        {"Rebuild/Rebuild lighting", {"light"}},
        {"Rebuild/Build paths", {"paths build 1"}},
        {"Rebuild/Define paths", {"paths define"}},
        {"Rebuild/Remove paths", {"paths remove"}},
        {"Rebuild/Show", {"paths show"}},
        {"Rebuild/Hide", {"paths hide"}},
    };
    for (const auto& b : buttons)
        EXPECT_EQ(clickItem(b.item), b.issued) << b.item;

    clickItem("Rebuild/Low");
    EXPECT_EQ(editor->pathQuality, 0);
    EXPECT_EQ(clickItem("Rebuild/Build paths"), Lines{"paths build 0"});
    clickItem("Rebuild/Selected lights only");
    EXPECT_EQ(clickItem("Rebuild/Rebuild lighting"), Lines{"light selected"});
    // One click issues three lines in this order. The lighting line follows the check box set just
    // above, and no separate rebuildbsp line appears.
    EXPECT_EQ(clickItem("Rebuild/Rebuild all"), (Lines{"rebuild", "light selected", "paths define"}));

    // The controls edit the rebuild options, which outlive closing the window.
    clickItem("Rebuild/Auto BSP");
    clickItem("Rebuild/Lame");
    clickItem("Rebuild/Build visibility zones");
    clickItem("Rebuild/Optimize geometry");
    // The slider is clicked two pixels inside its left edge, at half its height, to reach the
    // minimum of 0. clickItem would hit its centre and set a middle value.
    const editor::PaneRect balance = editor->uiProbes.items.at("Rebuild/Balance");
    click(ImVec2(balance.pos.x + 2, balance.pos.y + balance.size.y / 2));
    // A reference, so the checks after reopening read the editor's current options and not a copy
    // taken here.
    const RebuildOptions& o = editor->rebuildOptions;
    EXPECT_FALSE(o.rebuildBsp);
    EXPECT_EQ(o.optimisation, 0);
    EXPECT_EQ(o.balance, 0);
    EXPECT_FALSE(o.buildZones);
    EXPECT_FALSE(o.optimiseGeometry);
    editor->rebuildWindowOpen = false;
    uiFrame();
    editor->rebuildWindowOpen = true;
    uiFrame();
    uiFrame();
    EXPECT_FALSE(o.rebuildBsp || o.buildZones || o.optimiseGeometry);
    EXPECT_EQ(o.optimisation, 0);
    // The light choice and the path quality are fields of the editor itself, beside
    // rebuildOptions, so they are checked separately.
    EXPECT_TRUE(editor->lightSelectedOnly);
    EXPECT_EQ(editor->pathQuality, 0);
    EXPECT_EQ(clickItem("Rebuild/Build paths"), Lines{"paths build 0"});
}

// The paths verb on a room with three path nodes.
TEST_F(BuilderPanel, PathsVerb) {
    // The path commands need a place to work in: the builder becomes a 1024 × 1024 × 512 box, the
    // subtraction carves it out, and the rebuild turns it into level geometry.
    ASSERT_TRUE(command("cube 1024 1024 512"));
    ASSERT_TRUE(command("csgsubtract"));
    ASSERT_TRUE(command("rebuild"));
    // The add command takes no position, so the camera is moved between calls. It stands at x =
    // -556, -256 and 44.
    for (float x : {-300.0f, 0.0f, 300.0f}) {
        editor->cameraLocation = {x - 256, 0, -200};
        editor->cameraRotation = {};
        ASSERT_TRUE(command("add PathNode"));
    }
    // Collects the nodes afresh on each call, because the commands add and remove them. The actor
    // list may hold null entries and actors marked for deletion, which are passed over. The class
    // name must match exactly, so subclasses do not count.
    auto pathNodes = [&] {
        std::vector<UObject*> found;
        for (UObject* actor : editor->level->actors)
            if (actor && !actor->pendingKill && actor->objectClass->name.toString() == "PathNode")
                found.push_back(actor);
        return found;
    };
    // A reply must reach both the status line and the log. The log line is waited for, since it
    // may arrive after the command has returned.
    const auto replied = [&](const std::string& line) {
        EXPECT_EQ(editor->statusText, line);
        EXPECT_TRUE(waitForLogLine(editor->logCapture, line)) << line;
    };

    EXPECT_TRUE(command("paths define"));
    const size_t specs = editor->level->reachSpecs.size();
    EXPECT_GT(specs, 0u);
    replied("paths define: " + std::to_string(specs));
    EXPECT_TRUE(command("paths show"));
    replied("paths show: 3");
    // After the show command each node must have draw type 1.
    for (UObject* node : pathNodes())
        EXPECT_EQ(readField<uint8_t>(node, offsets::Actor::DrawType), 1);
    EXPECT_TRUE(command("paths hide"));
    replied("paths hide: 3");
    EXPECT_TRUE(command("paths build 2"));
    // Copied at once, since the next command overwrites the status text.
    const std::string built = editor->statusText;
    ASSERT_EQ(built.rfind("paths build: ", 0), 0u);
    // How many nodes a build places is not fixed here. The reply must merely agree with the nodes
    // found in the level, and the remove below must report the same number.
    const size_t placed = pathNodes().size();
    EXPECT_EQ(built, "paths build: " + std::to_string(placed));
    EXPECT_TRUE(command("paths remove"));
    replied("paths remove: " + std::to_string(placed));
    EXPECT_TRUE(pathNodes().empty());
    EXPECT_TRUE(command("paths undefine"));
    EXPECT_TRUE(editor->level->reachSpecs.empty());
    for (UObject* actor : editor->actors)
        EXPECT_EQ(readField<PointRegion>(actor, offsets::Actor::Region).zone, nullptr) << actor->name.toString();

    // The word after paths is matched with its case, and the reply repeats it as typed. With no
    // word at all the reply ends in a blank.
    EXPECT_FALSE(command("paths Define"));
    EXPECT_EQ(editor->statusText, "unknown paths command Define");
    EXPECT_FALSE(command("paths"));
    EXPECT_EQ(editor->statusText, "unknown paths command ");
    // The next known line arrives after nothing from the unknown ones.
    EXPECT_TRUE(command("paths undefine"));
    // The reach specs were cleared above, so the count is 0.
    replied("paths undefine: 0");
    // A refused command answers in the status line only. Its text must not appear in any captured
    // log line.
    for (const std::string& seen : editor->logCapture.lines())
        EXPECT_EQ(seen.find("unknown paths command"), std::string::npos) << seen;
}

} // namespace
} // namespace vc::test
