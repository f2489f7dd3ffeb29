// The Edit menu's actor entries, the Actor menu and the actor context menu:
// their entries read as data on a new map with lights, and the popup drawn and
// clicked in frames.

#include "editor/app/icon_font.h"
#include "editor/app/main_menu.h"
#include "editor/panels/panel_menus.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "tests/editor/menu_test_kit.h"
#include "tests/editor/script_fixture.h"
#include "tests/editor/ui_harness.h"

#include <imgui.h>

#include <algorithm>

namespace vc::test {
namespace {

using editor::MenuEntry;
using test::describe;

// Returns a reference into the given vector, so the vector must outlive its use: a temporary
// passed in lasts only to the end of the full expression. A missing label throws, which fails the
// test instead of comparing a wrong entry.
const MenuEntry& labelled(const std::vector<MenuEntry>& entries, const std::string& label) {
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const MenuEntry& entry) { return entry.label == label; });
    if (found == entries.end()) throw std::logic_error("no entry " + label);
    return *found;
}

// Gives each test a new map and records in ran the command lines the editor reports, so a menu
// action can be checked by the exact text it issued.
class ActorMenus : public ScriptClassesFixture {
protected:
    void SetUp() override {
        ScriptClassesFixture::SetUp();
        ASSERT_TRUE(editor->newMap("Menus"));
        light = objects::findClass("Engine.Light");
        ASSERT_NE(light, nullptr);
        // The observer appends and never clears, so a check on ran covers all lines since the last
        // clear.
        editor->commandObserver = [this](const std::string& line) { ran.push_back(line); };
    }
    UObject* spawn(UClass* cls) {
        UObject* actor = editor->spawnActor(cls, {}, {}, nullptr);
        // Spawning here goes straight to the editor, not through a command line, so the actor list
        // is refreshed by hand.
        editor->refreshActorList();
        return actor;
    }
    // Runs the entry's action; the lines it issued.
    std::vector<std::string> choose(const MenuEntry& entry) {
        ran.clear();
        // The enabled flag is not consulted here. A disabled entry yields no lines only if its
        // action is empty or issues nothing itself.
        if (entry.action) entry.action();
        return ran;
    }

    UClass* light = nullptr;
    std::vector<std::string> ran;
};

TEST_F(ActorMenus, EditAndActorMenus) {
    using Lines = std::vector<std::string>;
    // In the described text "off" marks a disabled entry, "->" precedes its command line, ">"
    // marks a submenu and "-" a separator. With nothing selected, Cut, Copy and the class entry
    // are off while Paste stays on.
    EXPECT_EQ(describe(editor->editMenuEntries()),
              (Lines{"Cut [Ctrl+X] off -> cut", "Copy [Ctrl+C] off -> copy", "Paste [Ctrl+V] -> paste", "-",
                     "Select All Actors [Ctrl+A] -> selectall", "Select None -> selectnone",
                     "Invert Selection -> selectinvert", "Select All of Class off"}));
    EXPECT_EQ(describe(editor->actorMenuEntries()),
              (Lines{"Hide Selected off -> hide selected", "Hide Unselected off -> hide unselected",
                     "Show All Actors -> unhide", "-", "Select All [Ctrl+A] -> selectall",
                     "Select None -> selectnone", "Invert Selection -> selectinvert", "Select All of Class >", "-",
                     "Duplicate [Ctrl+D] off -> duplicate", "Delete [Del] off -> delete"}));
    // A disabled entry issues nothing.
    EXPECT_TRUE(choose(labelled(editor->actorMenuEntries(), "Delete")).empty());

    UObject* lamp = spawn(light);
    editor->selectActor(lamp);
    // Kept in a local because back() and labelled() return references into it.
    const auto edit = editor->editMenuEntries();
    EXPECT_EQ(describe(edit.back()), "Select All Light -> selectclass Engine.Light");
    EXPECT_TRUE(labelled(edit, "Cut").enabled);
    EXPECT_EQ(choose(edit.back()), Lines{"selectclass Engine.Light"});
    const auto actorMenu = editor->actorMenuEntries();
    // These four were off in the list above; one selected actor is enough to enable them.
    for (const char* label : {"Hide Selected", "Hide Unselected", "Duplicate", "Delete"})
        EXPECT_TRUE(labelled(actorMenu, label).enabled) << label;
    EXPECT_EQ(choose(labelled(actorMenu, "Hide Selected")), Lines{"hide selected"});

    // Each class name once, in byte order; MyPkg's Foo is no actor class but
    // its name still sorts among them, and "Brush" is the builder brush's.
    spawn(light);
    spawn(objects::findClass("Engine.PlayerStart"));
    spawn(light);
    // actorMenu was built before the PlayerStart was spawned, yet that class is expected below.
    // The submenu must therefore build its list when entries() is called, not when the menu is
    // made.
    const auto ofClass = labelled(actorMenu, "Select All of Class").entries();
    Lines names;
    for (const MenuEntry& entry : ofClass)
        names.push_back(describe(entry));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // Three lights are on the map by now, the lamp and two more, and they must share one entry.
    EXPECT_EQ(std::count(names.begin(), names.end(), "Light -> selectclass Engine.Light"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "PlayerStart -> selectclass Engine.PlayerStart"), 1);
    // A set drops repeats, so equal sizes mean that no entry occurs twice.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());

    // The menu's label is the glyph, two blanks and the word; the bar probes it.
    EXPECT_EQ(editor::iconLabel(0xEB4D, "Actor"), "\xEE\xAD\x8D  Actor");
    // Probes are filled while the interface is drawn, so they are switched on before the frame.
    editor->uiProbes.enabled = true;
    frame();
    EXPECT_TRUE(editor->uiProbes.items.count("Menu/Actor"));
}

TEST_F(ActorMenus, PopupBody) {
    using Lines = std::vector<std::string>;
    const Lines tail = {"Add Light here -> addat Engine.Light 128 64 48",
                        "Add PlayerStart here -> addat Engine.PlayerStart 128 64 48",
                        "Add PathNode here -> addat Engine.PathNode 128 64 48", "Paste Here -> paste 128 64 48",
                        "Select All -> selectall", "Show All Actors -> unhide"};
    editor->contextPoint = {128, 64, 48};
    // No context actor: only the add-here entries and the last two.
    EXPECT_EQ(describe(editor->selectionContextEntries()), tail);

    UObject* lamp = spawn(light);
    UObject* other = spawn(light);
    editor->selectActor(lamp);
    editor->contextActor = lamp;
    // Light as a built-in class first, then with script text.
    auto* const text = light->scriptText;
    // Without script text "Edit Script" must be off. The field belongs to the class object, not to
    // an actor, so the saved pointer is put back further down.
    light->scriptText = nullptr;
    Lines body = describe(editor->selectionContextEntries());
    const Lines head = {lamp->name.toString() + " off",
                        "Light Properties",
                        "Select All Light -> selectclass Engine.Light",
                        "Select None -> selectnone",
                        "Invert Selection -> selectinvert",
                        "-",
                        "Cut [Ctrl+X] -> cut",
                        "Copy [Ctrl+C] -> copy",
                        "Duplicate [Ctrl+D] -> duplicate",
                        "Delete [Del] -> delete",
                        "-",
                        "Hide Selected -> hide selected",
                        "Hide Unselected -> hide unselected",
                        "Edit Script off -> editscript Engine.Light",
                        "-"};
    // A context actor puts its entries in front and leaves the add-here part unchanged, so the
    // whole body is head followed by tail.
    Lines expected = head;
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(body, expected);

    // Two selected: the count line; a script class's "Edit Script" is enabled.
    editor->toggleSelected(other);
    EXPECT_EQ(describe(editor->selectionContextEntries()).front(), "2 actors selected off");
    // Only the presence of a script matters here, so a Light without one borrows Foo's.
    light->scriptText = text ? text : myFoo->scriptText;
    EXPECT_EQ(describe(labelled(editor->selectionContextEntries(), "Edit Script")),
              "Edit Script -> editscript Engine.Light");
    light->scriptText = text;

    // A deleted context actor counts as none.
    editor->contextActor = lamp;
    // The context pointer and the selection stay set; the pending kill flag alone must reduce the
    // body to the tail. It is cleared again because the popup below needs a live lamp.
    lamp->pendingKill = true;
    EXPECT_EQ(describe(editor->selectionContextEntries()), tail);
    lamp->pendingKill = false;

    // "<Class> Properties" focuses the Properties window and issues nothing.
    editor->contextActor = lamp;
    UiHarness ui(*editor);
    bool open = false;
    ui.drawAfterUi = popupHost("selectionContext", open, [&] { editor->drawSelectionPopup(); });
    editor->uiProbes.enabled = true;
    open = true;
    ui.frames(2);
    // Cleared after the popup's frames, so that only lines issued by the click are left to check.
    ran.clear();
    ui.click(probeCentre(*editor, "selectionContext/Light Properties"));
    EXPECT_TRUE(ran.empty());
    // NavWindow is the window ImGui holds as focused. It can be null, hence the assertion before
    // its name is read.
    ImGuiWindow* focused = ImGui::GetCurrentContext()->NavWindow;
    ASSERT_NE(focused, nullptr);
    EXPECT_STREQ(focused->Name, "Properties");
    // A click on an add-here entry runs its line.
    open = true;
    ui.frames(2);
    const size_t before = editor->actors.size();
    ui.click(probeCentre(*editor, "selectionContext/Add Light here"));
    EXPECT_EQ(ran, Lines{"addat Engine.Light 128 64 48"});
    // The line is carried out and not merely reported: the map gains one actor.
    EXPECT_EQ(editor->actors.size(), before + 1);
}

TEST_F(ActorMenus, AddHereEntries) {
    // One coordinate per number form: 0.5 keeps its fraction, -16 gets no decimals, and 1000000
    // becomes 1e+06, as with six significant digits in %g style.
    editor->contextPoint = {0.5f, -16, 1000000};
    auto entries = editor->addActorHereEntries();
    // Three fixed classes and the paste entry. The assertion also guards the index 3 below.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].line, "addat Engine.Light 0.5 -16 1e+06");
    EXPECT_EQ(entries[3].line, "paste 0.5 -16 1e+06");

    editor->contextPoint = {128, 64, 48};
    // Abstract (Actor, Pawn), no actor class, placeable.
    const struct {
        UClass* cls;
        std::string first;
    } rows[] = {
        {editor->actorClass, "Add Light here"},
        {myFoo, "Add Light here"},
        {objects::findClass("Engine.Pawn"), "Add Light here"},
        {objects::findClass("Engine.Trigger"), "Add Trigger here"},
        {objects::findClass("Engine.PlayerStart"), "Add PlayerStart here"},
    };
    for (const auto& row : rows) {
        // Checked first because pathName() is called on the class right after.
        ASSERT_NE(row.cls, nullptr);
        SCOPED_TRACE(row.cls->pathName());
        editor->selectedClass = row.cls;
        entries = editor->addActorHereEntries();
        EXPECT_EQ(entries.front().label, row.first);
    }
    EXPECT_EQ(entries.front().line, "addat Engine.PlayerStart 128 64 48");
    // One more than the four above, although PlayerStart is already among the fixed classes: the
    // selected class gets its extra entry even then.
    EXPECT_EQ(entries.size(), 5u);
}

} // namespace
} // namespace vc::test
