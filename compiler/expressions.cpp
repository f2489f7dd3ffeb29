/*
 * Compiles a script expression into bytecode by recursive descent. compileExpression turns a token
 * into an operand, applies index and member suffixes to it, hands it to compileOperators and lets
 * finish match the outcome to the type the caller requires. The stages pass along a Token that
 * holds the type so far, while the code goes straight to the compiler's output. Opcodes that
 * belong in front of an operand are emitted after it and then shifted to its start mark with
 * moveCode, so that mark must be taken before the operand is compiled.
 */
#include "compiler/expression_parts.h"

#include "compiler/class_index.h"
#include "compiler/dependencies.h"
#include "compiler/keywords.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/property.h"

namespace vc::compiler {

namespace expression {

void fail(const std::string& message) {
    detail::throwCompileError(message);
}

Token valueOf(const PropertyType& type) {
    Token result;
    static_cast<PropertyType&>(result) = type;
    return result;
}

UClass* objectClass(ScriptCompiler& compiler) {
    return compiler.classIndex->findObject("Object");
}

std::string className(const UObject* cls) {
    return cls ? cls->name.toString() : std::string("None");
}

} // namespace expression

using namespace expression;

namespace {

bool isMetaClass(const UClass* cls) {
    return cls && cls == objects::classClass();
}

// R.Member of a struct value.
void compileStructMember(ScriptCompiler& compiler, Token& r, const CodeMark& start, std::string& lastName) {
    Token member;
    compiler.getToken(member, nullptr, true);
    UStruct* structure = r.structType();
    UProperty* found = nullptr;
    // A name of None is not looked up and ends in the unknown member error, as does a value
    // without a struct type.
    if (structure && !member.name.isNone()) {
        for (UField* field : scopeFields(structure)) {
            auto* property = dynamic_cast<UProperty*>(field);
            if (property && property->name == member.name) {
                found = property;
                break;
            }
        }
    }
    if (!found) fail("Unknown member '" + member.text + "' in struct '" + className(structure) + "'");
    PropertyType type = PropertyType::fromProperty(*found);
    // The flags of the struct value are added to the member's own, so a member of an Out struct is
    // itself Out and a member of a Const struct stays Const.
    type.flags = (found->propertyFlags & (0x2 | 0x1000 | 0x2000)) | r.flags;
    // The struct's code already stands at start. The opcode and member reference are written
    // behind it and then moved ahead, giving 0x36, member, struct expression, with 0x2D before
    // them for a bool.
    const CodeMark m = compiler.mark();
    if (found->propertyType == vc::PropertyType::BoolProperty) compiler.emitByte(0x2D);
    compiler.emitByte(0x36);
    compiler.emitObjectRef(found);
    compiler.moveCode(start, m);
    r = valueOf(type);
    lastName = member.text;
}

// R.Member of an object, or R.Default.Member / R.Static.Call() of a class value.
void compileContext(ScriptCompiler& compiler, Token& r, const CodeMark& start, const PropertyType& required,
                    std::string& lastName) {
    const Keywords& words = keywords();
    UClass* cls = r.classType();
    if (compiler.compiledClass && cls) {
        // The member is looked up in the value's class or, for a class value, in the class it
        // stands for, so the compiled class records both as dependencies.
        addDependency(compiler.compiledClass, cls, false);
        if (isMetaClass(cls) && r.metaClass) addDependency(compiler.compiledClass, r.metaClass, false);
    }
    // The keyword is peeked at and not consumed, because the getToken below must still read it as
    // the member. Without one of the two keywords, even a class value is treated as an ordinary
    // object.
    const bool classContext =
        isMetaClass(cls) && (compiler.peekIdentifier(words.Default) || compiler.peekIdentifier(words.Static));
    const CodeMark m = compiler.mark();
    compiler.emitByte(classContext ? 0x12 : 0x19);
    compiler.moveCode(start, m);
    Token member;
    compiler.getToken(member, nullptr, true);
    const CodeMark memberStart = compiler.mark();
    Token result;
    if (classContext) {
        // The keyword itself is the identifier: the reference reads its default or static prefix.
        if (!compileReference(compiler, r.metaClass, required, member, result, false, false, &lastName))
            fail("'" + className(r.metaClass) + "': Bad context expression");
    } else if (!compileReference(compiler, cls, required, member, result, false, true, &lastName)) {
        fail("Unrecognized member '" + member.text + "' in class '" + className(cls) + "'");
    }
    // The length of the member code is known only once it has been compiled, so the word is
    // written last and moved in front. It counts the member code alone: code from offset 20 to 29
    // gives 9.
    const CodeMark p = compiler.mark();
    compiler.emitWord(uint32_t(p.codeSize - memberStart.codeSize));
    compiler.checkVariableSize(uint32_t(result.size()), "Context expression");
    compiler.moveCode(memberStart, p);
    r = result;
}

// new [(Parent [, Name [, Flags]])] ClassExpr [()]
void compileNew(ScriptCompiler& compiler, Token& r) {
    UClass* object = objectClass(compiler);
    // The opcode is followed by three operand slots, parent, name and flags, and then the class
    // expression. An omitted slot must still be filled with 0x0B: "new(P) C" becomes 0x11, P,
    // 0x0B, 0x0B, C. Empty parentheses count as none.
    compiler.emitByte(0x11);
    UClass* parent = compiler.compiledClass;
    bool parenthesised = false;
    if (compiler.matchSymbol("(")) {
        if (!compiler.matchSymbol(")")) parenthesised = true;
    }
    if (parenthesised) {
        Token outer;
        compiler.compileExpression("'new' parent object", &outer, kWholeExpression, nullptr,
                                   PropertyType(object, nullptr));
        // This is the static type of the parent, kept for the within check below; a parent
        // expression without a known class counts as a plain Object.
        parent = outer.classType() ? outer.classType() : object;
        if (compiler.matchSymbol(",")) {
            compiler.compileExpression("'new' name", nullptr, kWholeExpression, nullptr,
                                       PropertyType(TypeKind::Name));
            if (compiler.matchSymbol(","))
                compiler.compileExpression("'new' flags", nullptr, kWholeExpression, nullptr,
                                           PropertyType(TypeKind::Int));
            else
                compiler.emitByte(0x0B);
        } else {
            compiler.emitByte(0x0B);
            compiler.emitByte(0x0B);
        }
        compiler.requireSymbol(")", "'new'");
    } else {
        for (int i = 0; i < 3; ++i)
            compiler.emitByte(0x0B);
    }
    Token classValue;
    compiler.compileExpression("'new'", &classValue, kWholeExpression, nullptr,
                               PropertyType(objects::classClass(), object));
    UClass* made = classValue.metaClass;
    // A class value with no known metaclass is refused, since neither the type of the new object
    // nor its within class could be told.
    if (!made) fail("'new': Invalid class");
    r = valueOf(PropertyType(made, nullptr));
    // A class without a within class may be made inside anything.
    if (UClass* within = made->withinClass; within && !(parent && parent->isChildOf(within))) {
        fail("'new': " + className(made) + " objects must reside in " + className(within) + " objects, not " +
             className(parent) + " objects");
    }
    if (compiler.matchSymbol("(")) compiler.requireSymbol(")", "'new' constructor parameters");
}

// The checks and implicit conversion against the type the caller requires.
int32_t finish(ScriptCompiler& compiler, const char* context, Token* result, const PropertyType& required,
               Token& r, const CodeMark& start) {
    auto give = [&](int32_t value) {
        if (result) *result = r;
        return value;
    };
    if (r.kind == TypeKind::None) {
        if (required.kind != TypeKind::None && context)
            fail(std::string("Bad or missing expression in ") + context);
        return give(0);
    }
    if (required.isCompatibleWith(r, false)) {
        // A struct is copied whole, so a derived one would write past a base's
        // room: the copy needs the very struct.
        if (required.kind == TypeKind::Struct && r.structType() != required.structType()) {
            if (!context) return give(-1);
            fail(std::string("Type mismatch in ") + context + ": a " + r.structType()->name.toString() +
                 " struct is larger than the " + required.structType()->name.toString() + " expected");
        }
        return give(1);
    }
    const uint32_t entry = required.conversion(r);
    // A conversion yields a new value and not a variable that can be written back, so an Out
    // requirement that was not met directly above cannot be met by converting.
    if (required.flags & TypeFlags::Out) {
        if (!context) return give(-1);
        if (r.isConstant()) fail("Expecting a variable, not a constant");
        if (r.flags & TypeFlags::Const) fail(std::string("Const mismatch in Out variable ") + context);
        fail(std::string("Type mismatch in Out variable ") + context);
    }
    if (required.arrayDim != 1 || r.arrayDim != 1) {
        if (!context) return give(-1);
        fail(std::string("Array mismatch in ") + context);
    }
    // Coerce admits any conversion that exists, while other requirements need one marked
    // Automatic. An enum byte takes no converted value at all, even with Coerce.
    const bool allowed = ((required.flags & TypeFlags::Coerce) ? entry != ConversionBits::None
                                                               : (entry & ConversionBits::Automatic) != 0) &&
                         !(required.kind == TypeKind::Byte && required.enumType());
    if (!allowed) {
        if (!context) return give(-1);
        fail(std::string("Type mismatch in ") + context);
    }
    const CodeMark m = compiler.mark();
    // Only the low byte of the conversion entry goes into the code, and it is moved ahead of the
    // whole expression it applies to.
    compiler.emitByte(uint8_t(entry));
    compiler.moveCode(start, m);
    // The converted value keeps the required struct, enum or class, so that
    // member access and later checks see a whole type.
    PropertyType converted(required.kind);
    converted.object = required.object;
    converted.metaClass = required.metaClass;
    r = valueOf(converted);
    return give(1);
}

} // namespace

// The return value is that of finish. The hint, when given, replaces the required type for reading
// the first token only; the final check still uses the required type.
int32_t ScriptCompiler::compileExpression(const char* context, Token* result, int32_t maxPrecedence,
                                          const PropertyType* hint, PropertyType required) {
    detail::NestingGuard depth(expressionDepth, kMaxExpressionDepth, "Expression is");
    const Keywords& words = keywords();
    const CodeMark start = mark();
    Token r;
    std::string lastName;
    bool operand = true;
    if (!getToken(r, hint ? hint : &required, false)) {
        r = Token();
        operand = false;
    } else if (r.isConstant()) {
        // The constant takes the required type before it is emitted, so an Int 3 where a Float is
        // required is written as 3.0 and needs no conversion opcode.
        r.coerceConstant(*classIndex, required);
        r.flags &= ~TypeFlags::Out;
        emitConstant(r);
    } else if (r.text == "(") {
        Token inner;
        // With a null context a mismatch inside the parentheses comes back as -1 and is let
        // through: operators after the ")" may still change the type, and the outer finish reports
        // what remains. Just a missing expression is an error here.
        if (compileExpression(nullptr, &inner, kWholeExpression, nullptr, required) == 0)
            fail("Bad or missing expression in parenthesis");
        requireSymbol(")", "expression");
        if (inner.kind == TypeKind::None) fail("Bad or missing expression in parenthesis");
        r = inner;
    } else if (isConversionKeyword(r.name) && matchSymbol("(")) {
        const Token keyword = r;
        compileTypeConversion(*this, keyword, start, r);
    } else if (r.isIdentifier() && r.name == words.Self) {
        checkAllowed("'self'", Allow::Self);
        emitByte(0x17);
        r = valueOf(PropertyType(compiledClass, nullptr));
    } else if (r.isIdentifier() && r.name == words.New) {
        compileNew(*this, r);
    } else {
        const Token identifier = r;
        Token reference;
        // Without a nest level there is no self, so references are compiled as in a static
        // function.
        const bool selfAvailable = topNest && (topNest->allowed & Allow::Self);
        // The class cast is tried before the field lookup, so it wins where an identifier could be
        // read as either.
        if (identifier.isIdentifier() && compileClassCast(identifier, reference)) {
            r = reference;
        } else if (identifier.isIdentifier() && compileReference(*this, codeTarget, required, identifier,
                                                                 reference, true, selfAvailable, &lastName)) {
            r = reference;
        } else {
            // No operand: the token may be a prefix operator.
            rewindTo(identifier);
            r = Token();
            operand = false;
        }
    }

    // Each pass applies one suffix and leaves r as the operand of the next, so "A[i].B" takes two
    // passes. An array accepts nothing but "[", and one left unindexed goes on as a whole array.
    while (operand) {
        if (r.arrayDim != 1) {
            if (!matchSymbol("[")) break;
            // Element access to a dynamic array has no token the interpreter runs.
            if (r.arrayDim == 0) fail("Dynamic arrays cannot be indexed");
            // The index is compiled behind the array's code and then moved ahead with its opcode,
            // giving 0x1A, index, array. A dimension of 1 marks r as a single element, which lets
            // the next pass accept a member.
            const CodeMark m = mark();
            emitByte(0x1A);
            r.arrayDim = 1;
            compileExpression("array index", nullptr, kWholeExpression, nullptr, PropertyType(TypeKind::Int));
            if (!matchSymbol("]")) fail(lastName + " is an array; expecting ']'");
            moveCode(start, m);
            // An element is no constant, whatever the array was.
            r.type = TokenType::None;
        } else if (r.kind == TypeKind::Struct && matchSymbol(".")) {
            compileStructMember(*this, r, start, lastName);
        } else if (r.kind == TypeKind::Object && matchSymbol(".")) {
            compileContext(*this, r, start, required, lastName);
        } else {
            break;
        }
    }

    // Also runs when no operand was found: r then has kind None, and the token put back by
    // rewindTo can be read as a prefix operator.
    compileOperators(*this, r, maxPrecedence, start);
    return finish(*this, context, result, required, r, start);
}

void ScriptCompiler::compileRequiredExpression(PropertyType& type, const char* context) {
    const CodeMark k = mark();
    requireSymbol("(", context);
    Token value;
    if (compileExpression(context, &value, kWholeExpression, nullptr, PropertyType()) == 0)
        fail(std::string("Bad or missing expression in ") + context);
    requireSymbol(")", context);
    type = value;
    // Discards the code emitted since the mark but leaves the source position after the ")", so
    // the caller gets the type of the expression and no bytecode.
    restoreMark(k, true, false);
}

// Rewrites the constant in place when its value can be carried over to the required kind. In the
// other cases it is left untouched, and finish decides whether a conversion or an error follows.
void Token::coerceConstant(ClassIndex& index, const PropertyType& required) {
    if (type != TokenType::Constant) return;
    int32_t integral = 0;
    // Replaces the whole type part, so even retyping to the same kind has a use: it strips an enum
    // and the flags from a constant.
    auto retype = [&](int32_t newKind) { static_cast<PropertyType&>(*this) = PropertyType(newKind); };
    // The range is tested before the cast because casting a float outside the int range is
    // undefined. The upper bound is exclusive, as 2147483648 itself does not fit. 3.0 gives 3 and
    // passes; 3.5 also gives 3, which compares unequal, and stays a Float.
    const bool floatIsIntegral = kind == TypeKind::Float && floatValue >= -2147483648.0f &&
                                 floatValue < 2147483648.0f &&
                                 float(integral = int32_t(floatValue)) == floatValue;
    switch (required.kind) {
    case TypeKind::Byte:
        if (required.enumType()) return;
        if (kind == TypeKind::Byte) {
            retype(TypeKind::Byte);
        } else if (kind == TypeKind::Int && uint32_t(intValue) <= 254) {
            // The unsigned comparison above rejects negative values too: -1 becomes 4294967295.
            // 254 is taken, while 255 stays an Int.
            byteValue = uint8_t(intValue);
            retype(TypeKind::Byte);
        } else if (floatIsIntegral && floatValue >= 0 && floatValue < 255) {
            byteValue = uint8_t(integral);
            retype(TypeKind::Byte);
        }
        return;
    case TypeKind::Int:
        if (kind == TypeKind::Byte) {
            intValue = byteValue;
            retype(TypeKind::Int);
        } else if (kind == TypeKind::Int) {
            retype(TypeKind::Int);
        } else if (floatIsIntegral) {
            intValue = integral;
            retype(TypeKind::Int);
        }
        return;
    case TypeKind::Bool:
        if (kind == TypeKind::Bool) retype(TypeKind::Bool);
        return;
    case TypeKind::Float:
        if (kind == TypeKind::Int) {
            floatValue = float(intValue);
            retype(TypeKind::Float);
        } else if (kind == TypeKind::Byte) {
            floatValue = float(byteValue);
            retype(TypeKind::Float);
        } else if (kind == TypeKind::Float) {
            retype(TypeKind::Float);
        }
        return;
    case TypeKind::Object: {
        if (kind != TypeKind::Object) return;
        UClass* constantClass = objectValue ? objectValue->objectClass : nullptr;
        const UClass* requiredClass = required.classType();
        // When a class is required, an object constant with no object behind it has no class to
        // compare and keeps its type.
        if (requiredClass && !(constantClass && constantClass->isChildOf(requiredClass))) return;
        retype(TypeKind::Object);
        // retype has cleared the class, so it is set again from the object itself. For a constant
        // that is a class, metaClass records which one, and compileNew and member access depend on
        // that.
        object = constantClass;
        if (isMetaClass(constantClass)) metaClass = static_cast<UClass*>(objectValue);
        return;
    }
    case TypeKind::Name:
        if (kind == TypeKind::Name) retype(TypeKind::Name);
        return;
    case TypeKind::Struct:
        if (required.isVector() && isVector()) {
            retype(TypeKind::Struct);
            object = index.findStruct("Vector");
        } else if (required.isRotator() && isRotator()) {
            retype(TypeKind::Struct);
            object = index.findStruct("Rotator");
        }
        return;
    default:
        return;
    }
}

} // namespace vc::compiler
