/*
 * Puts two queries to the compiler directly, with no source text involved: conversionCost rates
 * how well an actual type fits a formal one, and expectedError looks a name up from a scope
 * outward. The scopes are small classes built in the tests. A find of the wrong kind gives null
 * when the context is null and throws a message otherwise, and errorOf turns that throw into text.
 */
#include "compiler/script_compiler.h"
#include "tests/compiler/compiler_fixture.h"

#include "engine/core/class_lookup.h"

#include <gtest/gtest.h>

namespace vc::test {
namespace {

using compiler::PropertyType;
using compiler::ScriptCompiler;
using compiler::detail::CompileError;
namespace Kind = compiler::TypeKind;
using Code = vc::PropertyType;

class FieldLookupTest : public CompilerTest {
protected:
    // Has to stand before compiler, which is built from it.
    compiler::PackageCompilerState state;
    ScriptCompiler compiler{state};

    // Catches CompileError alone; a lookup that returns, found or not, gives a fixed text that
    // matches none of the expected messages.
    std::string errorOf(UStruct* scope, const char* name, const char* kind, const char* context) {
        try {
            compiler.expectedError(scope, name, kind, context);
        } catch (const CompileError& e) {
            return e.what();
        }
        return "(nothing thrown)";
    }
};

TEST_F(FieldLookupTest, ConversionCostRanksExactWideningAutomaticAndImpossible) {
    constexpr int32_t No = 0x7FFFFFFF;
    UEnum* e = types->enumeration("ECost", {"A"});
    // Formal comes first, as in the call. 0x800 means coerce and opens conversions such as bool to
    // int at 101; 0x100 means out and closes them, so a byte costs 101 for a plain int and is
    // impossible for an out one.
    struct Case {
        PropertyType formal, actual;
        int32_t cost;
        const char* what;
    } cases[] = {
        {kindType(Kind::Int), kindType(Kind::Int), 0, "Int, Int"},
        {kindType(Kind::Float), kindType(Kind::Int), 103, "Float, Int"},
        {kindType(Kind::Float), kindType(Kind::Byte), 103, "Float, Byte"},
        {kindType(Kind::Int), kindType(Kind::Byte), 101, "Int, Byte"},
        {kindType(Kind::Byte), kindType(Kind::Int), 104, "Byte, Int"},
        {kindType(Kind::Int), kindType(Kind::Float), 104, "Int, Float"},
        {kindType(Kind::Int), kindType(Kind::Bool), No, "Int, Bool"},
        {kindType(Kind::Int, 0x800), kindType(Kind::Bool), 101, "coerce Int, Bool"},
        {kindType(Kind::Int, 0x800), kindType(Kind::Name), No, "coerce Int, Name"},
        {kindType(Kind::Int, 0x100), kindType(Kind::Byte), No, "out Int, Byte"},
        {kindType(Kind::Int, 0x100), kindType(Kind::Int, 0x100), 0, "out Int, variable"},
        {kindType(Kind::Byte), PropertyType(e), 1, "plain byte, enum"},
        {PropertyType(e), kindType(Kind::Int), No, "enum, Int"},
        {kindType(Kind::Float, 0, 2), kindType(Kind::Int, 0, 2), No, "arrays"},
        {kindType(Kind::Str, 0x800), kindType(Kind::Int), 101, "coerce Str, Int"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compiler.conversionCost(c.formal, c.actual), c.cost) << c.what;

    UClass* actor = engineClass("Actor");
    UClass* pawn = engineClass("Pawn");
    UClass* player = engineClass("PlayerPawn");
    // The cost is one more than the steps up to the formal class: Pawn is one step below Actor and
    // costs 2, PlayerPawn two steps and 3. The same class costs 0, a null class 1, and going down
    // from Actor to Pawn is impossible.
    EXPECT_EQ(compiler.conversionCost(PropertyType(actor, nullptr), PropertyType(pawn, nullptr)), 2);
    EXPECT_EQ(compiler.conversionCost(PropertyType(actor, nullptr), PropertyType(player, nullptr)), 3);
    EXPECT_EQ(compiler.conversionCost(PropertyType(pawn, nullptr), PropertyType(pawn, nullptr)), 0);
    EXPECT_EQ(compiler.conversionCost(PropertyType(pawn, nullptr), PropertyType(actor, nullptr)), No);
    EXPECT_EQ(compiler.conversionCost(PropertyType(actor, nullptr), PropertyType(nullptr, nullptr)), 1);
}

TEST_F(FieldLookupTest, ExpectedErrorWalksScopesOutwardAndChecksTheKind) {
    UClass* base = types->cls("LookupBase").get();
    UFunction* inherited = types->function("Inherited", base).get();
    UClass* cls = types->cls("Lookup", base).prop(Code::IntProperty, "Shared").get();
    UFunction* f = types->function("F", cls).prop(Code::IntProperty, "Shared").get();
    UState* state = types->state("Busy", cls).get();

    EXPECT_EQ(compiler.expectedError(cls, "Inherited", "Field", nullptr), inherited);
    // Names match without regard to case.
    EXPECT_EQ(compiler.expectedError(cls, "inherited", "Function", nullptr), inherited);
    EXPECT_EQ(compiler.expectedError(cls, "Inherited", "State", nullptr), nullptr);
    EXPECT_EQ(errorOf(cls, "Inherited", "State", "'state'"), "'state': expecting State, got Function");
    EXPECT_EQ(errorOf(cls, "Shared", "Struct", "'x'"), "'x': expecting Struct, got IntProperty");
    EXPECT_EQ(compiler.expectedError(cls, "Busy", "State", nullptr), state);
    // A class is not among its own fields, so its name is not found from inside it.
    EXPECT_EQ(compiler.expectedError(cls, "Lookup", "Struct", nullptr), nullptr);

    // A local hides the class variable of the same name; the class's fields
    // are found from inside the function and from inside a state.
    UField* local = compiler.expectedError(f, "Shared", "Property", nullptr);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->outer, f);
    EXPECT_EQ(compiler.expectedError(state, "Shared", "Property", nullptr)->outer, cls);
    EXPECT_EQ(compiler.expectedError(f, "Inherited", "Function", nullptr), inherited);

    // A name that is missing altogether gives null even with a context; the thrown message is for
    // a field of the wrong kind.
    EXPECT_EQ(compiler.expectedError(cls, "NeverInterned_q7", "Field", "'x'"), nullptr);
    EXPECT_EQ(compiler.expectedError(nullptr, "Shared", "Field", "'x'"), nullptr);
    EXPECT_EQ(compiler.expectedError(cls, "", "Field", "'x'"), nullptr);
}

TEST_F(FieldLookupTest, ExpectedErrorEndsOnASuperclassChainThatLoops) {
    UClass* a = types->cls("LoopA").get();
    UClass* b = types->cls("LoopB", a).get();
    // Closes the ring LoopA, LoopB, LoopA. A walk up the superclasses that ended just at null
    // would not return for a missing name.
    a->superField = b;
    EXPECT_EQ(compiler.expectedError(a, "Missing", "Field", nullptr), nullptr);
    EXPECT_EQ(compiler.expectedError(a, "LoopA", "Field", nullptr), nullptr);
}

} // namespace
} // namespace vc::test
