/*
 * Compiles casts written like calls, both to the built-in types and to classes. Both kinds work in
 * the same order: the operand is compiled first, its type decides whether the cast is legal, and
 * the cast's opcode is then emitted behind the operand and moved in front of it. The class cast
 * can also decline: as long as the text may mean something else, it restores the marked state and
 * returns false. Once the operand and its closing parenthesis are read, a bad cast is an error.
 */
#include "compiler/expression_parts.h"

#include "compiler/class_index.h"
#include "compiler/keywords.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"

namespace vc::compiler {

using namespace expression;

namespace expression {

bool isConversionKeyword(Name name) {
    const Keywords& words = keywords();
    for (Name keyword : {words.Byte, words.Int, words.Bool, words.Float, words.Name_, words.String,
                         words.Struct, words.Vector, words.Rotator}) {
        if (!name.isNone() && name == keyword) return true;
    }
    return false;
}

void compileTypeConversion(ScriptCompiler& compiler, const Token& keyword, const CodeMark& start,
                           Token& result) {
    const Keywords& words = keywords();
    PropertyType target;
    // The last branch takes whatever is left as Rotator, so the caller must pass a word that
    // isConversionKeyword accepts.
    if (keyword.name == words.Byte)
        target = PropertyType(TypeKind::Byte);
    else if (keyword.name == words.Int)
        target = PropertyType(TypeKind::Int);
    else if (keyword.name == words.Bool)
        target = PropertyType(TypeKind::Bool);
    else if (keyword.name == words.Float)
        target = PropertyType(TypeKind::Float);
    else if (keyword.name == words.Name_)
        target = PropertyType(TypeKind::Name);
    else if (keyword.name == words.String)
        target = PropertyType(TypeKind::Str);
    else if (keyword.name == words.Struct)
        target = PropertyType(TypeKind::Struct);
    else if (keyword.name == words.Vector)
        target = PropertyType(compiler.classIndex->findStruct("Vector"));
    else
        target = PropertyType(compiler.classIndex->findStruct("Rotator"));
    // No type is asked of the operand, so it keeps its own and conversion() can choose the code
    // from the real pair.
    Token operand;
    compiler.compileExpression(keyword.text.c_str(), &operand, kWholeExpression, nullptr, PropertyType());
    if (operand.kind == TypeKind::None) fail("'" + keyword.text + "' conversion: Bad or missing expression");
    const uint32_t entry = target.conversion(operand);
    if (entry == ConversionBits::None) {
        if (target.kind == operand.kind)
            fail(std::string("No need to cast '") + typeKindName(target.kind) + "' to itself");
        fail(std::string("Can't convert '") + typeKindName(operand.kind) + "' to '" +
             typeKindName(target.kind) + "'");
    }
    const CodeMark m = compiler.mark();
    compiler.emitByte(uint8_t(entry));
    compiler.moveCode(start, m);
    if (!compiler.matchSymbol(")")) fail("Missing ')' in type conversion");
    result = valueOf(target);
}

} // namespace expression

bool ScriptCompiler::compileClassCast(const Token& identifier, Token& result) {
    const CodeMark k = mark();
    if (!identifier.isIdentifier()) return false;
    const bool parenthesised = matchSymbol("(");
    if (!parenthesised && !peekSymbol("<")) return false;
    auto undo = [&]() {
        restoreMark(k, true, true);
        return false;
    };
    UClass* target = classIndex->findObject(identifier.text);
    if (!target) return undo();
    UClass* const metaClassClass = objects::classClass();
    UClass* limit = objectClass(*this);
    if (!parenthesised) {
        // Class<Meta>(value) is the only cast without a parenthesis right after the name.
        if (target != metaClassClass || !matchSymbol("<")) return undo();
        Token meta;
        if (!getIdentifier(meta, true)) return undo();
        limit = classIndex->findObject(meta.text);
        if (!limit || !matchSymbol(">") || !matchSymbol("(")) return undo();
    }
    Token operand;
    // An operand that does not compile to 1, or lacks its ')', still means no cast: undo goes back
    // to k.
    if (compileExpression(nullptr, &operand, kWholeExpression, nullptr,
                          PropertyType(objectClass(*this), nullptr)) != 1 ||
        !matchSymbol(")"))
        return undo();

    const UClass* source = operand.classType();
    const std::string from = "Cast from '" + className(source) + "' to '" + className(target) + "'";
    if (!source) fail(from + " is unnecessary");
    // A cast up the hierarchy is refused as needless, except from Class to Class where the
    // metaclass narrows. With Pawn derived from Actor, Class<Pawn> on a Class<Actor> value passes,
    // while Class<Actor> on a Class<Pawn> value is unnecessary.
    if (source->isChildOf(target)) {
        const bool metaCast = source == metaClassClass && target == metaClassClass;
        if (!metaCast || (operand.metaClass && limit && operand.metaClass->isChildOf(limit)))
            fail(from + " is unnecessary");
    } else if (!target->isChildOf(source)) {
        fail(from + " will always fail");
    }
    // The operand's metaclass is known here and the wanted one does not lie below it, so no value
    // could pass.
    if (target == metaClassClass && operand.metaClass && !(limit && limit->isChildOf(operand.metaClass)))
        fail(from + " will always fail");
    const CodeMark n = mark();
    // A cast to Class puts the limit into the code, other casts the target class itself; the
    // result type carries the same limit on.
    if (target == metaClassClass) {
        emitByte(0x13);
        emitObjectRef(limit);
    } else {
        emitByte(0x2E);
        emitObjectRef(target);
    }
    moveCode(k, n);
    result = valueOf(PropertyType(target, target == metaClassClass ? limit : nullptr));
    return true;
}

} // namespace vc::compiler
