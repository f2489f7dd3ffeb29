// Stand-ins for the editor application's operations not built yet: the main
// menu, the map lifecycle, the level actor services, the command dispatcher,
// the automation, the panes and the diagnostics windows. Draw entries draw
// nothing; the rest record their call and report failure without a reply.

#include "editor/app/editor.h"
#include "editor/standins/standin_calls.h"

namespace vc::editor {

void Editor::drawMainMenu() {}

bool Editor::openMap(const std::string& name) {
    recordStandin("openMap", "", name);
    return false;
}
bool Editor::openMapFile(const std::filesystem::path& path) {
    recordStandin("openMapFile", "", path.string());
    return false;
}
bool Editor::newMap(const std::string& name) {
    recordStandin("newMap", "", name);
    return false;
}
bool Editor::setLevel(ULevel*, const std::string& name) {
    recordStandin("setLevel", "", name);
    return true;
}
bool Editor::saveMapFile(const std::filesystem::path& path) {
    recordStandin("saveMapFile", "", path.string());
    return false;
}
void Editor::playMap(const std::filesystem::path& path) {
    recordStandin("playMap", "", path.string());
}

void Editor::refreshActorList() {}
UClass* Editor::findClass(const std::string&) {
    return nullptr;
}
void Editor::buildClassList() {
    recordStandin("buildClassList");
}
UObject* Editor::levelInfoActor() const {
    return nullptr;
}
void Editor::cameraToPlayerStart() {}
void Editor::focusSelection() {}
void Editor::restoreActorRegions(bool) {}
void Editor::storeActorRegions() {}
void Editor::refreshAfterGeometryChange() {}

// Makes the actor (or nothing) the whole selection.
void Editor::selectActor(UObject* actor) {
    selectedActor = actor;
    selection.clear();
    if (actor) selection.insert(actor);
    selectionChanged = true;
}

bool Editor::command(const std::string& line) {
    recordStandin("command", "", line);
    if (standins().onCommand) return standins().onCommand(*this, line);
    return false;
}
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
void Editor::releasePaneTargets() {}
void Editor::releaseViewTarget() {}
void Editor::drawGridWindow() {}
void Editor::handleShortcuts() {}
void Editor::endActorDrag() {}
void Editor::drawDiagnosticWindows() {}

} // namespace vc::editor
