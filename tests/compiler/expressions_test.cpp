/*
 * Checks the bytes, result types and messages that short expressions yield inside Tester's
 * function F. A test hands source to compile or error and compares the bytes with a chain of
 * CodeBytes, in which member and localVar supply variable references looked up in the fixture.
 * Those references are indexes read at run time, so the expected code does not depend on creation
 * order. Some tests move the compiler's nests or code target; gtest builds a new fixture per test,
 * so this does not carry over.
 */
#include "tests/compiler/expression_fixture.h"

#include "compiler/keywords.h"

namespace vc::test {
namespace {

using compiler::PropertyType;
using compiler::Token;
namespace Kind = compiler::TypeKind;

// Searches the owner's own list and not its superclasses, so Armor has to be asked of actor, not
// tester. The first field with the name ends the search, even if it is not a property and yields
// null.
UProperty* field(UStruct* owner, const char* name) {
    for (UField* f = owner->children; f; f = f->next)
        if (f->name == Name(name)) return dynamic_cast<UProperty*>(f);
    return nullptr;
}

// The helpers spell out how a variable reads in code: 0x01 for one of the class, 0x00 for one of
// F, then a four-byte index. A name that is not found becomes index 0, so it shows up as differing
// bytes instead of a crash.
class ExpressionsTest : public ExpressionTest {
protected:
    UProperty* var(const char* name) { return field(tester, name); }
    UProperty* local(const char* name) { return field(body, name); }
    CodeBytes member(const char* name) { return CodeBytes({0x01}).ref(var(name)); }
    CodeBytes localVar(const char* name) { return CodeBytes({0x00}).ref(local(name)); }
    UFunction* fn(const char* name) {
        for (UField* f = tester->children; f; f = f->next)
            if (f->name == Name(name)) return dynamic_cast<UFunction*>(f);
        return nullptr;
    }
};

TEST_F(ExpressionsTest, ElementsOfStaticArraysTakeAnIntIndex) {
    EXPECT_EQ(compile("A[IA]"), CodeBytes({0x1A}).then(localVar("IA")).then(member("A")).get());
    // An index has to be an int: the byte B gets the conversion 0x3A in front and the float Fl
    // gets 0x44, while the int IA above goes in as it is.
    EXPECT_EQ(compile("A[B]"), CodeBytes({0x1A, 0x3A}).then(member("B")).then(member("A")).get());
    EXPECT_EQ(compile("A[Fl]"), CodeBytes({0x1A, 0x44}).then(member("Fl")).then(member("A")).get());
    Token element;
    compile("A[1]", PropertyType(Kind::Int), &element);
    // Indexing takes the array away from the type, which is why A[1] fits a required int and the
    // bare A below is an array mismatch.
    EXPECT_EQ(element.arrayDim, 1);
    EXPECT_TRUE(element.flags & 0x100) << "an element of a variable is a variable";

    EXPECT_EQ(error("Dyn[0]"), "Dynamic arrays cannot be indexed");
    EXPECT_EQ(error("A[1"), "A is an array; expecting ']'");
    EXPECT_EQ(error("A[]"), "Bad or missing expression in array index");
    EXPECT_EQ(error("A[N]"), "Type mismatch in array index");
    EXPECT_EQ(error("A", PropertyType(Kind::Int)), "Array mismatch in test");
}

TEST_F(ExpressionsTest, ConstantsTakeTheRequiredTypeWhenTheirValueFits) {
    const PropertyType byte(Kind::Byte);
    EXPECT_EQ(compile("(5)", byte), CodeBytes({0x24, 0x05}).get());
    // 255 is not folded into a byte constant: it stays an int constant, 0x2C 0xFF, with the
    // conversion 0x3D in front. 254 still becomes 0x24 0xFE.
    EXPECT_EQ(compile("255", byte), CodeBytes({0x3D, 0x2C, 0xFF}).get());
    EXPECT_EQ(compile("254", byte), CodeBytes({0x24, 0xFE}).get());
    EXPECT_EQ(compile("254.0", byte), CodeBytes({0x24, 0xFE}).get());
    EXPECT_EQ(compile("255.0", byte), CodeBytes({0x43, 0x1E, 0x00, 0x00, 0x7F, 0x43}).get());
    EXPECT_EQ(compile("-1", byte), CodeBytes({0x3D, 0x1D, 0xFF, 0xFF, 0xFF, 0xFF}).get());
    EXPECT_EQ(compile("3", PropertyType(Kind::Float)), CodeBytes({0x1E, 0x00, 0x00, 0x40, 0x40}).get());
    EXPECT_EQ(compile("2.0", PropertyType(Kind::Int)), CodeBytes({0x2C, 0x02}).get());

    PropertyType out(Kind::Int);
    // 0x100 asks for a variable to write to: 5 fails although it is an int, and the float Fl fails
    // because no conversion is made.
    out.flags = 0x100;
    EXPECT_EQ(error("5", out), "Expecting a variable, not a constant");
    EXPECT_EQ(error("Fl", out), "Type mismatch in Out variable test");
    EXPECT_EQ(error("()"), "Bad or missing expression in parenthesis");
    EXPECT_EQ(error("", PropertyType(Kind::Int)), "Bad or missing expression in test");
    // Without a context a missing or mismatched expression is a result, not an error.
    compiler.setText("N");
    // A null context makes the call report by number: -1 for N, which is there but of the wrong
    // type, and 0 at the ';', where no expression starts.
    EXPECT_EQ(compiler.compileExpression(nullptr, nullptr, 0x7FFFFFFF, nullptr, PropertyType(Kind::Int)), -1);
    compiler.setText(";");
    EXPECT_EQ(compiler.compileExpression(nullptr, nullptr, 0x7FFFFFFF, nullptr, PropertyType(Kind::Int)), 0);
}

TEST_F(ExpressionsTest, MembersOfStructsAndOtherObjects) {
    UProperty* x = field(vectorStruct, "X");
    ASSERT_NE(x, nullptr);
    Token result;
    EXPECT_EQ(compile("V.X", {}, &result), CodeBytes({0x36}).ref(x).then(member("V")).get());
    EXPECT_EQ(result.kind, Kind::Float);
    EXPECT_TRUE(result.flags & 0x100);
    UStruct* flags = field(tester, "FS")->structType;
    EXPECT_EQ(compile("FS.bOn"), CodeBytes({0x2D, 0x36}).ref(field(flags, "bOn")).then(member("FS")).get());
    EXPECT_EQ(error("V.W"), "Unknown member 'W' in struct 'Vector'");

    UProperty* armor = field(actor, "Armor");
    // The word 5 is the length of the member code that follows, one opcode byte plus a four-byte
    // reference, and the 4 is the size of the int it yields.
    EXPECT_EQ(compile("Other.Armor"),
              CodeBytes({0x19}).then(member("Other")).word(5).op({4}).op({0x01}).ref(armor).get());
    EXPECT_EQ(compile("CA.default.Armor"),
              CodeBytes({0x12}).then(member("CA")).word(5).op({4}).op({0x02}).ref(armor).get());
    EXPECT_EQ(error("Other.Huge"), "Context expression: Variable is too large (256 bytes, 255 max)");
    EXPECT_EQ(error("Other.Nothing"), "Unrecognized member 'Nothing' in class 'Actor'");
}

TEST_F(ExpressionsTest, NewMakesObjectsOfAFixedClassInsideTheirWithinClass) {
    Token made;
    // The three 0x0B stand for the arguments of new left out before the class. With new(P) below,
    // P takes the first place and two remain.
    EXPECT_EQ(compile("new class'Tester'", {}, &made),
              CodeBytes({0x11, 0x0B, 0x0B, 0x0B, 0x20}).ref(tester).get());
    EXPECT_EQ(made.classType(), tester);
    EXPECT_EQ(compile("new() class'Tester'()"), CodeBytes({0x11, 0x0B, 0x0B, 0x0B, 0x20}).ref(tester).get());

    UClass* inner = types->cls("InnerThing", actor).get();
    // With no outer given the object would go inside a Tester, which is not a Pawn; P is one, so
    // naming it satisfies the rule.
    inner->withinClass = pawn;
    EXPECT_EQ(error("new class'InnerThing'"),
              "'new': InnerThing objects must reside in Pawn objects, not Tester objects");
    EXPECT_EQ(compile("new(P) class'InnerThing'"),
              CodeBytes({0x11}).then(member("P")).op({0x0B, 0x0B, 0x20}).ref(inner).get());
    EXPECT_EQ(error("new None"), "'new': Invalid class");
    EXPECT_EQ(error("new(P, 'Name', 3) 5"), "Type mismatch in 'new'");
}

TEST_F(ExpressionsTest, VariablesByWhereTheyAreDeclared) {
    EXPECT_EQ(compile("Health"), member("Health").get());
    EXPECT_EQ(compile("A[0]"), CodeBytes({0x1A, 0x25}).then(member("A")).get());
    EXPECT_EQ(compile("default.Health"), CodeBytes({0x02}).ref(var("Health")).get());
    EXPECT_EQ(compile("bFlag"), CodeBytes({0x2D}).then(member("bFlag")).get());
    EXPECT_EQ(compile("self"), CodeBytes({0x17}).get());
    EXPECT_EQ(error("Secret"), "Can't access private variable 'Secret' in 'Actor'");
    EXPECT_EQ(error("default.IA"), "You can't access the default value of static and local variables");
    EXPECT_EQ(error("default.Nothing"), "Unknown Property 'Nothing' in 'Function CompilerTest.Tester.F'");

    // A local hides an instance variable of the same name.
    UFunction* g = function("G", 0x2);
    UProperty* hiding = publicProp(g, Code::IntProperty, "Health");
    // The function level and the code target have to name the same function, so both move to G and
    // both return to F.
    compiler.nests[2].node = g;
    compiler.codeTarget = g;
    EXPECT_EQ(compile("Health"), CodeBytes({0x00}).ref(hiding).get());
    EXPECT_EQ(error("default.Health"), "You can't access the default value of static and local variables");
    compiler.nests[2].node = body;
    compiler.codeTarget = body;

    // From here on there is no self, so instance variables and Foo are refused, while default
    // values need no object and still compile.
    enterStaticFunction();
    EXPECT_EQ(error("Armor"), "You can only access default values of variables here");
    EXPECT_EQ(compile("default.Armor"), CodeBytes({0x02}).ref(field(actor, "Armor")).get());
    EXPECT_EQ(error("self"), "'self' is not allowed here");
    EXPECT_EQ(error("Foo(1, 2)"), "Can't call instance functions from within static functions");
}

TEST_F(ExpressionsTest, CallsByFunctionKindAndPrefix) {
    compiler.hasEffect = false;
    // Native 146 is itself the opcode, 0x92; then come the constants 1 (0x26) and 2 (0x2C 0x02),
    // and 0x16 closes the argument list.
    EXPECT_EQ(compile("Add(1, 2)"), CodeBytes({0x92, 0x26, 0x2C, 0x02, 0x16}).get());
    EXPECT_TRUE(compiler.hasEffect);
    // Foo is neither final nor native, so it is called by name through 0x1B. The prefix global
    // changes this to 0x38, and super refers to the function object itself through 0x1C.
    EXPECT_EQ(compile("Foo(1, IA)"),
              CodeBytes({0x1B}).name(Name("Foo")).op({0x26}).then(localVar("IA")).op({0x16}).get());
    EXPECT_EQ(compile("global.Foo(1, 2)"),
              CodeBytes({0x38}).name(Name("Foo")).op({0x26, 0x2C, 0x02, 0x16}).get());
    UFunction* ping = dynamic_cast<UFunction*>(compiler.expectedError(actor, "Ping", "Function", nullptr));
    EXPECT_EQ(compile("super.Ping()"), CodeBytes({0x1C}).ref(ping).op({0x16}).get());
    EXPECT_EQ(compile("super(Actor).Ping()"), CodeBytes({0x1C}).ref(ping).op({0x16}).get());
    // A skipped argument in the middle leaves 0x0B to hold its place, while ones missing at the
    // end leave nothing. Naming Radius, the third parameter, fills the two before it with 0x0B.
    EXPECT_EQ(compile("Opt(1,,3)"), CodeBytes({0x1B}).name(Name("Opt")).op({0x26, 0x0B, 0x2C, 0x03, 0x16}).get());
    EXPECT_EQ(compile("Opt(1)"), CodeBytes({0x1B}).name(Name("Opt")).op({0x26, 0x16}).get());
    EXPECT_EQ(compile("Opt([Radius] 5)"),
              CodeBytes({0x1B}).name(Name("Opt")).op({0x0B, 0x0B, 0x2C, 0x05, 0x16}).get());
    EXPECT_EQ(compile("TakeByte(2)"), CodeBytes({0x1B}).name(Name("TakeByte")).op({0x24, 0x02, 0x16}).get());

    const std::pair<const char*, const char*> errors[] = {
        {"Other.global.Foo(1, 2)", "Can only use 'global' with self"},
        {"Other.super.Ping()", "Can only use 'super' with self"},
        {"Foo(1, 'x')", "Call to 'Foo': type mismatch in parameter 2"},
        {"Foo(1)", "Call to 'Foo': missing or bad parameter 2"},
        {"Foo(, 1)", "Call to 'Foo': bad or missing parameter 1"},
        {"Foo(1, 2", "Call to 'Foo': Bad expression or missing ')'"},
        {"Foo(1, 2;", "Call to 'Foo': Bad ';' or missing ')'"},
        {"Opt([Health] 1)", "Call to 'Opt': Named parameter Health not found"},
        {"Opt([NeverInterned] 1)", "Call to 'Opt': Bad named parameter NeverInterned"},
        {"Foo([B] 1)", "Call to 'Foo': Required parameter A skipped"},
        {"static.Foo(1, 2)", "Function 'Foo' is not static"},
        {"super(Nothing).Ping()", "Bad class name 'Nothing'"},
        {"static.Health", "Unknown Function 'Health' in 'Function CompilerTest.Tester.F'"},
    };
    for (const auto& [source, message] : errors)
        EXPECT_EQ(error(source), message) << source;

    UClass* lonely = types->cls("Lonely").get();
    lonely->superField = nullptr;
    // Just the code target moves into the class without a superclass; the nests still name F and
    // Tester. The error therefore shows that super starts from the code target's class.
    compiler.codeTarget = function("H", 0x2, lonely);
    EXPECT_EQ(error("super.Ping()"), "Can't use 'super': no superclass");
}

TEST_F(ExpressionsTest, EnumTagsAndNamedConstantsAreConstants) {
    UEnum* colors = types->enumeration("EColor", {"Red", "Green", "Blue"});
    colors->outer = tester;
    // Linked in by hand at the head of Tester's list. next has to take the old head before
    // children is overwritten, or the existing fields would be lost.
    colors->next = tester->children;
    tester->children = colors;
    UConst* limit = types->constant("Limit", "200");
    limit->outer = tester;
    limit->next = tester->children;
    tester->children = limit;

    Token tag;
    // Tags count from 0, so Blue is 2; EnumCount is the number of tags, here 3.
    EXPECT_EQ(compile("EColor.Blue", {}, &tag), CodeBytes({0x24, 0x02}).get());
    EXPECT_TRUE(tag.isConstant());
    EXPECT_EQ(tag.enumType(), colors);
    EXPECT_EQ(compile("EColor.EnumCount"), CodeBytes({0x24, 0x03}).get());
    EXPECT_EQ(error("EColor.Purple"), "Missing enum tag after 'EColor'");
    // A plain tag reads in the enum the caller expects.
    EXPECT_EQ(compile("Green", PropertyType(colors)), CodeBytes({0x24, 0x01}).get());

    EXPECT_EQ(compile("Limit"), CodeBytes({0x2C, 200}).get());
    EXPECT_EQ(compile("Limit", PropertyType(Kind::Byte)), CodeBytes({0x24, 200}).get());
    EXPECT_EQ(compile("Limit + 1"), CodeBytes({0x92, 0x2C, 200, 0x26, 0x16}).get());
    // The text is read where the name is used, so changing it after three good uses is enough to
    // make the next one fail.
    limit->value = "(";
    EXPECT_EQ(error("Limit"), "Error in constant");
}

TEST_F(ExpressionsTest, AnIteratorClassConstantTypesItsOutParameter) {
    UFunction* all = function("AllThings", 0x4 | 0x400 | 0x1);
    // A number above 255 does not fit one opcode byte: 304 is 0x130, which the call writes as
    // 0x61, 0x30, the high part added to 0x60.
    all->nativeIndex = 304;
    publicProp(all, Code::ClassProperty, "BaseClass",
               {.flags = 0x80, .propertyClass = classClass, .metaClass = actor});
    publicProp(all, Code::ObjectProperty, "Thing", {.flags = 0x80 | 0x100, .propertyClass = actor});
    // Bit 0x40000 permits an iterator call and is used up by it, so it has to be set again before
    // the last case.
    compiler.nests[2].allowed |= 0x40000;
    EXPECT_EQ(compile("AllThings(class'Pawn', P)"),
              CodeBytes({0x61, 0x30, 0x20}).ref(pawn).then(member("P")).op({0x16}).get());
    EXPECT_FALSE(compiler.nests[2].allowed & 0x40000) << "one iterator call per foreach";
    EXPECT_EQ(error("AllThings(class'Pawn', P)"), "AllThings is not allowed here");
    compiler.nests[2].allowed |= 0x40000;
    // Other is an Actor, which the declared type of Thing would take, but class'Pawn' has narrowed
    // that parameter to Pawn.
    EXPECT_EQ(error("AllThings(class'Pawn', Other)"), "Call to 'AllThings': type mismatch in parameter 2");
}

TEST_F(ExpressionsTest, SpawnSharpensItsResultOnlyWhenTheClassIsKnown) {
    Token made;
    compile("Spawn(class'Pawn')", {}, &made);
    // The declared return type is Actor. A class constant narrows the result to that class; CA is
    // a variable whose value is not known here, and None or no argument names no class, so those
    // stay at Actor.
    EXPECT_EQ(made.classType(), pawn);
    compile("Spawn(CA)", {}, &made);
    EXPECT_EQ(made.classType(), actor);
    compile("Spawn(None)", {}, &made);
    EXPECT_EQ(made.classType(), actor);
    compile("Spawn()", {}, &made);
    EXPECT_EQ(made.classType(), actor);
}

TEST_F(ExpressionsTest, ArrayCountIsTheDimensionAndLeavesNoCode) {
    // The argument serves for its type alone, so what remains is the constant 4, the dimension of
    // A. Dyn is declared with dimension 1 and is refused like the plain Health.
    EXPECT_EQ(compile("ArrayCount(A)"), CodeBytes({0x2C, 0x04}).get());
    EXPECT_EQ(error("ArrayCount(Health)"), "ArrayCount argument is not an array");
    EXPECT_EQ(error("ArrayCount(Dyn)"), "ArrayCount argument is not an array");
    EXPECT_EQ(error("ArrayCount()"), "Bad or missing expression in 'ArrayCount'");
}

TEST_F(ExpressionsTest, ConvertedValuesKeepTheirStruct) {
    PropertyType coerceVector(vectorStruct);
    coerceVector.flags = 0x800;
    Token converted;
    EXPECT_EQ(compile("(R)", coerceVector, &converted), CodeBytes({0x39}).then(member("R")).get());
    EXPECT_EQ(converted.structType(), vectorStruct);
    // The member of the converted value is a float, which a vector cannot take.
    EXPECT_EQ(error("(R).X", coerceVector), "Type mismatch in test");
    EXPECT_EQ(error("VecArg((R).X)"), "Call to 'VecArg': type mismatch in parameter 1");
}

TEST_F(ExpressionsTest, DeepNestingIsRefusedInsteadOfExhaustingTheStack) {
    const std::string nested = std::string(100, '(') + "1" + std::string(100, ')');
    EXPECT_EQ(compile(nested), CodeBytes({0x26}).get());
    const std::string deep = std::string(10000, '(') + "1" + std::string(10000, ')');
    EXPECT_EQ(error(deep), "Expression is nested too deeply (more than 256 levels)");
    // The count has to return to zero even when an error leaves the nested calls early, or later
    // expressions would be refused too soon.
    EXPECT_EQ(compiler.expressionDepth, 0);
    std::string calls;
    for (int i = 0; i < 5000; ++i)
        calls += "Add(1, ";
    EXPECT_EQ(error(calls + "1" + std::string(5000, ')')),
              "Expression is nested too deeply (more than 256 levels)");
}

} // namespace
} // namespace vc::test
