/*
 * Compiles whole class bodies written as source strings and checks the functions that come out:
 * names, flags, parameters, code and links to overridden functions. Tests that read fields add a
 * class with addBody, run compile and then look the fields up by name, while the message tables
 * send one body at a time through errorOf, which answers with the message or "(no error)".
 * Function flags are compared as whole numbers, so a stray bit fails as surely as a missing one.
 */
#include "compiler/script_compiler.h"
#include "tests/compiler/expression_fixture.h"
#include "tests/compiler/package_fixture.h"

#include "engine/core/function.h"
#include "engine/core/property.h"

#include <gtest/gtest.h>

namespace vc::test {
namespace {

class FunctionDeclarationTest : public PackageCompileTest {
protected:
    // The parameter and return value names of a function, in order.
    static std::vector<std::string> childNames(UStruct* function) {
        // Follows the child list in its link order, so an expected list also fixes that the return
        // value comes last and nothing else was added.
        std::vector<std::string> names;
        for (UField* f = function->children; f; f = f->next)
            names.push_back(f->name.toString());
        return names;
    }
};

TEST_F(FunctionDeclarationTest, OperatorsAreNamedBySymbolAndParameterTypes) {
    UClass* cls =
        addBody("Ops", "native(146) static final operator(20) int + (int A, int B);\n"
                       "native(163) static final preoperator int ++ (out int A);\n"
                       "native(165) static final postoperator int ++ (out int A);\n"
                       "final operator(16) float Dot (Ops A, Ops B) { return 1.0; }\n"
                       "final operator(24) string $ (coerce string A, coerce string B) { return A; }\n");
    ASSERT_TRUE(compile()) << firstError();

    auto* add = field<UFunction>(cls, "Add_IntInt");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->friendlyName, Name("+"));
    // Final 0x1, native 0x400, operator 0x1000 and static 0x2000 add up to 0x3401. The
    // pre-operator below adds 0x10.
    EXPECT_EQ(add->functionFlags, 0x3401u);
    EXPECT_EQ(add->operatorPrecedence, 20);
    EXPECT_EQ(add->nativeIndex, 146);
    EXPECT_EQ(childNames(add), (std::vector<std::string>{"A", "B", "ReturnValue"}));
    EXPECT_EQ(field<UProperty>(add, "ReturnValue")->propertyFlags, 0x580u);
    // A native function's code passes its parameters, with no closing code.
    EXPECT_EQ(add->script, CodeBytes().op({0x29}).ref(field(add, "A")).op({0x29}).ref(field(add, "B")).get());

    // Prefix and postfix ++ both take one int, so the Pre in the name is what keeps the two
    // functions apart.
    auto* pre = field<UFunction>(cls, "AddAdd_PreInt");
    ASSERT_NE(pre, nullptr);
    EXPECT_EQ(pre->functionFlags, 0x3411u);
    auto* post = field<UFunction>(cls, "AddAdd_Int");
    ASSERT_NE(post, nullptr);
    EXPECT_EQ(post->functionFlags, 0x3401u);
    auto* dot = field<UFunction>(cls, "Dot_OpsOps");
    ASSERT_NE(dot, nullptr);
    // 0x2 is set because Dot has a body; with neither native nor static written, 0x400 and 0x2000
    // are missing.
    EXPECT_EQ(dot->functionFlags, 0x1003u);
    EXPECT_EQ(dot->friendlyName, Name("Dot"));
    // The symbol $ is spelt as Concat, and a string operand as Str.
    EXPECT_NE(field(cls, "Concat_StrStr"), nullptr);
}

TEST_F(FunctionDeclarationTest, VectorOperandsNameTheStruct) {
    UClass* cls = addBody("Vec", "struct Vector { var float X, Y, Z; };\n"
                                 "final operator(16) float Dot (vector A, vector B);\n");
    ASSERT_TRUE(compile()) << firstError();
    EXPECT_NE(field(cls, "Dot_VectorVector"), nullptr);
}

TEST_F(FunctionDeclarationTest, SpecifiersBodiesAndOptionalParameters) {
    UClass* cls = addBody("Spec", "simulated event Touch(Object Other);\n"
                                  "singular exec function Cmd(int A =, int B =) { }\n"
                                  "private function Hidden();\n"
                                  "native final latent function Sleep(float Seconds);\n"
                                  "native final iterator function All(out int I);\n"
                                  "native(4095) final function Last();\n");
    ASSERT_TRUE(compile()) << firstError();
    // No 0x2 here, since Touch has no body; Cmd below has an empty one and does get it.
    EXPECT_EQ(field<UFunction>(cls, "Touch")->functionFlags, 0x900u);
    auto* cmd = field<UFunction>(cls, "Cmd");
    EXPECT_EQ(cmd->functionFlags, 0x222u);
    // The bare = after the name makes the parameter optional: 0x80 plus 0x10.
    EXPECT_EQ(field<UProperty>(cmd, "A")->propertyFlags, 0x90u);
    EXPECT_EQ(field<UProperty>(cmd, "B")->propertyFlags, 0x90u);
    // An empty body still gets closing code, unlike the native functions, which get none.
    EXPECT_EQ(cmd->script, CodeBytes({0x04, 0x0B}).get());
    // Private shows as the 0x4 object flag being absent.
    EXPECT_EQ(field<UFunction>(cls, "Hidden")->objectFlags & 0x4u, 0u);
    // 0x409 is native 0x400, latent 0x8 and final 0x1; the iterator below has 0x4 in place of 0x8.
    EXPECT_EQ(field<UFunction>(cls, "Sleep")->functionFlags, 0x409u);
    EXPECT_EQ(field<UFunction>(cls, "All")->functionFlags, 0x405u);
    // The highest number accepted; 4096 is refused in the message table below.
    EXPECT_EQ(field<UFunction>(cls, "Last")->nativeIndex, 4095);

    // Fifteen parameters and a return value are the most a function takes.
    std::string params;
    // Yields P0 to P14, fifteen in all; P15 in the second case is one too many.
    for (int i = 0; i < 15; ++i)
        params += (i ? ", int P" : "int P") + std::to_string(i);
    EXPECT_EQ(errorOf("function int F(" + params + ");"), "(no error)");
    EXPECT_EQ(errorOf("function int F(" + params + ", int P15);"), "'F': too many parameters");
}

TEST_F(FunctionDeclarationTest, DeclarationMessages) {
    // A row can break two rules, and the expected text then fixes which check comes first: the
    // operator with three parameters also lacks a return type, and that is what gets reported.
    struct Case {
        const char* body;
        const char* error;
    } cases[] = {
        {"operator(20) int + (int A, int B);", "Operators must be declared as 'Final'"},
        {"final operator(256) int + (int A, int B);", "Bad precedence value"},
        {"final operator 20 int + (int A, int B);", "Missing '(' and precedence after 'Operator'"},
        {"final operator(x) int + (int A, int B);", "Missing precedence value"},
        {"final operator(20 int + (int A, int B);", "Missing ')' after operator precedence"},
        {"final operator(20) int + (int A);", "operator must have 2 parameters"},
        {"final preoperator int - (int A, int B);", "preoperator must have 1 parameters"},
        {"final operator(20) + (int A, int B, int C);", "Operator must have a return value"},
        {"native(200) function F();", "Numbered native functions must be final"},
        {"native(4096) final function F();", "Bad native id 4096 (0 to 4095)"},
        {"native(70000) final function F();", "Bad native id 70000 (0 to 4095)"},
        {"native() final function F();", "Missing native id"},
        {"native(3 final function F();", "Missing ')' after internal id"},
        {"latent function F();", "Only native functions may use 'Latent'"},
        {"iterator function F();", "Only native functions may use 'Iterator'"},
        {"native function F() { }", "Native functions may only be declared, not defined"},
        {"function F(out bool B);", "Booleans may not be out parameters"},
        {"function F(optional int A, int B);",
         "After an optional parameters, all other parmeters must be optional"},
        {"function F(int A, skip int B);", "Only parameter 2 of native operators may be 'Skip'"},
        {"function F(int A;", "Missing ')' in parameter list"},
        {"function F(config int A);", "Specified type modifiers not allowed here"},
        {"function F()", "Missing '{' in function"},
        {"function ();", "Missing function name"},
        {"function F;", "Bad function definition"},
        {"final int F();", "Missing 'function'"},
        {"state S { static function F(); }", "Static functions cannot exist in a state"},
        {"state S { function F(); }\nfunction F() { }", "(no error)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(errorOf(c.body), c.error);
    }
}

TEST_F(FunctionDeclarationTest, OverridesMatchTheOriginal) {
    UClass* base = addBody("Base", "function int F(int A);\n"
                                   "final function G();\n"
                                   "function H();\n"
                                   "exec function E();\n"
                                   "event Ev(int A);\n"
                                   "static final operator(30) bool && (bool A, bool B) { return A; }\n");
    // Base has to compile first, as the probes below extend it.
    ASSERT_TRUE(compile()) << firstError();
    // The checks have an order and a direction. Base's G is final: a G without final is refused
    // for its specifiers, and a matching one for overriding a final function. H may not gain exec,
    // yet E may drop it, and the event Ev may be overridden by a plain function.
    struct Case {
        const char* body;
        const char* error;
    } cases[] = {
        {"function float F(int A);", "Redefinition of function F differs only by return type"},
        {"function int F(float A);", "Redefinition of 'function F' differs from original"},
        {"function int F(int A, int B);", "Redefinition of 'function F' differs from original"},
        {"function G();", "Function 'G' specifiers differ from original"},
        {"final function G();", "G: Can't override a 'final' function"},
        {"final function H();", "Function 'H' specifiers differ from original"},
        {"exec function H();", "Function 'H' specifiers differ from original"},
        {"static final operator(31) bool && (bool A, bool B) { return A; }",
         "Overloaded operator differs in precedence"},
        {"function E();", "(no error)"},
        {"function Ev(int A);", "(no error)"},
        {"function int F(int A) { return A; }", "(no error)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(errorOf(c.body, "Base"), c.error);
    }
    // The last probe overrides F and links to it.
    UClass* probe = objects::findClass("ScriptTest.Probe");
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(field<UFunction>(probe, "F")->superField, field(base, "F"));

    // The final error points at the overriding declaration, not past its body.
    errorOf("final function\nG()\n{\n}", "Base");
    EXPECT_TRUE(logged("Classes/Probe.vsc(3) : Error, G: Can't override a 'final' function"))
        << testing::PrintToString(log);
}

} // namespace
} // namespace vc::test
