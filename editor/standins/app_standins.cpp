// Stand-ins for the editor application's operations not built yet: the view
// verbs and the panes. Draw entries draw nothing; the rest record their call
// and report failure without a reply.

#include "editor/app/editor.h"
#include "editor/standins/standin_calls.h"

namespace vc::editor {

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

} // namespace vc::editor
