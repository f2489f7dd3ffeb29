// The menu bar of each pane and the view verbs: kind, render mode, links and
// icons, maximize and restore.

#include "editor/app/editor.h"
#include "editor/app/icon_font.h"
#include "editor/app/main_menu.h"
#include "engine/core/name.h"
#include "engine/render/scene_renderer.h"

#include <sstream>

namespace vc::editor {

// Offers the pane settings twice, as a menu bar drawn inside the pane's window and as verbs with
// typed arguments. Both ways write the same state: the kind through setPaneKind, and the render
// mode, maximized pane and show flags directly. The menu uses its index unchecked, so callers must
// pass 0 to 3, while the verbs check the pane they read.
void Editor::viewMenu(std::int32_t index) {
    if (!ImGui::BeginMenuBar()) return;
    Pane& pane = panes[size_t(index)];
    // Each menu header is probed while closed: that is when a test clicks it.
    const bool viewOpen = ImGui::BeginMenu(iconLabel(0xEEBD, "View").c_str());
    probeItem(paneWindowTitle, "View");
    if (viewOpen) {
        for (PaneKind kind = 0; kind < PaneKind(kPaneKindNames.size()); ++kind)
            if (ImGui::MenuItem(kPaneKindNames[size_t(kind)], nullptr, pane.kind == kind)) setPaneKind(index, kind);
        ImGui::EndMenu();
    }
    // Disabled for the orthographic kinds, since the render mode is used only while a pane is
    // perspective.
    const bool modeOpen = ImGui::BeginMenu("Mode", pane.kind == kPanePerspective);
    probeItem(paneWindowTitle, "Mode");
    if (modeOpen) {
        for (uint8_t mode = 0; mode < 6; ++mode)
            if (ImGui::MenuItem(SceneRenderer::renderModeName(mode), nullptr, pane.renderMode == mode))
                pane.renderMode = mode;
        ImGui::EndMenu();
    }
    const bool showOpen = ImGui::BeginMenu(iconLabel(0xEA9A, "Show").c_str());
    probeItem(paneWindowTitle, "Show");
    if (showOpen) {
        // ImGui flips the flag through the pointer; the flag belongs to the editor, so the choice
        // holds for all panes.
        ImGui::MenuItem("Links", nullptr, &showLinks);
        ImGui::MenuItem("Actor Icons", nullptr, &showActorIcons);
        ImGui::EndMenu();
    }
    // Taken once, so the label, the icon and the action of this frame agree. Restoring stores -1,
    // which means no pane is maximized.
    const bool maximized = maximizedPane == index;
    const char* toggle = maximized ? "Restore" : "Maximize";
    const bool chosen = ImGui::MenuItem(iconLabel(maximized ? 0xEAF1 : 0xEAEA, toggle).c_str());
    probeItem(paneWindowTitle, toggle);
    if (chosen) maximizedPane = maximized ? -1 : index;
    ImGui::EndMenuBar();
}

bool Editor::viewCommand(const std::string& verb, const std::string& rest) {
    std::istringstream in(rest);
    if (verb == "maximize") {
        // No number, or one outside 0 to 3, brings the four panes back.
        std::int32_t pane = -1;
        in >> pane;
        maximizedPane = pane >= 0 && pane <= 3 ? pane : -1;
        return true;
    }
    if (verb == "showpaths" || verb == "showicons") {
        // The bare verb switches the display on; "showpaths 0" switches it off.
        std::int32_t value = 1;
        in >> value;
        (verb == "showpaths" ? showLinks : showActorIcons) = value != 0;
        return true;
    }
    // viewkind and viewmode: a pane, then a word.
    std::int32_t pane = 4;
    std::string word;
    in >> pane >> word;
    // The pane starts at 4, out of range, so leaving it out fails here.
    if (pane < 0 || pane > 3) {
        statusText = verb + " needs a pane 0-3";
        return false;
    }
    // Only the comparison uses lower case; error replies repeat the word as typed.
    const std::string lower = toLower(word);
    if (verb == "viewkind") {
        for (PaneKind kind = 0; kind < PaneKind(kPaneKindWords.size()); ++kind) {
            if (lower == kPaneKindWords[size_t(kind)]) {
                setPaneKind(pane, kind);
                return true;
            }
        }
        statusText = "unknown view " + word;
        return false;
    }
    uint8_t mode = 0;
    // Parsed into a local first, so an unknown word leaves the pane's mode unchanged.
    if (!SceneRenderer::parseRenderMode(lower, mode)) {
        statusText = "unknown render mode " + word;
        return false;
    }
    panes[size_t(pane)].renderMode = mode;
    return true;
}

} // namespace vc::editor
