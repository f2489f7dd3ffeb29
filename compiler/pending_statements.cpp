#include "compiler/script_compiler.h"

// Code statements, function declarations and the replication block are not
// built yet: they fail the class with a clear message instead of compiling
// it wrongly. Closing braces and empty statements already work, so classes
// whose bodies hold no code compile.
namespace vc::compiler {

void ScriptCompiler::compileKeywordStatement(Token& token, bool& needSemicolon) {
    if (token.isSymbol() && token.text == "}") {
        if (top().type == NestType::Class) detail::throwCompileError("Unexpected '}' at class scope");
        if (top().type == NestType::GlobalScope) detail::throwCompileError("Unexpected '}' at global scope");
        popNest(NestType::GlobalScope, "'}'");
        needSemicolon = false;
        return;
    }
    if (token.isSymbol() && token.text == ";") {
        needSemicolon = false;
        return;
    }
    detail::throwCompileError("'" + token.text + "': statements are not supported yet");
}

void ScriptCompiler::emitStatementClosingCode(Nest&) {
    detail::throwCompileError("Statement blocks are not supported yet");
}

void ScriptCompiler::compileReplicationBlock() {
    detail::throwCompileError("'Replication' blocks are not supported yet");
}

void ScriptCompiler::parseFunctionDeclaration(Token& token, bool&) {
    detail::throwCompileError("'" + token.text + "': function declarations are not supported yet");
}

} // namespace vc::compiler
