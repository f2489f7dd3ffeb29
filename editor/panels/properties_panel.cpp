// The Properties window's content: the primary selected actor's name, class,
// location and rotation drags, and its properties by category in grid tables.

#include "editor/app/editor.h"
#include "editor/panels/property_grid.h"
#include "engine/core/class.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <imgui.h>

namespace vc::editor {

void Editor::drawPropertiesPanel() {
    UObject* actor = primaryActor;
    if (!actor) {
        ImGui::TextUnformatted("No actor selected");
        return;
    }
    if (selectedActors().size() > 1) {
        drawActorInspector();
        return;
    }
    ImGui::Text("%s", actor->name.toString().c_str());
    ImGui::Text("Class %s", actor->objectClass ? actor->objectClass->pathName().c_str() : "None");
    transformRows();
    ImGui::Checkbox("Editable only", &propertiesEditableOnly);
    probeItem("Properties", "Editable only");
    if (!actor->objectClass) return;

    const PropertyCategories categories = propertyCategories(*actor->objectClass, propertiesEditableOnly);
    ImGui::BeginChild("properties", ImVec2(0, 0), false, 0);
    for (const auto& [category, properties] : categories) {
        const bool open = ImGui::CollapsingHeader(category.c_str(), ImGuiTreeNodeFlags_DefaultOpen);
        probeItem("Properties", "header " + category);
        if (!open) continue;
        const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV;
        if (!ImGui::BeginTable(category.c_str(), 2, flags)) continue;
        ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthFixed, 140.0f);
        ImGui::TableSetupColumn("Value", ImGuiTableColumnFlags_WidthStretch);
        for (UProperty* property : properties)
            for (std::int32_t element = 0; element < property->arrayDim; ++element)
                objectPropertyRow(actor, property, element, true);
        ImGui::EndTable();
    }
    ImGui::EndChild();
}

void Editor::transformRows() {
    UObject* actor = primaryActor;
    const std::string name = actor->name.toString();
    Vector location = readField<Vector>(actor, offsets::Actor::Location);
    float xyz[3] = {location.X, location.Y, location.Z};
    if (ImGui::DragFloat3("Location", xyz, 4.0f, 0.0f, 0.0f, "%.3f")) {
        writeField(actor, offsets::Actor::Location, Vector{xyz[0], xyz[1], xyz[2]});
        refreshMover(actor);
        brushPolygonCache.drop(actor);
    }
    probeItem("Properties", "drag Location");
    commitTransformEdit("Move " + name);

    const Rotator rotation = readField<Rotator>(actor, offsets::Actor::Rotation);
    int angles[3] = {rotation.Pitch, rotation.Yaw, rotation.Roll};
    if (ImGui::DragInt3("Rotation", angles, 64.0f, 0, 0, "%d")) {
        writeField(actor, offsets::Actor::Rotation, Rotator{angles[0], angles[1], angles[2]});
        refreshMover(actor);
        brushPolygonCache.drop(actor);
    }
    probeItem("Properties", "drag Rotation");
    commitTransformEdit("Rotate " + name);
}

void Editor::commitTransformEdit(const std::string& label) {
    if (ImGui::IsItemActivated() && !history.isOpen()) history.begin(level, {primaryActor}, label);
    if (ImGui::IsItemDeactivated() && history.isOpen()) history.commit();
}

} // namespace vc::editor
