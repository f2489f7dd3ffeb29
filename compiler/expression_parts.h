#pragma once

#include "compiler/script_compiler.h"

#include <string>

namespace vc::compiler::expression {

// The precedence limit of a whole expression.
inline constexpr int32_t kWholeExpression = 0x7FFFFFFF;
// The deepest nesting of expressions compiled; deeper source is refused.
inline constexpr int32_t kMaxExpressionDepth = 256;

[[noreturn]] void fail(const std::string& message);

// A fresh non-constant result of the type (no text, no value).
Token valueOf(const PropertyType& type);
// The root Object class (null before Core is there).
UClass* objectClass(ScriptCompiler& compiler);
// The name of a class for messages; "None" for none.
std::string className(const UObject* cls);

// compileFieldReference, also telling the name of the variable it compiled
// (for messages about arrays).
bool compileReference(ScriptCompiler& compiler, UStruct* scope, const PropertyType& required,
                      const Token& identifier, Token& result, bool selfContext, bool selfAvailable,
                      std::string* referencedName);
// The operator loop after an operand: `left` is the operand (kind None when
// there is none) and becomes the value of the expression so far.
void compileOperators(ScriptCompiler& compiler, Token& left, int32_t maxPrecedence, const CodeMark& start);
// Whether the identifier is a type name that converts a parenthesised value.
bool isConversionKeyword(Name name);
// After Keyword "(": the conversion of the operand, into `result`.
void compileTypeConversion(ScriptCompiler& compiler, const Token& keyword, const CodeMark& start,
                           Token& result);

} // namespace vc::compiler::expression
