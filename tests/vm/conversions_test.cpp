/*
 * Checks the VM's conversion opcodes by writing a tiny expression, the opcode followed by its
 * operand, and evaluating it. Operands are callbacks that write themselves into a Code, so tables
 * of rows can pair different operand kinds with expected results. The last test steps a Frame by
 * hand to see what happens when nobody wants the result.
 */
#include "engine/vm/conversions.h"

#include "engine/core/math_types.h"
#include "tests/vm/vm_fixture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <functional>
#include <string>

namespace vc::test {
namespace {

using Operand = std::function<void(Code&)>;

Operand floatOp(float v) {
    return [v](Code& c) { c.floatConst(v); };
}
Operand intOp(int32_t v) {
    return [v](Code& c) { c.intConst(v); };
}
Operand byteOp(uint8_t v) {
    return [v](Code& c) { c.op(Op::ByteConst).byte(v); };
}
// The text is captured by value, so the operand may be written after the caller's string is gone.
Operand textOp(std::string v) {
    return [v](Code& c) { c.stringConst(v); };
}
Operand vectorOp(float x, float y, float z) {
    return [=](Code& c) { c.op(Op::VectorConst).f32(x).f32(y).f32(z); };
}
Operand rotatorOp(int32_t p, int32_t y, int32_t r) {
    return [=](Code& c) { c.op(Op::RotatorConst).i32(p).i32(y).i32(r); };
}

class ConversionTest : public VmTest {
protected:
    // The operand follows the opcode because the conversion evaluates the next expression in the
    // code. T must have the width the opcode writes, which is int32_t for truth values. The self
    // object matters only to operands that use Op::Self.
    template <typename T> T convert(Op op, const Operand& operand, UObject* self = nullptr) {
        Code c = code();
        c.op(op);
        operand(c);
        return evalAs<T>(c, self);
    }
};

// NaN and values outside the int range give INT_MIN. The byte is the low byte of the integer: 300
// gives 300 - 256 = 44, -2 gives 254, and 2147483520 is 0x7FFFFF80 and gives 0x80.
TEST_F(ConversionTest, FloatToIntTruncatesOrGivesTheSmallestInt) {
    struct Row {
        float value;
        int32_t asInt;
        uint8_t asByte;
    } rows[] = {
        {-2.7f, -2, 254},
        {2.7f, 2, 2},
        {3.0e9f, INT_MIN, 0},
        {NAN, INT_MIN, 0},
        {300.5f, 300, 44},
        {-3.0e9f, INT_MIN, 0},
        {-2147483648.0f, INT_MIN, 0},
        {2147483520.0f, 2147483520, 0x80},
        {INFINITY, INT_MIN, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(convert<int32_t>(Op::FloatToInt, floatOp(row.value)), row.asInt) << row.value;
        EXPECT_EQ(convert<uint8_t>(Op::FloatToByte, floatOp(row.value)), row.asByte) << row.value;
        EXPECT_EQ(vm::floatToInt(row.value), row.asInt);
    }
}

// Parsing skips leading blanks and stops at the first character that doesn't fit, so "0x1" is 0.
// Large numbers keep their low 32 bits: 99999999999 - 23 * 4294967296 = 1215752191. The
// twenty-digit row gives -1, the low bits of a saturated 64-bit value. A text is true if it spells
// "true" in any case or its integer isn't 0, so 4294967296 is false.
TEST_F(ConversionTest, StringsParseAsIntegers) {
    struct Row {
        const char* text;
        int32_t asInt;
        uint8_t asByte;
        int32_t asBool;
    } rows[] = {
        {" 12abc", 12, 12, 1},
        {"-7", -7, 249, 1},
        {"TRUE", 0, 0, 1},
        {"True", 0, 0, 1},
        {"2", 2, 2, 1},
        {"yes", 0, 0, 0},
        {"0x1", 0, 0, 0},
        {"", 0, 0, 0},
        {"300", 300, 44, 1},
        {"4294967296", 0, 0, 0},
        {"99999999999", 1215752191, 0xFF, 1},
        {"99999999999999999999", -1, 0xFF, 1},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(convert<int32_t>(Op::StringToInt, textOp(row.text)), row.asInt) << row.text;
        EXPECT_EQ(convert<uint8_t>(Op::StringToByte, textOp(row.text)), row.asByte) << row.text;
        EXPECT_EQ(convert<int32_t>(Op::StringToBool, textOp(row.text)), row.asBool) << row.text;
    }
}

TEST_F(ConversionTest, StringsParseAsFloatsVectorsAndRotators) {
    EXPECT_EQ(convert<float>(Op::StringToFloat, textOp(" 1.5e2x")), 150.0f);
    // Hexadecimal is read here, unlike in the integer conversions.
    EXPECT_EQ(convert<float>(Op::StringToFloat, textOp("0x10")), 16.0f);
    EXPECT_EQ(convert<float>(Op::StringToFloat, textOp("abc")), 0.0f);
    // NaN is unequal to itself, so EXPECT_EQ could not check this.
    EXPECT_TRUE(std::isnan(convert<float>(Op::StringToFloat, textOp("nan"))));
    // Rounded to the nearest float: only values beyond the float range are infinite.
    struct FloatRow {
        // 3.40282356e38 lies just above FLT_MAX but still nearer to it than to the next step,
        // while 3.4028236e38 is past the halfway point and becomes infinite. At the other end,
        // 1.4e-45 is the smallest positive float and 1e-50 rounds to 0.
        const char* text;
        float expected;
    } floats[] = {{"3.4028235e38", FLT_MAX},
                  {"-3.4028235e38", -FLT_MAX},
                  {"3.40282356e38", FLT_MAX},
                  {"3.4028236e38", INFINITY},
                  {"1e39", INFINITY},
                  {"-1e300", -INFINITY},
                  {"1e-50", 0.0f},
                  {"1.4e-45", 1.4e-45f}};
    for (const FloatRow& row : floats)
        EXPECT_EQ(convert<float>(Op::StringToFloat, textOp(row.text)), row.expected) << row.text;

    // Missing components are 0, and so is everything from the first bad one on: "4,y,6" loses its
    // 6 too.
    struct VectorRow {
        const char* text;
        Vector expected;
    } vectors[] = {{"1,2", {1, 2, 0}}, {"x", {0, 0, 0}}, {"1.5,-2,3", {1.5f, -2, 3}}, {"4,y,6", {4, 0, 0}}};
    for (const VectorRow& row : vectors) {
        const Vector v = convert<Vector>(Op::StringToVector, textOp(row.text));
        EXPECT_EQ(v.X, row.expected.X) << row.text;
        EXPECT_EQ(v.Y, row.expected.Y) << row.text;
        EXPECT_EQ(v.Z, row.expected.Z) << row.text;
    }
    const Rotator r = convert<Rotator>(Op::StringToRotator, textOp("1,-2"));
    EXPECT_EQ(r.Pitch, 1);
    EXPECT_EQ(r.Yaw, -2);
    EXPECT_EQ(r.Roll, 0);
}

// A full turn is 65536, so straight up is a pitch of 16384 and straight down is 65536 - 16384 =
// 49152 rather than a negative angle. The zero vector gives zero angles.
TEST_F(ConversionTest, VectorsBecomeRotatorsOfSixteenBitAngles) {
    struct Row {
        Vector v;
        int32_t pitch, yaw;
    } rows[] = {
        {{0, 0, 1}, 16384, 0}, {{-1, 0, 0}, 0, 32768}, {{0, -1, 0}, 0, 49152},
        {{1, 0, 0}, 0, 0},     {{0, 0, -1}, 49152, 0}, {{0, 0, 0}, 0, 0},
    };
    for (const Row& row : rows) {
        const Rotator r = convert<Rotator>(Op::VectorToRotator, vectorOp(row.v.X, row.v.Y, row.v.Z));
        EXPECT_EQ(r.Pitch, row.pitch) << row.v.X << "," << row.v.Y << "," << row.v.Z;
        EXPECT_EQ(r.Yaw, row.yaw) << row.v.X << "," << row.v.Y << "," << row.v.Z;
        EXPECT_EQ(r.Roll, 0);
    }
    EXPECT_EQ(convert<Rotator>(Op::VectorToRotator, vectorOp(NAN, 0, 0)).Yaw, 0);

    // The roll of 99 must not change the direction. The comparison allows a small error, since the
    // cosine of a quarter turn need not come out as exactly 0.
    const Vector up = convert<Vector>(Op::RotatorToVector, rotatorOp(16384, 0, 99));
    EXPECT_NEAR(up.X, 0.0f, 1e-6f);
    EXPECT_NEAR(up.Z, 1.0f, 1e-6f);
    // Only the low 16 bits of an angle count.
    const Vector left = convert<Vector>(Op::RotatorToVector, rotatorOp(65536, 65536 + 16384, 0));
    // 65536 + 16384 has the low bits 16384, a quarter turn of yaw, which points along +Y.
    EXPECT_NEAR(left.X, 0.0f, 1e-6f);
    EXPECT_NEAR(left.Y, 1.0f, 1e-6f);
    EXPECT_NEAR(left.Z, 0.0f, 1e-6f);
}

// Floats print with six decimals and never in exponent form, even at FLT_MAX. Any nonzero integer
// prints as True, and an object prints with its package in front.
TEST_F(ConversionTest, ValuesBecomeText) {
    UObject* named = types.instance(types.cls("Thing").link(), "T1");
    struct Row {
        Op op;
        Operand operand;
        std::string expected;
    } rows[] = {
        {Op::FloatToString, floatOp(1.5f), "1.500000"},
        {Op::FloatToString, floatOp(-FLT_MAX),
         "-" + std::string("340282346638528859811704183484516925440.000000")},
        {Op::VectorToString, vectorOp(1, 2, 3), "1.000000,2.000000,3.000000"},
        {Op::RotatorToString, rotatorOp(1, -2, 3), "1,-2,3"},
        {Op::IntToString, intOp(-5), "-5"},
        {Op::ByteToString, byteOp(200), "200"},
        {Op::BoolToString, intOp(7), "True"},
        {Op::BoolToString, intOp(0), "False"},
        {Op::ObjectToString, [](Code& c) { c.op(Op::NoObject); }, "None"},
        {Op::ObjectToString, [&](Code& c) { c.op(Op::ObjectConst).object(named); }, "TestPackage.T1"},
        {Op::NameToString, [](Code& c) { c.nameConst("Alpha"); }, "Alpha"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(convert<std::string>(row.op, row.operand), row.expected) << int(row.op);
    // In full each component takes a sign, 39 digits, a point and 6 decimals, 47 characters, so
    // with two commas the text would have 143. The result is cut at 127.
    const std::string huge = convert<std::string>(Op::VectorToString, vectorOp(-FLT_MAX, -FLT_MAX, -FLT_MAX));
    EXPECT_EQ(huge.size(), 127u);
}

// Names compare without regard to case, so "Beta" and "beta" share one index.
TEST_F(ConversionTest, TextBecomesAName) {
    EXPECT_EQ(convert<uint32_t>(Op::StringToName, textOp("Beta")), Name("beta").index());
    EXPECT_EQ(convert<uint32_t>(Op::StringToName, textOp("")), 0u);
}

// Truth values come out as exactly 0 or 1, whatever nonzero value went in. Negative zero is false
// because it equals 0, and NaN is true because it doesn't.
TEST_F(ConversionTest, ScalarsAndTruthValues) {
    struct Row {
        Op op;
        Operand operand;
        int32_t expected; // read back at the width of the result
        int width;
    } rows[] = {
        {Op::ByteToInt, byteOp(200), 200, 4},
        {Op::ByteToBool, byteOp(2), 1, 4},
        {Op::ByteToBool, byteOp(0), 0, 4},
        {Op::IntToByte, intOp(0x1FF), 0xFF, 1},
        {Op::IntToBool, intOp(-3), 1, 4},
        {Op::BoolToByte, intOp(7), 1, 1},
        {Op::BoolToInt, intOp(7), 1, 4},
        {Op::FloatToBool, floatOp(-0.0f), 0, 4},
        {Op::FloatToBool, floatOp(NAN), 1, 4},
        {Op::ReferenceToBool, [](Code& c) { c.op(Op::NoObject); }, 0, 4},
        {Op::ReferenceToBool, [](Code& c) { c.op(Op::Self); }, 1, 4},
        {Op::ObjectToBool, [](Code& c) { c.op(Op::Self); }, 1, 4},
        {Op::ObjectToBool, [](Code& c) { c.op(Op::NoObject); }, 0, 4},
        {Op::NameToBool, [](Code& c) { c.nameConst("None"); }, 0, 4},
        {Op::NameToBool, [](Code& c) { c.nameConst("Gamma"); }, 1, 4},
        {Op::VectorToBool, vectorOp(-0.0f, 0, 0), 0, 4},
        {Op::VectorToBool, vectorOp(0, NAN, 0), 1, 4},
        {Op::RotatorToBool, rotatorOp(0, 0, 0), 0, 4},
        {Op::RotatorToBool, rotatorOp(0, 0, -1), 1, 4},
    };
    UObject* self = types.instance(types.cls("Thing").link(), "T1");
    for (const Row& row : rows) {
        // Byte results are read as one byte, since the opcode may leave the rest of a wider value
        // unwritten. The byte widens unsigned, so 0xFF compares as 255.
        const int32_t value = row.width == 1 ? convert<uint8_t>(row.op, row.operand, self)
                                             : convert<int32_t>(row.op, row.operand, self);
        EXPECT_EQ(value, row.expected) << int(row.op);
    }
    // 16777217 is 2^24 + 1, which a float can't hold; the tie rounds to the even neighbour
    // 16777216.
    EXPECT_EQ(convert<float>(Op::IntToFloat, intOp(16777217)), 16777216.0f);
    EXPECT_EQ(convert<float>(Op::ByteToFloat, byteOp(255)), 255.0f);
    EXPECT_EQ(convert<float>(Op::BoolToFloat, intOp(9)), 1.0f);
}

int calls = 0;

void countCalls(UObject*, Frame& frame, void* result) {
    ++calls;
    frame.endParms();
    if (result) static_cast<std::string*>(result)->assign("Delta");
}

// A conversion stepped without a result must still evaluate its operand, or side effects would be
// lost and the code position would be wrong.
TEST_F(ConversionTest, OperandRunsEvenWithoutAResult) {
    vm::registerNative(210, countCalls);
    Code c = code();
    c.op(Op::StringToName).native(210).op(Op::EndParms).op(Op::Stop);
    // The script is stored before the frame takes a pointer into it; assigning it again later
    // could leave that pointer dangling.
    scratch->script = c.bytes();
    calls = 0;
    Frame frame{nullptr, scratch, scratch->script.data()};
    frame.step(nullptr, nullptr);
    EXPECT_EQ(calls, 1);
    // Standing at Stop shows that the whole operand was consumed, its EndParms included.
    EXPECT_TRUE(frame.nextIs(uint8_t(Op::Stop)));
}

} // namespace
} // namespace vc::test
