// The "Add Special Brush" dialog: composes the polygon flags of a special
// brush from a preset and six choices and adds the builder brush with them.

#include "editor/brush/builder_tool_panels.h"
#include "editor/brush/builder_panel.h"

#include <imgui.h>

#include <cstdint>
#include <string>

namespace vc::editor {
namespace {

constexpr const char* kWindow = "Add Special Brush";

// A radio button setting `value` to `mine`, probed under the dialog.
void choice(EditorServices& editor, const char* label, std::int32_t& value, std::int32_t mine) {
    // The button is drawn filled while `value` equals `mine`, so buttons that share one value
    // exclude each other without further state.
    if (ImGui::RadioButton(label, value == mine)) value = mine;
    editor.probeItem(kWindow, label);
}

void choice(EditorServices& editor, const char* label, bool& value, bool mine) {
    if (ImGui::RadioButton(label, value == mine)) value = mine;
    editor.probeItem(kWindow, label);
}

void box(EditorServices& editor, const char* label, bool& value) {
    probedCheckbox(editor, kWindow, label, value);
}

} // namespace

void BuilderToolPanels::drawAddSpecialDialog() {
    if (!addSpecialDialogOpen) return;
    ImGui::SetNextWindowPos(ImVec2(760, 560), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(340, 300), ImGuiCond_FirstUseEver);
    // Begin returns false while the window is collapsed or clipped, and ImGui still needs the
    // matching End. The title bar's close button clears addSpecialDialogOpen through the pointer.
    if (!ImGui::Begin(kWindow, &addSpecialDialogOpen)) {
        ImGui::End();
        return;
    }
    // The index may lie past the end, as it does with an empty preset list; the combo then shows a
    // blank.
    const char* preview = specialPresetIndex < specialPresets.size() ? specialPresets[specialPresetIndex].name.c_str()
                                                                     : "";
    const bool open = ImGui::BeginCombo("Predefined", preview);
    probeItem(kWindow, "Predefined");
    if (open) {
        for (std::size_t i = 0; i < specialPresets.size(); ++i) {
            // The index as ID keeps two presets of the same name apart for ImGui.
            ImGui::PushID(int(i));
            // Picking here, unlike in the panel, takes the preset's choices.
            if (ImGui::Selectable(specialPresets[i].name.c_str(), i == specialPresetIndex)) {
                specialPresetIndex = i;
                specialChoices = specialPresets[i].choices;
            }
            probeItem("Predefined", specialPresets[i].name);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }

    // A reference, so every change lands in specialChoices and lasts between frames. Changing a
    // choice leaves specialPresetIndex alone, so the combo goes on naming the preset picked last.
    SpecialBrushChoices& c = specialChoices;
    labelledSeparator("Masking");
    choice(*this, "Regular", c.masked, false);
    ImGui::SameLine();
    choice(*this, "Masked", c.masked, true);
    labelledSeparator("Effects");
    box(*this, "Invisible", c.invisible);
    ImGui::SameLine();
    box(*this, "Zone Portal", c.zonePortal);
    ImGui::SameLine();
    box(*this, "Transparent", c.transparent);
    labelledSeparator("Solidity");
    choice(*this, "Solid", c.solidity, 0);
    ImGui::SameLine();
    choice(*this, "Semi-solid", c.solidity, 1);
    ImGui::SameLine();
    choice(*this, "Non-solid", c.solidity, 2);
    labelledSeparator("Visibility");
    choice(*this, "1-Sided", c.twoSided, false);
    ImGui::SameLine();
    choice(*this, "2-Sided", c.twoSided, true);

    // Computed after the controls, so a click made in this frame already counts in the text and
    // the command.
    const std::uint32_t flags = std::uint32_t(specialBrushFlags(c));
    ImGui::Text("Poly flags 0x%08x", flags);
    probeItem(kWindow, "Poly flags");
    // The command carries the flags in decimal though the text shows hex: 0x00000020 is sent as
    // "csgadd 32".
    if (probedButton(*this, kWindow, "Add Special")) command("csgadd " + std::to_string(flags));
    ImGui::End();
}

} // namespace vc::editor
