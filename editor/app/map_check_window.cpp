// The map check run on the current level, its lines on standard error and
// the Results window that lists the issues.

#include "editor/app/diagnostic_panels.h"
#include "editor/app/map_check_results.h"
#include "editor/app/tool_window.h"
#include "engine/core/erasure.h"
#include "engine/core/object.h"

#include <algorithm>
#include <cstdio>

namespace vc::editor {
namespace {

// Erase listeners are never removed: one listener serves every live watch.
std::vector<std::vector<MapCheckIssue>*>& watchedLists() {
    // A function-local static is built on first use, so a watch can register whatever the order of
    // static initialisation. The pointers do not own the lists; a watch takes its pointer out when
    // it ends.
    static std::vector<std::vector<MapCheckIssue>*> lists;
    return lists;
}

} // namespace

IssueActorWatch::IssueActorWatch(std::vector<MapCheckIssue>& issues) : issues_(issues) {
    // The static initialiser runs once per program, however many watches are made, so the listener
    // is added a single time. It looks up the watched lists on each call and so also covers
    // watches made later.
    static const bool listening = [] {
        objects::addEraseListener([](const std::unordered_set<UObject*>& going) {
            for (std::vector<MapCheckIssue>* list : watchedLists())
                for (MapCheckIssue& issue : *list)
                    if (issue.actor && going.count(issue.actor)) issue.actor = nullptr;
        });
        return true;
    }();
    (void)listening;
    // The address of the vector itself is registered, not its elements, so the list may be cleared
    // or assigned anew while watched. It must not move or end before the watch does.
    watchedLists().push_back(&issues_);
}

IssueActorWatch::~IssueActorWatch() {
    auto& lists = watchedLists();
    lists.erase(std::remove(lists.begin(), lists.end(), &issues_), lists.end());
}

UObject* liveIssueActor(const MapCheckIssue& issue) {
    // The flag is read on each call and the stored reference is left alone, so an issue shows its
    // actor again once the actor is no longer pending kill.
    return issue.actor && !issue.actor->pendingKill ? issue.actor : nullptr;
}

void DiagnosticPanels::runMapCheck() {
    // The window is opened even when there is no level, so the user sees an empty list.
    showResults = true;
    if (!level) {
        // The check expects a level: without one there is nothing to list.
        mapCheckResults.clear();
        statusText = "map check: no level";
        return;
    }
    mapCheckResults = checkMap(level);
    size_t errors = 0;
    for (const MapCheckIssue& issue : mapCheckResults) {
        // An issue that belongs to no actor is reported under the map's name.
        const std::string where = issue.actor ? issue.actor->name.toString() : mapName;
        std::fprintf(stderr, "MapCheck: %s: %s: %s\n", mapCheckSeverityName(issue.severity), where.c_str(),
                     issue.text.c_str());
        if (issue.severity == MapCheckSeverity::Error) ++errors;
    }
    // Whatever is not an error counts as a warning: 5 issues with 2 errors give "2 errors, 3
    // warnings".
    statusText = "map check: " + std::to_string(errors) + " errors, " +
                 std::to_string(mapCheckResults.size() - errors) + " warnings";
    std::fprintf(stderr, "%s\n", statusText.c_str());
}

void DiagnosticPanels::drawResultsWindow() {
    if (!showResults) return;
    if (!beginToolWindow("Results", &showResults, ImVec2(640, 280), ImVec2(360, 560))) return;
    // The check runs before the count and the table are drawn, so both use the new list in this
    // same frame.
    if (ImGui::Button("Validate Level")) runMapCheck();
    probeItem("Results", "Validate Level");
    ImGui::SameLine();
    ImGui::Text("%zu problems", mapCheckResults.size());
    const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg |
                                  ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_ScrollY;
    if (ImGui::BeginTable("results", 3, flags)) {
        ImGui::TableSetupColumn("Type", ImGuiTableColumnFlags_WidthFixed, 60);
        ImGui::TableSetupColumn("Actor", ImGuiTableColumnFlags_WidthFixed, 150);
        ImGui::TableSetupColumn("Message", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableHeadersRow();
        for (size_t i = 0; i < mapCheckResults.size(); ++i) {
            const MapCheckIssue& issue = mapCheckResults[i];
            UObject* actor = liveIssueActor(issue);
            // Severity names repeat from row to row and would give the selectables equal ImGui
            // IDs; the row number keeps them apart.
            ImGui::PushID(int(i));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            const bool error = issue.severity == MapCheckSeverity::Error;
            ImGui::PushStyleColor(ImGuiCol_Text,
                                  error ? ImVec4(1.0f, 0.45f, 0.4f, 1.0f) : ImVec4(1.0f, 0.85f, 0.4f, 1.0f));
            // Without the test for a null actor, each row with no live actor would be highlighted
            // whenever nothing is selected. Spanning all columns makes the whole row clickable.
            const bool clicked =
                ImGui::Selectable(mapCheckSeverityName(issue.severity), actor && actor == selectedActor,
                                  ImGuiSelectableFlags_SpanAllColumns);
            ImGui::PopStyleColor();
            probeItem("Results", "row " + std::to_string(i));
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(actor ? actor->name.toString().c_str() : "Level");
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(issue.text.c_str());
            ImGui::PopID();
            // The command is run last in the pass, after PopID and after the final use of the
            // issue reference, and the loop reads the list's size again before the next row.
            if (clicked) command("result " + std::to_string(i));
        }
        ImGui::EndTable();
    }
    ImGui::End();
}

} // namespace vc::editor
