// The Classes tab and the New Class dialog, driven by clicks on the browser's
// tab: the tree, picking, the class buttons and the queued "newclass" line.

#include "editor/panels/class_toolbar.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "tests/editor/script_fixture.h"
#include "tests/editor/ui_harness.h"
#include "tests/fixtures/editor_checks.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>

namespace vc::test {
namespace {

bool windowActive(const std::string& name) {
    ImGuiWindow* window = UiHarness::findWindow(name);
    return window && window->Active;
}

class ClassesTab : public ScriptClassesFixture {
protected:
    void SetUp() override {
        ScriptClassesFixture::SetUp();
        light = objects::findClass("Engine.Light");
        ASSERT_NE(light, nullptr);
        ui = std::make_unique<UiHarness>(*editor);
        editor->commandObserver = [this](const std::string& line) { ran.push_back(line); };
        editor->uiProbes.enabled = true;
        // Double clicks are told by position only, whatever the frames take.
        ImGui::GetIO().MouseDoubleClickTime = 1e6f;
        showClasses();
    }
    // Brings the Classes tab forward and draws it afresh.
    void showClasses() {
        editor->browserTabRequest = "classes";
        editor->uiProbes.items.clear();
        ui->frames(2);
    }
    bool probed(const std::string& item) const { return editor->uiProbes.items.count("Classes/" + item) > 0; }
    ImVec2 centre(const std::string& item) const { return probeCentre(*editor, "Classes/" + item); }
    // A point on the node's arrow: its left end.
    ImVec2 arrow(const std::string& item) const {
        const editor::PaneRect rect = editor->uiProbes.items.at("Classes/" + item);
        return {rect.pos.x + ImGui::GetStyle().FramePadding.x + ImGui::GetFontSize() / 2,
                rect.pos.y + rect.size.y / 2};
    }

    UClass* light = nullptr;
    std::unique_ptr<UiHarness> ui;
    std::vector<std::string> ran;
};

TEST_F(ClassesTab, TreePickingAndButtons) {
    // Rooted at Actor, open at first; no class buttons without a pick.
    EXPECT_TRUE(probed("Actor"));
    EXPECT_TRUE(probed("Light"));
    EXPECT_FALSE(probed("Object"));
    EXPECT_FALSE(probed("PathNode"));
    EXPECT_FALSE(probed("Show"));

    // The arrow opens a node without picking it; the label picks.
    ui->click(arrow("NavigationPoint"));
    EXPECT_TRUE(probed("PathNode"));
    EXPECT_EQ(editor->selectedClass, nullptr);
    ui->click(centre("Light"));
    EXPECT_EQ(editor->selectedClass, light);
    EXPECT_TRUE(ran.empty());

    // "Add Light here" adds in front of the camera.
    ui->frame();
    ui->click(centre("Add Light here"));
    EXPECT_EQ(ran, std::vector<std::string>{"add Engine.Light"});

    // "Show" fills the Actors tab's filter and brings that tab forward.
    ui->click(centre("Show"));
    ui->frames(2);
    EXPECT_STREQ(editor->actorFilter.data(), "Light");
    ImGuiWindow* actors = nullptr;
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
        if (std::string(window->Name).starts_with("Browser/") && std::string(window->Name).find("/actors_") !=
                                                                      std::string::npos)
            actors = window;
    ASSERT_NE(actors, nullptr);
    EXPECT_TRUE(actors->Active);

    // A class outside the Actor tree offers neither button.
    editor->selectedClass = myFoo;
    showClasses();
    EXPECT_FALSE(probed("Show"));
    EXPECT_FALSE(probed("Add Foo here"));

    // All classes: rooted at Object, with the Actor node open below it.
    ui->click(centre("All classes"));
    editor->uiProbes.items.clear();
    ui->frame();
    EXPECT_TRUE(editor->showAllClasses);
    EXPECT_TRUE(probed("Object"));
    EXPECT_TRUE(probed("Light"));
}

TEST_F(ClassesTab, DoubleAndRightClicks) {
    // Built-in first: a double click issues nothing; with script text it opens it.
    auto* const text = light->scriptText;
    light->scriptText = nullptr;
    ui->click(centre("Light"));
    ui->click(centre("Light"));
    EXPECT_TRUE(ran.empty());
    light->scriptText = text ? text : myFoo->scriptText;
    ui->click(centre("Light"));
    ui->click(centre("Light"));
    EXPECT_EQ(std::count(ran.begin(), ran.end(), "editscript Engine.Light"), 1);
    light->scriptText = text;

    // A right click picks the class, makes it the menu's and opens the menu.
    UClass* trigger = objects::findClass("Engine.Trigger");
    ASSERT_NE(trigger, nullptr);
    ui->click(centre("Trigger"), 1);
    EXPECT_EQ(editor->selectedClass, trigger);
    EXPECT_EQ(editor->classMenuClass, trigger);
    EXPECT_TRUE(popupOpen(editor->classMenuId));
}

TEST_F(ClassesTab, NewClassDialogQueuesACheckedLine) {
    editor->selectedClass = light;
    editor->openNewClassDialog = true;
    ui->frame();
    ASSERT_TRUE(windowActive("New Class"));
    auto fill = [&](const char* package, const char* name) {
        std::strcpy(editor->newClassPackage.data(), package);
        std::strcpy(editor->newClassName.data(), name);
        ran.clear();
        ui->click(probeCentre(*editor, "New Class/Create"));
    };
    // Empty fields and names that are no identifiers queue nothing; the dialog stays.
    for (const auto& [package, name] : {std::pair{"", "MyThing"}, {"MyPkg", ""}, {"My Pkg", "MyThing"}, {"MyPkg", "../x"}}) {
        fill(package, name);
        EXPECT_TRUE(ran.empty()) << package << "|" << name;
        EXPECT_TRUE(editor->pendingCommand.empty());
        EXPECT_TRUE(windowActive("New Class")) << package << "|" << name;
    }
    // Queued, and run at the start of the next frame.
    fill("MyPkg", "MyThing");
    EXPECT_EQ(editor->pendingCommand, "newclass MyPkg MyThing Engine.Light");
    EXPECT_TRUE(ran.empty());
    ui->frame();
    EXPECT_EQ(ran, std::vector<std::string>{"newclass MyPkg MyThing Engine.Light"});
    EXPECT_FALSE(windowActive("New Class"));
}

} // namespace
} // namespace vc::test
