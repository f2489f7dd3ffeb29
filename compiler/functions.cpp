/*
 * Compiles the declaration of a script function, event or operator, from its specifiers to the ';'
 * or '{' after its parameter list. parseFunctionDeclaration gathers the specifiers into one flag
 * word, reads the return type and name, pushes a nest level that supplies the function object, and
 * adds the parameters and return value to it. While that level is still on the stack,
 * findOverriddenFunction links the function to the one it overrides or rejects a mismatch.
 * Operators get an internal name spelled from their symbol and parameter types, so their parameter
 * list is read twice.
 */
#include "compiler/keywords.h"
#include "compiler/script_compiler.h"

#include "engine/core/class.h"
#include "engine/core/function.h"
#include "engine/core/property.h"
#include "engine/core/state.h"

#include <utility>
#include <vector>

namespace vc::compiler {

namespace {

namespace Flag {
using namespace vc::FunctionFlags;
// The bits the engine has no names for.
constexpr uint32_t PreOperator = 0x10;
constexpr uint32_t Exec = 0x200;
constexpr uint32_t Event = 0x800;
constexpr uint32_t Operator = 0x1000;
} // namespace Flag

// Property flags of parameters.
constexpr uint32_t OptionalParm = 0x10;
// The value equals Flag::Exec, but this bit belongs to a property's flags and must not be mixed
// with function flags.
constexpr uint32_t SkipParm = 0x200;
constexpr uint32_t ReturnValueFlags = 0x580;
constexpr uint32_t ParameterModifiersDisallowed = 0xFFFFF06F;
constexpr int32_t MaxParameters = 16;
// The native function table has this many slots.
constexpr int32_t NativeTableSize = 4096;
constexpr uint32_t PublicObjectFlag = 0x4;

// The flag of a specifier that only adds its flag; 0 for other words.
uint32_t plainSpecifierFlag(const Keywords& k, Name word) {
    const std::pair<Name, uint32_t> specifiers[] = {
        {k.Final, Flag::Final},       {k.Iterator, Flag::Iterator},   {k.Latent, Flag::Latent},
        {k.Singular, Flag::Singular}, {k.Simulated, Flag::Simulated}, {k.Exec, Flag::Exec}};
    for (const auto& [name, flag] : specifiers)
        if (name == word) return flag;
    return 0;
}

// The name part of one character of an operator's symbol.
std::string operatorNamePart(unsigned char c) {
    // Spells a symbol as words, one character at a time, so that '<=' becomes LessEqual.
    // Characters without a case, such as letters, pass unchanged, so an operator named by a word
    // keeps its spelling.
    switch (c) {
    case ' ':
        return "Spc";
    case '!':
    case '`':
        return "Not";
    case '"':
        return "DoubleQuote";
    case '#':
        return "Pound";
    case '$':
        return "Concat";
    case '%':
        return "Percent";
    case '&':
        return "And";
    case '\'':
        return "SingleQuote";
    case '(':
        return "OpenParen";
    case ')':
        return "CloseParen";
    case '*':
        return "Multiply";
    case '+':
        return "Add";
    case ',':
        return "Comma";
    case '-':
        return "Subtract";
    case '.':
        return "Dot";
    case '/':
        return "Divide";
    case ':':
        return "Colon";
    case ';':
        return "Semicolon";
    case '<':
        return "Less";
    case '=':
        return "Equal";
    case '>':
        return "Greater";
    case '?':
        return "Question";
    case '@':
        return "At";
    case '[':
        return "OpenBracket";
    case '\\':
        return "Backslash";
    case ']':
        return "CloseBracket";
    case '^':
        return "Xor";
    case '{':
        return "OpenBrace";
    case '|':
    case 0x7F:
        return "Or";
    case '}':
        return "CloseBrace";
    case '~':
        return "Complement";
    default:
        return std::string(1, char(c));
    }
}

// The part of an operator's name for one parameter type.
std::string typeNamePart(const PropertyType& type) {
    // Objects and structs go by the name of their own type, so that overloads for two different
    // structs get different function names. Other kinds use just the name of the kind.
    if (type.kind == TypeKind::Object && type.object) return type.object->name.toString();
    if (type.kind == TypeKind::Struct && type.object) return type.object->name.toString();
    return typeKindName(type.kind);
}

// Parameters and return value of a function, in declaration order.
std::vector<UProperty*> signature(const UFunction* function) {
    // Children that are not properties, or lack the Parm flag, are left out. The list points to
    // the function's own properties, not to copies.
    std::vector<UProperty*> found;
    for (UField* field = function->children; field; field = field->next) {
        auto* property = dynamic_cast<UProperty*>(field);
        if (property && (property->propertyFlags & TypeFlags::Parm)) found.push_back(property);
    }
    return found;
}

} // namespace

// Works in stages, each leaving the parse position where the next one starts: specifiers, return
// type, name, parameters, return property, final checks. needSemicolon is changed only for a
// function with a body, where it becomes false.
void ScriptCompiler::parseFunctionDeclaration(Token& first, bool& needSemicolon) {
    const Keywords& k = keywords();
    uint32_t flags = 0;
    int32_t precedence = 0;
    int32_t nativeNumber = 0;
    // Counts the return value too: 3 for a binary operator, 2 for a prefix or postfix one.
    int32_t expectedCount = 0;
    bool isPrivate = false;
    const char* kind = nullptr;

    Token token = first;
    // Specifiers may come in any order. The loop ends at the first word that is none of them, so
    // in 'static final function int Foo(' it stops at 'int'.
    for (;;) {
        if (!token.isIdentifier()) break;
        const Name word = token.name;
        if (word == k.Function || word == k.Event) {
            checkAllowed("'Function'", Allow::Function);
            kind = word == k.Function ? "function" : "event";
            if (word == k.Event) flags |= Flag::Event;
        } else if (word == k.Operator) {
            checkAllowed("'Operator'", Allow::Function);
            if (!matchSymbol("(")) detail::throwCompileError("Missing '(' and precedence after 'Operator'");
            if (!getConstInt(precedence, nullptr)) detail::throwCompileError("Missing precedence value");
            if (precedence < 0 || precedence > 255) detail::throwCompileError("Bad precedence value");
            if (!matchSymbol(")")) detail::throwCompileError("Missing ')' after operator precedence");
            flags |= Flag::Operator;
            kind = "operator";
            expectedCount = 3;
        } else if (word == k.PreOperator || word == k.PostOperator) {
            const bool pre = word == k.PreOperator;
            checkAllowed(pre ? "'PreOperator'" : "'PostOperator'", Allow::Function);
            // Prefix and postfix operators both carry Flag::Operator, so the later operator tests
            // cover them. A postfix operator gets the same flags here as a binary one and differs
            // by kind and expectedCount.
            flags |= pre ? Flag::Operator | Flag::PreOperator : Flag::Operator;
            kind = pre ? "preoperator" : "postoperator";
            expectedCount = 2;
        } else if (word == k.Native || word == k.Intrinsic) {
            flags |= Flag::Native;
            if (matchSymbol("(")) {
                if (!getConstInt(nativeNumber, nullptr)) detail::throwCompileError("Missing native id");
                // The function's native number is 16-bit and the table has 4096 slots.
                if (nativeNumber < 0 || nativeNumber >= NativeTableSize)
                    detail::throwCompileError("Bad native id " + std::to_string(nativeNumber) + " (0 to " +
                                              std::to_string(NativeTableSize - 1) + ")");
                if (!matchSymbol(")")) detail::throwCompileError("Missing ')' after internal id");
            }
        } else if (word == k.Static) {
            UStruct* scope = currentScope();
            // The second cast lets classes through, so the error is raised just for a state
            // proper.
            if (dynamic_cast<UState*>(scope) && !dynamic_cast<UClass*>(scope))
                detail::throwCompileError("Static functions cannot exist in a state");
            flags |= Flag::Static;
        } else if (const uint32_t plain = plainSpecifierFlag(k, word)) {
            flags |= plain;
        } else if (word == k.Private) {
            // Private functions are accepted; they only lose the public object flag.
            isPrivate = true;
        } else {
            break;
        }
        if (!getToken(token, nullptr, true)) {
            token = Token();
            break;
        }
    }
    // Puts back the word that ended the loop, because it starts the return type or is the name
    // itself. At the end of input the token is empty and nothing is put back.
    if (token.type != TokenType::None) rewindTo(token);
    if (!kind) detail::throwCompileError("Missing 'function'");

    // The return type, unless the name and "(" come at once.
    const CodeMark declarationStart = mark();
    PropertyType returnType;
    uint32_t returnObjectFlags = 0;
    bool hasReturn = false;
    {
        // Looks two tokens ahead: 'Foo(' has no return type, while in 'int Foo(' the identifier is
        // followed by another word, so a type is read. The mark is restored in both cases before
        // the real parse.
        Token probe;
        const bool nameFirst = getIdentifier(probe, true) && peekSymbol("(");
        restoreMark(declarationStart, false, true);
        if (!nameFirst)
            hasReturn = parseVariableType(currentScope(), returnType, returnObjectFlags, 0xFFFFFFFF, nullptr);
    }

    Token nameToken;
    const bool named = getIdentifier(nameToken, true) || ((flags & Flag::Operator) && getSymbol(nameToken));
    if (!named) detail::throwCompileError(std::string("Missing ") + kind + " name");
    if (!matchSymbol("(")) detail::throwCompileError(std::string("Bad ") + kind + " definition");

    if (flags & Flag::Native) {
        // Number 0 is the same as giving no number, so 'native(0)' is not bound by this rule.
        if (nativeNumber != 0 && !(flags & Flag::Final))
            detail::throwCompileError("Numbered native functions must be final");
    } else {
        if (flags & Flag::Latent) detail::throwCompileError("Only native functions may use 'Latent'");
        if (flags & Flag::Iterator) detail::throwCompileError("Only native functions may use 'Iterator'");
    }

    std::string internalName = nameToken.text;
    // The function object gets its name in pushNest, so an operator's parameter types must be
    // known before that call. The list is therefore scanned here and parsed again below. For '+='
    // the name is AddEqual, then '_' and one part for each type.
    if (flags & Flag::Operator) {
        internalName.clear();
        for (unsigned char c : nameToken.text)
            internalName += operatorNamePart(c);
        if (!peekSymbol(")")) {
            internalName += "_";
            if (flags & Flag::PreOperator) internalName += "Pre";
            // The parameter types, read ahead without creating anything.
            const CodeMark afterParen = mark();
            do {
                PropertyType type;
                uint32_t objectFlags = 0;
                parseVariableType(currentScope(), type, objectFlags, ParameterModifiersDisallowed,
                                  "Function parameter");
                parseVariable(currentScope(), type, objectFlags, false, nullptr, "Function parameter", Name(),
                              true);
                internalName += typeNamePart(type);
            } while (matchSymbol(","));
            requireSymbol(")", "parameter list");
            restoreMark(afterParen, false, true);
        }
    }

    pushNest(NestType::Function, Name::intern(internalName), nullptr);
    auto* function = dynamic_cast<UFunction*>(top().node);
    if (!function) detail::throwCompileError("Internal error: no function for '" + internalName + "'");
    function->functionFlags |= flags;
    // Both values were range checked while parsing, so the narrowing casts lose nothing.
    function->operatorPrecedence = uint8_t(precedence);
    function->nativeIndex = uint16_t(nativeNumber);
    function->friendlyName = Name::intern(nameToken.text);
    if (isPrivate) function->objectFlags &= ~PublicObjectFlag;

    int32_t count = 0;
    if (!matchSymbol(")")) {
        bool optionalSeen = false;
        do {
            PropertyType type;
            uint32_t objectFlags = 0;
            parseVariableType(function, type, objectFlags, ParameterModifiersDisallowed,
                              "Function parameter");
            type.flags |= TypeFlags::Parm;
            UProperty* parameter = parseVariable(function, type, objectFlags, false, nullptr,
                                                 "Function parameter", Name(), false);
            ++count;
            if (type.kind == TypeKind::Bool && (type.flags & TypeFlags::Out))
                detail::throwCompileError("Booleans may not be out parameters");
            // count already includes this parameter, so 2 means the second one.
            if ((type.flags & SkipParm) &&
                !(count == 2 && (flags & Flag::Native) && (flags & Flag::Operator)))
                detail::throwCompileError("Only parameter 2 of native operators may be 'Skip'");
            if (matchSymbol("=")) parameter->propertyFlags |= OptionalParm;
            // Once a parameter is optional, those after it must be too: with a required, an
            // optional and a required one, the third raises the error.
            if (parameter->propertyFlags & OptionalParm)
                optionalSeen = true;
            else if (optionalSeen)
                detail::throwCompileError(
                    "After an optional parameters, all other parmeters must be optional");
        } while (matchSymbol(","));
        requireSymbol(")", "parameter list");
    }

    // The return type was read before the name, but its property is made here, after the
    // parameters.
    if (hasReturn) {
        returnType.flags |= ReturnValueFlags;
        parseVariable(function, returnType, returnObjectFlags, true, "ReturnValue", "Function return type",
                      Name(), false);
        ++count;
    }
    // The return value is counted, so a function that has one can take 15 parameters; a sixteenth
    // makes the count 17 and fails.
    if (count > MaxParameters)
        detail::throwCompileError("'" + function->name.toString() + "': too many parameters");

    if (flags & Flag::Operator) {
        // Both counts include the return value, hence the minus 1 in the message. The next check
        // is still needed: a binary operator with three parameters and no return value also
        // reaches 3.
        if (count != expectedCount)
            detail::throwCompileError(std::string(kind) + " must have " + std::to_string(expectedCount - 1) +
                                      " parameters");
        if (!hasReturn) detail::throwCompileError("Operator must have a return value");
        if (!(flags & Flag::Final)) detail::throwCompileError("Operators must be declared as 'Final'");
    }

    // The ';' is merely peeked at and stays unread. Anything else must be '{', which opens a body.
    if (!peekSymbol(";")) {
        function->functionFlags |= Flag::Defined;
        if (flags & Flag::Native)
            detail::throwCompileError("Native functions may only be declared, not defined");
        requireSymbol("{", kind);
        needSemicolon = false;
    }

    // Must come before popNest, because the search starts one level below the function's own.
    findOverriddenFunction(*function, kind, nameToken.text, declarationStart);

    if (!(function->functionFlags & Flag::Defined)) popNest(NestType::Function, kind);
}

// Searches the enclosing scopes from the inside out for a function with the same name and operator
// bits. The first one whose parameters match has its specifiers compared and becomes superField;
// with no match the function is left as it is.
void ScriptCompiler::findOverriddenFunction(UFunction& function, const char* kind,
                                            const std::string& nameText, const CodeMark& declarationStart) {
    const std::string redefinition =
        std::string("Redefinition of '") + kind + " " + nameText + "' differs from original";
    constexpr uint32_t OperatorBits = Flag::Operator | Flag::PreOperator;
    // Native, Event, Singular and Simulated are not in this set, so an override may differ in
    // them.
    constexpr uint32_t ComparedBits =
        Flag::Final | Flag::Iterator | Flag::Latent | Flag::PreOperator | Flag::Exec | Flag::Static;
    const std::vector<UProperty*> mine = signature(&function);
    // Level nestCount - 1 is the function itself. With a nestCount of 4 the search visits levels 2
    // and 1; level 0 is not searched.
    for (int32_t level = nestCount - 2; level >= 1; --level) {
        for (UField* field : scopeFields(nests[size_t(level)].node)) {
            auto* other = dynamic_cast<UFunction*>(field);
            if (!other || other == &function || other->name != function.name ||
                (other->functionFlags & OperatorBits) != (function.functionFlags & OperatorBits))
                continue;
            const std::vector<UProperty*> theirs = signature(other);
            if (other->operatorPrecedence != function.operatorPrecedence) {
                if (theirs.size() == mine.size())
                    detail::throwCompileError("Overloaded operator differs in precedence");
                detail::throwCompileError(redefinition);
            }
            // The sizes include the return value. Two parameters without a return value and one
            // parameter with it both give 2, which the second condition tells apart.
            if (theirs.size() != mine.size() ||
                (returnValueProperty(other) != nullptr) != (returnValueProperty(&function) != nullptr))
                detail::throwCompileError(redefinition);
            bool differs = false;
            for (size_t i = 0; i < mine.size() && !differs; ++i) {
                if (PropertyType::fromProperty(*mine[i]).isCompatibleWith(
                        PropertyType::fromProperty(*theirs[i]), true))
                    continue;
                // The loop stops at the first mismatch, so on reaching the return value each entry
                // before it was compatible.
                if (mine[i]->propertyFlags & TypeFlags::ReturnValue)
                    detail::throwCompileError(std::string("Redefinition of ") + kind + " " + nameText +
                                              " differs only by return type");
                if (!(function.functionFlags & Flag::Operator)) detail::throwCompileError(redefinition);
                differs = true;
            }
            // Another overload of the operator.
            if (differs) continue;

            // XOR keeps the bits that just one side has: Final and Static against Final leaves
            // Static, which is an error. The Exec exception works one way, so adding 'Exec' when
            // the original lacks it still fails.
            uint32_t difference = (other->functionFlags ^ function.functionFlags) & ComparedBits;
            // An exec function may be overridden without repeating 'Exec'.
            if ((other->functionFlags & Flag::Exec) && !(function.functionFlags & Flag::Exec))
                difference &= ~Flag::Exec;
            if (difference)
                detail::throwCompileError("Function '" + nameText + "' specifiers differ from original");
            // Final is among the compared bits, so this point is reached with both functions
            // final; a redeclaration without 'Final' has already failed above.
            if (other->functionFlags & Flag::Final) {
                restoreMark(declarationStart, false, true);
                detail::throwCompileError(nameText + ": Can't override a 'final' function");
            }
            function.superField = other;
            return;
        }
    }
}

} // namespace vc::compiler
