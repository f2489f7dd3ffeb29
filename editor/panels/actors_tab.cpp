// The Actors tab of the browser: the level's actors grouped by class under a
// filter; a click selects, and a fresh selection opens and centres its row.

#include "editor/panels/actor_panels.h"
#include "editor/panels/panel_menus.h"
#include "engine/core/class.h"
#include "engine/core/object.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>

namespace vc::editor {
namespace {

std::string lowered(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// A filter that matches the class name keeps all of its actors; otherwise only actors whose own
// name matches stay. A group exists only once an actor is put in it, so none is empty, and actors
// without a class gather under the empty name.
std::map<std::string, std::vector<UObject*>> actorGroups(const std::vector<UObject*>& actors,
                                                         const std::string& filter) {
    const std::string wanted = lowered(filter);
    std::map<std::string, std::vector<UObject*>> groups;
    for (UObject* actor : actors) {
        if (!actor) continue;
        const std::string cls = actor->objectClass ? actor->objectClass->name.toString() : std::string();
        if (!wanted.empty() && lowered(cls).find(wanted) == std::string::npos &&
            lowered(actor->name.toString()).find(wanted) == std::string::npos)
            continue;
        groups[cls].push_back(actor);
    }
    return groups;
}

void ActorPanels::drawActorsTab() {
    ImGui::InputText("Filter", actorFilter.data(), actorFilter.size());
    probeItem("Actors", "Filter");
    const auto groups = actorGroups(actors, actorFilter.data());
    if (ImGui::BeginChild("actors")) {
        for (const auto& [cls, members] : groups) {
            const std::string label = cls + " (" + std::to_string(members.size()) + ")";
            // Must come before the tree node, since it applies to the next item. Limiting it to a
            // changed selection lets the user close the group again afterwards.
            if (selectionChanged && primaryActor && std::find(members.begin(), members.end(), primaryActor) != members.end())
                ImGui::SetNextItemOpen(true);
            // The class name alone is the node's id and the label is only shown, so a group stays
            // open when its count changes.
            const bool open = ImGui::TreeNodeEx(cls.c_str(), 0, "%s", label.c_str());
            probeItem("Actors", label);
            if (!open) continue;
            for (UObject* actor : members) {
                // Taken before the click is handled, so a row that this very click makes primary
                // does not jump to the centre in the same pass.
                const bool wasPrimary = actor == primaryActor;
                const std::string name = actor->name.toString();
                // The actor's address keeps rows with equal names apart.
                ImGui::PushID(actor);
                if (ImGui::Selectable(name.c_str(), isSelected(actor))) {
                    if (ImGui::GetIO().KeyCtrl) {
                        toggleSelected(actor);
                    } else {
                        selectActor(actor);
                        focusSelection();
                    }
                }
                ImGui::PopID();
                probeItem("Actors", name);
                if (wasPrimary && selectionChanged) ImGui::SetScrollHereY(0.5f);
            }
            ImGui::TreePop();
        }
    }
    // Dear ImGui wants EndChild after every BeginChild, even one that returned false.
    ImGui::EndChild();
}

} // namespace vc::editor
