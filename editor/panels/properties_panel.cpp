// The Properties window's content: the primary selected actor's name, class,
// location and rotation drags, and its properties by category in grid tables.

#include "editor/panels/property_grid.h"
#include "editor/panels/property_panels.h"
#include "editor/services/editor_history.h"
#include "engine/core/class.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <imgui.h>

namespace vc::editor {

// Draws the details of the primary selected actor afresh on each call, and hands over to
// drawActorInspector when more than one actor is selected. Below the drags, the properties come
// from propertyCategories and each array element gets its own objectPropertyRow, so a property
// with arrayDim 3 fills three rows. transformRows writes location and rotation straight into the
// actor's fields, and commitTransformEdit after each drag widget turns the drag into one undo
// step.
void PropertyPanels::drawPropertiesPanel() {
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
        // A false return means no table was begun, so skipping the category must also skip
        // EndTable.
        if (!beginPropertyCategory(category, 140.0f)) continue;
        for (UProperty* property : properties)
            for (std::int32_t element = 0; element < property->arrayDim; ++element)
                objectPropertyRow(actor, property, element, true);
        ImGui::EndTable();
    }
    ImGui::EndChild();
}

void PropertyPanels::transformRows() {
    UObject* actor = primaryActor;
    const std::string name = actor->name.toString();
    Vector location = readField<Vector>(actor, offsets::Actor::Location);
    float xyz[3] = {location.X, location.Y, location.Z};
    if (ImGui::DragFloat3("Location", xyz, 4.0f, 0.0f, 0.0f, "%.3f")) {
        // Written on each frame the drag changes the value, so the actor follows the mouse; the
        // undo step around it is closed when the widget is let go.
        writeField(actor, offsets::Actor::Location, Vector{xyz[0], xyz[1], xyz[2]});
        refreshMover(actor);
        forgetBrushOutline(actor);
    }
    probeItem("Properties", "drag Location");
    commitTransformEdit("Move " + name);

    const Rotator rotation = readField<Rotator>(actor, offsets::Actor::Rotation);
    int angles[3] = {rotation.Pitch, rotation.Yaw, rotation.Roll};
    if (ImGui::DragInt3("Rotation", angles, 64.0f, 0, 0, "%d")) {
        writeField(actor, offsets::Actor::Rotation, Rotator{angles[0], angles[1], angles[2]});
        refreshMover(actor);
        forgetBrushOutline(actor);
    }
    probeItem("Properties", "drag Rotation");
    commitTransformEdit("Rotate " + name);
}

void PropertyPanels::commitTransformEdit(const std::string& label) {
    // Both tests ask ImGui about the last submitted item, so this must run before another widget
    // is drawn. A step that is already open is left alone rather than nested.
    if (ImGui::IsItemActivated() && !undoHistory().isOpen())
        undoHistory().begin(level, {primaryActor}, label);
    if (ImGui::IsItemDeactivated() && undoHistory().isOpen()) undoHistory().commit();
}

} // namespace vc::editor
