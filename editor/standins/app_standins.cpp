// Stand-ins for the editor application's operations not built yet: the main
// menu, the view verbs, the panes and the level properties window. Draw
// entries draw nothing; the rest record their call and report failure
// without a reply.

#include "editor/app/editor.h"
#include "editor/standins/standin_calls.h"

namespace vc::editor {

void Editor::drawMainMenu() {}

bool Editor::viewCommand(const std::string& verb, const std::string& rest) {
    recordStandin("viewCommand", verb, rest);
    return false;
}

void Editor::drawPanes(ImVec2, ImVec2) {}
void Editor::resetPaneViews() {
    recordStandin("resetPaneViews");
}
void Editor::releasePaneTargets() {}
void Editor::releaseViewTarget() {}
void Editor::endActorDrag() {}
void Editor::drawLevelPropertiesWindow() {}

} // namespace vc::editor
