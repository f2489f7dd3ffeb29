/*
 * Drives the nest stack of a ScriptCompiler by hand, then the ignores statement and # directives
 * through whole package compiles. NestTest opens the global and class nests itself, so each test
 * pushes, emits and pops on top of them and reads the allowed sets, nodes and code bytes left
 * behind. Order matters there: a pop has to name the innermost nest, and it is the pop that checks
 * code size, resolves label fixups and writes the closing code. IgnoresTest instead builds a
 * superclass in memory and compiles script text against it.
 */
#include "compiler/script_compiler.h"
#include "tests/compiler/package_fixture.h"

#include "engine/core/function.h"
#include "engine/core/state.h"

#include <gtest/gtest.h>

namespace vc::test {
namespace {

namespace NestType = compiler::NestType;
using compiler::ScriptCompiler;
using compiler::detail::CompileError;
using Code = vc::PropertyType;

// Returns the message of a CompileError, or a fixed text when the call succeeds, so one comparison
// can assert either outcome. Other exception types are not caught and fail the test.
template <typename F> std::string failureOf(F&& run) {
    try {
        run();
    } catch (const CompileError& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

// A compiler record working on one class, with the global and class nests open.
class NestTest : public PackageCompileTest {
protected:
    void SetUp() override {
        // addBody and compiler belong to the base fixture, so its SetUp has to come before their
        // use here.
        PackageCompileTest::SetUp();
        cls = addBody("Nested", "");
        script = std::make_unique<ScriptCompiler>(compiler->state());
        script->compiledClass = cls;
        script->setText("");
        script->pushNest(NestType::GlobalScope, Name(), nullptr);
        // These two nests take indexes 0 and 1 and count toward the limit; the first nest a test
        // pushes is therefore index 2.
        script->pushNest(NestType::Class, cls->name, nullptr);
    }
    UClass* cls = nullptr;
    std::unique_ptr<ScriptCompiler> script;
};

TEST_F(NestTest, FifteenNestsOpenTheSixteenthFails) {
    script->pass = 1;
    UFunction* f = types->function("F").get();
    script->pushNest(NestType::Function, f->name, f);
    // Two nests from SetUp, the function and twelve Ifs make 2 + 1 + 12 = 15, the deepest stack
    // accepted.
    for (int i = 0; i < 12; ++i)
        script->pushNest(NestType::If, Name(), nullptr);
    EXPECT_EQ(script->nestCount, 15);
    // An If has no node of its own: it carries the node of the nest below, here through twelve
    // levels.
    EXPECT_EQ(script->top().node, f);
    EXPECT_EQ(failureOf([&] { script->pushNest(NestType::If, Name(), nullptr); }),
              "Maximum nesting limit exceeded");
}

TEST_F(NestTest, AllowedSetsFollowTheNestBelow) {
    EXPECT_EQ(script->nests[0].allowed, 0x80u);
    EXPECT_EQ(script->top().allowed, 0xC04Cu);
    // Bit 0x1 is not in the class set 0xC04C, so the check throws with the quoted text it was
    // handed.
    EXPECT_EQ(failureOf([&] { script->checkAllowed("'Stop'", 0x1); }), "'Stop' is not allowed here");
    script->pushNest(NestType::State, Name("Busy"), nullptr);
    EXPECT_EQ(script->top().allowed, 0xE005u);
    // With a null node and the pass not yet set to 1, pushNest created the state itself and linked
    // it at the head of the class's children.
    auto* state = dynamic_cast<UState*>(script->top().node);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->outer, cls);
    EXPECT_EQ(cls->children, state);
    // Line -1 stands until code is recorded for the state, and a full ignore mask means that no
    // probe is ignored yet.
    EXPECT_EQ(state->line, -1);
    EXPECT_EQ(state->ignoreMask, ~uint64_t(0));
    script->pass = 1;
    script->pushNest(NestType::If, Name(), nullptr);
    // An If keeps only part of what its surroundings allow and adds bit 0x10: 0xE005 & 0x2AC03 is
    // 0xA001, which becomes 0xA011.
    EXPECT_EQ(script->top().allowed, (0xE005u & 0x2AC03u) | 0x10u);
    EXPECT_EQ(script->top().node, state);
    script->pushNest(NestType::Switch, Name(), nullptr);
    EXPECT_EQ(compiler::nestTypeName(script->top().type), std::string("Switch"));
    EXPECT_EQ(script->findNest(NestType::State), 2);
    EXPECT_EQ(script->findNest(NestType::Function), -1);
    // The global nest is open at index 0, yet the search answers -1 for it just as for a type that
    // is not open.
    EXPECT_EQ(script->findNest(NestType::GlobalScope), -1);

    // A statement ends the declarations of its function.
    UFunction* f = types->function("Code").get();
    script->pushNest(NestType::Function, f->name, f);
    EXPECT_EQ(script->top().allowed, 0xA442u);
    // A successful check can change the nest: allowing the 0x2 statement removes bit 0x40, so
    // 0xA442 becomes 0xA402 and a later 'Local' is refused.
    script->checkAllowed("Expression", 0x2);
    EXPECT_EQ(script->top().allowed, 0xA402u);
    EXPECT_EQ(failureOf([&] { script->checkAllowed("'Local'", 0x40); }), "'Local' is not allowed here");

    ScriptCompiler global(compiler->state());
    global.compiledClass = cls;
    // With only the global nest open the allowed set is 0x80, which lacks 0x40. The message then
    // points to the absent Class definition instead of saying "not allowed here".
    global.pushNest(NestType::GlobalScope, Name(), nullptr);
    EXPECT_EQ(failureOf([&] { global.checkAllowed("'Var'", 0x40); }),
              "'Var' is not allowed before the Class definition");
}

TEST_F(NestTest, DeclaringANameTwiceInOneScopeConflicts) {
    script->pushNest(NestType::Function, Name("Twice"), nullptr);
    // The function has to be closed first, so that the second declaration lands in the class scope
    // again and meets the first one there.
    script->popNest(NestType::Function, "Function");
    auto* first = dynamic_cast<UFunction*>(cls->children);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(failureOf([&] { script->pushNest(NestType::Function, Name("Twice"), nullptr); }),
              "'Twice' conflicts with '" + first->fullName() + "'");
    // Names match whatever their case and across kinds: a state "twice" collides with the
    // function, and the message shows the spelling 'Twice'.
    EXPECT_EQ(failureOf([&] { script->pushNest(NestType::State, Name("twice"), nullptr); }),
              "'Twice' conflicts with '" + first->fullName() + "'");
}

TEST_F(NestTest, PoppingChecksTypeCodeSizeAndRecordsWhereCodeStarts) {
    script->setText("abc");
    script->setInput(2, 7);
    script->pushNest(NestType::Function, Name("Body"), nullptr);
    UStruct* body = script->top().node;
    // The type is checked before anything is removed. The nest survives the failed pop, which is
    // why the correct pop below still succeeds.
    EXPECT_EQ(failureOf([&] { script->popNest(NestType::State, "State"); }),
              "Unexpected end of State in 'Function' block");
    script->popNest(NestType::Function, "Function");
    EXPECT_EQ(body->line, 7);
    EXPECT_EQ(body->textPos, 2);
    // Closing the function hands code output back to the class that encloses it.
    EXPECT_EQ(script->codeTarget, cls);
    EXPECT_EQ(failureOf([&] { script->popNest(NestType::Function, "'}'"); }),
              "Unexpected end of '}' in 'Class' block");

    // A compiler without any nest has no block to name, so it reports the global scope instead of
    // reading below the stack.
    ScriptCompiler empty(compiler->state());
    EXPECT_EQ(failureOf([&] { empty.popNest(NestType::GlobalScope, "}"); }),
              "Unexpected '}' at global scope");
}

TEST_F(NestTest, CodeOf65535BytesOverflowsBy1And65534Pass) {
    script->pass = 1;
    UFunction* f = types->function("Big").get();
    script->pushNest(NestType::Function, f->name, f);
    // The largest accepted body is 65534 bytes; 65535 is one over, hence "overflowed by 1".
    f->script.assign(65535, 0x0B);
    EXPECT_EQ(failureOf([&] { script->popNest(NestType::Function, "Function"); }),
              "Code space for Big overflowed by 1 bytes");
    f->script.assign(65534, 0x0B);
    // The size check leaves the nest open, two from SetUp plus the function, so the same nest can
    // be closed again with shorter code.
    ASSERT_EQ(script->nestCount, 3);
    EXPECT_EQ(failureOf([&] { script->popNest(NestType::Function, "Function"); }), "(nothing thrown)");
    // The closing return follows the accepted code.
    EXPECT_EQ(f->script.size(), 65536u);
    // The limit applies before the two-byte closing return is added: 65534 + 2 = 65536, with the
    // return at offset 65534.
    EXPECT_EQ(f->script[65534], 0x04);
}

TEST_F(NestTest, ClosingAStateWritesStopAndAnAlignedLabelTable) {
    script->pass = 1;
    UState* state = types->state("Labelled").get();
    script->pushNest(NestType::State, state->name, state);
    script->emitByte(0x0B);
    // Each label pairs a name with its code offset. "Begin" is 0, and "Later" is 1 because one
    // byte has been emitted so far.
    script->top().labels.insert(script->top().labels.begin(), {Name("Begin"), 0});
    script->top().labels.insert(script->top().labels.begin(), {Name("Later"), 1});
    script->emitByte(0x06);
    // The fixup reserves two bytes at offset 2. Closing the state fills them with the offset of
    // "Later", 1, stored low byte first as 01 00.
    script->emitFixup(script->top(), compiler::LabelFixup, Name("Later"));
    script->popNest(NestType::State, "State");
    // 0B 06 [01 00] 08, padded with 0B to offset 7, the 0C, the table from 8.
    ASSERT_GE(state->script.size(), 8u);
    EXPECT_EQ(state->script[2], 0x01);
    EXPECT_EQ(state->script[4], 0x08);
    EXPECT_EQ(state->script[5], 0x0B);
    EXPECT_EQ(state->script[7], 0x0C);
    EXPECT_EQ(state->labelTableOffset, 8);
    // Two labels give three entries of eight bytes, so the script ends at 8 + 24 = 32.
    EXPECT_EQ(state->script.size(), 8u + 3 * 8);

    UFunction* f = types->function("Jumps").get();
    script->pushNest(NestType::Function, f->name, f);
    script->emitByte(0x06);
    script->emitFixup(script->top(), compiler::LabelFixup, Name("Nowhere"));
    EXPECT_EQ(failureOf([&] { script->popNest(NestType::Function, "Function"); }),
              "Label 'Nowhere' not found in this block of code");
    // The failed pop left the function open with its unresolved fixup. Clearing the list lets the
    // next pop reach the unknown fixup type 3.
    script->top().fixups.clear();
    script->emitFixup(script->top(), 3, Name());
    EXPECT_EQ(failureOf([&] { script->popNest(NestType::Function, "Function"); }), "Internal fixup error 3");
}

TEST_F(NestTest, ClassReferencesByNameAndPath) {
    UClass* actor = engineClass("Actor");
    script->setText("Actor Engine.Actor ;");
    EXPECT_EQ(script->parseClassReference("'expands'"), actor);
    EXPECT_EQ(script->parseClassReference("'expands'"), actor);
    // On a symbol the call with a null argument returns null and leaves it unread, so the ';' can
    // still be matched afterwards.
    EXPECT_EQ(script->parseClassReference(nullptr), nullptr);
    EXPECT_TRUE(script->matchSymbol(";"));
    script->setText("NoSuch");
    EXPECT_EQ(failureOf([&] { script->parseClassReference(nullptr); }), "Class 'NoSuch' not found");
}

class IgnoresTest : public PackageCompileTest {
protected:
    // Holder declares MyFunction(int A, string B) and a final function.
    UClass* holder() {
        UClass* cls = types->cls("Holder", objectClass()).get();
        // Two parameters and one local: the local is there to show that an ignoring stub copies
        // parameters only.
        types->function("MyFunction", cls)
            .param(Code::IntProperty, "A")
            .param(Code::StrProperty, "B")
            .prop(Code::IntProperty, "Local");
        types->function("Sealed", cls, 0x1);
        types->function("Touch", cls, 0x2);
        // Linking follows once all the functions have been added to the class.
        cls->link();
        return cls;
    }
};

TEST_F(IgnoresTest, IgnoringAFunctionMakesAnEmptyOverrideWithTheSameParameters) {
    UClass* base = holder();
    UClass* cls = addBody("Ignorer", "state Idle {\n  ignores MyFunction, Tick, Bump;\n}\n", "Holder");
    ASSERT_TRUE(compile()) << firstError();
    auto* idle = field<UState>(cls, "Idle");
    ASSERT_NE(idle, nullptr);
    auto* stub = field<UFunction>(idle, "MyFunction");
    ASSERT_NE(stub, nullptr);
    // The stub overrides the inherited function, so it points to it as its super and repeats A and
    // B but not Local.
    EXPECT_EQ(stub->superField, field<UFunction>(base, "MyFunction"));
    auto* a = dynamic_cast<UProperty*>(stub->children);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name, Name("A"));
    ASSERT_NE(dynamic_cast<UProperty*>(a->next), nullptr);
    EXPECT_EQ(a->next->name, Name("B"));
    EXPECT_EQ(a->next->next, nullptr);
    // The stub's code is the closing return.
    EXPECT_EQ(stub->script, (std::vector<uint8_t>{0x04, 0x0B}));
    // Probe names clear their bits of the ignore mask.
    EXPECT_EQ(~idle->ignoreMask, (uint64_t(1) << 36) | (uint64_t(1) << 15));
    // Touch has code in the superclass: the class and its state probe for it.
    EXPECT_EQ(cls->probeMask, uint64_t(1) << 13);
    EXPECT_EQ(idle->probeMask, uint64_t(1) << 13);
}

TEST_F(IgnoresTest, IgnoresMessages) {
    holder();
    struct Case {
        const char* body;
        const char* error;
    } cases[] = {
        {"state S { ignores Sealed; }", "'Sealed': Cannot ignore final functions"},
        {"state S { ignores NoSuch; }", "'Ignores': 'NoSuch' is not a function"},
        {"ignores MyFunction;", "'Ignores': 'MyFunction' is not a function"},
        {"state S { ignores", "'Ignores': Missing probe function name"},
        {"state S { ignores ; }", "'Ignores': ';' is not a function"},
        {"state S { var int X; }", "'Var' is not allowed here"},
    };
    // Each body is compiled as a subclass of Holder, so Sealed and MyFunction are inherited names.
    // MyFunction can be ignored inside a state but not at class level, and 'Var' fails because its
    // bit 0x40 is missing from the state set 0xE005.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(errorOf(c.body, "Holder"), c.error);
    }
}

TEST_F(IgnoresTest, DirectivesNeedNoSemicolonAndExecIsRecordedOnce) {
    UClass* cls =
        addBody("Directives", "#exec TEXTURE EXPORT NAME=A\nvar int X;\n#call whatever\nvar int Y;\n#exec "
                              "OBJ LOAD FILE=Missing.vtx");
    ASSERT_TRUE(compile()) << firstError();
    EXPECT_NE(field<UProperty>(cls, "Y"), nullptr);
    size_t unsupported = 0;
    // An exact count is needed here: logged() alone would not show a line that was recorded twice.
    for (const std::string& line : log)
        unsupported += line == "Warning: unsupported #exec TEXTURE EXPORT NAME=A";
    EXPECT_EQ(unsupported, 1u);
    EXPECT_TRUE(logged("Warning: OBJ LOAD could not load Missing.vtx"));
}

} // namespace
} // namespace vc::test
