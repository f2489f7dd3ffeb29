/*
 * Compiles a class's replication block, a list of statements that each give one condition and the
 * names it governs. Each condition is compiled to code once, and its offset is stored in every
 * variable or function named after it. Errors are thrown at the first problem, so flags and
 * offsets set by earlier names stay in place when a later one fails.
 */
#include "compiler/expression_parts.h"
#include "compiler/keywords.h"
#include "compiler/script_compiler.h"

#include "engine/core/class.h"
#include "engine/core/function.h"
#include "engine/core/property.h"

namespace vc::compiler {

namespace {

// The first of the class's own fields of that name that is a T.
template <typename T> T* ownField(UClass* cls, Name name) {
    // The chain may run on into fields of another owner, so the walk stops at the first field
    // whose outer is not this class. Inherited members are thus not found.
    for (UField* field = cls->children; field && field->outer == cls; field = field->next)
        if (auto* found = dynamic_cast<T*>(field); found && field->name == name) return found;
    return nullptr;
}

} // namespace

void ScriptCompiler::compileReplicationBlock() {
    const Keywords& k = keywords();
    UClass* cls = compiledClass;
    // Moves the reader to the text position and line stored in the class, so the block is read
    // from there whatever was read before.
    setInput(cls->textPos, cls->line);
    for (;;) {
        Token token;
        const bool read = getToken(token, nullptr, true);
        // The closing brace is the only normal way out. At the end of the text read is false,
        // which leads to the error below instead of an endless loop.
        if (read && token.isSymbol() && token.text == "}") return;
        uint32_t selected = 0;
        if (read && token.isIdentifier() && token.name == k.Reliable)
            selected = FunctionFlags::Replicated | FunctionFlags::Reliable;
        else if (read && token.isIdentifier() && token.name == k.Unreliable)
            selected = FunctionFlags::Replicated;
        else
            detail::throwCompileError("Missing 'Reliable' or 'Unreliable'");

        requireIdentifier(k.If, "Replication statement");
        requireSymbol("(", "Replication condition");
        // Taken before the condition is compiled, so it marks the start of its code. If codeSize()
        // is 40 here, every name in this statement gets offset 40.
        const uint16_t offset = uint16_t(codeSize());
        compileExpression("Replication condition", nullptr, expression::kWholeExpression, nullptr,
                          PropertyType(TypeKind::Bool));
        requireSymbol(")", "Replication condition");

        do {
            Token nameToken;
            if (!getIdentifier(nameToken, true))
                detail::throwCompileError("Missing variable name in replication definition");
            const Name name = findName(nameToken.text);
            if (name.isNone())
                detail::throwCompileError("Unrecognized variable '" + nameToken.text +
                                          "' name in replication definition");
            if (auto* property = ownField<UProperty>(cls, name)) {
                // The Replicated flag doubles as the mark of an earlier definition, so a name
                // listed twice is refused. For variables, Reliable or Unreliable makes no
                // difference to what is stored.
                if (property->propertyFlags & PropertyFlags::Replicated)
                    detail::throwCompileError("Variable '" + nameToken.text +
                                              "' already has a replication definition");
                property->propertyFlags |= PropertyFlags::Replicated;
                property->replicationOffset = offset;
            } else if (auto* function = ownField<UFunction>(cls, name)) {
                // Only the first declaration of a function may be listed; an override is refused
                // with the name of the class that declares the overridden one.
                if (auto* overridden = dynamic_cast<UFunction*>(function->superField))
                    detail::throwCompileError("Function '" + nameToken.text + "' is defined in base class '" +
                                              expression::className(owningClass(overridden)) + "'");
                if (function->functionFlags & FunctionFlags::Replicated)
                    detail::throwCompileError("Function '" + nameToken.text +
                                              "' already has a replication definition");
                // Both flags are needed for the refusal; a function that is only native or only
                // final passes.
                if ((function->functionFlags & FunctionFlags::Native) &&
                    (function->functionFlags & FunctionFlags::Final))
                    detail::throwCompileError("Native final functions may not be replicated");
                function->replicationOffset = offset;
                function->functionFlags |= selected;
            } else {
                detail::throwCompileError("Bad variable or function '" + nameToken.text +
                                          "' in replication definition");
            }
        } while (matchSymbol(","));
        requireSymbol(";", "Replication definition");
    }
}

} // namespace vc::compiler
