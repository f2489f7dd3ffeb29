/*
 * Checks the bytes written for constant tokens, and the checks made before an assignment or before
 * a variable's size is stored. ConstantTest builds tokens by hand, gives them to emitConstant and
 * reads the result from the body that CodeTest supplies. Refused input must leave that body empty.
 * The object references need loaded Engine classes, so their test uses the CompilerTest fixture
 * and sets up a compiler and code target of its own.
 */
#include "tests/compiler/code_fixture.h"

#include "tests/support/package_assembler.h"

namespace vc::test {
namespace {

using compiler::PropertyType;
using compiler::Token;
using compiler::TokenType;
namespace TypeKind = compiler::TypeKind;

class ConstantTest : public CodeTest {
protected:
    // Sets the type and kind only; the test fills in the value field that goes with the kind.
    Token constant(int32_t kind) {
        Token t;
        t.type = TokenType::Constant;
        t.kind = kind;
        return t;
    }
    std::vector<uint8_t> emitted(const Token& t) {
        // Clearing first makes the result hold this one constant and nothing from earlier calls.
        body->script.clear();
        compiler.emitConstant(t);
        return code();
    }
};

TEST_F(ConstantTest, EachValueTakesItsShortestForm) {
    // 0 and 1 have a byte of their own and 2 to 255 take 2C and one byte. Larger and negative
    // values take 1D and four bytes, lowest first, so 256 ends in 00 01 00 00.
    for (const auto& [value, bytes] : std::vector<std::pair<int32_t, const char*>>{{0, "25"},
                                                                                   {1, "26"},
                                                                                   {2, "2C 02"},
                                                                                   {255, "2C FF"},
                                                                                   {256, "1D 00 01 00 00"},
                                                                                   {-1, "1D FF FF FF FF"}}) {
        Token t = constant(TypeKind::Int);
        t.intValue = value;
        EXPECT_EQ(emitted(t), hex(bytes)) << value;
    }
    // Bytes have no shorter form for 0 and 1, unlike the ints above.
    for (uint8_t value : {0, 1, 3}) {
        Token t = constant(TypeKind::Byte);
        t.byteValue = value;
        EXPECT_EQ(emitted(t), (std::vector<uint8_t>{0x24, value}));
    }
    Token b = constant(TypeKind::Bool);
    b.boolValue = 1;
    EXPECT_EQ(emitted(b), hex("27"));
    b.boolValue = 0;
    EXPECT_EQ(emitted(b), hex("28"));
    Token f = constant(TypeKind::Float);
    f.floatValue = 0.5f;
    EXPECT_EQ(emitted(f), hex("1E 00 00 00 3F"));
    // No object value was set on this token, and one byte without an operand is enough for it.
    EXPECT_EQ(emitted(constant(TypeKind::Object)), hex("2A"));
    Token n = constant(TypeKind::Name);
    n.nameValue = Name("None");
    EXPECT_EQ(emitted(n), hex("21 00 00 00 00"));
}

TEST_F(ConstantTest, StructsAndStrings) {
    Token v = constant(TypeKind::Struct);
    // This struct is made by the test and not taken from Core, so it has to be recognised by its
    // name, in lower case too.
    v.object = types.structure("vector").get();
    v.vectorValue = {1, 2, 3};
    // 23 is followed by three floats: 1, 2 and 3 are 3F800000, 40000000 and 40400000.
    EXPECT_EQ(emitted(v), hex("23 00 00 80 3F 00 00 00 40 00 00 40 40"));
    Token r = constant(TypeKind::Struct);
    r.object = types.structure("Rotator").get();
    r.rotatorValue = {0, 16384, 0};
    // 22 is followed by three ints; 16384 is 0x4000 and gives 00 40 00 00 in the middle.
    EXPECT_EQ(emitted(r), hex("22 00 00 00 00 00 40 00 00 00 00 00 00"));
    Token other = constant(TypeKind::Struct);
    other.object = types.structure("Plane").get();
    // Done by hand here, because emitted() is not used where an error is expected.
    body->script.clear();
    EXPECT_EQ(errorText([&] { compiler.emitConstant(other); }), "Not yet implemented");
    EXPECT_TRUE(code().empty());

    Token s = constant(TypeKind::Str);
    s.stringValue = "abc";
    EXPECT_EQ(emitted(s), hex("1F 61 62 63 00"));
    s.stringValue = "\xE9";
    // A character above 7F moves the string to the form with two bytes per character, the closing
    // zero included: E9 00, then 00 00.
    EXPECT_EQ(emitted(s), hex("34 E9 00 00 00"));
    s.stringValue = "";
    EXPECT_EQ(emitted(s), hex("1F 00"));

    EXPECT_EQ(errorText([&] { compiler.emitConstant(constant(7)); }),
              "Internal EmitConstant token type error 7");
}

TEST_F(ConstantTest, AssignmentsNeedOneWritableValue) {
    PropertyType constInt(TypeKind::Int);
    constInt.flags = 0x2;
    EXPECT_EQ(errorText([&] { compiler.checkAssignable(constInt); }), "Can't assign Const variables");
    // A dimension of 0 is refused just like a fixed array of 4.
    for (int32_t dim : {4, 0}) {
        PropertyType array(TypeKind::Int);
        array.arrayDim = dim;
        EXPECT_EQ(errorText([&] { compiler.checkAssignable(array); }),
                  "Can only assign individual booleans, not boolean arrays");
    }
    EXPECT_TRUE(code().empty());
    compiler.checkAssignable(PropertyType(TypeKind::Bool));
    compiler.checkAssignable(PropertyType(TypeKind::Int));
    // A check that passes also writes the token that opens the assignment, 14 for the bool and 0F
    // for the int. The refusals above must therefore write nothing.
    EXPECT_EQ(code(), hex("14 0F"));
}

TEST_F(ConstantTest, VariableSizesFitOneByte) {
    EXPECT_EQ(errorText([&] { compiler.checkVariableSize(256, "'Switch'"); }),
              "'Switch': Variable is too large (256 bytes, 255 max)");
    EXPECT_TRUE(code().empty());
    // The size is stored in a single byte, so 255 is the largest that fits. The call both checks
    // and writes it.
    compiler.checkVariableSize(255, "'Switch'");
    compiler.checkVariableSize(4, "'Switch'");
    EXPECT_EQ(code(), hex("FF 04"));
}

} // namespace
} // namespace vc::test

#include "tests/compiler/compiler_fixture.h"

namespace vc::test {
namespace {

class ObjectConstantTest : public CompilerTest {};

TEST_F(ObjectConstantTest, ActorsAreRefusedAndOtherObjectsWrittenByReference) {
    compiler::PackageCompilerState state;
    compiler::ScriptCompiler compiler(state);
    UFunction* body = types->function("F").get();
    compiler.codeTarget = body;
    compiler::Token constant;
    constant.type = compiler::TokenType::Constant;
    constant.kind = compiler::TypeKind::Object;
    UClass* pawn = engineClass("Pawn");
    // The token's object is the class of the value. The value is itself a class here, so this is
    // the class of classes and no actor class.
    constant.object = pawn->objectClass;
    constant.objectValue = pawn;
    compiler.emitConstant(constant);
    std::vector<uint8_t> expected = {0x20};
    for (int shift = 0; shift < 32; shift += 8)
        expected.push_back(uint8_t(pawn->index >> shift));
    EXPECT_EQ(body->script, expected);

    // The value stays the same and only its stated class changes to Pawn, so the refusal goes by
    // the token's object and not by objectValue.
    constant.object = pawn;
    body->script.clear();
    EXPECT_EQ(errorText([&] { compiler.emitConstant(constant); }), "Illegal actor constant");
    EXPECT_TRUE(body->script.empty());
}

} // namespace
} // namespace vc::test
