/*
 * Reads a dotted class name from the source and resolves it through the class index. A missing
 * name gives null unless a context is supplied; an unknown class is always a compile error.
 */
#include "compiler/script_compiler.h"

namespace vc::compiler {

UClass* ScriptCompiler::parseClassReference(const char* context) {
    std::string path;
    Token token;
    while (getIdentifier(token, true)) {
        path += token.text;
        if (!matchSymbol(".")) break;
        path += '.';
    }
    if (path.empty()) {
        if (context) detail::throwCompileError(std::string(context) + ": Missing class name");
        return nullptr;
    }
    UClass* cls = classIndex->findObject(path);
    if (!cls) detail::throwCompileError("Class '" + path + "' not found");
    return cls;
}

} // namespace vc::compiler
