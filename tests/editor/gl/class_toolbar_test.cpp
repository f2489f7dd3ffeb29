// The class toolbar and the class menu: their controls read in-process for
// each kind of class, what choosing one does, and the popups in frames where
// the test draws the toolbar in a window of its own.

#include "editor/panels/class_toolbar.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "tests/editor/script_fixture.h"
#include "tests/editor/ui_harness.h"
#include "tests/fixtures/editor_checks.h"
#include "tests/support/type_builder.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace vc::test {
namespace {

using editor::PanelControl;

// One control as a line: kind, label, "off" when disabled, "+" when on the
// row before, what it does and its line or target.
std::string toolbarDescribe(const PanelControl& control) {
    // Indexed by the numeric value of control.kind, so the order of the strings has to follow the
    // enumerators. A kind without an entry here would read past the array.
    static const char* const kinds[] = {"text", "button", "item", "separator",
                                        "box",  "header", "ints", "floats"};
    // Indexed the same way by control.act. The empty string is not printed for Act::None, because
    // the check below skips the whole part.
    static const char* const acts[] = {"", "now", "queue", "new class", "load class", "select surfaces"};
    std::string text = kinds[int(control.kind)];
    if (!control.label.empty()) text += " " + control.label;
    if (!control.enabled) text += " off";
    if (control.sameRow) text += " +";
    // The bar parts how a control looks from what it does. An enabled "Export" that queues
    // "exportscripts changed" reads "button Export | queue exportscripts changed"; a control with
    // an act but no line or target ends right after the act.
    if (control.act != PanelControl::Act::None) text += std::string(" | ") + acts[int(control.act)];
    if (!control.line.empty()) text += " " + control.line;
    if (control.target) text += " " + control.target->pathName();
    return text;
}

std::vector<std::string> toolbarDescribe(const std::vector<PanelControl>& controls) {
    std::vector<std::string> lines;
    for (const PanelControl& control : controls)
        lines.push_back(toolbarDescribe(control));
    return lines;
}

// Matches the whole label, so "Export" does not find "Export All". The result points into the
// vector passed in, which must outlive its use. A missing label throws, which fails the test
// instead of dereferencing end().
const PanelControl& labelled(const std::vector<PanelControl>& controls, const std::string& label) {
    const auto found = std::find_if(controls.begin(), controls.end(),
                                    [&](const PanelControl& control) { return control.label == label; });
    if (found == controls.end()) throw std::logic_error("no control " + label);
    return *found;
}

// Gives each test one class of each kind and a harness whose frames draw the toolbar in a window
// of the test's own. The popup ids and the lines run are gathered as frames pass, so tests compare
// them after a frame or a click.
class ClassToolbar : public ScriptClassesFixture {
protected:
    void SetUp() override {
        // The base comes first: the harness and the hooks below need its editor.
        ScriptClassesFixture::SetUp();
        // Classes only the toolbar reads: none is registered, so the verbs
        // find none of them.
        builtIn = types.cls("Plain").get();
        native = types.cls("NativeOne").get();
        // Script text is what Plain lacks, and the native flag is what sets this class apart from
        // the scripted Foo.
        native->scriptText = types.textBuffer("ScriptText", "class NativeOne native;", native);
        native->objectFlags |= NativeClassObjectFlag;
        // 62 characters: "Long" and 58 times L. With "My" in front it makes 64, one more than the
        // New Class field holds.
        longName = types.cls(std::string(62, 'L').replace(0, 4, "Long")).get();
        loose = types.cls("Loose").get();
        // Without an outer there is no package to take from the class: Save is off, and the dialog
        // falls back to "MyLevel".
        loose->outer = nullptr;
        ui = std::make_unique<UiHarness>(*editor);
        ui->drawAfterUi = [this] {
            ImGui::SetNextWindowPos(ImVec2(200, 120), ImGuiCond_Always);
            ImGui::SetNextWindowSize(ImVec2(420, 200), ImGuiCond_Always);
            ImGui::Begin("Class Toolbar Test");
            editor->classToolbar();
            // ImGui hashes a label with the id stack of the current window, so the ids have to be
            // asked for between Begin and End of the window that draws the toolbar.
            newClassId = ImGui::GetID("New Class");
            loadClassId = ImGui::GetID("Load Class");
            classMenuId = ImGui::GetID("Class Menu");
            ImGui::End();
        };
        editor->commandObserver = [this](const std::string& line) { ran.push_back(line); };
        // Switched on before the first frame, so that frame already records where the controls
        // are.
        editor->uiProbes.enabled = true;
        // Fills the popup ids, which are zero until now, and the probes that a test may click
        // without drawing a frame first.
        ui->frame();
    }
    void TearDown() override {
        // The harness was built on the editor, so it goes before the base fixture is torn down.
        ui.reset();
        ScriptClassesFixture::TearDown();
    }
    // The qualifier is needed: inside the class this member hides the free function of the same
    // name.
    ImVec2 probeCentre(const std::string& item) const { return test::probeCentre(*editor, item); }

    TypeBuilder types{"ToolbarPkg"};
    UClass* builtIn = nullptr;
    UClass* native = nullptr;
    UClass* longName = nullptr;
    UClass* loose = nullptr;
    std::unique_ptr<UiHarness> ui;
    ImGuiID newClassId = 0;
    ImGuiID loadClassId = 0;
    ImGuiID classMenuId = 0;
    std::vector<std::string> ran;
};

TEST_F(ClassToolbar, ControlsFollowTheSelectedClass) {
    // These three are offered with or without a class. "Export" has no "+", so it begins a new row
    // below the class's own buttons.
    const std::vector<std::string> packageRow = {
        "button Export | queue exportscripts changed",
        "button Export All + | queue exportscripts all",
        "button Load... + | load class",
    };
    std::vector<std::string> none = packageRow;
    none.push_back("button Save off + | queue");
    EXPECT_EQ(toolbarDescribe(editor::classToolbarControls(nullptr)), none);

    // Edit Code is off for want of script text, yet Delete stays enabled: refusing is left to the
    // command, as the end of this test shows.
    std::vector<std::string> plain = {
        "text ToolbarPkg.Plain (built-in)",
        "button Edit Code off | now editscript ToolbarPkg.Plain",
        "button Defaults + | now classdefaults ToolbarPkg.Plain",
        "button New... + | new class ToolbarPkg.Plain",
        "button Delete + | queue deleteclass ToolbarPkg.Plain",
    };
    plain.insert(plain.end(), packageRow.begin(), packageRow.end());
    plain.push_back("button Save + | queue savepackage ToolbarPkg");
    EXPECT_EQ(toolbarDescribe(editor::classToolbarControls(builtIn)), plain);

    const std::vector<std::string> scripted = toolbarDescribe(editor::classToolbarControls(myFoo));
    // Has to stop the test on failure, since the lines below index into the list.
    ASSERT_EQ(scripted.size(), plain.size());
    EXPECT_EQ(scripted[0], "text MyPkg.Foo (scripted)");
    EXPECT_EQ(scripted[1], "button Edit Code | now editscript MyPkg.Foo");
    EXPECT_EQ(scripted.back(), "button Save + | queue savepackage MyPkg");
    EXPECT_EQ(toolbarDescribe(editor::classToolbarControls(loose)).back(), "button Save off + | queue");

    // Chosen: "Defaults" runs at once, "Delete" waits for the next frame,
    // where the workspace refuses it.
    const std::vector<PanelControl> controls = editor::classToolbarControls(builtIn);
    editor->runPanelControl(labelled(controls, "Defaults"));
    // No frame has been drawn since the click, so the line ran inside the call.
    EXPECT_EQ(ran, std::vector<std::string>{"classdefaults ToolbarPkg.Plain"});
    editor->runPanelControl(labelled(controls, "Delete"));
    EXPECT_EQ(editor->pendingCommand, "deleteclass ToolbarPkg.Plain");
    editor->runPanelControl(labelled(controls, "New..."));
    EXPECT_TRUE(editor->openNewClassDialog);
    // Left set, the request would open the dialog in the next frame's toolbar pass.
    editor->openNewClassDialog = false;
    ui->frame();
    EXPECT_EQ(ran.back(), "deleteclass ToolbarPkg.Plain");
    EXPECT_EQ(editor->statusText, "Error, cannot delete a built-in or native class");
}

TEST_F(ClassToolbar, NewClassRequestPrefillsTheDialog) {
    // Without a selected class the request is dropped.
    editor->openNewClassDialog = true;
    ui->frame();
    // The request is used up even though nothing opened, so it cannot fire later when a class is
    // picked.
    EXPECT_FALSE(editor->openNewClassDialog);
    EXPECT_FALSE(popupOpen(newClassId));
    EXPECT_EQ(UiHarness::findWindow("New Class"), nullptr);

    struct Row {
        UClass* cls;
        std::string package;
        std::string name;
    };
    const std::vector<Row> rows = {
        // Cut to the field's 63 bytes.
        {longName, "ToolbarPkg", "My" + longName->name.toString().substr(0, 61)},
        {loose, "MyLevel", "MyLoose"},
        {myFoo, "MyPkg", "MyFoo"},
    };
    // The dialog is not closed between rows, so the later ones also check that a new request
    // overwrites the fields of an open dialog.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        editor->selectedClass = row.cls;
        editor->openNewClassDialog = true;
        ui->frame();
        EXPECT_FALSE(editor->openNewClassDialog);
        EXPECT_TRUE(popupOpen(newClassId));
        EXPECT_EQ(std::string(editor->newClassPackage.data()), row.package);
        EXPECT_EQ(std::string(editor->newClassName.data()), row.name);
        ASSERT_NE(UiHarness::findWindow("New Class"), nullptr);
        EXPECT_TRUE(UiHarness::findWindow("New Class")->Active);
    }
}

TEST_F(ClassToolbar, LoadClassPopupQueuesTheTypedPath) {
    ui->click(probeCentre("Classes/Load..."));
    EXPECT_TRUE(popupOpen(loadClassId));
    // An empty field does nothing.
    ui->click(probeCentre("Load Class/Load"));
    EXPECT_TRUE(popupOpen(loadClassId));
    EXPECT_TRUE(editor->pendingCommand.empty());

    ui->click(probeCentre("Load Class/File"));
    // The space shows that the path goes into the line whole and without quotes.
    ui->type("my dir/Some.vsc");
    ui->frame();
    ui->click(probeCentre("Load Class/Load"));
    EXPECT_EQ(editor->pendingCommand, "loadclass my dir/Some.vsc");
    EXPECT_FALSE(popupOpen(loadClassId));
    // Keeps the next frame from running the load, and lets the last check see only what Cancel
    // did.
    editor->pendingCommand.clear();

    // Opened again, the field still holds the path.
    editor->openLoadClassDialog = true;
    ui->frame();
    EXPECT_TRUE(popupOpen(loadClassId));
    EXPECT_EQ(std::string(editor->loadClassPath.data()), "my dir/Some.vsc");
    ui->click(probeCentre("Load Class/Cancel"));
    EXPECT_FALSE(popupOpen(loadClassId));
    EXPECT_TRUE(editor->pendingCommand.empty());
}

TEST_F(ClassToolbar, ClassMenuItemsFollowTheClass) {
    const std::vector<std::string> plain = {
        "item Edit Plain Script off | now editscript ToolbarPkg.Plain",
        "item Default Plain Properties... | now classdefaults ToolbarPkg.Plain",
        "item Create new class below Plain off | new class ToolbarPkg.Plain",
        "item Export Plain to .vsc off | queue exportclass ToolbarPkg.Plain",
    };
    EXPECT_EQ(toolbarDescribe(editor::classMenuControls(builtIn)), plain);
    // Unlike Plain, this class has script text, so every item is enabled. Being native, it gets no
    // Delete item.
    const std::vector<std::string> nativeItems = {
        "item Edit NativeOne Script | now editscript ToolbarPkg.NativeOne",
        "item Default NativeOne Properties... | now classdefaults ToolbarPkg.NativeOne",
        "item Create new class below NativeOne | new class ToolbarPkg.NativeOne",
        "item Export NativeOne to .vsc | queue exportclass ToolbarPkg.NativeOne",
    };
    EXPECT_EQ(toolbarDescribe(editor::classMenuControls(native)), nativeItems);
    const std::vector<std::string> scripted = {
        "item Edit Foo Script | now editscript MyPkg.Foo",
        "item Default Foo Properties... | now classdefaults MyPkg.Foo",
        "item Create new class below Foo | new class MyPkg.Foo",
        "item Export Foo to .vsc | queue exportclass MyPkg.Foo",
        "separator",
        "item Delete Foo | queue deleteclass MyPkg.Foo",
    };
    const std::vector<PanelControl> items = editor::classMenuControls(myFoo);
    EXPECT_EQ(toolbarDescribe(items), scripted);

    // Two queuing controls in one frame: the later line is the one pending.
    editor->runPanelControl(labelled(editor::classToolbarControls(nullptr), "Export"));
    editor->runPanelControl(labelled(items, "Delete Foo"));
    EXPECT_EQ(editor->pendingCommand, "deleteclass MyPkg.Foo");
    // Otherwise the frame below would run the delete on Foo, which the rest of the test uses.
    editor->pendingCommand.clear();

    // "Create new class below" selects the class; the next toolbar pass
    // opens the dialog with it as the parent.
    editor->runPanelControl(labelled(items, "Create new class below Foo"));
    EXPECT_EQ(editor->selectedClass, myFoo);
    EXPECT_FALSE(popupOpen(newClassId));
    ui->frame();
    EXPECT_TRUE(popupOpen(newClassId));
    EXPECT_EQ(std::string(editor->newClassName.data()), "MyFoo");
}

TEST_F(ClassToolbar, ClassMenuVerbOpensTheMenuAndItsItemsAct) {
    // The id the editor kept matches the one from the test's window, so the menu the verb opens is
    // the one drawn there.
    EXPECT_EQ(editor->classMenuId, classMenuId);
    // The verb looks its class up by name, so this takes a registered class and not one built in
    // SetUp.
    UClass* light = objects::findClass("Engine.Light");
    ASSERT_NE(light, nullptr);
    ASSERT_TRUE(command("classmenu Engine.Light"));
    // The verb only leaves a request; the popup opens in the next toolbar pass.
    EXPECT_FALSE(popupOpen(classMenuId));
    ui->frame();
    EXPECT_TRUE(popupOpen(classMenuId));
    EXPECT_FALSE(editor->openClassMenu);
    EXPECT_EQ(editor->uiProbes.items.count("Class Menu/Default Light Properties..."), 1u);

    ui->click(probeCentre("Class Menu/Default Light Properties..."));
    EXPECT_EQ(ran.back(), "classdefaults Engine.Light");
    EXPECT_FALSE(popupOpen(classMenuId));
    EXPECT_EQ(editor->classDefaultsClass, light);
    ui->frame();
    // ImGui takes the window's id from "###" onward, so the title can name the class while the
    // window stays the same.
    const ImGuiWindow* defaults = UiHarness::findWindow("Default Light Properties###ClassDefaults");
    ASSERT_NE(defaults, nullptr);
    EXPECT_TRUE(defaults->Active);
}

} // namespace
} // namespace vc::test
