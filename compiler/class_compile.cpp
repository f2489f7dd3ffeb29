/*
 * Runs a class through one of two passes over the same text. Pass 0 creates the functions and
 * states and notes where their bodies start; pass 1 returns to those places and emits the code, so
 * pass 0 must have run first. Both keep a stack of nests for the open blocks: pushNest chooses the
 * node that receives code and the statements that are allowed, and popNest closes the block,
 * resolves its jumps and makes the block below current again. Errors leave as exceptions and end
 * in compileClass, which logs them and marks the class as neither parsed nor compiled.
 */
#include "compiler/keywords.h"
#include "compiler/script_compiler.h"

#include "engine/core/class.h"
#include "engine/core/function.h"
#include "engine/core/opcodes.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/core/state.h"
#include "engine/core/text_buffer.h"
#include "engine/vm/probes.h"

#include <memory>

namespace vc::compiler {

using vm::Opcode;

namespace {

constexpr uint32_t ReplicationFlags = FunctionFlags::Replicated | FunctionFlags::Reliable;

// The fields a struct declares itself: its children from the head while
// their outer is the struct.
template <typename Visit> void ownFields(UStruct* scope, Visit&& visit) {
    // The guard ends the walk after 1 << 20 fields, so a chain that loops back on itself cannot
    // hang it.
    int guard = 0;
    for (UField* field = scope->children; field && field->outer == scope && guard < 1 << 20;
         field = field->next, ++guard)
        visit(field);
}

template <typename Visit> void functionsBelow(UStruct* scope, Visit&& visit) {
    ownFields(scope, [&](UField* field) {
        if (auto* function = dynamic_cast<UFunction*>(field)) visit(function);
        if (auto* inner = dynamic_cast<UStruct*>(field)) functionsBelow(inner, visit);
    });
}

uint32_t allowedFor(int32_t type, uint32_t below, const UStruct* node) {
    switch (type) {
    case NestType::GlobalScope:
        return 0x80;
    case NestType::Class:
        return 0xC04C;
    case NestType::State:
        return 0xE005;
    case NestType::Function: {
        auto* function = dynamic_cast<const UFunction*>(node);
        return function && (function->functionFlags & FunctionFlags::Static) ? 0x2442 : 0xA442;
    }
    // Inner blocks take over part of what the block below allows and add their own bits. A
    // non-static function has 0xA442; an If in it gets 0xA402 | 0x10 = 0xA412. An If inside a Loop
    // keeps the loop's 0x20800, while a Switch masks it out.
    case NestType::If:
        return (below & 0x2AC03) | 0x10;
    case NestType::Loop:
    case NestType::For:
        return (below & 0xA403) | 0x20800;
    case NestType::Switch:
        return (below & 0x8401) | 0x100;
    case NestType::ForEach:
        return (below & 0xA402) | 0x60800;
    default:
        return 0;
    }
}

} // namespace

Nest& ScriptCompiler::top() {
    if (!topNest) detail::throwCompileError("Internal nest inconsistency");
    return *topNest;
}

UStruct* ScriptCompiler::currentScope() {
    return top().node;
}

bool ScriptCompiler::compileClass(UClass* cls, int32_t passNumber) {
    compiledClass = cls;
    pass = passNumber;
    package->logLine((pass ? "Compiling " : "Parsing ") + cls->name.toString());
    cls->script.clear();
    auto* super = dynamic_cast<UClass*>(cls->superField);
    // Replication data is cleared before compileBodies reaches the replication block, so that
    // nothing from an earlier compile survives.
    if (pass == 1) {
        ownFields(cls, [](UField* field) {
            if (auto* property = dynamic_cast<UProperty*>(field)) {
                property->propertyFlags &= ~PropertyFlags::Replicated;
                property->replicationOffset = 0xFFFF;
            }
        });
        functionsBelow(cls, [](UFunction* function) {
            function->functionFlags &= ~ReplicationFlags;
            function->replicationOffset = 0xFFFF;
        });
    } else {
        cls->dependencies.clear();
        // Flags from an earlier parse go, then some come from the superclass, which must have been
        // parsed before. Of the header's words, 0x4EC passes on Transient (0x8), SafeReplace
        // (0x40) and PerObjectConfig (0x400), but not Abstract (0x1) or NoExport (0x100).
        cls->classFlags &= ~0xDEDu;
        if (super) {
            cls->classFlags |= super->classFlags & 0x4EC;
            cls->ownConfigName = super->configName();
            if (!cls->withinClass) cls->withinClass = super->withinClass;
        }
    }

    setText(cls->scriptText ? cls->scriptText->text : std::string());
    nestCount = 0;
    topNest = nullptr;
    codeTarget = nullptr;
    try {
        pushNest(NestType::GlobalScope, Name(), nullptr);
        if (pass == 1) {
            compileBodies(cls);
            cls->classFlags |= ClassFlags::Compiled;
        } else {
            while (compileStatement()) {
            }
            cls->script.clear();
            cls->classFlags |= ClassFlags::Parsed;
        }
        // A complete source leaves two nests: the global scope and the class. A count of 1 means
        // that no header was read, as with an empty text; 3 or more means the text ended inside a
        // state or function.
        if (nestCount == 0) detail::throwCompileError("Internal nest inconsistency");
        if (nestCount == 1) detail::throwCompileError("Missing 'Class' definition");
        if (nestCount != 2)
            detail::throwCompileError(std::string("Unexpected end of script in '") +
                                      nestTypeName(top().type) + "' block");
        popNest(NestType::Class, "'Class'");
        if (pass == 0) {
            computeProbeMasks(cls);
            ownFields(cls, [cls](UField* field) {
                auto* property = dynamic_cast<UProperty*>(field);
                if (!property) return;
                if (property->propertyFlags & PropertyFlags::Localized)
                    cls->classFlags |= ClassFlags::Localized;
                if (property->propertyFlags & PropertyFlags::Config) cls->classFlags |= ClassFlags::Config;
            });
        }
        return true;
    } catch (const std::exception& error) {
        auto path = package->sourcePaths.find(cls);
        std::string file = path != package->sourcePaths.end() && !path->second.empty()
                               ? path->second.string()
                               : cls->name.toString() + ".vsc";
        package->logLine(file + "(" + std::to_string(inputLine) + ") : Error, " + error.what());
        ++package->errorCount;
        cls->classFlags &= ~(ClassFlags::Parsed | ClassFlags::Compiled);
        cls->script.clear();
        cls->dependencies.clear();
        return false;
    }
}

void ScriptCompiler::compileBodies(UStruct* scope) {
    auto* function = dynamic_cast<UFunction*>(scope);
    const bool isClass = scope == compiledClass;
    const int32_t type = function ? NestType::Function : isClass ? NestType::Class : NestType::State;
    const int32_t countBefore = nestCount;
    pushNest(type, scope->name, scope);
    codeTarget = scope;
    scope->script.clear();
    if (function) {
        // An overriding function takes its replication flags from the one it overrides, so the
        // parent class must have its flags settled before this class is compiled.
        if (auto* overridden = dynamic_cast<UFunction*>(function->superField))
            function->functionFlags = (function->functionFlags & ~ReplicationFlags) |
                                      (overridden->functionFlags & ReplicationFlags);
    }
    if (isClass && scope->line != -1) compileReplicationBlock();

    std::vector<UStruct*> bodies;
    ownFields(scope, [&](UField* field) {
        if (dynamic_cast<UFunction*>(field) || dynamic_cast<UState*>(field))
            bodies.push_back(static_cast<UStruct*>(field));
    });
    for (UStruct* body : bodies)
        compileBodies(body);

    // The class's nest stays open for compileClass to close.
    const char* ownClassName = function ? "Function" : "State";
    if (isClass) return;
    if (scope->line == -1) {
        popNest(type, ownClassName);
        return;
    }
    // Set only now because the inner bodies have moved the input to their own text.
    setInput(scope->textPos, scope->line);
    // No statements are compiled for a native function. Its code is a list of one NativeParm entry
    // per parameter, the return value left out, and popNest adds no Return to it.
    if (function && (function->functionFlags & FunctionFlags::Native)) {
        ownFields(function, [&](UField* field) {
            auto* property = dynamic_cast<UProperty*>(field);
            if (!property || !(property->propertyFlags & PropertyFlags::Parm) ||
                (property->propertyFlags & PropertyFlags::ReturnParm))
                return;
            emitByte(uint8_t(Opcode::NativeParm));
            emitObjectRef(property);
        });
        popNest(type, ownClassName);
    } else if (function && !(function->functionFlags & FunctionFlags::Defined)) {
        // Declared without a body: the closing Return and Nothing are all its code.
        popNest(type, ownClassName);
    } else {
        while (nestCount > countBefore) {
            if (!compileStatement())
                detail::throwCompileError(std::string("Unexpected end of code in ") + ownClassName);
        }
    }
}

void ScriptCompiler::pushNest(int32_t type, Name name, UStruct* node) {
    // Kept because codeTarget is cleared below, while the check for name conflicts and the new
    // object's outer still need the enclosing scope.
    UStruct* targetAtEntry = codeTarget;
    if (pass == 0 && (type == NestType::State || type == NestType::Function) && targetAtEntry) {
        ownFields(targetAtEntry, [&](UField* field) {
            if (field->name == name)
                detail::throwCompileError("'" + name.toString() + "' conflicts with '" + field->fullName() +
                                          "'");
        });
    }
    if (nestCount >= MaxNests) detail::throwCompileError("Maximum nesting limit exceeded");
    Nest& nest = nests[size_t(nestCount)];
    nest = Nest{};
    nest.node = node;
    nest.type = type;
    nest.skipOffsetPos = -1;
    // 0xFFFF means not set; popNest refuses a jump to such a target.
    nest.jumpTargets.fill(0xFFFF);
    Nest* below = nestCount > 0 ? &nests[size_t(nestCount - 1)] : nullptr;
    ++nestCount;
    topNest = &nest;
    codeTarget = nullptr;
    // At most 15 nests may be open. Global scope, class, state and function take four, which
    // leaves 11 for blocks in a state's function.
    if (nestCount > 15) detail::throwCompileError("Maximum nesting limit exceeded");

    if (below) {
        const bool declares =
            type == NestType::Class || type == NestType::State || type == NestType::Function;
        // compileBodies hands in the node in pass 1; blocks such as If carry on with the node
        // below, so their code lands in the same function or state.
        if (pass == 1) {
            if (!declares) nest.node = below->node;
        } else if (!declares) {
            nest.node = below->node;
        } else if (type == NestType::Class) {
            nest.node = compiledClass;
            compiledClass->labelTableOffset = 0xFFFF;
            compiledClass->probeMask = 0;
            compiledClass->ignoreMask = ~uint64_t(0);
        } else {
            UObject* outer = targetAtEntry ? static_cast<UObject*>(targetAtEntry) : compiledClass;
            if (type == NestType::State) {
                auto* state = createObject<UState>(name, outer, findClassNamed("State"), 4);
                state->labelTableOffset = 0xFFFF;
                state->probeMask = 0;
                state->ignoreMask = ~uint64_t(0);
                nest.node = state;
            } else {
                auto* function = createObject<UFunction>(name, outer, findClassNamed("Function"), 4);
                function->nativeIndex = 0;
                function->replicationOffset = 0xFFFF;
                nest.node = function;
            }
            // Linked in front of the children of the scope below.
            if (UStruct* owner = below->node) {
                nest.node->next = owner->children;
                owner->children = nest.node;
            }
        }
        if (pass == 0 && declares && nest.node) {
            nest.node->friendlyName = name;
            // -1 says that no text position is known yet. popNest fills it in for states and
            // functions, parseReplicationBlock for the class.
            nest.node->line = -1;
            nest.node->textPos = -1;
        }
        codeTarget = nest.node;
    }
    nest.allowed = allowedFor(type, below ? below->allowed : 0, nest.node);
}

void ScriptCompiler::popNest(int32_t type, const char* what) {
    // Offsets into code are 16 bits; 0xFFFF means none.
    auto checkCodeSpace = [this] {
        // 65534 bytes is the most that fits: a size of 65535 is reported as an overflow by 1 byte,
        // which keeps offsets clear of 0xFFFF.
        if (codeTarget && codeTarget->script.size() >= 65535)
            detail::throwCompileError("Code space for " + codeTarget->name.toString() + " overflowed by " +
                                      std::to_string(codeTarget->script.size() - 65534) + " bytes");
    };
    checkCodeSpace();
    if (nestCount == 0) detail::throwCompileError(std::string("Unexpected '") + what + "' at global scope");
    Nest& nest = top();
    if (type != NestType::GlobalScope && type != nest.type)
        detail::throwCompileError(std::string("Unexpected end of ") + what + " in '" +
                                  nestTypeName(nest.type) + "' block");
    if (pass == 0) {
        if (nest.type == NestType::State || nest.type == NestType::Function) {
            // When compileStatement closes the nest, the input stands at the first text that is no
            // declaration, and compileBodies starts there again in pass 1.
            nest.node->line = inputLine;
            nest.node->textPos = inputPos;
        } else if (nest.type != NestType::Class) {
            detail::throwCompileError("Bad first pass NestType");
        }
    } else {
        // An if block followed by else stays open for the else branch.
        if (!emitClosingCode(nest)) return;
        // A state's label table is found by a 16-bit offset: the closing code
        // and the table must fit as well.
        if (nest.type == NestType::State && !nest.labels.empty()) checkCodeSpace();
        // Jumps wait until their block closes, because a goto may name a label further down. A
        // label counts only within the nest it belongs to; other jumps take the offset kept in
        // jumpTargets.
        for (const FixupRecord& fixup : nest.fixups) {
            int32_t target = 0xFFFF;
            if (fixup.type == LabelFixup) {
                bool found = false;
                for (const NestLabel& label : nest.labels)
                    if (label.name == fixup.label) {
                        target = label.offset;
                        found = true;
                        break;
                    }
                if (!found)
                    detail::throwCompileError("Label '" + fixup.label.toString() +
                                              "' not found in this block of code");
            } else {
                if (fixup.type < 0 || fixup.type >= int32_t(nest.jumpTargets.size()) ||
                    nest.jumpTargets[size_t(fixup.type)] == 0xFFFF)
                    detail::throwCompileError("Internal fixup error " + std::to_string(fixup.type));
                target = nest.jumpTargets[size_t(fixup.type)];
            }
            patchWord(fixup.position, uint16_t(target));
        }
    }
    const int32_t closedType = nest.type;
    --nestCount;
    topNest = nestCount > 0 ? &nests[size_t(nestCount - 1)] : nullptr;
    codeTarget = topNest ? topNest->node : nullptr;
    // After the first function or state, the scope around it accepts no more variables, enums,
    // structs or imports.
    if (topNest && (closedType == NestType::State || closedType == NestType::Function))
        topNest->allowed &= ~Allow::VarDecl;
}

bool ScriptCompiler::emitClosingCode(Nest& nest) {
    switch (nest.type) {
    case NestType::Function: {
        auto* function = dynamic_cast<UFunction*>(nest.node);
        if (function && !(function->functionFlags & FunctionFlags::Native)) {
            emitByte(uint8_t(Opcode::Return));
            emitByte(uint8_t(Opcode::Nothing));
        }
        break;
    }
    case NestType::State: {
        emitByte(uint8_t(Opcode::Stop));
        if (nest.labels.empty()) break;
        // Pads so that the table behind the one-byte opcode starts at a multiple of 4: from size 9
        // two Nothing bytes lead to 11, the opcode takes byte 11, and the table offset is 12.
        while (codeSize() % 4 != 3)
            emitByte(uint8_t(Opcode::Nothing));
        emitByte(uint8_t(Opcode::LabelTable));
        if (auto* state = dynamic_cast<UState*>(nest.node)) state->labelTableOffset = uint16_t(codeSize());
        for (const NestLabel& label : nest.labels) {
            emitNameRef(label.name);
            emitInt(label.offset);
        }
        emitNameRef(Name());
        emitInt(0xFFFF);
        break;
    }
    case NestType::GlobalScope:
    case NestType::Class:
        break;
    default:
        return emitStatementClosingCode(nest);
    }
    return true;
}

int32_t ScriptCompiler::findNest(int32_t type) const {
    // Searches from the innermost nest outwards and stops above index 0, the global scope, so 0 is
    // never returned.
    for (int32_t i = nestCount - 1; i >= 1; --i)
        if (nests[size_t(i)].type == type) return i;
    return -1;
}

void ScriptCompiler::checkAllowed(const char* what, uint32_t bits) {
    Nest& nest = top();
    // All the bits asked for must be present. The first code in a block also withdraws 0x4044: a
    // state's 0xE005 becomes 0xA001, a function's 0xA442 becomes 0xA402.
    if ((nest.allowed & bits) == bits) {
        if (bits & Allow::Code) nest.allowed &= ~0x4044u;
        return;
    }
    detail::throwCompileError(std::string(what) + (nest.type == NestType::GlobalScope
                                                       ? " is not allowed before the Class definition"
                                                       : " is not allowed here"));
}

// depth is the number of braces already open. With 1, the text a { b } c } is read through its
// last brace, which is consumed too. Tokens such as strings are passed over before their text is
// compared, so a brace in one does not count.
void ScriptCompiler::skipBlock(int32_t depth, const char* what) {
    Token token;
    while (getToken(token, nullptr, true)) {
        if (!token.isIdentifier() && !token.isSymbol()) continue;
        if (token.text == "{") {
            ++depth;
        } else if (token.text == "}") {
            if (depth == 1) return;
            --depth;
        }
    }
    detail::throwCompileError(std::string("Unexpected end of file at end of ") + what);
}

bool ScriptCompiler::compileStatement() {
    bool needSemicolon = true;
    Token token;
    // Read without literals: a statement that starts with one is an
    // expression, which is read again from its start, and the parse pass
    // must not look objects up for code it skips.
    if (!getToken(token, nullptr, true)) return false;
    if (!parseClassBody(token, needSemicolon)) {
        if (pass == 1) {
            compileKeywordStatement(token, needSemicolon);
        } else {
            // In pass 0 the first text that is no declaration starts a body. It is put back before
            // popNest notes the position, or pass 1 would miss that token; the rest is skipped to
            // the closing brace. With fewer than three nests no state or function is open to own
            // it.
            if (nestCount < 3) detail::throwCompileError("Unexpected '" + token.text + "'");
            rewindTo(token);
            const int32_t type = top().type;
            popNest(type, nestTypeName(type));
            skipBlock(1, nestTypeName(top().type));
            needSemicolon = false;
        }
    }
    if (needSemicolon && !matchSymbol(";")) {
        Token next;
        if (getToken(next, nullptr, true))
            detail::throwCompileError("Missing ';' before '" + next.text + "'");
        detail::throwCompileError("Missing ';'");
    }
    return true;
}

// Runs one statement and, if that opened a block, all that follows until the block is closed
// again. False means that the text ended first.
bool ScriptCompiler::compileStatements() {
    const int32_t countBefore = nestCount;
    bool result = compileStatement();
    while (result && nestCount > countBefore)
        result = compileStatement();
    return result;
}

void ScriptCompiler::computeProbeMasks(UStruct* scope) {
    if (auto* state = dynamic_cast<UState*>(scope); state && !dynamic_cast<UFunction*>(scope)) {
        // Collects from the state outwards to its class, so a state also gets the bits of probes
        // defined around it. A function with probe index 5 sets bit 0x20; a negative index is no
        // probe. The mask has 64 bits, so indexes must stay below 64.
        for (UStruct* s = state; s; s = dynamic_cast<UStruct*>(s->outer)) {
            for (UField* field : scopeFields(s)) {
                auto* function = dynamic_cast<UFunction*>(field);
                if (!function || !(function->functionFlags & FunctionFlags::Defined)) continue;
                int bit = probeIndex(function->name);
                if (bit >= 0) state->probeMask |= uint64_t(1) << bit;
            }
            if (dynamic_cast<UClass*>(s)) break;
        }
    }
    // Goes down so that each inner state gets a mask of its own; functions are visited but get
    // none.
    ownFields(scope, [&](UField* field) {
        if (auto* inner = dynamic_cast<UStruct*>(field)) computeProbeMasks(inner);
    });
}

} // namespace vc::compiler
