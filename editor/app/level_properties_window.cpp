// The Level Properties window: the editable properties of the level's
// LevelInfo, grouped by category, each row an undoable edit of the grid.

#include "editor/app/editor.h"
#include "engine/core/class.h"
#include "engine/core/object.h"
#include "engine/core/property.h"

#include <imgui.h>

#include <algorithm>
#include <map>

namespace vc::editor {
namespace {

constexpr uint32_t kEditable = 0x1;

// The editable properties of the class by category text (byte order), super
// classes' first inside a category, each class's in declaration order.
std::map<std::string, std::vector<UProperty*>> editableByCategory(const UStruct* cls) {
    std::vector<const UStruct*> chain;
    for (const UStruct* s = cls; s; s = s->superStruct())
        chain.push_back(s);
    std::map<std::string, std::vector<UProperty*>> categories;
    for (auto s = chain.rbegin(); s != chain.rend(); ++s)
        for (UField* field = (*s)->children; field; field = field->next)
            if (auto* property = dynamic_cast<UProperty*>(field);
                property && (property->propertyFlags & kEditable))
                categories[property->category.toString()].push_back(property);
    return categories;
}

} // namespace

void Editor::drawLevelPropertiesWindow() {
    if (!showLevelProperties) return;
    ImGui::SetNextWindowSize(ImVec2(460, 560), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowPos(ImVec2(420, 80), ImGuiCond_FirstUseEver);
    if (!ImGui::Begin("Level Properties", &showLevelProperties)) {
        ImGui::End();
        return;
    }
    UObject* info = levelInfoActor();
    if (info && info->objectClass) {
        const std::string header = info->objectClass->name.toString() + "  " + info->name.toString();
        if (ImGui::CollapsingHeader(header.c_str(), ImGuiTreeNodeFlags_DefaultOpen)) levelPropertyRows(info);
    }
    ImGui::End();
}

void Editor::levelPropertyRows(UObject* object) {
    ImGui::PushID(object);
    for (const auto& [category, properties] : editableByCategory(object->objectClass)) {
        if (!ImGui::TreeNodeEx(category.c_str(), ImGuiTreeNodeFlags_DefaultOpen)) continue;
        const ImGuiTableFlags flags =
            ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV;
        if (ImGui::BeginTable(category.c_str(), 2, flags)) {
            ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthFixed, 160);
            ImGui::TableSetupColumn("Value", ImGuiTableColumnFlags_WidthStretch);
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
