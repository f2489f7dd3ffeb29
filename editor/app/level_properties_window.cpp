// The Level Properties window: the editable properties of the level's
// LevelInfo, grouped by category, each row an undoable edit of the grid.

#include "editor/app/diagnostic_panels.h"
#include "editor/app/tool_window.h"
#include "editor/panels/property_grid.h"
#include "engine/core/class.h"
#include "engine/core/object.h"
#include "engine/core/property.h"

#include <imgui.h>

namespace vc::editor {
// Walks the level's info objects anew on every call. One without a class is skipped, because the
// header text and the category list both come from that class.
void DiagnosticPanels::drawLevelPropertiesWindow() {
    if (!showLevelProperties) return;
    if (!beginToolWindow("Level Properties", &showLevelProperties, ImVec2(460, 560), ImVec2(420, 80))) return;
    for (UObject* info : levelInfoObjects(level)) {
        if (!info->objectClass) continue;
        const std::string header = info->objectClass->name.toString() + "  " + info->name.toString();
        if (ImGui::CollapsingHeader(header.c_str(), ImGuiTreeNodeFlags_DefaultOpen)) levelPropertyRows(info);
    }
    ImGui::End();
}

void DiagnosticPanels::levelPropertyRows(UObject* object) {
    // Scopes the widget ids by object, so two objects with a category of the same name keep
    // separate open states and tables.
    ImGui::PushID(object);
    for (const auto& [category, properties] : propertyCategories(*object->objectClass, true)) {
        const bool open = ImGui::TreeNodeEx(category.c_str(), ImGuiTreeNodeFlags_DefaultOpen);
        // Stands before the open test, so a collapsed category is probed as well.
        probeItem("Level Properties", category);
        if (!open) continue;
        const ImGuiTableFlags flags =
            ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV;
        // EndTable may only follow a BeginTable that returned true, while the TreePop below is
        // owed for the open node either way.
        if (ImGui::BeginTable(category.c_str(), 2, flags)) {
            ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthFixed, 160);
            ImGui::TableSetupColumn("Value", ImGuiTableColumnFlags_WidthStretch);
            // A fixed array gets one row per element: arrayDim 3 gives elements 0, 1 and 2.
            for (UProperty* property : properties)
                for (std::int32_t element = 0; element < property->arrayDim; ++element)
                    objectPropertyRow(object, property, element, true);
            ImGui::EndTable();
        }
        ImGui::TreePop();
    }
    ImGui::PopID();
}

} // namespace vc::editor
