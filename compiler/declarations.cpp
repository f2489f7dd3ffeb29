/*
 * Reads the const, enum, struct and ignores declarations and the # directives of a script class
 * and turns them into fields linked into the enclosing scope. Each method starts after its keyword
 * has been taken, reads tokens from the shared input position and leaves the closing ";" to its
 * caller, as parseStruct shows for the declarations nested in it. A new field goes to the head of
 * scope->children, so that list runs from newest to oldest. Errors leave through
 * throwCompileError, and an enum or struct is already linked by the time its body is read. Before
 * a struct member is added, the helpers at the top check that the struct stays finite in size and
 * within MaxTypeDepth.
 */
#include "compiler/keywords.h"
#include "compiler/script_compiler.h"

#include "engine/core/class.h"
#include "engine/core/function.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/core/state.h"
#include "engine/vm/probes.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace vc::compiler {

namespace {

// In bytes. parseConst cuts a longer text to this length without an error.
constexpr size_t MaxConstText = 1023;
// Tags then have indices 0 to 254, which fit the single byte in which an enum value is stored.
constexpr size_t MaxEnumTags = 255;
// The flags that a stub made by parseIgnores takes over from the function it hides; the function's
// other flags are not passed on.
constexpr uint32_t IgnoredFunctionFlags = 0x221D;

// A new registered field of the scope, at the head of its children.
template <typename T> T* declareField(UStruct* scope, Name name, const char* className, uint32_t flags) {
    // Linking at the head costs no walk but reverses the order: const A followed by enum B leaves
    // the list as B, A. Code that needs declaration order, such as the parameter copy in
    // parseIgnores, has to append instead.
    T* field = createObject<T>(name, scope, findClassNamed(className), flags);
    field->next = scope->children;
    scope->children = field;
    return field;
}

// Whether a value of struct `holder` holds a `target` inside it: as itself,
// through its parent structs or through members that are not dynamic arrays.
bool structContains(const UStruct* holder, const UStruct* target, std::unordered_set<const UStruct*>& seen) {
    if (!holder) return false;
    if (holder == target) return true;
    // A struct met before has either been searched without success or is still being searched
    // further up the call chain. Stopping here ends cycles and spares repeated walks.
    if (!seen.insert(holder).second) return false;
    if (structContains(dynamic_cast<const UStruct*>(holder->superField), target, seen)) return true;
    // Bounds the walk to 1,048,576 fields, so a child list that is linked into a loop still ends.
    int guard = 0;
    for (UField* field = holder->children; field && guard < 1 << 20; field = field->next, ++guard) {
        auto* property = dynamic_cast<UProperty*>(field);
        if (property && property->propertyType == vc::PropertyType::StructProperty &&
            structContains(property->structType, target, seen))
            return true;
    }
    return false;
}

// Levels of struct types in a value of the struct (1 for one without struct
// members or parent); once past `limit` the count stops there.
int32_t structTypeDepth(const UStruct* structure, int32_t limit,
                        std::unordered_map<const UStruct*, int32_t>& known) {
    if (!structure) return 0;
    // Returning 1 instead of 0 lets the total pass the limit. With limit 2 and four nested
    // structs, the third returns 1, the second 2 and the first 3, which the caller sees as more
    // than 2.
    if (limit <= 0) return 1;
    // A stored count may have been cut short by a small remaining limit. That does not change the
    // verdict, because the path that cut it has already carried the total past the limit.
    if (auto found = known.find(structure); found != known.end()) return found->second;
    int32_t inner = structTypeDepth(dynamic_cast<const UStruct*>(structure->superField), limit - 1, known);
    for (UField* field = structure->children; field && inner < limit; field = field->next) {
        auto* property = dynamic_cast<UProperty*>(field);
        if (!property) continue;
        // Array elements count as a level here, although structContains does not follow dynamic
        // arrays: an array keeps the size finite but still nests types.
        const UProperty* element = property->inner ? property->inner : property;
        if (element->propertyType == vc::PropertyType::StructProperty)
            inner = std::max(inner, structTypeDepth(element->structType, limit - 1, known));
    }
    known[structure] = inner + 1;
    return inner + 1;
}

// Refuses a struct type (member or parent) of a struct being declared that
// would make the declared struct deeper than MaxTypeDepth.
void checkTypeDepth(const UStruct* type, const std::string& declared) {
    std::unordered_map<const UStruct*, int32_t> known;
    // The declared struct adds one level of its own, hence ">=". With a limit of 8, a type 7
    // levels deep gives 8 and passes, while one 8 levels deep would give 9 and is refused.
    if (structTypeDepth(type, MaxTypeDepth, known) >= MaxTypeDepth)
        detail::throwCompileError("Struct '" + declared + "' is nested too deeply (more than " +
                                  std::to_string(MaxTypeDepth) + " levels)");
}

} // namespace

void ScriptCompiler::parseConst(UStruct* scope) {
    Token name;
    if (!getIdentifier(name, true)) detail::throwCompileError("Missing constant name");
    // The lookup can also return a field of another scope. A match counts as a duplicate when this
    // scope is its outer, so a struct may reuse a name that its class has declared.
    UField* existing = expectedError(scope, name.text, "Field", nullptr);
    if (existing && existing->outer == scope)
        detail::throwCompileError("const: '" + name.text + "' already defined");
    requireSymbol("=", "'const'");
    // The constant is kept as source text, not as a parsed value. The token read next serves to
    // prove that the value is constant and to move inputPos to its end.
    const int32_t start = inputPos;
    Token value;
    if (!getToken(value, nullptr, false)) detail::throwCompileError("const " + name.text + ": Missing value");
    if (!value.isConstant()) detail::throwCompileError("const " + name.text + ": Value is not constant");
    // inputPos may stand past the end of the text once the input runs out, so it is clamped before
    // the slice is taken.
    std::string text(this->text + start, size_t(std::min(inputPos, textLength) - start));
    if (text.size() > MaxConstText) text.resize(MaxConstText);
    // Created after the value has passed its checks, so a refused constant leaves no field behind
    // in the scope.
    auto* constant = declareField<UConst>(scope, Name::intern(name.text), "Const", 0);
    constant->value = std::move(text);
}

UEnum* ScriptCompiler::parseEnum(UStruct* scope) {
    // parseStruct pushes no nest level of its own, so the class is still on top while a struct
    // body is read and this test passes there too.
    if (top().type != NestType::Class)
        detail::throwCompileError("Enums can only be declared in class or struct scope");
    Token name;
    if (!getIdentifier(name, true)) detail::throwCompileError("Missing enumeration name");
    UField* existing = expectedError(scope, name.text, "Field", nullptr);
    if (existing && existing->outer == scope)
        detail::throwCompileError("enum: '" + name.text + "' already defined here");
    requireSymbol("{", "'Enum'");
    auto* enumeration = declareField<UEnum>(scope, Name::intern(name.text), "Enum", 0x4);
    Token tag;
    while (getIdentifier(tag, true)) {
        Name tagName = Name::intern(tag.text);
        // Tags must be unique because a value is found by the first tag with its name; a second
        // one with the same name could not be reached by name.
        if (std::find(enumeration->names.begin(), enumeration->names.end(), tagName) !=
            enumeration->names.end())
            detail::throwCompileError("Duplicate enumeration tag " + tag.text);
        enumeration->names.push_back(tagName);
        // Tested after the tag is added: the 255th passes and the 256th is refused.
        if (enumeration->names.size() > MaxEnumTags)
            detail::throwCompileError("Exceeded maximum of 255 enumerators");
        // A comma before the closing brace is accepted, since the next getIdentifier then fails
        // and ends the loop: "{A, B,}" gives two tags.
        if (!matchSymbol(",")) break;
    }
    if (enumeration->names.empty())
        detail::throwCompileError("Enumeration must contain at least one enumerator");
    requireSymbol("}", "'Enum'");
    return enumeration;
}

UStruct* ScriptCompiler::parseStruct(UStruct* scope) {
    const Keywords& k = keywords();
    // parseStruct calls itself for nested structs. The guard limits that recursion, so deeply
    // nested source ends in a compile error instead of exhausting the stack.
    detail::NestingGuard depth(declarationDepth, MaxTypeDepth, "Declaration is");
    if (top().type != NestType::Class)
        detail::throwCompileError("Structs can only be declared in class or struct scope");
    Token name;
    if (!getIdentifier(name, true)) detail::throwCompileError("Missing struct name");
    UField* existing = expectedError(scope, name.text, "Field", nullptr);
    if (existing && existing->outer == scope)
        detail::throwCompileError("struct: '" + name.text + "' already defined here");
    UStruct* parent = nullptr;
    if (matchIdentifier(k.Expands) || matchIdentifier(k.Extends)) {
        Token parentName;
        if (!getIdentifier(parentName, true))
            detail::throwCompileError("'struct': Missing parent struct after 'Expands'");
        parent = dynamic_cast<UStruct*>(expectedError(scope, parentName.text, "Struct", "'expands'"));
        if (!parent) detail::throwCompileError("'expands': Can't find base struct '" + parentName.text + "'");
        checkTypeDepth(parent, name.text);
    }
    // Linked before its body is read, so members and nested structs can already name it. That is
    // why the self-containment check below is needed.
    auto* structure = declareField<UStruct>(scope, Name::intern(name.text), "Struct", 0x4);
    structure->superField = parent;
    structure->friendlyName = structure->name;
    requireSymbol("{", "'struct'");

    while (true) {
        Token token;
        const bool more = getToken(token, nullptr, true);
        if (more && token.isIdentifier() && token.name == k.Struct) {
            parseStruct(structure);
            requireSymbol(";", "'struct'");
        } else if (more && token.isIdentifier() && token.name == k.Const) {
            parseConst(structure);
            requireSymbol(";", "'const'");
        } else if (more && token.isIdentifier() && token.name == k.Var) {
            bool editable = false;
            if (matchSymbol("(")) {
                editable = true;
                requireSymbol(")", "Editable 'struct' member variable");
            }
            PropertyType type;
            uint32_t objectFlags = 0;
            parseVariableType(structure, type, objectFlags, 0xF90, "'struct' member variable");
            // A struct that holds itself, directly or through the structs it
            // is declared in, would have no finite size.
            if (type.kind == TypeKind::Struct && type.arrayDim != 0) {
                // The enclosing structs are tested too. In "struct A { struct B { var A x; }; }"
                // the type A does not contain B yet, but the next round compares A with A and
                // refuses the member.
                for (UObject* enclosing = structure; isPlainStruct(enclosing); enclosing = enclosing->outer) {
                    std::unordered_set<const UStruct*> seen;
                    if (structContains(type.structType(), static_cast<UStruct*>(enclosing), seen))
                        detail::throwCompileError("Struct '" + enclosing->name.toString() +
                                                  "' cannot contain itself");
                }
            }
            if (type.kind == TypeKind::Struct) checkTypeDepth(type.structType(), name.text);
            Name category;
            if (editable) {
                type.flags |= 0x1;
                // The parentheses after "var" must be empty here, so editable members have the
                // struct's own name as their category.
                category = structure->name;
            }
            do {
                // Each name in "var int a, b;" starts from a fresh copy of the parsed type, so a
                // change made for one name cannot carry over to the next.
                PropertyType declared = type;
                parseVariable(structure, declared, objectFlags, false, nullptr, "Variable declaration",
                              category, false);
            } while (matchSymbol(","));
            requireSymbol(";", "'struct'");
        } else if (more && (token.isIdentifier() || token.isSymbol()) && token.text == "}") {
            break;
        } else {
            detail::throwCompileError("'struct': Expecting 'Var', got '" + token.text + "'");
        }
    }
    // Indexed once the body is complete. Nested structs come first, as their own calls end
    // earlier, and a struct whose body fails is not added.
    classIndex->catchUpAndAdd(structure);
    return structure;
}

void ScriptCompiler::parseIgnores() {
    checkAllowed("'Ignores'", Allow::Ignores);
    do {
        Token token;
        if (!getToken(token, nullptr, true))
            detail::throwCompileError("'Ignores': Missing probe function name");
        // A probe function has a bit in the state's ignoreMask and needs no stub: index 3 clears
        // the bit worth 8. The 64-bit one in the shift keeps indices of 31 and more valid.
        int probe = probeIndex(token.name);
        if (probe >= 0) {
            if (auto* state = dynamic_cast<UState*>(currentScope()))
                state->ignoreMask &= ~(uint64_t(1) << probe);
            // In a do-while loop this jumps to the matchSymbol test, so the comma is still taken
            // and the list goes on.
            continue;
        }
        UFunction* found = nullptr;
        // Starts one level outside the scope that holds the "ignores" and works outwards, so the
        // nearest enclosing function of that name is found. Level 0 is not searched.
        for (int32_t level = nestCount - 2; level >= 1 && !found && !token.name.isNone(); --level) {
            for (UField* field : scopeFields(nests[size_t(level)].node)) {
                auto* function = dynamic_cast<UFunction*>(field);
                if (function && function->name == token.name) {
                    found = function;
                    break;
                }
            }
        }
        if (!found) detail::throwCompileError("'Ignores': '" + token.text + "' is not a function");
        if (found->functionFlags & FunctionFlags::Final)
            detail::throwCompileError("'" + token.text + "': Cannot ignore final functions");
        // A function that is not a probe is hidden by an empty one of the same name in the current
        // scope. The nest level is opened and closed at once, as there is no body to parse.
        pushNest(NestType::Function, found->name, nullptr);
        if (auto* stub = dynamic_cast<UFunction*>(top().node)) {
            stub->superField = found;
            stub->functionFlags |= found->functionFlags & IgnoredFunctionFlags;
            UField* lastCopy = nullptr;
            // Parameters stand at the front of a function's children, so the first field that is
            // not one ends the copy. Each copy is appended at the tail to keep the order that a
            // call relies on.
            for (UField* field = found->children; field; field = field->next) {
                auto* parameter = dynamic_cast<UProperty*>(field);
                if (!parameter || !(parameter->propertyFlags & PropertyFlags::Parm)) break;
                UProperty* copy = makeMemberProperty(*parameter, stub);
                if (lastCopy)
                    lastCopy->next = copy;
                else
                    stub->children = copy;
                lastCopy = copy;
            }
        }
        popNest(NestType::Function, "Ignores");
    } while (matchSymbol(","));
}

void ScriptCompiler::parseDirective() {
    Token word;
    if (!getIdentifier(word, true)) detail::throwCompileError("Missing compiler directive after '#'");
    auto is = [&](const char* text) { return equalsIgnoreCase(word.text, text); };
    Token line;
    if (is("Error")) {
        detail::throwCompileError("#Error directive encountered");
    } else if (is("Call") || is("AlwaysCall")) {
        if (!getLineText(line)) detail::throwCompileError("'Call': missing command line");
    } else if (is("Exec") || is("AlwaysExec") || is("ForceExec")) {
        if (!getLineText(line)) detail::throwCompileError("'#Exec': missing command line");
        // A ForceExec line is recorded in every pass, the other two forms in pass 0 alone, so that
        // a further pass does not list them again.
        if (pass == 0 || is("ForceExec")) recordExecLine(line.stringValue);
    } else {
        detail::throwCompileError("Unrecognized compiler directive " + word.text);
    }
    unsigned char c;
    do {
        c = getCharRaw(false);
    } while (!isLineEnd(c));
    // The end of the text is put back so that the next reader meets it as well; a real line end
    // stays consumed.
    if (c == 0) ungetChar();
}

void ScriptCompiler::recordExecLine(const std::string& line) {
    package->execLines.emplace_back(compiledClass, line);
}

} // namespace vc::compiler
