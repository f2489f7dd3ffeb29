/*
 * Reads the declarations of a script class: header, imports, variables, states and the replication
 * block, with functions, constants, enums and structs handed on to their own parsers.
 * compileStatement passes a statement's first token to parseClassBody, which either handles the
 * declaration or returns false so that the caller can treat the text as code. The header must come
 * first, since it empties the class and opens the nest that the members are added to. Bodies are
 * not compiled here: a state is left open after its '{', and a replication block is only noted by
 * position and skipped.
 */
#include "compiler/dependencies.h"
#include "compiler/keywords.h"
#include "compiler/script_compiler.h"

#include "engine/core/chain_walk.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/state.h"

#include <algorithm>

namespace vc::compiler {

namespace {

bool isKeyword(const Token& token, Name keyword) {
    return token.isIdentifier() && token.name == keyword;
}

template <typename... Names> bool isAnyKeyword(const Token& token, Names... names) {
    return token.isIdentifier() && ((token.name == names) || ...);
}

std::string pathOf(const UObject* object) {
    return object ? object->pathName() : "None";
}
std::string nameOf(const UObject* object) {
    return object ? object->name.toString() : "None";
}

} // namespace

// Returns false for a token that starts no declaration. The caller sets needSemicolon to true
// beforehand; it is cleared here for forms that end in a block or read their own ending, and
// parseFunctionDeclaration decides it for functions.
bool ScriptCompiler::parseClassBody(Token& first, bool& needSemicolon) {
    const Keywords& k = keywords();
    if (!first.isIdentifier()) {
        if (first.isSymbol() && first.text == "#") {
            parseDirective();
            needSemicolon = false;
            return true;
        }
        return false;
    }
    // Where no class header is allowed, Class falls through to the return false at the end, so
    // that code such as Class<Pawn>(value) can start a statement.
    if (isKeyword(first, k.Class) && (top().allowed & Allow::Class)) {
        parseClassHeader();
        needSemicolon = false;
        return true;
    }
    if (isKeyword(first, k.Import)) {
        parseImport();
        return true;
    }
    // Event is taken as a function only where functions may be declared. Simulated starts a
    // function unless State comes next; that pair is left for parseState further down.
    if (isAnyKeyword(first, k.Function, k.Operator, k.PreOperator, k.PostOperator, k.Intrinsic, k.Native,
                     k.Final, k.Private, k.Latent, k.Iterator, k.Singular, k.Static, k.Exec) ||
        (isKeyword(first, k.Event) && (top().allowed & Allow::Function)) ||
        (isKeyword(first, k.Simulated) && !peekIdentifier(k.State))) {
        parseFunctionDeclaration(first, needSemicolon);
        return true;
    }
    if (isKeyword(first, k.Const)) {
        parseConst(compiledClass);
        return true;
    }
    if (isAnyKeyword(first, k.Var, k.Local)) {
        parseVariableDeclaration(first.name == k.Local);
        return true;
    }
    if (isKeyword(first, k.Enum)) {
        checkAllowed("'Enum'", Allow::VarDecl);
        parseEnum(compiledClass);
        return true;
    }
    if (isKeyword(first, k.Struct)) {
        checkAllowed("'struct'", Allow::VarDecl);
        parseStruct(compiledClass);
        return true;
    }
    if (isAnyKeyword(first, k.State, k.Auto, k.Simulated)) {
        parseState(first);
        needSemicolon = false;
        return true;
    }
    if (isKeyword(first, k.Ignores)) {
        parseIgnores();
        return true;
    }
    if (isKeyword(first, k.Replication)) {
        parseReplicationBlock();
        needSemicolon = false;
        return true;
    }
    return false;
}

// Reads everything up to the header's ';' before emptying the class, so a superclass or within
// class that was set beforehand can be checked against the text. The members dropped by the resets
// are then rebuilt by the statements that follow.
void ScriptCompiler::parseClassHeader() {
    const Keywords& k = keywords();
    UClass* cls = compiledClass;
    checkAllowed("'class'", Allow::Class);
    Token token;
    if (!getToken(token, nullptr, true)) detail::throwCompileError("Missing class name");
    if ((!token.isIdentifier() && !token.isSymbol()) || !equalsIgnoreCase(token.text, cls->name.toString()))
        detail::throwCompileError("Class must be named " + cls->name.toString() + ", not " + token.text);

    // A superclass that is already set must be repeated in the text and must match; one that is
    // not set is taken from the text.
    auto* super = dynamic_cast<UClass*>(cls->superField);
    if (matchIdentifier(k.Expands) || matchIdentifier(k.Extends)) {
        UClass* parent = parseClassReference("'expands'");
        if (super && super != parent)
            detail::throwCompileError(pathOf(cls) + "'s superclass must be " + pathOf(super) + ", not " +
                                      pathOf(parent));
        if (!super) {
            // A class may not derive from itself.
            if (parent == cls || parent->isChildOf(cls))
                detail::throwCompileError(pathOf(cls) + "'s superclass must not be " + pathOf(parent));
            cls->superField = super = parent;
        }
    } else if (super) {
        detail::throwCompileError("class: missing 'Expands " + super->name.toString() + "'");
    }

    if (matchIdentifier(k.Within)) {
        UClass* outerClass = parseClassReference("'within'");
        if (cls->withinClass && cls->withinClass != outerClass)
            detail::throwCompileError(pathOf(cls) + " must be within " + pathOf(cls->withinClass) + ", not " +
                                      pathOf(outerClass));
        cls->withinClass = outerClass;
    }
    // A class without a within class, or whose superclass has none, is checked
    // against Object, which every within class derives from.
    if (cls->withinClass) {
        UClass* reference = super && super->withinClass ? super->withinClass : objects::bootCore();
        if (!cls->withinClass->isChildOf(reference))
            detail::throwCompileError("'within': within " + nameOf(cls->withinClass) +
                                      " is not a generalization of superclass within '" + nameOf(reference) +
                                      "'");
    }

    struct FlagWord {
        Name word;
        uint32_t flag;
    };
    const FlagWord flagWords[] = {
        {k.Abstract, 0x1},       {k.Transient, 0x8},         {k.SafeReplace, 0x40},       {k.NoExport, 0x100},
        {k.NoUserCreate, 0x200}, {k.PerObjectConfig, 0x400}, {k.NativeReplication, 0x800}};
    // The modifiers may come in any order. The first token that is none of them is put back, so
    // the check for ';' after the loop sees it.
    while (getToken(token, nullptr, true)) {
        if (!token.isIdentifier()) {
            rewindTo(token);
            break;
        }
        auto flagWord = std::find_if(std::begin(flagWords), std::end(flagWords),
                                     [&](const FlagWord& f) { return f.word == token.name; });
        if (flagWord != std::end(flagWords)) {
            cls->classFlags |= flagWord->flag;
        } else if (token.name == k.Native || token.name == k.Intrinsic) {
            if (super && !(super->objectFlags & NativeClassObjectFlag))
                detail::throwCompileError("Native classes cannot expand non-native classes");
            cls->objectFlags |= NativeClassObjectFlag;
        } else if (token.name == k.Guid) {
            requireSymbol("(", "'Guid'");
            // Each part but the last is followed by a comma, the last by ')'. Parts are read as
            // signed numbers and stored unsigned, so -1 becomes 0xFFFFFFFF.
            for (size_t i = 0; i < cls->classGuid.size(); ++i) {
                int32_t value = 0;
                getConstInt(value, nullptr);
                cls->classGuid[i] = uint32_t(value);
                requireSymbol(i + 1 < cls->classGuid.size() ? "," : ")", "'Guid'");
            }
        } else if (token.name == k.Config) {
            if (matchSymbol("(")) {
                Token configName;
                if (!getIdentifier(configName, true))
                    detail::throwCompileError("config: Missing configuration name");
                cls->ownConfigName = Name::intern(configName.text);
                requireSymbol(")", "config");
            }
        } else if (token.name == k.Localized) {
            detail::throwCompileError("Class 'localized' keyword is no longer required");
        } else {
            rewindTo(token);
            break;
        }
    }
    requireSymbol(";", "'Class'");

    // The class is emptied before its members are read; otherwise the fields of an earlier parse
    // would stay in the child list. The zero label offset and ignore mask are passing values:
    // pushNest below sets them to 0xFFFF and to all ones.
    cls->script.clear();
    cls->objectFlags &= ~0x4000u;
    cls->next = nullptr;
    cls->children = nullptr;
    cls->stateFlags = 0;
    cls->labelTableOffset = 0;
    cls->probeMask = 0;
    cls->ignoreMask = 0;

    // Collects the package of the class and of its superclasses, plus what those import, without
    // repeats. A class in MyGame whose superclass lies in Engine and imports Engine and Core gets
    // MyGame, Engine, Core. The list is built apart because the walk reads packageImports while it
    // runs.
    std::vector<Name> imports;
    auto addImport = [&](Name name) {
        if (!name.isNone() && std::find(imports.begin(), imports.end(), name) == imports.end())
            imports.push_back(name);
    };
    cls->packageImports.clear();
    walkChain(
        cls, [](UClass* c) { return dynamic_cast<UClass*>(c->superField); },
        [&](UClass* c) {
            if (c->outer) addImport(c->outer->name);
            for (Name name : c->packageImports)
                addImport(name);
            return false;
        });
    cls->packageImports = std::move(imports);

    cls->dependencies.clear();
    addDependency(cls, cls, true);
    if (super) addDependency(cls, super, true);

    pushNest(NestType::Class, cls->name, nullptr);
}

// Only packages are added in the end: 'enum' is recognised and its name read, but then refused. A
// package imported twice, or already gathered by the header, stays in the list once.
void ScriptCompiler::parseImport() {
    const Keywords& k = keywords();
    checkAllowed("'Uses'", Allow::VarDecl);
    if (top().type != NestType::Class) detail::throwCompileError("'Uses' is are only allowed at class scope");
    Token word;
    if (!getToken(word, nullptr, true) || !isAnyKeyword(word, k.Enum, k.Package))
        detail::throwCompileError("'import': Missing 'enum', 'struct', or 'package'");
    Token name;
    if (!getIdentifier(name, true))
        detail::throwCompileError("'import': Missing package, enum, or struct name to import");
    if (word.name == k.Enum) detail::throwCompileError("'Uses': Unrecognized '" + word.text + "'");
    Name package = Name::intern(name.text);
    auto& imports = compiledClass->packageImports;
    if (std::find(imports.begin(), imports.end(), package) == imports.end()) imports.push_back(package);
}

void ScriptCompiler::parseVariableDeclaration(bool local) {
    uint32_t disallowed = 0;
    if (local) {
        checkAllowed("'Local'", Allow::VarDecl);
        if (top().type == NestType::Class)
            detail::throwCompileError("Local variables are only allowed in functions");
        disallowed = 0xFFFFFFFF;
    } else {
        checkAllowed("'Var'", Allow::VarDecl);
        if (top().type != NestType::Class)
            detail::throwCompileError("Instance variables are only allowed at class scope (use 'local'?)");
        disallowed = 0xF90;
    }
    Name category;
    bool editable = false;
    if (matchSymbol("(")) {
        editable = true;
        Token categoryName;
        // var(Display) gives the category Display, var() the name of the class, and a plain var
        // none unless parseVariableType itself sets flag 0x1.
        category = getIdentifier(categoryName, true) ? Name::intern(categoryName.text) : compiledClass->name;
        if (!matchSymbol(")")) detail::throwCompileError("Missing ')' after editable category");
    }
    UStruct* scope = currentScope();
    PropertyType type;
    uint32_t objectFlags = 0;
    parseVariableType(scope, type, objectFlags, disallowed, "Variable declaration");
    if (editable) type.flags |= 0x1;
    if ((type.flags & 0x1) && category.isNone()) category = compiledClass->name;
    do {
        // Each name in a list such as A, B gets its own copy, so that a change made for one cannot
        // reach the next.
        PropertyType declared = type;
        parseVariable(scope, declared, objectFlags, false, nullptr, "Variable declaration", category, false);
    } while (matchSymbol(","));
}

void ScriptCompiler::parseState(Token& first) {
    const Keywords& k = keywords();
    checkAllowed("'State'", Allow::State);
    uint32_t flags = 0;
    bool seen = false;
    Token token = first;
    // The words are gathered starting with the token already read, so 'auto state() Idle' gives
    // the flags 0x2 and 0x1, together 0x3. The first other word is put back and read as the name.
    while (true) {
        if (isKeyword(token, k.State)) {
            seen = true;
            if (matchSymbol("(")) {
                requireSymbol(")", "'State'");
                flags |= 0x1;
            }
        } else if (isKeyword(token, k.Simulated)) {
            flags |= 0x4;
        } else if (isKeyword(token, k.Auto)) {
            flags |= 0x2;
        } else {
            rewindTo(token);
            break;
        }
        if (!getToken(token, nullptr, true)) break;
    }
    if (!seen) detail::throwCompileError("Missing 'State'");

    Token name;
    if (!getIdentifier(name, true)) detail::throwCompileError("Missing state name");
    UStruct* scope = currentScope();
    auto* existing = dynamic_cast<UState*>(expectedError(scope, name.text, "State", "'state'"));
    // The lookup also finds states of parent classes. One from this class is a duplicate; an
    // inherited one is overridden and becomes the super state by itself, which is why 'Expands' is
    // refused then.
    if (existing && owningClass(existing) == compiledClass)
        detail::throwCompileError("Duplicate state '" + name.text + "'");
    UState* superState = existing;
    if (matchIdentifier(k.Expands) || matchIdentifier(k.Extends)) {
        if (existing)
            detail::throwCompileError("'Expands' not allowed here: state '" + name.text +
                                      "' overrides version in parent class");
        Token parent;
        if (!getIdentifier(parent, true)) detail::throwCompileError("Missing parent state name");
        superState = dynamic_cast<UState*>(expectedError(scope, parent.text, "State", "'state'"));
        if (!superState) detail::throwCompileError("'expands': Parent state '" + parent.text + "' not found");
    }
    pushNest(NestType::State, Name::intern(name.text), nullptr);
    // pushNest has just created the state and made it the top node, so its flags and super state
    // can only be set now. superField is null for a state with no parent.
    if (auto* state = dynamic_cast<UState*>(top().node)) {
        state->stateFlags |= flags;
        state->superField = superState;
    }
    requireSymbol("{", "'State'");
}

// Notes where the block's text starts, just behind the '{', and skips it. The class's own line and
// textPos hold the place; compileBodies takes a line other than -1 as the sign that there is a
// block to compile.
void ScriptCompiler::parseReplicationBlock() {
    if (top().type != NestType::Class) detail::throwCompileError("'Replication' is not allowed here");
    requireSymbol("{", "'Replication'");
    UStruct* scope = currentScope();
    scope->line = inputLine;
    scope->textPos = inputPos;
    skipBlock(1, "'Replication'");
}

} // namespace vc::compiler
