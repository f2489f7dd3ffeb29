// Stand-ins for the script workspace: the class verbs record their call and
// fail without a reply.

#include "editor/app/editor.h"
#include "editor/standins/standin_calls.h"

namespace vc::editor {

bool Editor::classCommand(const std::string& verb, const std::string& rest) {
    recordStandin("classCommand", verb, rest);
    return false;
}

} // namespace vc::editor
