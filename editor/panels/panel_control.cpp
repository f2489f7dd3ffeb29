// The one drawer of the panels made of `PanelControl`s, and what choosing one does.

#include "editor/app/main_menu.h"
#include "editor/panels/panel_control.h"

#include "editor/panels/script_panels.h"

#include <imgui.h>

namespace vc::editor {

void ScriptPanels::runPanelControl(const PanelControl& control) {
    using Act = PanelControl::Act;
    switch (control.act) {
    case Act::None:
        break;
    case Act::RunNow:
        // Runs within the current frame, while the Queue case below just stores its line,
        // replacing one that still waits.
        if (!control.line.empty()) command(control.line);
        break;
    case Act::Queue:
        pendingCommand = control.line;
        break;
    case Act::NewClass:
        selectedClass = control.target;
        // Sets a request flag instead of opening the dialog here; the class is stored as its
        // parent first.
        openNewClassDialog = true;
        break;
    case Act::LoadClass:
        openLoadClassDialog = true;
        break;
    case Act::SelectSurfacesMenu:
        drawSelectSurfacesMenu();
        break;
    }
}

void ScriptPanels::drawPanelControls(const std::vector<PanelControl>& controls, const char* probeWindow) {
    using Kind = PanelControl::Kind;
    for (const PanelControl& control : controls) {
        if (control.sameRow) ImGui::SameLine();
        // ImGui hides what follows "##" but counts it in the widget's id. Label "Apply" with tag
        // "U" shows "Apply", has the id "Apply##U" and is probed as "Apply U".
        const std::string id = control.tag.empty() ? control.label : control.label + "##" + control.tag;
        bool chosen = false;
        switch (control.kind) {
        case Kind::Text:
            ImGui::TextUnformatted(control.label.c_str());
            break;
        case Kind::Separator:
            ImGui::Separator();
            break;
        case Kind::Button:
            ImGui::BeginDisabled(!control.enabled);
            chosen = ImGui::Button(id.c_str());
            ImGui::EndDisabled();
            break;
        case Kind::MenuItem:
            chosen = ImGui::MenuItem(id.c_str(), nullptr, false, control.enabled);
            break;
        case Kind::Checkbox: {
            // The widget flips a copy. The box changes for good when the control's action has
            // changed the editor's state and the controls are built again.
            bool checked = control.checked;
            chosen = ImGui::Checkbox(id.c_str(), &checked);
            break;
        }
        case Kind::Header:
            // True in every frame while open, so its action has to bear repeating; this is how the
            // Select Surfaces menu stays drawn.
            chosen = ImGui::CollapsingHeader(id.c_str());
            break;
        case Kind::IntPair:
            // Edits go straight through the pointer and `chosen` stays false, so an action set on
            // such a field is not run.
            if (control.ints) ImGui::InputInt2(id.c_str(), control.ints);
            break;
        case Kind::FloatPair:
            if (control.floats) ImGui::InputFloat2(id.c_str(), control.floats, "%.3f");
            break;
        }
        probeItem(probeWindow, control.tag.empty() ? control.label : control.label + " " + control.tag);
        // Comes after the probe, since an action may draw items of its own and the probe belongs
        // to this control.
        if (chosen) runPanelControl(control);
    }
}

} // namespace vc::editor
