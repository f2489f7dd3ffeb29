// Stand-ins for the editor application's operations not built yet: the main
// menu, the console and view verbs, the automation, the panes and the
// diagnostics windows. Draw entries draw nothing; the rest record their call
// and report failure without a reply.

#include "editor/app/editor.h"
#include "editor/standins/standin_calls.h"

namespace vc::editor {

void Editor::drawMainMenu() {}

bool Editor::consoleCommand(const std::string& verb, const std::string& rest) {
    recordStandin("consoleCommand", verb, rest);
    return false;
}
bool Editor::viewCommand(const std::string& verb, const std::string& rest) {
    recordStandin("viewCommand", verb, rest);
    return false;
}

void Editor::addAutomationAction(std::int32_t frame, const std::string& action) {
    recordStandin("addAutomationAction", std::to_string(frame), action);
}
void Editor::runFrameActions(std::int32_t frame, int width, int height) {
    recordStandin("runFrameActions", std::to_string(frame));
    if (standins().onFrameActions) standins().onFrameActions(*this, frame, width, height);
}
void Editor::feedInputEvents(std::int32_t) {}

void Editor::drawPanes(ImVec2, ImVec2) {}
void Editor::resetPaneViews() {
    recordStandin("resetPaneViews");
}
void Editor::releasePaneTargets() {}
void Editor::releaseViewTarget() {}
void Editor::endActorDrag() {}
void Editor::drawDiagnosticWindows() {}

} // namespace vc::editor
