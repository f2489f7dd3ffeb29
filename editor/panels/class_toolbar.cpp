// The class toolbar above the class tree, its popups, and the class menu.
// Every action ends as one command line, so automation can replay it.

#include "editor/panels/class_toolbar.h"

#include "editor/panels/script_panels.h"
#include "engine/core/class.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>

namespace vc::editor {

namespace {

using Kind = PanelControl::Kind;
using Act = PanelControl::Act;

// The defaults describe an enabled control that starts a new row and does nothing when used.
// Callers override only what differs.
PanelControl control(Kind kind, std::string label, bool enabled = true, bool sameRow = false,
                     Act act = Act::None, std::string line = {}) {
    PanelControl result;
    result.kind = kind;
    result.label = std::move(label);
    result.enabled = enabled;
    result.sameRow = sameRow;
    result.act = act;
    result.line = std::move(line);
    return result;
}

// The row flag and the action come first here because each button states them, while the line and
// the enabled state may be left out.
PanelControl button(std::string label, bool sameRow, Act act, std::string line = {}, bool enabled = true) {
    return control(Kind::Button, std::move(label), enabled, sameRow, act, std::move(line));
}

PanelControl menuItem(std::string label, bool enabled, Act act, std::string line = {}) {
    return control(Kind::MenuItem, std::move(label), enabled, false, act, std::move(line));
}

// The text cut to what the field holds, NUL-terminated.
template <size_t N> void fillField(std::array<char, N>& field, const std::string& text) {
    // One byte stays free for the terminator. With N = 8, a text of 10 characters keeps its first
    // 7 and the zero goes to index 7.
    const size_t length = std::min(text.size(), N - 1);
    std::memcpy(field.data(), text.data(), length);
    field[length] = '\0';
}

} // namespace

// A null class counts as not scripted, so callers need no check of their own.
bool isScriptedClass(const UClass* cls) {
    return cls && cls->scriptText;
}

// A control with sameRow false starts a new row. That puts the class text on the first row, Edit
// Code to Delete on the second and Export to Save on the last.
std::vector<PanelControl> classToolbarControls(UClass* selected) {
    std::vector<PanelControl> controls;
    if (selected) {
        const std::string path = selected->pathName();
        const bool scripted = isScriptedClass(selected);
        controls.push_back(control(Kind::Text, path + (scripted ? " (scripted)" : " (built-in)")));
        // The button stays visible but disabled for a class without script text, so the row keeps
        // its layout from class to class.
        controls.push_back(button("Edit Code", false, Act::RunNow, "editscript " + path, scripted));
        controls.push_back(button("Defaults", true, Act::RunNow, "classdefaults " + path));
        controls.push_back(button("New...", true, Act::NewClass));
        // The New Class action has no command line yet, as the name is still to be typed. The
        // control carries the parent class instead, set on the button that was just added.
        controls.back().target = selected;
        controls.push_back(button("Delete", true, Act::Queue, "deleteclass " + path));
    }
    controls.push_back(button("Export", false, Act::Queue, "exportscripts changed"));
    controls.push_back(button("Export All", true, Act::Queue, "exportscripts all"));
    controls.push_back(button("Load...", true, Act::LoadClass));
    // The package is the object directly around the selected class. Without a selection or an
    // outer object, Save is disabled and its command line stays empty.
    const UObject* package = selected ? selected->outer : nullptr;
    controls.push_back(button("Save", true, Act::Queue, package ? "savepackage " + package->name.toString() : "",
                              package != nullptr));
    return controls;
}

// The class is read without a check, so it must not be null. The toolbar opens the menu only while
// classMenuClass is set.
std::vector<PanelControl> classMenuControls(UClass* cls) {
    const std::string name = cls->name.toString();
    const std::string path = cls->pathName();
    const bool scripted = isScriptedClass(cls);
    std::vector<PanelControl> items;
    items.push_back(menuItem("Edit " + name + " Script", scripted, Act::RunNow, "editscript " + path));
    items.push_back(menuItem("Default " + name + " Properties...", true, Act::RunNow, "classdefaults " + path));
    items.push_back(menuItem("Create new class below " + name, scripted, Act::NewClass));
    items.back().target = cls;
    items.push_back(menuItem("Export " + name + " to .vsc", scripted, Act::Queue, "exportclass " + path));
    // Deleting needs script text and a class that is not flagged native. The separator is added
    // with the item, so the menu does not end in a bare separator.
    if (scripted && !(cls->objectFlags & NativeClassObjectFlag)) {
        items.push_back(control(Kind::Separator, ""));
        items.push_back(menuItem("Delete " + name, true, Act::Queue, "deleteclass " + path));
    }
    return items;
}

void ScriptPanels::classToolbar() {
    drawPanelControls(classToolbarControls(selectedClass), "Classes");

    // The fields are filled only on the frame the dialog opens, so later frames keep what the user
    // types. A class Lamp in package Props proposes Props and MyLamp.
    if (openNewClassDialog && selectedClass) {
        fillField(newClassPackage, selectedClass->outer ? selectedClass->outer->name.toString() : "MyLevel");
        fillField(newClassName, "My" + selectedClass->name.toString());
        ImGui::OpenPopup("New Class");
    }
    // Cleared even when no class is selected. Otherwise an old request would open the dialog as
    // soon as a class is picked later.
    openNewClassDialog = false;
    if (selectedClass) drawNewClassDialog();

    // The popup is opened at the same identifier level as the BeginPopup below, which ImGui needs
    // to match the two.
    if (openLoadClassDialog) {
        ImGui::OpenPopup("Load Class");
        openLoadClassDialog = false;
    }
    if (ImGui::BeginPopup("Load Class")) {
        ImGui::TextUnformatted("Load and compile a class from a .vsc file");
        ImGui::InputText("File", loadClassPath.data(), loadClassPath.size());
        probeItem("Load Class", "File");
        // With an empty path the click does nothing and the popup stays open. Otherwise the
        // command is left in pendingCommand and not run during the drawing.
        if (ImGui::Button("Load") && loadClassPath[0] != '\0') {
            pendingCommand = "loadclass " + std::string(loadClassPath.data());
            ImGui::CloseCurrentPopup();
        }
        probeItem("Load Class", "Load");
        ImGui::SameLine();
        if (ImGui::Button("Cancel")) ImGui::CloseCurrentPopup();
        probeItem("Load Class", "Cancel");
        ImGui::EndPopup();
    }

    // The class tree opens the menu from inside its own child region: it
    // needs the identifier of this scope.
    classMenuId = ImGui::GetID("Class Menu");
    // A request from elsewhere is only a flag, and the popup is opened here, where its identifier
    // belongs.
    if (openClassMenu) {
        ImGui::OpenPopup(classMenuId);
        openClassMenu = false;
    }
    // The class is tested first, so classContextMenu gets a class that it can read.
    if (classMenuClass && ImGui::BeginPopup("Class Menu")) {
        classContextMenu(classMenuClass);
        ImGui::EndPopup();
    }
}

void ScriptPanels::classContextMenu(UClass* cls) {
    drawPanelControls(classMenuControls(cls), "Class Menu");
}

} // namespace vc::editor
