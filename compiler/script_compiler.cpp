/*
 * Sets up the script compiler's links to the package state and its reading position in the source
 * text. The package state is held by pointer, so it must outlive the compiler.
 */
#include "compiler/script_compiler.h"

namespace vc::compiler {

const char* nestTypeName(int32_t type) {
    switch (type) {
    case NestType::GlobalScope:
        return "Global Scope";
    case NestType::Class:
        return "Class";
    case NestType::State:
        return "State";
    case NestType::Function:
        return "Function";
    case NestType::If:
        return "If";
    case NestType::Loop:
        return "Loop";
    case NestType::Switch:
        return "Switch";
    case NestType::For:
        return "For";
    case NestType::ForEach:
        return "ForEach";
    default:
        return "Unknown";
    }
}

ScriptCompiler::ScriptCompiler(PackageCompilerState& state)
    : package(&state), classIndex(&state.classIndex) {}

void ScriptCompiler::setText(const std::string& source) {
    // The source is copied first because text points into the copy, not into the caller's string.
    scriptText = source;
    text = scriptText.c_str();
    textLength = static_cast<int32_t>(scriptText.size());
    setInput(0, 1);
}

void ScriptCompiler::setInput(int32_t position, int32_t line) {
    // The previous position moves along, so it does not refer to a place before the jump.
    inputPos = prevPos = position;
    inputLine = prevLine = line;
}

} // namespace vc::compiler
