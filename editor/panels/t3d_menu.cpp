// The File menu's T3D submenus and the probes of clickable items.

#include "editor/app/editor.h"

#include <imgui.h>

namespace vc::editor {

void Editor::probeItem(const std::string& window, const std::string& label) {
    if (!uiProbes.enabled) return;
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    uiProbes.items[window + "/" + label] = PaneRect{min, ImVec2(max.x - min.x, max.y - min.y)};
}

void Editor::drawT3dMenu() {
    // A menu entry is probed while closed: that is when a test clicks it open.
    ImGui::Separator();
    const std::string path = t3dPath.data();
    if (ImGui::BeginMenu("Import T3D")) {
        ImGui::InputText("File", t3dPath.data(), t3dPath.size());
        probeItem("Import T3D", "File");
        if (ImGui::Button("Import") && !path.empty()) {
            // The import replaces the map: it runs before the next frame's
            // interface, once a modified level was asked about.
            replaceMapOrAsk("importt3d " + path);
            ImGui::CloseCurrentPopup();
        }
        probeItem("Import T3D", "Import");
        ImGui::EndMenu();
    } else {
        probeItem("File", "Import T3D");
    }
    if (ImGui::BeginMenu("Export T3D")) {
        ImGui::InputText("File", t3dPath.data(), t3dPath.size());
        probeItem("Export T3D", "File");
        if (ImGui::Button("Export Level") && !path.empty()) {
            command("exportt3d " + path);
            ImGui::CloseCurrentPopup();
        }
        probeItem("Export T3D", "Export Level");
        ImGui::SameLine();
        if (ImGui::Button("Export Selected") && !path.empty()) {
            command("exportt3d " + path + " selected");
            ImGui::CloseCurrentPopup();
        }
        probeItem("Export T3D", "Export Selected");
        ImGui::EndMenu();
    } else {
        probeItem("File", "Export T3D");
    }
}

} // namespace vc::editor
