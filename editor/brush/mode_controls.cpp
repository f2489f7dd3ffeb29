// The perspective pane's edit-mode toolbar and the "Edit Mode" submenu: both
// are built as data from the editor's state and drawn by one renderer each;
// every click issues a command line.

#include "editor/app/editor.h"
#include "editor/app/icon_font.h"
#include "editor/app/main_menu.h"
#include "editor/brush/mode_controls.h"

#include <imgui.h>

#include <algorithm>

namespace vc::editor {
namespace {

std::string fullLabel(unsigned icon, const char* name, const char* key) {
    return iconLabel(icon, std::string(name) + " " + key);
}

// Width of a button showing the label, by the GUI's rule.
float buttonWidth(const std::string& label, const TextMeasure& measure, float framePadding) {
    // Padding counts on both sides, and the final 2 equals the gap drawModeToolbar leaves between
    // buttons: text 40 wide with padding 4 gives 50.
    return measure(label).x + 2 * framePadding + 2;
}

} // namespace

// Builds both button rows and the status text without drawing anything. The widths of the full
// labels are summed on the way, because the choice between full and compact labels needs both
// totals. Text measuring is passed in, so the caller decides which font rule applies.
ModeToolbar Editor::modeToolbar(float paneWidth, const TextMeasure& measure, float framePadding) const {
    ModeToolbar bar;
    float modeRow = 0, gizmoRow = 0;
    for (const EditModeRow& row : kEditModes) {
        ToolbarButton button;
        button.name = row.name;
        button.label = fullLabel(row.icon, row.name, row.key);
        // ImGui hides what follows "##" but still hashes it; the "mode" and "gizmo" parts keep the
        // two rows apart even if a name occurs in both.
        button.compactLabel = iconText(row.icon) + "##mode" + row.name;
        button.tooltip = std::string(row.name) + " mode (" + row.key + ")";
        button.command = std::string("editmode ") + row.word;
        button.current = row.mode == editMode;
        modeRow += buttonWidth(button.label, measure, framePadding);
        bar.modes.push_back(std::move(button));
    }
    for (const GizmoKindRow& row : kGizmoKinds) {
        // Off gets no button, so no gizmo button is current while the gizmo is off.
        if (row.kind == GizmoKind::Off) continue;
        // Outside face mode the Extrude button stays visible but disabled, and its tooltip gives
        // the reason.
        const bool needsFace = row.kind == GizmoKind::Extrude && editMode != EditMode::Face;
        ToolbarButton button;
        button.name = row.name;
        button.label = fullLabel(row.icon, row.name, row.key);
        button.compactLabel = iconText(row.icon) + "##gizmo" + row.name;
        button.tooltip = std::string(row.name) + " (" + row.key + ")" + (needsFace ? ", needs face mode" : "");
        button.command = std::string("gizmo ") + row.word;
        button.current = row.kind == gizmoKind;
        button.enabled = !needsFace;
        gizmoRow += buttonWidth(button.label, measure, framePadding);
        bar.gizmos.push_back(std::move(button));
    }
    // The wider row decides for both, so they switch together. The 12 is twice the 6-pixel inset
    // used when drawing: in a pane 400 wide, a row of 390 exceeds 388 and turns compact.
    bar.compact = std::max(modeRow, gizmoRow) > paneWidth - 12;
    const EditModeRow& mode = editModeRow(editMode);
    // The mode's hint also stands in when nothing is selected, so the count below is at least 1.
    if (editMode == EditMode::Object || componentSelection.empty()) {
        bar.status = mode.hint;
        bar.statusColour = {1, 1, 1, 0.75f};
    } else {
        const size_t n = componentSelection.size();
        bar.status = iconText(mode.icon) + "  " + std::to_string(n) + " " + mode.word + (n == 1 ? "" : "s") +
                     " selected, Esc to clear";
        bar.statusColour = {1, 0.9f, 0.5f, 1};
    }
    return bar;
}

// Draws the toolbar over the perspective pane and returns whether the mouse is over it, so the
// caller can tell toolbar clicks from pane clicks.
bool Editor::drawModeToolbar(ImVec2 corner) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const ModeToolbar bar = modeToolbar(perspectiveViewRect.size.x, measureGuiText, style.FramePadding.x);
    ImGui::SetCursorScreenPos({corner.x + 6, corner.y + 24});
    ImGui::BeginGroup();
    const auto row = [&](const std::vector<ToolbarButton>& buttons) {
        for (size_t i = 0; i < buttons.size(); ++i) {
            const ToolbarButton& button = buttons[i];
            if (i > 0) ImGui::SameLine(0, 2);
            ImGui::PushStyleColor(ImGuiCol_Button,
                                  style.Colors[button.current ? ImGuiCol_ButtonActive : ImGuiCol_FrameBg]);
            ImGui::BeginDisabled(!button.enabled);
            // The click is only remembered here and acted on last: the hover test and the probe
            // refer to the item just drawn, and a command may change the editor's state.
            const bool clicked = ImGui::Button((bar.compact ? button.compactLabel : button.label).c_str());
            ImGui::EndDisabled();
            ImGui::PopStyleColor();
            // Without this flag a disabled button would show no tooltip, and the reason it is
            // disabled would stay hidden.
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                ImGui::SetTooltip("%s", button.tooltip.c_str());
            probeItem("Toolbar", button.name);
            if (clicked) command(button.command);
        }
    };
    row(bar.modes);
    row(bar.gizmos);
    ImGui::TextColored(bar.statusColour, "%s", bar.status.c_str());
    ImGui::EndGroup();
    // EndGroup makes the whole group the last item, so this rectangle covers both rows and the
    // status text.
    return ImGui::IsMouseHoveringRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

// Check marks and enabled states are fixed when the list is built, so it has to be rebuilt after a
// mode or selection change. The actions hold a pointer to this editor and must not outlive it.
std::vector<MenuEntry> Editor::editModeMenuEntries() {
    std::vector<MenuEntry> entries;
    for (size_t i = 0; i < kEditModes.size(); ++i) {
        const EditModeRow& row = kEditModes[i];
        MenuEntry entry;
        entry.label = row.name;
        entry.icon = row.icon;
        entry.shortcut = row.key;
        entry.checked = row.mode == editMode;
        // The command line is captured by value, since the action runs after this loop has ended.
        entry.action = [this, line = std::string("editmode ") + row.word] { return command(line); };
        entries.push_back(std::move(entry));
    }
    MenuEntry separator;
    separator.kind = MenuEntry::Kind::Separator;
    entries.push_back(std::move(separator));
    MenuEntry extrude;
    extrude.label = "Extrude Selected Faces";
    extrude.icon = 0xEC8B;
    extrude.shortcut = "X";
    // Stricter than the toolbar button, which needs face mode but no selection.
    extrude.enabled = editMode == EditMode::Face && !componentSelection.empty();
    // Arms the gizmo; the extrusion itself is the drag.
    extrude.action = [this] { return command("gizmo extrude"); };
    entries.push_back(std::move(extrude));
    return entries;
}

MenuEntry Editor::editModeMenu() {
    MenuEntry menu;
    menu.kind = MenuEntry::Kind::Submenu;
    menu.label = "Edit Mode";
    menu.icon = editModeRow(editMode).icon;
    // The entries are built when asked for, whereas the icon above is fixed at the mode current
    // now.
    menu.entries = [this] { return editModeMenuEntries(); };
    return menu;
}

} // namespace vc::editor
