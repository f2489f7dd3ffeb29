// The multi-selection inspector: the selected actors moved and turned
// together, and the properties of their common class set on all of them.

#include "editor/panels/actor_inspector.h"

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

// The candidate starts as the first actor's class and only climbs, so one pass is enough: a class
// that covers the earlier actors still covers them after moving to its parent. For classes B and C
// derived from A, it starts at B and reaches A at the second actor. An empty list, an actor
// without a class or a chain that runs out gives null.
UClass* commonBaseClass(const std::vector<UObject*>& actors) {
    if (actors.empty()) return nullptr;
    UClass* candidate = actors.front()->objectClass;
    for (const UObject* actor : actors)
        while (candidate && !(actor->objectClass && actor->objectClass->isChildOf(candidate)))
            candidate = dynamic_cast<UClass*>(candidate->superStruct());
    return candidate;
}

// Returns true with the shared text when every actor holds an identical value, and true with empty
// text for an empty list. A missing address or a differing value returns false and leaves the text
// empty, so callers must tell the two cases apart by the result.
bool commonPropertyText(const std::vector<UObject*>& actors, const UProperty* property, std::int32_t element,
                        std::string& text) {
    text.clear();
    if (actors.empty()) return true;
    const std::uint8_t* first = propertyValueAddress(actors.front(), property, element);
    if (!first) return false;
    for (const UObject* actor : actors) {
        const std::uint8_t* value = propertyValueAddress(actor, property, element);
        if (!value || !property->identical(first, value)) return false;
    }
    text = property->exportText(first);
    return true;
}

// The import stands before `all` in the condition, so a failure does not stop later actors from
// being written. If the second of three rejects the text, the first and third are still set and
// the result is false; the caller has to deal with that partial write. An empty list also returns
// false.
bool setPropertyOnAll(const std::vector<UObject*>& actors, const UProperty* property, std::int32_t element,
                      const std::string& text) {
    bool all = !actors.empty();
    for (const UObject* actor : actors) {
        std::uint8_t* value = propertyValueAddress(actor, property, element);
        all = (value && property->importText(value, text)) && all;
    }
    return all;
}

// Expects primaryActor to be set: its fields seed the two drags, and the addresses of its values
// identify the property rows.
void PropertyPanels::drawActorInspector() {
    const std::vector<UObject*> selected = selectedActors();
    UClass* common = commonBaseClass(selected);
    const std::string count = std::to_string(selected.size());
    ImGui::Text("%zu actors selected", selected.size());
    ImGui::Text("Common class %s", common ? common->pathName().c_str() : "None");

    // The drags show the primary actor; every selected actor moves by the
    // same change, and its mover keys follow.
    UObject* primary = primaryActor;
    const Vector location = readField<Vector>(primary, offsets::Actor::Location);
    float xyz[3] = {location.X, location.Y, location.Z};
    if (ImGui::DragFloat3("Location", xyz, 4.0f, 0.0f, 0.0f, "%.3f")) {
        // Only the difference is passed on, so spacing is kept: a primary actor dragged from 100
        // to 104 moves each selected actor by 4. The next frame starts from 104.
        moveSelectionBy({xyz[0] - location.X, xyz[1] - location.Y, xyz[2] - location.Z});
        for (UObject* actor : selected)
            refreshMover(actor);
    }
    probeItem("Properties", "drag Location");
    // Activation is reported for a single frame, so one step covers the whole drag until the
    // deactivation below. A step that is already open is not replaced.
    if (ImGui::IsItemActivated() && !undoHistory().isOpen())
        undoHistory().begin(level, selected, "Move " + count + " actors");
    if (ImGui::IsItemDeactivated() && undoHistory().isOpen()) undoHistory().commit();

    const Rotator rotation = readField<Rotator>(primary, offsets::Actor::Rotation);
    int angles[3] = {rotation.Pitch, rotation.Yaw, rotation.Roll};
    if (ImGui::DragInt3("Rotation", angles, 64.0f, 0, 0, "%d")) {
        // Differences in 32-bit wrapping arithmetic, as rotateSelectionBy adds.
        auto minus = [](int a, int32_t b) { return int32_t(std::uint32_t(a) - std::uint32_t(b)); };
        // Unlike rotatorDelta, nothing is folded here: going from 65000 to 66000 adds 1000, and
        // entering 0 over 65536 takes a full 65536 off every selected actor.
        rotateSelectionBy({minus(angles[0], rotation.Pitch), minus(angles[1], rotation.Yaw),
                           minus(angles[2], rotation.Roll)});
        for (UObject* actor : selected)
            refreshMover(actor);
    }
    probeItem("Properties", "drag Rotation");
    if (ImGui::IsItemActivated() && !undoHistory().isOpen())
        undoHistory().begin(level, selected, "Rotate " + count + " actors");
    if (ImGui::IsItemDeactivated() && undoHistory().isOpen()) undoHistory().commit();

    ImGui::Checkbox("Editable only", &propertiesEditableOnly);
    probeItem("Properties", "Editable only");
    // Returning before BeginChild keeps the Begin and End calls paired.
    if (!common) return;

    const PropertyCategories categories = propertyCategories(*common, propertiesEditableOnly);
    ImGui::BeginChild("properties", ImVec2(0, 0), false, 0);
    std::string text;
    for (const auto& [category, properties] : categories) {
        // The table is open only when this returns true, so a skipped category must not reach
        // EndTable.
        if (!beginPropertyCategory(category, 140.0f)) continue;
        for (UProperty* property : properties)
            for (std::int32_t element = 0; element < property->arrayDim; ++element) {
                const std::string name = property->name.toString();
                std::string label = name;
                if (property->arrayDim > 1) label += "[" + std::to_string(element) + "]";
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                ImGui::TextUnformatted(label.c_str());
                ImGui::TableSetColumnIndex(1);
                std::uint8_t* value = propertyValueAddress(primary, property, element);
                // Many rows can show the same text, such as "(multiple values)"; the value's
                // address keeps their ImGui IDs apart, also between elements of one array.
                ImGui::PushID(value);
                const bool equal = commonPropertyText(selected, property, element, text);
                const auto key = std::uint64_t(reinterpret_cast<std::uintptr_t>(value));
                // A null propertyEditObject together with this address marks an edit of the whole
                // selection, as set by the click below.
                if (propertyEditId == key && !propertyEditObject) {
                    const InlineEdit edit = inlineTextField(propertyEditText, propertyEditFocus);
                    probeItem("Properties", label);
                    if (edit == InlineEdit::Entered) {
                        undoHistory().begin(level, selected, "Set " + name);
                        if (setPropertyOnAll(selected, property, element, propertyEditText)) {
                            undoHistory().commit();
                            statusText = "set " + name + " on " + count + " actors";
                        } else {
                            undoHistory().cancel();
                            statusText = "cannot set " + name;
                        }
                        // Done after a failure too, since some actors may have been written before
                        // or after the one that refused.
                        forgetBrushOutlines();
                    }
                    if (edit != InlineEdit::Open) propertyEditId = 0;
                } else {
                    const bool editable = isTextEditable(property);
                    // An empty value becomes a space so that Selectable does not get an empty
                    // label.
                    const char* shown = !equal ? "(multiple values)" : text.empty() ? " " : text.c_str();
                    if (!equal || !editable) ImGui::PushStyleColor(ImGuiCol_Text, kGrey);
                    const bool clicked = ImGui::Selectable(shown, false);
                    if (!equal || !editable) ImGui::PopStyleColor();
                    probeItem("Properties", label);
                    if (clicked && editable) {
                        propertyEditId = key;
                        propertyEditObject = nullptr;
                        propertyEditFocus = true;
                        // Differing values have no common text to start from, so the field opens
                        // empty.
                        propertyEditText = equal ? text : std::string();
                    }
                }
                ImGui::PopID();
            }
        ImGui::EndTable();
    }
    ImGui::EndChild();
}

} // namespace vc::editor
