/*
 * Compiles what an identifier names, with an optional 'default', 'static', 'global' or 'super'
 * prefix. compileReference settles the scope from the prefix, finds the field with expectedError
 * and then emits an enum tag, a variable, a function call or a named constant. Calls pass through
 * compileArguments, which uses compileExpression for the arguments and so can come back here. An
 * identifier that leads nowhere restores the entry mark and returns false, letting the caller try
 * another reading; after a prefix the same case throws.
 */
#include "compiler/expression_parts.h"

#include "compiler/class_index.h"
#include "compiler/keywords.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/field.h"
#include "engine/core/function.h"
#include "engine/core/property.h"

#include <algorithm>
#include <vector>

namespace vc::compiler {

using namespace expression;

namespace {

constexpr uint32_t kIterator = 0x4;
constexpr uint32_t kLatent = 0x8;
constexpr uint32_t kStatic = 0x2000;
constexpr uint32_t kOptional = 0x10;
// Tested against objectFlags, and kOptional against propertyFlags, while the three above belong to
// functionFlags. The value shared with kIterator is therefore no clash.
constexpr uint32_t kPublic = 0x4;

enum class Prefix { None, Default, Static, Global, Super };

bool isFunction(const UObject* object) {
    return dynamic_cast<const UFunction*>(object) != nullptr;
}

// The parameters of a call, in declaration order (the return value excluded).
std::vector<UProperty*> callParameters(const UFunction* function) {
    std::vector<UProperty*> parameters;
    for (UField* field = function->children; field; field = field->next) {
        auto* property = dynamic_cast<UProperty*>(field);
        // Bit 0x80 must be set and 0x400 clear: a parameter with 0x80 passes, the return value
        // with both bits does not, and neither does a local with none.
        if (property && (property->propertyFlags & 0x480) == 0x80) parameters.push_back(property);
    }
    return parameters;
}

bool takesObject(const UProperty* property) {
    return property->propertyType == vc::PropertyType::ObjectProperty ||
           property->propertyType == vc::PropertyType::ClassProperty;
}

// The Object class's own property of that name: Class and Outer get sharper types.
bool isRootProperty(const UProperty* property, Name name) {
    const UClass* owner = owningClass(const_cast<UProperty*>(property));
    // The owner must be the root class itself, so a property of the same name declared in another
    // class keeps its declared type.
    return property->name == name && owner && !owner->superField && owner->name == Name("Object");
}

// The argument list after "(": arguments in parameter order, 0x0B for an
// empty or skipped optional one, up to and including ")". Gives the token of
// the first argument (kind None when there is none).
Token compileArguments(ScriptCompiler& compiler, UFunction* function) {
    const std::string call = "Call to '" + function->name.toString() + "': ";
    const std::vector<UProperty*> parameters = callParameters(function);
    // An iterator over objects of a class given as a constant types its out
    // parameter as that class.
    const bool classFixesSecond = (function->functionFlags & kIterator) && parameters.size() >= 2 &&
                                  takesObject(parameters[0]) && takesObject(parameters[1]) &&
                                  parameters[0]->propertyClass == objects::classClass();
    UClass* fixedClass = nullptr;
    // The extra element keeps arguments[0] valid for a function without parameters; it then stays
    // an empty token of kind None.
    std::vector<Token> arguments(parameters.size() + 1);
    size_t i = 0;
    for (; i < parameters.size(); ++i) {
        // Without a comma the list ends here, which is allowed if this parameter is optional. The
        // loop after this one checks the remaining parameters.
        if (i > 0 && !compiler.matchSymbol(",")) {
            if (parameters[i]->propertyFlags & kOptional) break;
            fail(call + "missing or bad parameter " + std::to_string(i + 1));
        }
        if (compiler.peekSymbol("[")) {
            compiler.matchSymbol("[");
            Token named;
            if (!compiler.getIdentifier(named, true)) fail(call + "Missing name in named parameter spec");
            if (named.name.isNone()) fail(call + "Bad named parameter " + named.text);
            if (!compiler.matchSymbol("]")) fail(call + "Bad named parameter spec");
            // Moves forward to the named parameter and fills each optional one passed over with
            // 0x0B. With optional B, C and D, "F(a, [D] x)" emits a, 0x0B, 0x0B, x. The search
            // does not go back, so a parameter already given cannot be named again.
            for (; i < parameters.size() && parameters[i]->name != named.name; ++i) {
                if (!(parameters[i]->propertyFlags & kOptional))
                    fail(call + "Required parameter " + parameters[i]->name.toString() + " skipped");
                compiler.emitByte(0x0B);
            }
            if (i == parameters.size()) fail(call + "Named parameter " + named.text + " not found");
        }
        PropertyType type = PropertyType::fromProperty(*parameters[i]);
        if (i == 1 && fixedClass) type.object = fixedClass;
        // The null context makes a mismatch come back as -1, so the error can name the function
        // and the position of the parameter.
        const int32_t compiled =
            compiler.compileExpression(nullptr, &arguments[i], kWholeExpression, nullptr, type);
        if (compiled == -1) fail(call + "type mismatch in parameter " + std::to_string(i + 1));
        if (compiled == 0) {
            if (!(parameters[i]->propertyFlags & kOptional))
                fail(call + "bad or missing parameter " + std::to_string(i + 1));
            // An empty argument right before ")" emits nothing, because the closing 0x16 ends the
            // list. One in the middle needs a filler to keep later arguments in place: "F(a,,c)"
            // emits a, 0x0B, c.
            if (compiler.peekSymbol(")")) break;
            compiler.emitByte(0x0B);
        }
        // This must happen before the second parameter is compiled, since its required type is
        // narrowed to the class found here.
        if (i == 0 && classFixesSecond && arguments[0].isConstant() &&
            arguments[0].kind == TypeKind::Object && arguments[0].objectValue &&
            arguments[0].objectValue->objectClass == objects::classClass())
            fixedClass = static_cast<UClass*>(arguments[0].objectValue);
    }
    // After a break, i still points at the first parameter without an argument, so that one is
    // checked for being optional as well.
    for (; i < parameters.size(); ++i) {
        if (!(parameters[i]->propertyFlags & kOptional))
            fail(call + "Required parameter " + parameters[i]->name.toString() + " skipped");
    }
    if (!compiler.matchSymbol(")")) {
        Token next;
        if (compiler.getToken(next, nullptr, true) && next.isSymbol())
            fail(call + "Bad '" + next.text + "' or missing ')'");
        fail(call + "Bad expression or missing ')'");
    }
    return arguments[0];
}

// A named constant: its value text read as one constant token.
Token readNamedConstant(ScriptCompiler& compiler, const UConst& constant, const PropertyType& required) {
    // The compiler's input is pointed at the constant's text for one token. It must be put back on
    // the exception path too, or the compiler would be left reading the constant instead of the
    // source.
    const CodeMark saved = compiler.mark();
    compiler.text = constant.value.c_str();
    compiler.textLength = int32_t(constant.value.size());
    compiler.inputPos = compiler.prevPos = 0;
    Token value;
    bool read = false;
    try {
        read = compiler.getToken(value, &required, false);
    } catch (...) {
        compiler.restoreMark(saved, false, true);
        throw;
    }
    compiler.restoreMark(saved, false, true);
    if (!read || !value.isConstant()) fail("Error in constant");
    return value;
}

} // namespace

bool ScriptCompiler::compileFieldReference(UStruct* scope, const PropertyType& required,
                                           const Token& identifier, Token& result, bool selfContext,
                                           bool selfAvailable) {
    return compileReference(*this, scope, required, identifier, result, selfContext, selfAvailable, nullptr);
}

namespace expression {

bool compileReference(ScriptCompiler& compiler, UStruct* scope, const PropertyType& required,
                      const Token& identifier, Token& result, bool selfContext, bool selfAvailable,
                      std::string* referencedName) {
    const Keywords& words = keywords();
    // Taken after the identifier was read, so restoring it undoes a consumed prefix or symbol but
    // not the identifier; compileExpression rewinds that itself.
    const CodeMark entry = compiler.mark();
    Prefix prefix = Prefix::None;
    const char* kind = "Field";
    Token member = identifier;
    // Consumes the "." and puts the name behind it in place of the prefix. The lookup kind narrows
    // the search: 'default' accepts properties, the other prefixes functions.
    auto readMember = [&](const char* context, const char* lookupKind, Prefix which) {
        compiler.requireSymbol(".", context);
        compiler.getToken(member, nullptr, true);
        kind = lookupKind;
        prefix = which;
    };
    if (identifier.isIdentifier()) {
        if (identifier.name == words.Default) {
            readMember("'default'", "Property", Prefix::Default);
        } else if (identifier.name == words.Static) {
            readMember("'static'", "Function", Prefix::Static);
        } else if (identifier.name == words.Global) {
            if (!selfContext) fail("Can only use 'global' with self");
            if (!selfAvailable) fail("Can only use 'global' with concrete objects");
            // Starting at the class skips the state or function being compiled, so a version of
            // the function declared in a state is passed over.
            scope = owningClass(scope);
            readMember("'global'", "Function", Prefix::Global);
        } else if (identifier.name == words.Super && !compiler.peekSymbol("(")) {
            if (!selfContext) fail("Can only use 'super' with self");
            UStruct* enclosing = scope;
            // A struct for which outerScope gives nothing is left for its outer one; the lookup
            // then starts from the scope of the first that has one, not from the struct itself.
            while (enclosing && !outerScope(enclosing))
                enclosing = dynamic_cast<UStruct*>(enclosing->outer);
            if (!enclosing) fail("Can't use 'super': no superclass");
            scope = outerScope(enclosing);
            readMember("'super'", "Function", Prefix::Super);
        } else if (identifier.name == words.Super) {
            if (!selfContext) fail("Can only use 'super(classname)' with self");
            compiler.requireSymbol("(", "'super'");
            Token named;
            if (!compiler.getIdentifier(named, true)) fail("Missing class name");
            UClass* cls = compiler.classIndex->findObject(named.text);
            if (!cls) fail("Bad class name '" + named.text + "'");
            compiler.requireSymbol(")", "'super(classname)'");
            scope = cls;
            readMember("'super(classname)'", "Function", Prefix::Super);
        }
    }

    // The null context makes a missing field and one of the wrong kind both come back as null, so
    // the handling below decides between false and an error.
    UField* field = compiler.expectedError(scope, member.text, kind, nullptr);
    auto nothing = [&]() {
        if (prefix != Prefix::None)
            fail(std::string("Unknown ") + kind + " '" + member.text + "' in '" +
                 (scope ? scope->fullName() : std::string("None")) + "'");
        compiler.restoreMark(entry, true, true);
        return false;
    };
    if (!field) return nothing();

    if (auto* enumeration = dynamic_cast<UEnum*>(field)) {
        // The name of an enum alone is no value, so without a "." this is not taken as a
        // reference.
        if (!compiler.matchSymbol(".")) return nothing();
        const std::string missing = "Missing enum tag after '" + enumeration->name.toString() + "'";
        Token tag;
        if (!compiler.getToken(tag, nullptr, true)) fail(missing);
        // Tags count from 0, and the EnumCount name stands for the number of tags. With tags A, B
        // and C, "E.B" gives 1 and "E.EnumCount" gives 3.
        size_t value = enumeration->names.size();
        if (tag.name != words.EnumCount) {
            const auto found = std::find(enumeration->names.begin(), enumeration->names.end(), tag.name);
            if (tag.name.isNone() || found == enumeration->names.end()) fail(missing);
            value = size_t(found - enumeration->names.begin());
        }
        result = Token();
        result.type = TokenType::Constant;
        static_cast<PropertyType&>(result) = PropertyType(enumeration);
        result.byteValue = uint8_t(value);
        compiler.emitConstant(result);
        return true;
    }

    if (auto* property = dynamic_cast<UProperty*>(field)) {
        UClass* owner = owningClass(property);
        // The owner must be the very class being compiled, so a subclass cannot reach a private
        // variable it inherits.
        if (!(property->objectFlags & kPublic) && owner != compiler.compiledClass)
            fail("Can't access private variable '" + property->name.toString() + "' in '" + className(owner) +
                 "'");
        // 0x00 is used for variables of a function, 0x01 for those of an object and 0x02 for
        // default values. Without a self, a function's variables are still reachable, but an
        // object's need the 'default' prefix.
        uint8_t opcode = 0x00;
        if (prefix == Prefix::Default) {
            if (!dynamic_cast<UClass*>(property->outer))
                fail("You can't access the default value of static and local variables");
            opcode = 0x02;
        } else if (selfAvailable) {
            opcode = isFunction(property->outer) ? 0x00 : 0x01;
        } else if (!isFunction(property->outer)) {
            fail("You can only access default values of variables here");
        }
        if (property->propertyType == vc::PropertyType::BoolProperty) compiler.emitByte(0x2D);
        compiler.emitByte(opcode);
        compiler.emitObjectRef(property);
        PropertyType type = PropertyType::fromProperty(*property);
        // Marks the value as a variable that an Out parameter can take; function results and
        // constants have this flag cleared below.
        type.flags |= TypeFlags::Out;
        // The declared types would be too general: Class becomes a class value of the scope's own
        // class, and Outer takes its within class when there is one.
        if (isRootProperty(property, words.Class)) {
            type.metaClass = owningClass(scope);
        } else if (isRootProperty(property, words.Outer)) {
            const UClass* scopeClass = owningClass(scope);
            if (scopeClass && scopeClass->withinClass) type.object = scopeClass->withinClass;
        }
        result = valueOf(type);
        if (referencedName) *referencedName = property->name.toString();
        return true;
    }

    if (auto* function = dynamic_cast<UFunction*>(field)) {
        // A function name without "(" is no call. The mark is restored and the name may still be
        // read otherwise, unless a prefix ruled that out.
        if (!compiler.matchSymbol("(")) return nothing();
        compiler.hasEffect = true;
        const std::string name = function->name.toString();
        if (function->functionFlags & kLatent) compiler.checkAllowed(name.c_str(), Allow::StateCode);
        if (!(function->functionFlags & kStatic)) {
            if (!selfAvailable) fail("Can't call instance functions from within static functions");
            if (prefix == Prefix::Static) fail("Function '" + name + "' is not static");
        }
        if (function->functionFlags & kIterator) {
            compiler.checkAllowed(name.c_str(), Allow::Iterator);
            // Withdrawn before the arguments are compiled, so an iterator call nested inside them
            // is refused.
            compiler.topNest->allowed &= ~Allow::Iterator;
        }
        compiler.emitFunctionCall(function, prefix == Prefix::Super, prefix == Prefix::Global);
        const Token first = compileArguments(compiler, function);
        // Ends the argument list, which is why omitted trailing arguments need no filler. The call
        // opcode went out first, so the order is call, arguments, 0x16.
        compiler.emitByte(0x16);
        PropertyType type;
        // A function without a return value leaves the type at its default, and the call then
        // yields no usable value.
        if (UProperty* returned = returnValueProperty(function)) {
            type = PropertyType::fromProperty(*returned);
            type.flags &= ~TypeFlags::Out;
        }
        // Spawn makes an object of the class it is given, when the class is known.
        if (function->name == words.Spawn && first.kind == TypeKind::Object && first.metaClass &&
            type.kind == TypeKind::Object)
            type.object = first.metaClass;
        result = valueOf(type);
        return true;
    }

    if (auto* constant = dynamic_cast<UConst*>(field)) {
        Token value = readNamedConstant(compiler, *constant, required);
        // Coerced like a literal, so a named constant 3 used where a Float is required is emitted
        // as 3.0.
        value.coerceConstant(*compiler.classIndex, required);
        value.flags &= ~TypeFlags::Out;
        compiler.emitConstant(value);
        result = value;
        return true;
    }
    // Any other kind of field cannot be used as a value.
    return nothing();
}

} // namespace expression

} // namespace vc::compiler
