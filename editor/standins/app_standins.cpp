// Stand-ins for the editor application's operations not built yet: the main
// menu, the console verbs and the diagnostics windows. Draw entries draw
// nothing; the rest record their call and report failure without a reply.

#include "editor/app/editor.h"
#include "editor/standins/standin_calls.h"

namespace vc::editor {

void Editor::drawMainMenu() {}

bool Editor::consoleCommand(const std::string& verb, const std::string& rest) {
    recordStandin("consoleCommand", verb, rest);
    return false;
}

void Editor::drawDiagnosticWindows() {}

} // namespace vc::editor
