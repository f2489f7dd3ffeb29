// Stand-ins for the script workspace: the class verbs and the compile record
// their call and fail without a reply; the windows draw nothing.

#include "editor/app/editor.h"
#include "editor/standins/standin_calls.h"
#include "engine/core/class.h"

namespace vc::editor {

bool Editor::classCommand(const std::string& verb, const std::string& rest) {
    recordStandin("classCommand", verb, rest);
    return false;
}
bool Editor::compileScripts(bool all) {
    recordStandin("compileScripts", all ? "all" : "changed");
    return false;
}
void Editor::openScript(UClass* cls, std::int32_t line) {
    recordStandin("openScript", cls ? cls->pathName() : "none", std::to_string(line));
}
void Editor::reloadScripts() {
    recordStandin("reloadScripts");
}
void Editor::scriptEditorWindow() {}

} // namespace vc::editor
