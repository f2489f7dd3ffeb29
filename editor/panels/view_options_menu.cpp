// The View menu's entries of the actor tools: the top view's height clip, the
// kind of the perspective pane's gizmo and showing hidden actors again.

#include "editor/app/editor.h"
#include "editor/app/icon_font.h"
#include "editor/app/main_menu.h"
#include "editor/panels/actor_gizmo.h"

#include <imgui.h>

namespace vc::editor {

std::vector<GizmoMenuEntry> gizmoMenuEntries(GizmoKind current, EditMode mode) {
    std::vector<GizmoMenuEntry> entries{{"Off", "", GizmoKind::Off},
                                        {iconLabel(0xF22F, "Move"), "G", GizmoKind::Move},
                                        {iconLabel(0xEBB5, "Rotate"), "R", GizmoKind::Rotate},
                                        {iconLabel(0xEA27, "Scale"), "T", GizmoKind::Scale},
                                        {iconLabel(0xEC8B, "Extrude"), "X", GizmoKind::Extrude}};
    for (GizmoMenuEntry& entry : entries) {
        entry.checked = entry.kind == current;
        entry.enabled = entry.kind != GizmoKind::Extrude || mode == EditMode::Face;
    }
    return entries;
}

void Editor::drawViewOptionsMenu() {
    // A submenu is probed while closed: that is when a test clicks it open.
    ImGui::Separator();
    if (ImGui::BeginMenu("Z Clip Top View")) {
        ImGui::Checkbox("Enabled", &zClipEnabled);
        probeItem("Z Clip Top View", "Enabled");
        float range[2] = {zClipMin, zClipMax};
        if (ImGui::InputFloat2("Z range", range, "%.0f")) {
            zClipMin = range[0];
            zClipMax = range[1];
        }
        probeItem("Z Clip Top View", "Z range");
        if (ImGui::MenuItem("Set from builder brush")) command("zclip brush");
        probeItem("Z Clip Top View", "Set from builder brush");
        ImGui::EndMenu();
    } else {
        probeItem("View", "Z Clip Top View");
    }
    if (ImGui::BeginMenu(iconLabel(0xF22F, "Perspective Gizmo").c_str())) {
        for (const GizmoMenuEntry& entry : gizmoMenuEntries(gizmoKind, editMode)) {
            // A pure view setting: chosen directly, no command line.
            if (ImGui::MenuItem(entry.label.c_str(), entry.shortcut.empty() ? nullptr : entry.shortcut.c_str(),
                                entry.checked, entry.enabled))
                gizmoKind = entry.kind;
            probeItem("Perspective Gizmo", entry.label);
        }
        ImGui::EndMenu();
    } else {
        probeItem("View", "Perspective Gizmo");
    }
    if (ImGui::MenuItem("Show All Actors")) command("unhide");
    probeItem("View", "Show All Actors");
}

} // namespace vc::editor
