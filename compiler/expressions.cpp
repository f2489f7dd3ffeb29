#include "compiler/script_compiler.h"

namespace vc::compiler {

int32_t ScriptCompiler::compileExpression(const char*, Token*, int32_t, const PropertyType*, PropertyType) {
    detail::throwCompileError("Expressions cannot be compiled yet");
}

void ScriptCompiler::compileRequiredExpression(PropertyType& type, const char* context) {
    const CodeMark start = mark();
    requireSymbol("(", context);
    Token value;
    if (compileExpression(context, &value, 0x7FFFFFFF, nullptr, PropertyType()) == 0)
        detail::throwCompileError(std::string("Bad or missing expression in ") + context);
    requireSymbol(")", context);
    type = value;
    restoreMark(start, true, false);
}

} // namespace vc::compiler
