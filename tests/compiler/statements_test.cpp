/*
 * Compiles small script classes and compares the resulting bytes, error texts and replication data
 * with values worked out by hand. The statement tests join a shared prelude with a body, compile
 * it, then read the script of the function or state back from the class. Expected bytes contain
 * references to properties of the compiled class, so compiling has to come first. Jump targets are
 * offsets into the memory form, where a reference or name takes four bytes, so a longer piece
 * moves the targets after it. The replication tests check the condition code kept on the class and
 * the offsets by which fields find it.
 */
#include "compiler/script_compiler.h"
#include "tests/compiler/expression_fixture.h"
#include "tests/compiler/package_fixture.h"

#include "engine/core/function.h"
#include "engine/core/property.h"
#include "engine/core/state.h"

#include <gtest/gtest.h>

namespace vc::test {
namespace {

// Operators with the VM's native numbers, variables and functions to call.
// Variables come before functions.
const char* const kPrelude = "var int X, Y, Z;\n"
                             "var bool B;\n"
                             "var string S;\n"
                             "native(130) static final operator(30) bool && (bool A, skip bool B);\n"
                             "native(146) static final operator(20) int + (int A, int B);\n"
                             "native(150) static final operator(24) bool < (int A, int B);\n"
                             "native(163) static final preoperator int ++ (out int A);\n"
                             "native(300) final iterator function Each(out int I);\n"
                             "function A1();\n"
                             "function A2();\n"
                             "function string Text();\n";

// Builds expected code from pieces of known length: a condition or call takes 6 bytes, a variable
// 5, a jump 3 with its word. The offsets in the tests are sums of these. The iterator has native
// number 300, or 0x12C, so its call starts with 0x60 plus the high part 1, then 0x2C.
class StatementTest : public PackageCompileTest {
protected:
    // Compiles the prelude and one function F with the body; its code.
    std::vector<uint8_t> codeOf(const std::string& body) {
        // The helpers below look up properties in cls, so it must be set before they are used.
        cls = addBody("Stm", std::string(kPrelude) + "function F() {\n" + body + "\n}\n");
        // EXPECT and not ASSERT, because ASSERT returns without a value. The test goes on after a
        // failed compile, hence the null check on f.
        EXPECT_TRUE(compile()) << firstError();
        auto* f = field<UFunction>(cls, "F");
        return f ? f->script : std::vector<uint8_t>{};
    }
    // Wraps the body in the same function as codeOf but returns the compiler's message and leaves
    // cls alone.
    std::string errorIn(const std::string& body) {
        return errorOf(std::string(kPrelude) + "function F() {\n" + body + "\n}\n");
    }
    // B as a condition: 6 bytes.
    CodeBytes cond() { return CodeBytes({0x2D, 0x01}).ref(field(cls, "B")); }
    // A call of A1 or A2 without arguments: 6 bytes.
    CodeBytes call(const char* name) { return CodeBytes({0x1B}).name(Name(name)).op({0x16}); }
    CodeBytes var(const char* name) { return CodeBytes({0x01}).ref(field(cls, name)); }
    // Each(variable): 8 bytes.
    CodeBytes each(const char* name) { return CodeBytes({0x61, 0x2C}).then(var(name)).op({0x16}); }

    UClass* cls = nullptr;
};

// The expected code is a function and not a value because it needs properties that exist only once
// codeOf has compiled the case. The 14 in the assert row depends on the lines before the body, so
// another line in kPrelude shifts it.
TEST_F(StatementTest, ControlStatementLayouts) {
    struct Case {
        const char* body;
        std::function<CodeBytes()> expected;
    } cases[] = {
        {"if (B) A1(); else A2();",
         [&] {
             // The condition starts at 3, A1 at 9 and the jump over the else at 15. A false
             // condition therefore goes to 18, and the end is 18 + 6 = 24.
             return CodeBytes({0x07}).word(18).then(cond()).then(call("A1")).op({0x06}).word(24).then(call("A2"));
         }},
        {"if (B) { A1(); } else if (B) { A2(); }",
         [&] {
             // The last branch has nothing to jump over and ends without a jump. The inner if
             // starts at 18, so the end is 18 + 3 + 6 + 6 = 33.
             return CodeBytes({0x07})
                 .word(18)
                 .then(cond())
                 .then(call("A1"))
                 .op({0x06})
                 .word(33)
                 .op({0x07})
                 .word(33)
                 .then(cond())
                 .then(call("A2"));
         }},
        // Every branch of an else-if chain jumps to its end.
        {"if (B) A1(); else if (B) A2(); else A1();",
         [&] {
             // With a final else the second branch needs a jump too. It lies at 33, so the second
             // condition goes to 36 when false, and the last call ends at 42.
             return CodeBytes({0x07})
                 .word(18)
                 .then(cond())
                 .then(call("A1"))
                 .op({0x06})
                 .word(42)
                 .op({0x07})
                 .word(36)
                 .then(cond())
                 .then(call("A2"))
                 .op({0x06})
                 .word(42)
                 .then(call("A1"));
         }},
        // break leaves the loop; continue jumps to its closing jump.
        {"while (B) { if (B) break; continue; }",
         [&] {
             // The break at 18 goes to 27, just past the loop. The continue at 21 goes to 24,
             // where the closing jump returns to the condition at 0.
             return CodeBytes({0x07})
                 .word(27)
                 .then(cond())
                 .op({0x07})
                 .word(21)
                 .then(cond())
                 .op({0x06})
                 .word(27)
                 .op({0x06})
                 .word(24)
                 .op({0x06})
                 .word(0);
         }},
        {"while (B) A1();",
         [&] { return CodeBytes({0x07}).word(18).then(cond()).then(call("A1")).op({0x06}).word(0); }},
        {"do { A1(); } until (B);", [&] { return call("A1").op({0x07}).word(0).then(cond()); }},
        {"do A1(); until (B)", [&] { return call("A1").op({0x07}).word(0).then(cond()); }},
        // The update runs after the body.
        {"for (X = Y; X < Y; ++X) A1();",
         [&] {
             // The assignment takes 0 to 10, so the closing jump returns to the test at 11 without
             // repeating it. The body begins at 26, the update at 32 and the jump at 39, which
             // puts the exit at 42. 0x96 and 0xA3 are the native numbers 150 and 163 from the
             // prelude.
             return CodeBytes({0x0F})
                 .then(var("X"))
                 .then(var("Y"))
                 .op({0x07})
                 .word(42)
                 .op({0x96})
                 .then(var("X"))
                 .then(var("Y"))
                 .op({0x16})
                 .then(call("A1"))
                 .op({0xA3})
                 .then(var("X"))
                 .op({0x16, 0x06})
                 .word(11);
         }},
        {"foreach Each(X) A1();",
         [&] {
             // The word is the offset of the closing 0x30, not of the 0x31 before it: 1 + 8 + 2 +
             // 6 = 17 for 0x31, so 18.
             return CodeBytes({0x2F}).then(each("X")).word(18).then(call("A1")).op({0x31, 0x30});
         }},
        // Without default the switch ends with an implicit one.
        {"switch (X) { case Y: A1(); case Z: A2(); }",
         [&] {
             // A case holds the offset of the next one, 21 and then 35; the implicit default has
             // 0xFFFF and no value. No jump follows A1, so a case without break runs on into the
             // next.
             return CodeBytes({0x05, 0x04})
                 .then(var("X"))
                 .op({0x0A})
                 .word(21)
                 .then(var("Y"))
                 .then(call("A1"))
                 .op({0x0A})
                 .word(35)
                 .then(var("Z"))
                 .then(call("A2"))
                 .op({0x0A, 0xFF, 0xFF});
         }},
        // break in an if in a case leaves the switch.
        {"switch (X) { case Y: if (B) break; default: A1(); }",
         [&] {
             // A value other than Y and a false condition both lead to 27, where the default
             // begins. The break at 24 goes to 36, past the default's 3 bytes and A1.
             return CodeBytes({0x05, 0x04})
                 .then(var("X"))
                 .op({0x0A})
                 .word(27)
                 .then(var("Y"))
                 .op({0x07})
                 .word(27)
                 .then(cond())
                 .op({0x06})
                 .word(36)
                 .op({0x0A, 0xFF, 0xFF})
                 .then(call("A1"));
         }},
        // continue in a foreach takes the next item through the iterator end.
        {"foreach Each(X) { continue; }",
         [&] {
             // The continue emits its own 0x31 at 11 and then a jump to the closing 0x30 at 16,
             // passing over the 0x31 at 15 that ends the body.
             return CodeBytes({0x2F}).then(each("X")).word(16).op({0x31, 0x06}).word(16).op({0x31, 0x30});
         }},
        // return leaves both iterators first.
        {"foreach Each(X) foreach Each(Y) return;",
         [&] {
             // The 0x30 at 22 and 23 belong to the return, one for each open iterator, and must
             // come before 0x04. The loops keep their own endings, with the inner 0x30 at 27 and
             // the outer at 29.
             return CodeBytes({0x2F}).then(each("X")).word(29).op({0x2F}).then(each("Y")).word(27).op(
                 {0x30, 0x30, 0x04, 0x0B, 0x31, 0x30, 0x31, 0x30});
         }},
        {"goto L; A1(); L: A2();", [&] { return CodeBytes({0x06}).word(9).then(call("A1")).then(call("A2")); }},
        // The line of the assert.
        {"assert(B);", [&] { return CodeBytes({0x09}).word(14).then(cond()); }},
        {"X = Y;", [&] { return CodeBytes({0x0F}).then(var("X")).then(var("Y")); }},
        {"B = B;", [&] { return CodeBytes({0x14}).then(cond()).then(cond()); }},
        // A string result of a call is discarded.
        {"Text();",
         [&] {
             return CodeBytes({0x0E, 0x1B}).name(Name("Text")).op({0x16});
         }},
        {"return; ;",
         [&] {
             // The empty statement adds no bytes. The written return does not replace the one that
             // ends the function, so the full code has both.
             return CodeBytes({0x04, 0x0B});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const std::vector<uint8_t> code = codeOf(c.body);
        // Every function ends with a return.
        EXPECT_EQ(code, c.expected().op({0x04, 0x0B}).get());
    }
}

TEST_F(StatementTest, StateCodeEndsWithAnAlignedLabelTable) {
    cls = addBody("Stm", std::string(kPrelude) + "state St {\nBegin:\n  A1();\nLoop:\n  stop;\n}\n");
    ASSERT_TRUE(compile()) << firstError();
    // A1 takes 0 to 5, the written stop is the 0x08 at 6, and a second 0x08 at 7 closes the state
    // code. Three 0x0B fill 8 to 10. The table lists the later label first, Loop at 6 and then
    // Begin at 0.
    auto* state = field<UState>(cls, "St");
    ASSERT_NE(state, nullptr);
    // Code, stop, padding to offset 11, the table token, then the table at 12.
    EXPECT_EQ(state->script, call("A1")
                                 .op({0x08, 0x08, 0x0B, 0x0B, 0x0B, 0x0C})
                                 .name(Name("Loop"))
                                 .u32(6)
                                 .name(Name("Begin"))
                                 .u32(0)
                                 .name(Name())
                                 .u32(0xFFFF)
                                 .get());
    // The offset is that of the first entry and not of the 0x0C token; the padding makes it a
    // multiple of four.
    EXPECT_EQ(state->labelTableOffset, 12);
}

// Rows compare the whole message, including the case of keywords: the text says 'Else' where the
// source has else.
TEST_F(StatementTest, StatementMessages) {
    struct Case {
        const char* body;
        const char* error;
    } cases[] = {
        {"do A1(); while (B);", "The loop syntax is do...until, not do...while"},
        {"X;", "';': Expression has no effect"},
        {"goto L;", "Label 'L' not found in this block of code"},
        {"L: L: A1();", "Duplicate label 'L'"},
        {"if (B) {} else {} else {}", "'Else' is not allowed here"},
        {"switch (X) { default: default: }", "'Default' is not allowed here"},
        {"switch (X) { default: case 1: }", "'Case' is not allowed here"},
        {"foreach A1() {}", "'ForEach': An iterator expression is required"},
        {"A1() = X;", "'=': Left value is not a variable"},
        {"X = ;", "Bad or missing expression in '='"},
        {"Each(X);", "Each is not allowed here"},
        {") ;", "')': Bad command or expression"},
        {"A1() A2();", "Missing ';' before 'A2'"},
        {"stop;", "'Stop' is not allowed here"},
        {"break;", "'Break' is not allowed here"},
        {"continue;", "'Continue' is not allowed here"},
        {"if B) A1();", "Missing '(' in 'If'"},
        {"while (X) A1();", "Type mismatch in 'While'"},
        {"return 1;", "Missing ';' before '1'"},
        {"A1(); local int I;", "'Local' is not allowed here"},
        // The function's own brace closes the if.
        {"if (B)", "Unexpected end of code in Function"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(errorIn(c.body), c.error);
    }
    // These bodies belong in a state, so they can't go through errorIn, which wraps its text in a
    // function. A call before the first label is refused, while the same call after Begin compiles
    // in the state test above.
    EXPECT_EQ(errorOf(std::string(kPrelude) + "state St { return; }"), "'Return' is not allowed here");
    EXPECT_EQ(errorOf(std::string(kPrelude) + "state St { A1(); }"), "Expression is not allowed here");
    // V goes before the prelude because variables have to be declared ahead of functions.
    EXPECT_EQ(errorOf("var int V[2];\n" + std::string(kPrelude) + "function F() { switch (V) { } }"),
              "Can't switch on arrays");
}

class ReplicationTest : public PackageCompileTest {};

// Conditions go into the script of the class in the order of the statements. The first two
// statements have the same condition and still get separate code, at 0 and 6.
TEST_F(ReplicationTest, ConditionsLieBackToBackAndFieldsPointAtTheirs) {
    UClass* cls = addBody("Rep", "var int V1, V2, V3;\n"
                                 "var bool B;\n"
                                 "native(130) static final operator(30) bool && (bool A, skip bool B);\n"
                                 "function F1();\n"
                                 "function F2();\n"
                                 "replication {\n"
                                 "  reliable if (B) V1, F1;\n"
                                 "  unreliable if (B) V2, F2;\n"
                                 "  reliable if (B && B) V3;\n"
                                 "}\n");
    ASSERT_TRUE(compile()) << firstError();
    // One bare condition is 6 bytes. In the third condition the skip length 7 covers the right
    // side, 6 bytes, and the end of parameters.
    const CodeBytes b = CodeBytes({0x2D, 0x01}).ref(field(cls, "B"));
    // B && B: the && call, B, the skip over the right side, B, end of parameters.
    EXPECT_EQ(cls->script, CodeBytes(b).then(b).op({0x82}).then(b).op({0x18}).word(7).then(b).op({0x16}).get());
    // A variable and a function listed in one statement share its condition, so V1 and F1 both
    // have 0, and V2 and F2 both have 6.
    EXPECT_EQ(field<UProperty>(cls, "V1")->replicationOffset, 0);
    EXPECT_EQ(field<UProperty>(cls, "V2")->replicationOffset, 6);
    EXPECT_EQ(field<UProperty>(cls, "V3")->replicationOffset, 12);
    // The bit 0x20 marks a listed variable. B is only read by the conditions and must stay without
    // it.
    EXPECT_EQ(field<UProperty>(cls, "V3")->propertyFlags & 0x20u, 0x20u);
    EXPECT_EQ(field<UProperty>(cls, "B")->propertyFlags & 0x20u, 0u);
    // A reliable function has both bits of 0xC0, an unreliable one only 0x40, so the mask has to
    // cover both to tell them apart.
    EXPECT_EQ(field<UFunction>(cls, "F1")->functionFlags & 0xC0u, 0xC0u);
    EXPECT_EQ(field<UFunction>(cls, "F1")->replicationOffset, 0);
    EXPECT_EQ(field<UFunction>(cls, "F2")->functionFlags & 0xC0u, 0x40u);
    EXPECT_EQ(field<UFunction>(cls, "F2")->replicationOffset, 6);

    // A function overriding a replicated one takes its flags.
    UClass* sub = addBody("SubRep", "function F1();\nreplication {\n}\n", "Rep");
    // The flags must come from Rep, since the empty block of the subclass compiles to no code and
    // lists nothing.
    ASSERT_TRUE(compile()) << firstError();
    EXPECT_EQ(field<UFunction>(sub, "F1")->functionFlags & 0xC0u, 0xC0u);
    EXPECT_TRUE(sub->script.empty());
}

TEST_F(ReplicationTest, Messages) {
    add("Base", "class Base expands Object;\nfunction F();\n");
    ASSERT_TRUE(compile()) << firstError();
    // F repeats the function of Base while G is new, so the row with F meets the base class check
    // and the rows with G the check for a second definition.
    const std::string vars =
        "var int V;\nvar bool B;\nnative final function NF();\nfunction F();\nfunction G();\n";
    struct Case {
        const char* block;
        const char* error;
    } cases[] = {
        {"reliable if (B) V; unreliable if (B) V;", "Variable 'V' already has a replication definition"},
        {"reliable if (B) G; unreliable if (B) G;", "Function 'G' already has a replication definition"},
        {"reliable if (B) F;", "Function 'F' is defined in base class 'Base'"},
        {"5 if (B) V;", "Missing 'Reliable' or 'Unreliable'"},
        {"sometimes if (B) V;", "Missing 'Reliable' or 'Unreliable'"},
        {"reliable if (B) NF;", "Native final functions may not be replicated"},
        {"reliable if (B) Class;", "Bad variable or function 'Class' in replication definition"},
        {"reliable if (B) Zyxxyq;", "Unrecognized variable 'Zyxxyq' name in replication definition"},
        {"reliable if (B) ;", "Missing variable name in replication definition"},
        {"reliable (B) V;", "Missing 'If' in Replication statement"},
        {"reliable if B) V;", "Missing '(' in Replication condition"},
        {"reliable if (B) V", "Missing ';' in Replication definition"},
        {"reliable if (V) V;", "Type mismatch in Replication condition"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        EXPECT_EQ(errorOf(vars + "replication {\n" + c.block + "\n}\n", "Base"), c.error);
    }
    // With an empty block the same declarations compile, so the errors above come from the rows
    // and not from vars or from overriding F.
    EXPECT_EQ(errorOf(vars + "replication {\n}\n", "Base"), "(no error)");
}

} // namespace
} // namespace vc::test
