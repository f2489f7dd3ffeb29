// Find Next over the editor's actor list and the Search for Actors window.

#include "editor/app/diagnostic_panels.h"
#include "editor/app/tool_window.h"
#include "engine/core/class.h"
#include "engine/core/object.h"

#include <imgui.h>

namespace vc::editor {

// The search starts after selectedActor, and a hit becomes the new selection, so repeated calls
// step from match to match. Without a match the selection stays as it is.
bool DiagnosticPanels::findNextActor() {
    UObject* found = findNextActorAfter(actors, actorSearch, selectedActor);
    if (!found) {
        statusText = "no matching actor";
        return false;
    }
    selectActor(found);
    focusSelection();
    statusText = "found " + found->name.toString();
    return true;
}

void DiagnosticPanels::drawSearchWindow() {
    if (!showSearch) return;
    // The ImGui::End at the bottom is reached only when this call returns true.
    if (!beginToolWindow("Search for Actors", &showSearch, ImVec2(360, 420), ImVec2(400, 160))) return;
    static constexpr const char* kLabels[] = {"Name", "Class", "Tag", "Event"};
    for (size_t i = 0; i < searchInput.size(); ++i) {
        ImGui::InputText(kLabels[i], searchInput[i].data(), searchInput[i].size());
        probeItem("Search for Actors", kLabels[i]);
    }
    // Rebuilt from the text fields on each drawn frame and before the button is handled, so Find
    // Next and the list below both use the text as just typed.
    actorSearch = {searchInput[0].data(), searchInput[1].data(), searchInput[2].data(),
                   searchInput[3].data()};
    if (ImGui::Button("Find Next")) findNextActor();
    probeItem("Search for Actors", "Find Next");
    const std::vector<UObject*> matches = findActors(actors, actorSearch);
    ImGui::SameLine();
    ImGui::Text("%zu actors", matches.size());
    if (ImGui::BeginChild("found", ImVec2(0, 0), true)) {
        // Labels are built only for the rows in view, which keeps a long list cheap to draw.
        ImGuiListClipper clipper;
        clipper.Begin(int(matches.size()));
        while (clipper.Step()) {
            for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
                UObject* actor = matches[size_t(row)];
                const std::string name = actor->name.toString();
                const std::string label =
                    name + "  (" + (actor->objectClass ? actor->objectClass->name.toString() : "") + ")";
                // The pointer serves as ID, so two rows with the same label remain separate items.
                ImGui::PushID(actor);
                if (ImGui::Selectable(label.c_str(), actor == selectedActor)) {
                    selectActor(actor);
                    focusSelection();
                }
                probeItem("Search for Actors", name);
                ImGui::PopID();
            }
        }
    }
    // ImGui wants EndChild even when BeginChild returned false, so it stands outside the if.
    ImGui::EndChild();
    ImGui::End();
}

} // namespace vc::editor
