// The "Rebuild" window, which gathers the level builds and their options, and
// the paths verb over the navigation path tools.

#include "editor/app/editor.h"
#include "editor/brush/argument_reader.h"
#include "editor/brush/builder_panel.h"
#include "editor/services/path_builder.h"
#include "editor/services/path_definition.h"
#include "editor/services/path_placement.h"
#include "engine/resources/resource_classes.h"

#include <imgui.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

namespace vc::editor {
namespace {

// Serves both as the ImGui window title and as the window name given with each probed item, so the
// two stay equal.
constexpr const char* kWindow = "Rebuild";

bool windowButton(Editor& editor, const char* label) {
    return probedButton(editor, kWindow, label);
}

void windowBox(Editor& editor, const char* label, bool& value) {
    probedCheckbox(editor, kWindow, label, value);
}

// Radio buttons on one line, one per label, for the values 0, 1, 2, ...
void windowChoices(Editor& editor, std::initializer_list<const char*> labels, std::int32_t& value) {
    // The position of a label is the value it stores, so reordering labels changes what a choice
    // means: in the BSP row "Good" stores 1 and "Optimal" 2. A value outside the list marks no
    // button and stays until one is clicked.
    std::int32_t mine = 0;
    for (const char* label : labels) {
        if (mine > 0) ImGui::SameLine();
        if (ImGui::RadioButton(label, value == mine)) value = mine;
        // Comes right after its button, while that is still ImGui's last item.
        editor.probeItem(kWindow, label);
        ++mine;
    }
}

} // namespace

void Editor::drawRebuildWindow() {
    if (!rebuildWindowOpen) return;
    // A height of 0 lets ImGui fit the window to its contents. The size is applied when the window
    // appears, so a resize by the user holds while it stays open.
    ImGui::SetNextWindowSize(ImVec2(360, 0), ImGuiCond_Appearing);
    // Begin clears rebuildWindowOpen when the close button is pressed. ImGui wants End called even
    // when Begin returns false, hence the call before the early return.
    if (!ImGui::Begin(kWindow, &rebuildWindowOpen)) {
        ImGui::End();
        return;
    }
    // Chosen once for both "Rebuild lighting" and "Rebuild all". The checkbox is drawn further
    // down, so a click on it changes the command from the next frame on.
    const char* light = lightSelectedOnly ? "light selected" : "light";

    ImGui::TextUnformatted("Geometry");
    windowBox(*this, "Auto BSP", rebuildOptions.rebuildBsp);
    if (windowButton(*this, "Rebuild geometry")) command("rebuild");

    ImGui::Separator();
    ImGui::TextUnformatted("BSP");
    windowChoices(*this, {"Lame", "Good", "Optimal"}, rebuildOptions.optimisation);
    ImGui::SliderInt("Balance", &rebuildOptions.balance, 0, 100, "%d");
    probeItem(kWindow, "Balance");
    windowBox(*this, "Build visibility zones", rebuildOptions.buildZones);
    windowBox(*this, "Optimize geometry", rebuildOptions.optimiseGeometry);
    if (windowButton(*this, "Rebuild BSP")) command("rebuildbsp");

    ImGui::Separator();
    ImGui::TextUnformatted("Lighting");
    windowBox(*this, "Selected lights only", lightSelectedOnly);
    if (windowButton(*this, "Rebuild lighting")) command(light);

    ImGui::Separator();
    ImGui::TextUnformatted("Paths");
    if (windowButton(*this, "Define paths")) command("paths define");
    ImGui::SameLine();
    windowChoices(*this, {"Low", "Medium", "High"}, pathQuality);
    // The choice travels as a number, so Medium sends "paths build 1".
    if (windowButton(*this, "Build paths")) command("paths build " + std::to_string(pathQuality));
    ImGui::SameLine();
    if (windowButton(*this, "Remove paths")) command("paths remove");
    ImGui::SameLine();
    if (windowButton(*this, "Show")) command("paths show");
    ImGui::SameLine();
    if (windowButton(*this, "Hide")) command("paths hide");

    ImGui::Separator();
    // Sends the geometry, lighting and path definition commands one after another; "rebuildbsp"
    // and "paths build" are not among them.
    if (windowButton(*this, "Rebuild all")) {
        command("rebuild");
        command(light);
        command("paths define");
    }
    ImGui::End();
}

// Runs one path tool on the level and reports its count as the status text. The count doubles as
// the result: it starts at -1, and a negative value at the end is reported as an unknown command,
// so each branch has to set zero or more.
bool Editor::pathsCommand(const std::string& rest) {
    ArgumentReader in(rest);
    const std::string sub = in.word();
    // The density is read for the command's form; placement has no use for it.
    (void)in.number<std::int32_t>(1);
    // Paired with storeActorRegions after the chain. Both run for an unknown word too, and a
    // return from inside the chain would skip the second.
    restoreActorRegions(true);
    std::int64_t count = -1;
    if (sub == "define") {
        // The old definition is dropped first, so defining twice does not start from the earlier
        // result. The count is taken from the level's reachSpecs, or is 0 without a level.
        undefinePaths(level);
        definePaths(level);
        count = level ? std::int64_t(level->reachSpecs.size()) : 0;
    } else if (sub == "undefine") {
        undefinePaths(level);
        count = 0;
    } else if (sub == "build") {
        // Replaces the placed nodes; the status shows the count from placing, not from removing.
        removePathNodes(level);
        count = placePathNodes(level);
    } else if (sub == "remove") {
        count = removePathNodes(level);
    } else if (sub == "show") {
        count = showPathNodes(level);
    } else if (sub == "hide") {
        count = hidePathNodes(level);
    }
    storeActorRegions();
    if (count < 0) {
        statusText = "unknown paths command " + sub;
        return false;
    }
    // Reached by each known subcommand, including show and hide.
    levelBuiltSinceSave = true;
    refreshActorList();
    statusText = "paths " + sub + ": " + std::to_string(count);
    std::fprintf(stderr, "%s\n", statusText.c_str());
    std::fflush(stderr);
    return true;
}

} // namespace vc::editor
