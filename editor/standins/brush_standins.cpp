// Stand-ins for brush and component editing: draw entries draw nothing,
// sub-dispatchers record the verb and the rest and fail without a reply, the
// gizmo and the tools never take the mouse.

#include "editor/app/editor.h"
#include "editor/standins/standin_calls.h"
#include "engine/core/object.h"

namespace vc::editor {

void Editor::drawAddSpecialMenu() {}
void Editor::drawBuilderPanel() {
    recordStandin("drawBuilderPanel");
}
void Editor::drawRebuildWindow() {}
// The windows of the tools that exist already.
void Editor::drawBuilderToolWindows() {
    drawShapeEditorWindow();
    drawFloorLofterWindow();
}
bool Editor::pathsCommand(const std::string& rest) {
    recordStandin("pathsCommand", "", rest);
    return false;
}

} // namespace vc::editor
