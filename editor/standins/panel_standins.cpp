// Stand-ins for the editor panels' operations. Draw entries draw nothing (the
// browser tabs record that they were asked); sub-dispatchers record the verb
// and the rest and fail without a reply; the asset dispatcher knows only the
// verbs of a test's hook.

#include "editor/app/editor.h"
#include "editor/standins/standin_calls.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

namespace vc::editor {

bool Editor::assetCommand(const std::string& verb, const std::string& rest, bool& result) {
    recordStandin("assetCommand", verb, rest);
    return standins().onAssetCommand && standins().onAssetCommand(*this, verb, rest, result);
}

void Editor::drawSoundsTab() {
    recordStandin("drawSoundsTab");
}
void Editor::drawMusicTab() {
    recordStandin("drawMusicTab");
}
void Editor::drawMeshesTab() {
    recordStandin("drawMeshesTab");
}
void Editor::drawSaveContentPackageWindow() {}
void Editor::drawMeshViewerWindow() {}

} // namespace vc::editor
