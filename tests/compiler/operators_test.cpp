/*
 * Compiles single expressions and compares the emitted bytes, the result token or the error text.
 * Expected code is assembled with CodeBytes in prefix order: an operator's opcode, its operands,
 * then 0x16 as the end mark, while conversions, casts and built-in struct comparisons have no end
 * mark. The fixture supplies the variables used in the expressions, and local and member look them
 * up to build the matching references. Tests that read the next token or a compiler flag rely on
 * the compiler keeping its state after compile returns.
 */
#include "tests/compiler/expression_fixture.h"

namespace vc::test {
namespace {

using compiler::PropertyType;
using compiler::Token;
namespace Kind = compiler::TypeKind;

class OperatorsTest : public ExpressionTest {
protected:
    // A local is opcode 0x00 plus a reference to its field. An unknown name yields no bytes, so a
    // misspelt name shows up as a mismatch in the comparison.
    CodeBytes local(const char* name) {
        for (UField* f = body->children; f; f = f->next)
            if (f->name == Name(name)) return CodeBytes({0x00}).ref(f);
        return {};
    }
    // Same lookup among the class's own fields, with opcode 0x01 in front of the reference.
    CodeBytes member(const char* name) {
        for (UField* f = tester->children; f; f = f->next)
            if (f->name == Name(name)) return CodeBytes({0x01}).ref(f);
        return {};
    }
};

TEST_F(OperatorsTest, PrecedenceAndLeftGrouping) {
    const CodeBytes a = local("IA"), b = local("IB"), c = local("IC");
    const CodeBytes end({0x16});
    // Grouping shows in where the first 0x16 falls. For "IA - IB - IC" the inner call 93 IA IB 16
    // is the left operand of the outer 93, giving (IA - IB) - IC; the reverse grouping would put
    // IA directly after the first opcode.
    const std::pair<const char*, CodeBytes> cases[] = {
        {"IA + IB * IC", CodeBytes({0x92}).then(a).op({0x90}).then(b).then(c).then(end).then(end)},
        {"IA * IB + IC", CodeBytes({0x92, 0x90}).then(a).then(b).then(end).then(c).then(end)},
        {"IA - IB - IC", CodeBytes({0x93, 0x93}).then(a).then(b).then(end).then(c).then(end)},
        {"(IA + IB) * IC", CodeBytes({0x90, 0x92}).then(a).then(b).then(end).then(c).then(end)},
    };
    for (const auto& [source, expected] : cases)
        EXPECT_EQ(compile(source), expected.get()) << source;
}

TEST_F(OperatorsTest, OverloadsAreRankedByConversionCost) {
    Token result;
    EXPECT_EQ(compile("IA + IB", {}, &result),
              CodeBytes({0x92}).then(local("IA")).then(local("IB")).op({0x16}).get());
    EXPECT_EQ(result.kind, Kind::Int);
    EXPECT_FALSE(result.flags & 0x100) << "an operator's result is no variable";
    // No int version of '/' is chosen: IA is converted by 0x3F and the float operator 0xAC runs,
    // so the result is Float.
    EXPECT_EQ(compile("IA / Fl", {}, &result),
              CodeBytes({0xAC, 0x3F}).then(local("IA")).then(member("Fl")).op({0x16}).get());
    EXPECT_EQ(result.kind, Kind::Float);
    EXPECT_EQ(compile("IA + Fl"), CodeBytes({0xAE, 0x3F}).then(local("IA")).then(member("Fl")).op({0x16}).get());
    // Two candidates share the best quality, 104, and a tie is an error rather than a choice by
    // declaration order.
    EXPECT_EQ(error("Fl % Fl"), "Operator '%': Can't resolve overload (2 matches of quality 104)");
    // The message names the side that fits no overload; when neither side fits, it speaks of both
    // types.
    EXPECT_EQ(error("IA + N"), "Right type is incompatible with '+'");
    EXPECT_EQ(error("N + IA"), "Left type is incompatible with '+'");
    EXPECT_EQ(error("N + N"), "Types are incompatible with '+'");
}

TEST_F(OperatorsTest, SkipOutAndMissingOperands) {
    const CodeBytes flag = CodeBytes({0x2D}).then(member("bFlag"));
    // The word after 0x18 is the number of bytes to skip when the left side decides. The right
    // operand is 2D, 01 and a four-byte reference, 6 bytes, and its end mark makes 7.
    EXPECT_EQ(compile("bFlag && bFlag"),
              CodeBytes({0x82}).then(flag).op({0x18}).word(7).then(flag).op({0x16}).get());
    // compile does not clear hasEffect, so the test resets it before each check. ++ changes its
    // operand and sets the flag; a plain addition leaves it false.
    compiler.hasEffect = false;
    EXPECT_EQ(compile("++IA"), CodeBytes({0xA3}).then(local("IA")).op({0x16}).get());
    EXPECT_TRUE(compiler.hasEffect);
    compiler.hasEffect = false;
    compile("IA + IB");
    EXPECT_FALSE(compiler.hasEffect);
    // A literal is no variable, so it cannot be the operand of ++.
    EXPECT_EQ(error("++5"), "Types are incompatible with '++'");
    EXPECT_EQ(error("IA +"), "Bad or missing expression after '+'");
    // A symbol that names no operator ends the expression unread.
    compile("IA ) + 1");
    // The token read here is the first one the expression left behind, which proves that ")" was
    // not consumed.
    Token next;
    ASSERT_TRUE(compiler.getToken(next, nullptr, true));
    EXPECT_EQ(next.text, ")");
}

TEST_F(OperatorsTest, StructsOfOneKindCompareWithoutAnOperator) {
    // Opcode 0x32 carries the struct type so that both values can be compared as a whole; 0x33 is
    // the unequal form. Two different struct types are refused.
    EXPECT_EQ(compile("V == V"), CodeBytes({0x32}).ref(vectorStruct).then(member("V")).then(member("V")).get());
    Token result;
    EXPECT_EQ(compile("V != V", {}, &result),
              CodeBytes({0x33}).ref(vectorStruct).then(member("V")).then(member("V")).get());
    EXPECT_EQ(result.kind, Kind::Bool);
    EXPECT_EQ(error("V == R"), "Types are incompatible with '=='");
}

TEST_F(OperatorsTest, NoOperatorsAtGlobalScope) {
    // With one nest open the compiler counts as being at global scope: it reads IA as the
    // expression and leaves "+" for the caller.
    compiler.nestCount = 1;
    compile("IA + IB");
    Token next;
    ASSERT_TRUE(compiler.getToken(next, nullptr, true));
    EXPECT_EQ(next.text, "+");
}

TEST_F(OperatorsTest, TypeNameConversions) {
    // Each pair of source and target types has its own one-byte conversion opcode in front of the
    // operand, for example 0x3F from int to float and 0x44 from float to int.
    EXPECT_EQ(compile("Float(IA)"), CodeBytes({0x3F}).then(local("IA")).get());
    EXPECT_EQ(compile("Int(Fl)"), CodeBytes({0x44}).then(member("Fl")).get());
    EXPECT_EQ(compile("String(N)"), CodeBytes({0x57}).then(member("N")).get());
    EXPECT_EQ(compile("Bool(Other)"), CodeBytes({0x47}).then(member("Other")).get());
    Token result;
    EXPECT_EQ(compile("Vector(R)", {}, &result), CodeBytes({0x39}).then(member("R")).get());
    EXPECT_EQ(result.structType(), vectorStruct);
    // A converted struct can be followed by a member access. The conversion takes 1 + 5 bytes and
    // the access one opcode and a four-byte reference, 6 + 5 = 11.
    EXPECT_EQ(compile("Vector(R).X", {}, &result).size(), 11u);
    EXPECT_EQ(result.kind, Kind::Float);
    EXPECT_EQ(error("Int(IA)"), "No need to cast 'Int' to itself");
    EXPECT_EQ(error("Name(Fl)"), "Can't convert 'Float' to 'Name'");
    // The message names the general kind, 'Struct', not the struct type involved.
    EXPECT_EQ(error("Vector(V)"), "No need to cast 'Struct' to itself");
    EXPECT_EQ(error("Int()"), "'Int' conversion: Bad or missing expression");
    EXPECT_EQ(error("Int(Fl"), "Missing ')' in type conversion");
}

TEST_F(OperatorsTest, ClassCasts) {
    Token result;
    // Only a cast down to a subclass emits code. A cast to a superclass, or of None, is reported
    // as unnecessary, and one between unrelated classes as certain to fail.
    EXPECT_EQ(compile("Pawn(Other)", {}, &result), CodeBytes({0x2E}).ref(pawn).then(member("Other")).get());
    EXPECT_EQ(result.classType(), pawn);
    EXPECT_EQ(error("Actor(P)"), "Cast from 'Pawn' to 'Actor' is unnecessary");
    EXPECT_EQ(error("Pawn(Inv)"), "Cast from 'Inventory' to 'Pawn' will always fail");
    EXPECT_EQ(error("Pawn(None)"), "Cast from 'None' to 'Pawn' is unnecessary");
    // For class references it is the metaclass that is narrowed, under opcode 0x13. CP gains
    // nothing from the cast and is refused.
    EXPECT_EQ(compile("Class<Pawn>(CA)", {}, &result), CodeBytes({0x13}).ref(pawn).then(member("CA")).get());
    EXPECT_EQ(result.metaClass, pawn);
    EXPECT_EQ(error("Class<Pawn>(CP)"), "Cast from 'Class' to 'Class' is unnecessary");
    // A function named like a class takes a value that no cast could.
    EXPECT_EQ(compile("Pawn(5)"), CodeBytes({0x1B}).name(Name("Pawn")).op({0x2C, 0x05, 0x16}).get());
}

} // namespace
} // namespace vc::test
