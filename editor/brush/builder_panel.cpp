// The Brush tab's builder panel: pick a brush builder and its parameters,
// build the builder brush, apply it to the level, add special brushes and
// movers, open the builder tools and the Rebuild window. Every button issues
// one command line; the panel changes no level data itself.

#include "editor/brush/builder_panel.h"

#include "editor/brush/brush_build_panels.h"
#include "editor/geometry/script_builders.h"
#include "editor/panels/property_grid.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/core/property.h"

#include <imgui.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace vc::editor {
namespace {

constexpr const char* kPanel = "Brush";
constexpr std::uint32_t kAbstractClass = 0x1;

// A combo previewing `preview`; picking an item sets `index`. The combo is
// probed as "Brush/<label>", its items as "<label>/<item>".
void pickCombo(BrushBuildPanels& editor, const char* label, const std::string& preview,
               const std::vector<std::string>& items, std::size_t& index) {
    const bool open = ImGui::BeginCombo(label, preview.c_str());
    // Probed before the list is drawn, while the combo is still ImGui's last item.
    editor.probeItem(kPanel, label);
    // EndCombo may only be called when BeginCombo returned true.
    if (!open) return;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The position serves as ID, so two items of the same name, such as a script and a native
        // builder, stay separate widgets.
        ImGui::PushID(int(i));
        if (ImGui::Selectable(items[i].c_str(), i == index)) index = i;
        editor.probeItem(label, items[i]);
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

bool panelButton(BrushBuildPanels& editor, const char* label) {
    return probedButton(editor, kPanel, label);
}

// The value an integer input shows: truncated toward zero, held in an int.
int shownInteger(double value) {
    // NaN passes through clamp, and turning it into an int is undefined, so it is caught first.
    // Otherwise 2.9 shows as 2, -2.9 as -2 and 1e12 as INT_MAX.
    if (std::isnan(value)) return 0;
    return int(std::clamp(std::trunc(value), double(INT_MIN), double(INT_MAX)));
}

// One widget per parameter, as its flags say.
void parameterWidgets(BrushBuildPanels& editor, NativeBuilder& builder) {
    for (BuilderParam& param : builder.params) {
        const char* label = param.name.c_str();
        if (param.isBoolean) {
            bool on = param.value != 0;
            if (ImGui::Checkbox(label, &on)) param.value = on ? 1.0 : 0.0;
        } else if (param.isInteger) {
            // The input edits a copy, written back only on a change: a value of 2.5 shows as 2 but
            // stays 2.5 until the user edits it.
            int shown = shownInteger(param.value);
            if (ImGui::InputInt(label, &shown, 1, 100)) param.value = double(shown);
        } else {
            ImGui::InputDouble(label, &param.value, 0, 0, "%.6f");
        }
        editor.probeItem(kPanel, param.name);
    }
}

} // namespace

std::string fixedText(double value) {
    // The first call only measures. 64 gives "64.000000", length 9; a negative result, meaning an
    // error, becomes an empty text.
    const int length = std::snprintf(nullptr, 0, "%f", value);
    std::string text(std::size_t(std::max(length, 0)), '\0');
    std::snprintf(text.data(), text.size() + 1, "%f", value);
    return text;
}

std::string builderName(const std::vector<UClass*>& scripts, const std::vector<NativeBuilder>& natives,
                        std::size_t index) {
    if (index < scripts.size()) return scripts[index]->name.toString();
    // The index is at least scripts.size() here, so the subtraction cannot wrap. With 3 scripts
    // and 2 natives, 4 names natives[1] and 5 gives "(none)".
    if (index - scripts.size() < natives.size()) return natives[index - scripts.size()].name;
    return "(none)";
}

std::string nativeBuildLine(const NativeBuilder& builder) {
    // Each parameter is sent, changed or not, and a ticked box goes out as 1.000000.
    std::string line = "brushbuild " + builder.name;
    for (const BuilderParam& param : builder.params)
        line += " " + param.name + "=" + fixedText(param.value);
    return line;
}

std::vector<UClass*> concreteSubclasses(const std::map<UClass*, std::vector<UClass*>>& children, UClass* root) {
    std::vector<UClass*> found;
    if (!root) return found;
    // Walks the tree with a stack of its own. No class is marked as visited, so the map must be a
    // true tree: a cycle would never end and a class with two parents would be listed twice.
    std::vector<UClass*> stack{root};
    while (!stack.empty()) {
        UClass* cls = stack.back();
        stack.pop_back();
        // An abstract class is left out, but its subclasses are still visited.
        if (!(cls->classFlags & kAbstractClass)) found.push_back(cls);
        const auto below = children.find(cls);
        if (below != children.end()) stack.insert(stack.end(), below->second.rbegin(), below->second.rend());
    }
    std::sort(found.begin(), found.end(),
              [](const UClass* a, const UClass* b) { return a->name.toString() < b->name.toString(); });
    return found;
}

std::vector<UClass*> moverClasses(const MapState& map) {
    // A null result of findClass gives an empty list.
    return concreteSubclasses(map.classChildren, objects::findClass("Engine.Mover"));
}

void labelledSeparator(const char* text) {
    ImGui::TextUnformatted(text);
    ImGui::Separator();
}

bool probedButton(EditorServices& editor, const char* window, const char* label) {
    // The press is kept and returned after the probe, so the button is probed before the caller's
    // command runs.
    const bool pressed = ImGui::Button(label);
    editor.probeItem(window, label);
    return pressed;
}

void probedCheckbox(EditorServices& editor, const char* window, const char* label, bool& value) {
    ImGui::Checkbox(label, &value);
    editor.probeItem(window, label);
}

// The lists are fetched on each call while the chosen indexes persist, so an index can lie past
// the end of a list that became shorter; the range is checked before an element is used.
void BrushBuildPanels::drawBuilderPanel() {
    const std::vector<UClass*> scripts = listBrushBuilderClasses();
    if (nativeBuilders.empty()) nativeBuilders = builderParams();

    std::vector<std::string> names;
    for (const UClass* cls : scripts)
        names.push_back(cls->name.toString());
    for (const NativeBuilder& builder : nativeBuilders)
        names.push_back(builder.name);
    // The names must stay in builderName's order, scripts before natives. A pick changes
    // builderIndex at once, so the code below already draws the new builder.
    pickCombo(*this, "Builder", builderName(scripts, nativeBuilders, builderIndex), names, builderIndex);

    if (builderIndex < scripts.size()) {
        UClass* cls = scripts[builderIndex];
        if (UObject* instance = builderInstance(cls)) {
            // Edits go straight into the builder's instance: no undo step.
            if (ImGui::BeginTable("builderProperties", 2, ImGuiTableFlags_BordersInnerV)) {
                for (UProperty* property : cls->properties) {
                    if (!(property->propertyFlags & kEditableProperty)) continue;
                    for (std::int32_t element = 0; element < property->arrayDim; ++element)
                        objectPropertyRow(instance, property, element, false);
                }
                ImGui::EndTable();
            }
            // The class name is enough, since the edited values sit in the instance; a native
            // builder has to send its values in the line.
            if (panelButton(*this, "Build brush")) command("brushbuild " + cls->name.toString());
        }
    } else if (builderIndex - scripts.size() < nativeBuilders.size()) {
        // A reference, so edits reach nativeBuilders and last to the next frame.
        NativeBuilder& builder = nativeBuilders[builderIndex - scripts.size()];
        parameterWidgets(*this, builder);
        if (panelButton(*this, "Build brush")) command(nativeBuildLine(builder));
    }

    ImGui::Separator();
    if (panelButton(*this, "Add")) command("csgadd");
    ImGui::SameLine();
    if (panelButton(*this, "Subtract")) command("csgsubtract");
    ImGui::SameLine();
    if (panelButton(*this, "Intersect")) command("intersect");
    ImGui::SameLine();
    if (panelButton(*this, "Deintersect")) command("deintersect");

    std::vector<std::string> presets;
    for (const SpecialBrushPreset& preset : specialPresets)
        presets.push_back(preset.name);
    // Taken before the combo can move the index, which still holds afterwards because a pick lands
    // inside the list.
    const bool presetChosen = specialPresetIndex < presets.size();
    // Only the index moves: the dialog's choices are its own until it picks a preset.
    pickCombo(*this, "Special", presetChosen ? presets[specialPresetIndex] : "", presets, specialPresetIndex);
    // The button stands first in the condition so that it is drawn even with no preset chosen.
    if (panelButton(*this, "Add special") && presetChosen) command("addspecial " + presets[specialPresetIndex]);
    ImGui::SameLine();
    if (panelButton(*this, "Custom...")) command("addspecialdialog 1");

    if (panelButton(*this, "2D Shape Editor")) command("shapeeditor 1");
    ImGui::SameLine();
    if (panelButton(*this, "Height Map")) command("heightmapdialog 1");
    ImGui::SameLine();
    if (panelButton(*this, "Floor Lofter")) command("floorlofter 1");

    const std::vector<UClass*> movers = moverClasses(*this);
    std::vector<std::string> moverNames;
    for (const UClass* cls : movers)
        moverNames.push_back(cls->name.toString());
    const bool moverChosen = moverClassIndex < movers.size();
    pickCombo(*this, "Mover class", moverChosen ? moverNames[moverClassIndex] : "Mover", moverNames,
              moverClassIndex);
    // The list shows short names, but the command gets the path name, which tells apart classes
    // that share a short name.
    if (panelButton(*this, "Add mover") && moverChosen) command("addmover " + movers[moverClassIndex]->pathName());

    ImGui::Separator();
    if (panelButton(*this, "Rebuild...")) rebuildWindowOpen = true;
}

} // namespace vc::editor
