// Stand-ins for the script workspace: the class verbs and the compile record
// their call and fail without a reply; the windows draw nothing. The
// workspace's new class, export and save record their call and report the
// messages a test set.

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

namespace {

void reportStandinMessages(ScriptWorkspace& workspace) {
    for (const std::string& text : standins().workspaceMessages)
        workspace.report(text, false);
}

} // namespace

UClass* ScriptWorkspace::newClass(const std::string& packageName, const std::string& className, UClass* parent) {
    messages_.clear();
    recordStandin("newClass", packageName + " " + className, parent ? parent->pathName() : "none");
    reportStandinMessages(*this);
    return standins().newClassResult;
}
int32_t ScriptWorkspace::exportScripts(bool changedOnly) {
    messages_.clear();
    recordStandin("exportScripts", changedOnly ? "changed" : "all");
    reportStandinMessages(*this);
    return 0;
}
bool ScriptWorkspace::save(const std::string& packageName) {
    messages_.clear();
    recordStandin("save", "", packageName);
    reportStandinMessages(*this);
    return standins().saveResult;
}

} // namespace vc::editor
