// Stand-ins for the editor panels' operations. Draw entries draw nothing (the
// browser tabs record that they were asked); sub-dispatchers record the verb
// and the rest and fail without a reply; the asset dispatcher knows only the
// verbs of a test's hook; gizmos never take the mouse.

#include "editor/app/editor.h"
#include "editor/standins/standin_calls.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

namespace vc::editor {

bool Editor::actorGizmo(ImVec2, ImVec2) {
    return false;
}
bool Editor::assetCommand(const std::string& verb, const std::string& rest, bool& result) {
    recordStandin("assetCommand", verb, rest);
    return standins().onAssetCommand && standins().onAssetCommand(*this, verb, rest, result);
}
void Editor::boxSelectOrtho(OrthoView&, ImVec2, ImVec2) {}

void Editor::drawSoundsTab() {
    recordStandin("drawSoundsTab");
}
void Editor::drawMusicTab() {
    recordStandin("drawMusicTab");
}
void Editor::drawMeshesTab() {
    recordStandin("drawMeshesTab");
}
void Editor::drawPerspectiveContextMenus(ImVec2, ImVec2, ImVec2) {}
void Editor::drawSaveContentPackageWindow() {}
void Editor::drawMeshViewerWindow() {}
void Editor::drawViewOptionsMenu() {}

void Editor::hoverActorOrtho(OrthoView&, ImVec2, ImVec2, bool) {}

void Editor::orthoDragActors(OrthoView&, UObject*) {}

// The actor-selection steps of the panes: a press in an orthographic pane,
// its right click, the perspective pane's right click (each recorded) and
// the outlines of the other selected actors (none).
void Editor::beginOrthoDrag(OrthoView& view, UObject* actor) {
    recordStandin("beginOrthoDrag", view.name, actor ? actor->name.toString() : "");
}
void Editor::orthoContextClick(OrthoView&, ImVec2, ImVec2, bool) {}
void Editor::perspectiveContextClick(ImVec2, ImVec2, ImVec2) {
    recordStandin("perspectiveContextClick");
}
void Editor::drawSelectionOutlines(LineSink&, ImVec2, ImVec2) {}

} // namespace vc::editor
