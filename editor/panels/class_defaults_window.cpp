// The class defaults window: the default object of one class in the property
// grid, edited in place without undo steps. A change shows as a change of the
// text of the defaults that differ from the superclass's.

#include "compiler/default_properties.h"
#include "editor/panels/script_panels.h"
#include "editor/panels/property_grid.h"
#include "engine/core/class.h"
#include "engine/core/property.h"

#include <imgui.h>

#include <string>
#include <vector>

namespace vc::editor {

namespace {

// The text lists the values of cls that differ from the reference. The reference values are null
// when there is no superclass or it has no default object. The caller must make sure that cls has
// one.
std::string changedDefaultsText(const UClass* cls, const UClass* reference) {
    const uint8_t* referenceValues =
        reference && reference->defaultObject ? reference->defaultObject->values : nullptr;
    return compiler::changedPropertiesText(cls, cls->defaultObject->values, reference, referenceValues, 0);
}

} // namespace

void ScriptPanels::classDefaultsWindow() {
    UClass* cls = classDefaultsClass;
    // These checks run each frame before anything of the class is read, so a class that was marked
    // for deletion simply stops being shown.
    if (!showClassDefaults || !cls || cls->pendingKill || !cls->defaultObject) return;
    ImGui::SetNextWindowSize(ImVec2(460, 560), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowPos(ImVec2(360, 90), ImGuiCond_FirstUseEver, ImVec2(0, 0));
    // ImGui takes the identifier from the part after ###, so the window keeps its place and size
    // while the visible title changes with the class.
    const std::string title = "Default " + cls->name.toString() + " Properties###ClassDefaults";
    if (!ImGui::Begin(title.c_str(), &showClassDefaults, 0)) {
        // ImGui wants End after Begin even when Begin returns false for a collapsed window.
        ImGui::End();
        return;
    }
    ImGui::Text("Class %s", cls->pathName().c_str());
    const auto* super = dynamic_cast<const UClass*>(cls->superStruct());
    // Taken before the rows are drawn, since they write straight into the default object and leave
    // no old value to compare with.
    const std::string before = changedDefaultsText(cls, super);

    const PropertyCategories categories = propertyCategories(*cls, true);

    ImGui::BeginChild("defaults", ImVec2(0, 0), false, 0);
    for (const auto& [category, properties] : categories) {
        if (!beginPropertyCategory(category, 160.0f)) continue;
        // A fixed-size array gets one row per element: an arrayDim of 4 draws elements 0 to 3, a
        // plain property only element 0.
        for (UProperty* property : properties)
            for (std::int32_t element = 0; element < property->arrayDim; ++element)
                objectPropertyRow(cls->defaultObject.get(), property, element, false);
        // Reached only when beginPropertyCategory returned true, as a category that is skipped has
        // no table to end.
        ImGui::EndTable();
    }
    ImGui::EndChild();

    if (changedDefaultsText(cls, super) != before) {
        scriptWorkspace.markChanged(cls);
        statusText = "changed default properties of " + cls->name.toString();
    }
    ImGui::End();
}

} // namespace vc::editor
