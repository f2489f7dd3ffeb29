// The Classes tab of the browser: the class tree, the buttons of the picked
// class, and the New Class dialog that queues the command creating a subclass.

#include "editor/panels/actor_panels.h"
#include "editor/panels/class_toolbar.h"
#include "editor/panels/panel_menus.h"
#include "editor/panels/script_panels.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>

namespace vc::editor {

// Only ASCII letters, digits and the underscore count, with no digit at the front. "Lamp2" and
// "_x" pass, while "2Lamp", "My-Lamp" and the empty text fail.
bool isIdentifier(const std::string& text) {
    if (text.empty()) return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!letter(text[0])) return false;
    return std::all_of(text.begin(), text.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

std::string newClassLine(const std::string& package, const std::string& name, const UClass* parent) {
    // Both names become file and folder names: only identifiers may pass.
    if (!parent || !isIdentifier(package) || !isIdentifier(name)) return {};
    // For package Props, name MyLamp and a parent whose path is Engine.Light this gives "newclass
    // Props MyLamp Engine.Light". The refusal above returns an empty line, which the dialog takes
    // as a sign to stay open.
    return "newclass " + package + " " + name + " " + parent->pathName();
}

void ActorPanels::drawClassesTab() {
    ImGui::Checkbox("All classes", &showAllClasses);
    probeItem("Classes", "All classes");
    // Adding and filtering make sense only for actorClass and its subclasses. The null checks come
    // first because isChildOf is called on the selection.
    if (selectedClass && actorClass && selectedClass->isChildOf(actorClass)) {
        const std::string name = selectedClass->name.toString();
        if (ImGui::Button(("Add " + name + " here").c_str())) command("add " + selectedClass->pathName());
        probeItem("Classes", "Add " + name + " here");
        ImGui::SameLine();
        if (ImGui::Button("Show")) {
            // The filter field is fixed in size: a longer class name is cut so that the terminator
            // still fits.
            const size_t length = std::min(name.size(), actorFilter.size() - 1);
            std::memcpy(actorFilter.data(), name.data(), length);
            actorFilter[length] = '\0';
            selectActorsTabRequest = true;
        }
        probeItem("Classes", "Show");
    }
    // This must run before the tree, because it sets the classMenuId that a right click in the
    // tree opens.
    classToolbar();
    if (ImGui::BeginChild("classes")) {
        UClass* root = showAllClasses ? objects::findClass("Core.Object") : actorClass;
        // The root is open at first too, so the Actor node shows below Object.
        if (root) {
            // The condition Once applies this only the first time, so a root the user closes stays
            // closed.
            ImGui::SetNextItemOpen(true, ImGuiCond_Once);
            drawClassTreeNode(root);
        }
    }
    // ImGui wants EndChild whatever BeginChild returned, so it stands outside the if.
    ImGui::EndChild();
}

// Draws one class and then calls itself for each child, taking the children from classChildren.
// The class address serves as the node's identifier, so equal names do not clash.
void ActorPanels::drawClassTreeNode(UClass* cls) {
    const auto children = classChildren.find(cls);
    const bool hasChildren = children != classChildren.end() && !children->second.empty();
    ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_OpenOnArrow | ImGuiTreeNodeFlags_SpanAvailWidth;
    // A leaf pushes nothing onto ImGui's tree stack, which is why the early return below may skip
    // TreePop for it.
    if (!hasChildren) flags |= ImGuiTreeNodeFlags_Leaf | ImGuiTreeNodeFlags_NoTreePushOnOpen;
    if (cls == selectedClass) flags |= ImGuiTreeNodeFlags_Selected;
    if (cls == actorClass) ImGui::SetNextItemOpen(true, ImGuiCond_Once);
    const std::string name = cls->name.toString();
    const bool open = ImGui::TreeNodeEx(cls, flags, "%s", name.c_str());
    probeItem("Classes", name);
    // A click that only opened or closed the node does not change the selection.
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left) && !ImGui::IsItemToggledOpen()) selectedClass = cls;
    if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && isScriptedClass(cls))
        command("editscript " + cls->pathName());
    if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) {
        selectedClass = cls;
        classMenuClass = cls;
        // The stored identifier is used because the name "Class Menu" would give a different one
        // inside this child region and its nested nodes.
        ImGui::OpenPopup(classMenuId);
    }
    // A closed node has pushed nothing either, so only an open node with children reaches TreePop.
    if (!hasChildren || !open) return;
    for (UClass* child : children->second)
        drawClassTreeNode(child);
    ImGui::TreePop();
}

void ScriptPanels::drawNewClassDialog() {
    if (!ImGui::BeginPopupModal("New Class", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::Text("Parent: %s", selectedClass ? selectedClass->pathName().c_str() : "");
    ImGui::InputText("Package", newClassPackage.data(), newClassPackage.size());
    probeItem("New Class", "Package");
    ImGui::InputText("Name", newClassName.data(), newClassName.size());
    probeItem("New Class", "Name");
    if (ImGui::Button("Create")) {
        // A refused package or class name gives an empty line: the click then queues nothing, and
        // the dialog stays open for a correction.
        const std::string line = newClassLine(newClassPackage.data(), newClassName.data(), selectedClass);
        if (!line.empty()) {
            pendingCommand = line;
            ImGui::CloseCurrentPopup();
        }
    }
    probeItem("New Class", "Create");
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) ImGui::CloseCurrentPopup();
    probeItem("New Class", "Cancel");
    ImGui::EndPopup();
}

} // namespace vc::editor
