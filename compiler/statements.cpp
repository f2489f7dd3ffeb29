/*
 * Turns one script statement at a time into bytecode, picking the form by the leading token and
 * treating what fits no keyword or label as an expression. A block statement pushes a nest, emits
 * its head with placeholders for jumps not yet known, and leaves the rest to the closing code,
 * which records the remaining jump targets when the nest is popped. Break, continue, return and
 * goto look outward through the open nests for the one they concern. Code that depends on an
 * operand's type is emitted after the operand and then rotated in front of it with moveCode.
 */
#include "compiler/expression_parts.h"
#include "compiler/keywords.h"
#include "compiler/script_compiler.h"

#include "engine/core/function.h"
#include "engine/core/opcodes.h"

namespace vc::compiler {

using expression::kWholeExpression;
using vm::Opcode;

namespace {

// Jump targets of a nest, by fix-up type.
namespace Target {
constexpr int32_t SwitchEnd = 0;
constexpr int32_t IfEnd = 1;
constexpr int32_t LoopStart = 2;
constexpr int32_t LoopExit = 3;
constexpr int32_t LoopContinue = 4;
constexpr int32_t ForTest = 5;
constexpr int32_t ForExit = 6;
// Type 7 is skipped because LabelFixup uses it for jumps to named labels.
constexpr int32_t ForEachEnd = 8;
constexpr int32_t ForContinue = 9;
} // namespace Target

void emitOp(ScriptCompiler& compiler, Opcode opcode) {
    compiler.emitByte(uint8_t(opcode));
}

bool isWord(const Token& token, Name keyword) {
    return token.isIdentifier() && token.name == keyword;
}

} // namespace

// Goto files its fix-up and a label its offset in the nest returned here, so a goto in a foreach
// body and a label outside that body end up in different nests. Indexes 0 and 1, the global scope
// and the class, are not looked at.
Nest* ScriptCompiler::labelNest() {
    for (int32_t i = nestCount - 1; i >= 2; --i) {
        const int32_t type = nests[size_t(i)].type;
        if (type == NestType::State || type == NestType::Function || type == NestType::ForEach)
            return &nests[size_t(i)];
    }
    return nullptr;
}

// Without a brace, one compileStatement call may leave further nests open, so statements are read
// until the count is back. In "while (a) if (b) { x(); }" with 4 nests open after the while, the
// if raises the count to 5; its "}" brings it back to 4, and popNest then closes the loop.
void ScriptCompiler::compileStatementBody(int32_t type, const char* what) {
    if (matchSymbol("{")) return;
    const int32_t count = nestCount;
    do {
        if (!compileStatement()) detail::throwCompileError(std::string("Unexpected end of code in ") + what);
    } while (nestCount > count);
    // A lone "}" may have closed the nest already.
    if (nestCount == count) popNest(type, what);
}

void ScriptCompiler::compileKeywordStatement(Token& token, bool& needSemicolon) {
    const Keywords& k = keywords();
    auto boolCondition = [&](const char* context) {
        requireSymbol("(", context);
        compileExpression(context, nullptr, kWholeExpression, nullptr, PropertyType(TypeKind::Bool));
        requireSymbol(")", context);
    };

    if (isWord(token, k.Switch)) {
        checkAllowed("'Switch'", Allow::Code);
        pushNest(NestType::Switch, Name(), nullptr);
        Nest& nest = top();
        emitOp(*this, Opcode::Switch);
        const CodeMark value = mark();
        Token type;
        if (compileExpression("'Switch'", &type, kWholeExpression, nullptr, PropertyType()) == 0)
            detail::throwCompileError("Bad or missing expression in 'Switch'");
        if (type.arrayDim != 1) detail::throwCompileError("Can't switch on arrays");
        nest.switchType = type;
        // The size can be emitted only once the value's type is known, so it goes after the value
        // and moveCode then puts it in front: opcode, size, value.
        const CodeMark size = mark();
        checkVariableSize(uint32_t(nest.switchType.size()), "'Switch'");
        moveCode(value, size);
        nest.switchType.flags &= ~TypeFlags::Out;
        requireSymbol("{", "'Switch'");
        needSemicolon = false;
    } else if (isWord(token, k.Case)) {
        checkAllowed("'Case'", Allow::Case);
        Nest& nest = top();
        // The previous case's skip offset is made to lead here, so a value that does not match
        // goes on from case to case. This case's own offset is reserved ahead of its value.
        patchSkipOffset(nest);
        emitOp(*this, Opcode::Case);
        emitSkipOffset(nest);
        compileExpression("'Case'", nullptr, kWholeExpression, nullptr, nest.switchType);
        requireSymbol(":", "'Case'");
        nest.allowed |= Allow::Code | Allow::Break | Allow::Label;
        needSemicolon = false;
    } else if (isWord(token, k.Default) && !peekSymbol(".") &&
               ((top().allowed & Allow::Case) || (top().type == NestType::Switch && peekSymbol(":")))) {
        // A second default of a switch is refused rather than taken for a label;
        // default.Property in a case is a statement, not the label.
        checkAllowed("'Default'", Allow::Case);
        Nest& nest = top();
        patchSkipOffset(nest);
        emitOp(*this, Opcode::Case);
        // 0xFFFF stands where a case has its skip offset, and no value expression follows.
        emitWord(0xFFFF);
        requireSymbol(":", "'Default'");
        nest.allowed = (nest.allowed & ~Allow::Case) | Allow::Code | Allow::Break | Allow::Label;
        needSemicolon = false;
    } else if (isWord(token, k.Return)) {
        checkAllowed("'Return'", Allow::Return);
        // Each foreach left by the return needs its iterator popped first: a return two foreach
        // blocks deep emits IteratorPop, IteratorPop, Return. The walk ends at the function nest,
        // whose node gives the return type.
        int32_t level = nestCount - 1;
        for (; level >= 0 && nests[size_t(level)].type != NestType::Function; --level)
            if (nests[size_t(level)].type == NestType::ForEach) emitOp(*this, Opcode::IteratorPop);
        if (level < 0) detail::throwCompileError("Internal consistency error on 'Return'");
        emitOp(*this, Opcode::Return);
        if (UProperty* returned = returnValueProperty(nests[size_t(level)].node)) {
            PropertyType type = PropertyType::fromProperty(*returned);
            type.flags &= ~TypeFlags::Out;
            compileExpression("'Return'", nullptr, kWholeExpression, nullptr, type);
        } else {
            emitOp(*this, Opcode::Nothing);
        }
    } else if (isWord(token, k.If)) {
        checkAllowed("'If'", Allow::Code);
        pushNest(NestType::If, Name(), nullptr);
        // The skip offset stands before the condition in the code and is filled in by the closing
        // code, at the first else or at the end of the if.
        emitOp(*this, Opcode::JumpIfFalse);
        emitSkipOffset(top());
        boolCondition("'If'");
        compileStatementBody(NestType::If, "If");
        needSemicolon = false;
    } else if (isWord(token, k.While)) {
        checkAllowed("'While'", Allow::Code);
        pushNest(NestType::Loop, Name(), nullptr);
        Nest& nest = top();
        // Tells the closing code that this loop already has its test, so a separate while
        // statement right after it is not taken for a do...while.
        nest.allowed |= Allow::WhileLoop;
        nest.jumpTargets[Target::LoopStart] = codeSize();
        emitOp(*this, Opcode::JumpIfFalse);
        emitFixup(nest, Target::LoopExit, Name());
        boolCondition("'While'");
        compileStatementBody(NestType::Loop, "Loop");
        needSemicolon = false;
    } else if (isWord(token, k.Do)) {
        checkAllowed("'Do'", Allow::Code);
        pushNest(NestType::Loop, Name(), nullptr);
        top().jumpTargets[Target::LoopStart] = codeSize();
        compileStatementBody(NestType::Loop, "Loop");
        needSemicolon = false;
    } else if (isWord(token, k.Break)) {
        checkAllowed("'Break'", Allow::Break);
        for (int32_t i = nestCount - 1; i >= 1; --i) {
            Nest& nest = nests[size_t(i)];
            const int32_t kind = nest.type == NestType::Loop      ? Target::LoopExit
                                 : nest.type == NestType::For     ? Target::ForExit
                                 : nest.type == NestType::ForEach ? Target::ForEachEnd
                                 : nest.type == NestType::Switch  ? Target::SwitchEnd
                                                                  : -1;
            if (kind < 0) continue;
            emitOp(*this, Opcode::Jump);
            emitFixup(nest, kind, Name());
            break;
        }
    } else if (isWord(token, k.Continue)) {
        checkAllowed("'Continue'", Allow::Continue);
        for (int32_t i = nestCount - 1; i >= 1; --i) {
            Nest& nest = nests[size_t(i)];
            if (nest.type == NestType::Loop) {
                emitOp(*this, Opcode::Jump);
                emitFixup(nest, Target::LoopContinue, Name());
            } else if (nest.type == NestType::For) {
                emitOp(*this, Opcode::Jump);
                emitFixup(nest, Target::ForContinue, Name());
            } else if (nest.type == NestType::ForEach) {
                // No jump back is emitted for a foreach, as IteratorNext itself carries the loop
                // on. The jump after it serves the case where no item is left and leads to the
                // IteratorPop of the closing code.
                emitOp(*this, Opcode::IteratorNext);
                emitOp(*this, Opcode::Jump);
                emitFixup(nest, Target::ForEachEnd, Name());
            } else {
                continue;
            }
            break;
        }
    } else if (isWord(token, k.For)) {
        checkAllowed("'For'", Allow::Code);
        pushNest(NestType::For, Name(), nullptr);
        Nest& nest = top();
        requireSymbol("(", "'For'");
        compileExpressionStatement();
        requireSymbol(";", "'For'");
        // The loop is laid out as start expression, test with exit jump, body, update, jump to the
        // test. The update stands before the body in the text but after it in the code, hence the
        // saved mark.
        nest.jumpTargets[Target::ForTest] = codeSize();
        emitOp(*this, Opcode::JumpIfFalse);
        emitFixup(nest, Target::ForExit, Name());
        compileExpression("'For'", nullptr, kWholeExpression, nullptr, PropertyType(TypeKind::Bool));
        requireSymbol(";", "'For'");
        // The update is compiled where the loop closes; here it is only read past.
        nest.savedMark = mark();
        compileExpressionStatement();
        // Drops the update's code but keeps the reader behind it, at the closing parenthesis.
        // Compiling the update is how its end is found.
        restoreMark(nest.savedMark, true, false);
        requireSymbol(")", "'For'");
        compileStatementBody(NestType::For, "For");
        needSemicolon = false;
    } else if (isWord(token, k.ForEach)) {
        checkAllowed("'ForEach'", Allow::Code);
        pushNest(NestType::ForEach, Name(), nullptr);
        emitOp(*this, Opcode::Iterator);
        compileExpression("'ForEach'", nullptr, kWholeExpression, nullptr, PropertyType());
        // The check counts on the compile of an iterator call clearing this bit on the nest.
        if (top().allowed & Allow::Iterator)
            detail::throwCompileError("'ForEach': An iterator expression is required");
        emitFixup(top(), Target::ForEachEnd, Name());
        compileStatementBody(NestType::ForEach, "ForEach");
        needSemicolon = false;
    } else if (isWord(token, k.Assert)) {
        checkAllowed("'Assert'", Allow::Code);
        emitOp(*this, Opcode::Assert);
        emitWord(uint32_t(inputLine));
        compileExpression("'Assert'", nullptr, kWholeExpression, nullptr, PropertyType(TypeKind::Bool));
    } else if (isWord(token, k.Goto)) {
        checkAllowed("'Goto'", Allow::Label);
        if (top().allowed & Allow::StateCode) {
            emitOp(*this, Opcode::GotoLabel);
            compileExpression("'Goto'", nullptr, kWholeExpression, nullptr, PropertyType(TypeKind::Name));
            return;
        }
        Nest* owner = labelNest();
        if (!owner) detail::throwCompileError("Goto is not allowed here");
        Token label;
        if (!getToken(label, nullptr, true)) detail::throwCompileError("Goto: Missing label");
        const Name name = label.name.isNone() ? Name::intern(label.text) : label.name;
        if (name.isNone()) detail::throwCompileError("Invalid label '" + label.text + "'");
        emitOp(*this, Opcode::Jump);
        emitFixup(*owner, LabelFixup, name);
    } else if (isWord(token, k.Stop)) {
        checkAllowed("'Stop'", Allow::StateCode);
        emitOp(*this, Opcode::Stop);
    } else if (token.isSymbol() && token.text == "}") {
        if (top().type == NestType::Class) detail::throwCompileError("Unexpected '}' at class scope");
        if (top().type == NestType::GlobalScope) detail::throwCompileError("Unexpected '}' at global scope");
        // Class and global scope were refused above, so GlobalScope is not the expected type here
        // but lets whatever block is innermost be closed.
        popNest(NestType::GlobalScope, "'}'");
        needSemicolon = false;
    } else if (token.isSymbol() && token.text == ";") {
        needSemicolon = false;
    } else if (peekSymbol(":")) {
        checkAllowed("Label", Allow::Label);
        const Name name = token.name.isNone() ? Name::intern(token.text) : token.name;
        if (name.isNone()) detail::throwCompileError("Invalid label name '" + token.text + "'");
        matchSymbol(":");
        Nest& innermost = top();
        // In a nest that does not take code yet, the first label starts the code and ends the part
        // where functions and variables may be declared.
        if (!(innermost.allowed & Allow::Code))
            innermost.allowed = (innermost.allowed | Allow::Code) & ~(Allow::Function | Allow::VarDecl);
        Nest* owner = labelNest();
        if (!owner) detail::throwCompileError("Labels are not allowed here");
        // Only the owning nest is searched, so a foreach body can reuse a label name of the
        // function around it.
        for (const NestLabel& existing : owner->labels)
            if (existing.name == name) detail::throwCompileError("Duplicate label '" + name.toString() + "'");
        owner->labels.insert(owner->labels.begin(), NestLabel{name, uint16_t(codeSize())});
        needSemicolon = false;
    } else {
        checkAllowed("Expression", Allow::Code);
        rewindTo(token);
        compileExpressionStatement();
    }
}

void ScriptCompiler::compileExpressionStatement() {
    const CodeMark start = mark();
    // Cleared so that what is found after the compile comes from this statement alone. An
    // assignment does not consult it.
    hasEffect = false;
    Token value;
    compileExpression(nullptr, &value, kWholeExpression, nullptr, PropertyType());
    // A call without return value has no type either; only unread input means no expression.
    const bool none = inputPos == start.inputPos && text == start.text;
    auto failAtNext = [&](const char* message) {
        Token next;
        getToken(next, nullptr, true);
        detail::throwCompileError("'" + next.text + "': " + message);
    };
    if (none) failAtNext("Bad command or expression");
    if (matchSymbol("=")) {
        if (!(value.flags & TypeFlags::Out)) detail::throwCompileError("'=': Left value is not a variable");
        PropertyType source = value;
        source.flags &= ~TypeFlags::Out;
        compileExpression("'='", nullptr, kWholeExpression, nullptr, source);
        // The assignment code belongs in front of both sides: "a = 5" is emitted as a, 5,
        // assignment and rotated to assignment, a, 5.
        const CodeMark assignment = mark();
        checkAssignable(value);
        moveCode(start, assignment);
    } else if (!hasEffect) {
        failAtNext(value.kind != TypeKind::None ? "Expression has no effect" : "Bad command or expression");
    } else if (value.kind == TypeKind::Str) {
        const CodeMark discard = mark();
        emitOp(*this, Opcode::DiscardString);
        moveCode(start, discard);
    }
}

bool ScriptCompiler::emitStatementClosingCode(Nest& nest) {
    const Keywords& k = keywords();
    switch (nest.type) {
    case NestType::If: {
        const int32_t level = nestCount;
        // Each pass of the loop closes one branch; an else branch of one
        // statement is compiled here and the chain closed again.
        while (matchIdentifier(k.Else)) {
            // "if (a) x(); else if (b) y(); else z();" becomes: unless a go to 1, x, jump to end;
            // at 1, unless b go to 2, y, jump to end; at 2, z, then the end.
            emitOp(*this, Opcode::Jump);
            emitFixup(nest, Target::IfEnd, Name());
            // Patched after the jump is emitted, so that a false condition lands behind it.
            // Patched earlier, it would land on the jump and miss the else branch.
            patchSkipOffset(nest);
            const bool elseIf = matchIdentifier(k.If);
            if (elseIf) {
                checkAllowed("'Else If'", Allow::Else);
                emitOp(*this, Opcode::JumpIfFalse);
                emitSkipOffset(nest);
                requireSymbol("(", "'Else If'");
                compileExpression("'Else If'", nullptr, kWholeExpression, nullptr,
                                  PropertyType(TypeKind::Bool));
                requireSymbol(")", "'Else If'");
            } else {
                checkAllowed("'Else'", Allow::Else);
                // A second plain else, or an else if after this one, then fails checkAllowed.
                nest.allowed &= ~Allow::Else;
            }
            // The nest stays open for the braces; their "}" pops it and so comes back to this loop
            // for a further else.
            if (matchSymbol("{")) return false;
            do {
                if (!compileStatement())
                    detail::throwCompileError(std::string("Unexpected end of code in ") +
                                              (elseIf ? "'ElseIf'" : "'Else'"));
            } while (nestCount > level);
            // A lone "}" closed the if itself.
            if (nestCount < level) return false;
        }
        patchSkipOffset(nest);
        nest.jumpTargets[Target::IfEnd] = codeSize();
        return true;
    }
    case NestType::Loop:
        // A continue lands here, before the until test or the jump back, so the loop's condition
        // is still evaluated.
        nest.jumpTargets[Target::LoopContinue] = codeSize();
        if (matchIdentifier(k.Until)) {
            emitOp(*this, Opcode::JumpIfFalse);
            emitFixup(nest, Target::LoopStart, Name());
            requireSymbol("(", "'Until'");
            compileExpression("'Until'", nullptr, kWholeExpression, nullptr, PropertyType(TypeKind::Bool));
            requireSymbol(")", "'Until'");
        } else {
            if (peekIdentifier(k.While) && !(nest.allowed & Allow::WhileLoop))
                detail::throwCompileError("The loop syntax is do...until, not do...while");
            emitOp(*this, Opcode::Jump);
            emitFixup(nest, Target::LoopStart, Name());
        }
        nest.jumpTargets[Target::LoopExit] = codeSize();
        return true;
    case NestType::Switch:
        // Case is still allowed when no default was written. The last case then needs a place to
        // skip to, so an empty default is added.
        if (nest.allowed & Allow::Case) {
            patchSkipOffset(nest);
            emitOp(*this, Opcode::Case);
            emitWord(0xFFFF);
        }
        nest.jumpTargets[Target::SwitchEnd] = codeSize();
        return true;
    case NestType::For: {
        nest.jumpTargets[Target::ForContinue] = codeSize();
        const CodeMark here = mark();
        // Moves the reader back to the update in the for header and compiles it here, behind the
        // body. Without the second restoreMark, reading would go on from the header and meet the
        // body again.
        restoreMark(nest.savedMark, false, true);
        compileExpressionStatement();
        restoreMark(here, false, true);
        emitOp(*this, Opcode::Jump);
        emitFixup(nest, Target::ForTest, Name());
        nest.jumpTargets[Target::ForExit] = codeSize();
        return true;
    }
    case NestType::ForEach:
        emitOp(*this, Opcode::IteratorNext);
        // Set between IteratorNext and IteratorPop, so that a break pops the iterator without
        // asking for another item.
        nest.jumpTargets[Target::ForEachEnd] = codeSize();
        emitOp(*this, Opcode::IteratorPop);
        return true;
    default:
        return true;
    }
}

} // namespace vc::compiler
