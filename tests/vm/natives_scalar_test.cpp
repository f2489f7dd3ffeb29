/*
 * Runs the scalar natives by number over tables of arguments and expected results, mainly at the
 * edges: overflow, zero divisors, NaN and signed zeros. Value operators are judged by their
 * result, assignments also by what they leave in H1's variable. The remaining tests cover the
 * scratch slots that stand in for a variable when an out parameter is given a constant, the type
 * check on out parameters, and the skipping of the second operand of 130 and 132.
 */
#include "engine/vm/out_params.h"
#include "engine/vm/registry.h"
#include "tests/vm/natives_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vc::test {
namespace {

using ::testing::HasSubstr;

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::nanf("");

// ---- Operators on values ------------------------------------------------------

TEST_F(NativesTest, IntOperators) {
    // Division (145) truncates toward zero, so -7 / 2 is -3; a zero divisor gives 0, and INT_MIN /
    // -1, which overflows in plain C++, gives INT_MIN. Shift counts are taken modulo 32, so 33
    // acts as 1. 149 keeps the sign, while 196 shifts zeros in: -8 is 0xFFFFFFF8, and 28 places
    // leave 15.
    struct Row {
        int number;
        std::vector<int32_t> args;
        // Overflowing results keep their low 32 bits: 65536 * 65536 is 2^32 and becomes 0. 251
        // tests the value against its first bound before the second, which matters when the bounds
        // are reversed: 7 with 10 and 5 gives 10, and 12 gives 5.
        int32_t expected;
    } rows[] = {
        {145, {7, 0}, 0},
        {145, {-7, 2}, -3},
        {145, {INT_MIN, -1}, INT_MIN},
        {145, {INT_MIN, 1}, INT_MIN},
        {148, {1, 33}, 2},
        {148, {1, 31}, INT_MIN},
        {149, {-8, 1}, -4},
        {149, {-8, 33}, -4},
        {196, {-8, 28}, 15},
        {141, {0}, -1},
        {143, {5}, -5},
        {143, {INT_MIN}, INT_MIN},
        {144, {65536, 65536}, 0},
        {144, {INT_MAX, 2}, -2},
        {146, {INT_MAX, 1}, INT_MIN},
        {147, {INT_MIN, 1}, INT_MAX},
        {150, {-1, 1}, 1},
        {150, {1, 1}, 0},
        {151, {1, -1}, 1},
        {152, {1, 1}, 1},
        {153, {0, 1}, 0},
        {154, {3, 3}, 1},
        {155, {3, 3}, 0},
        {156, {0b1100, 0b1010}, 0b1000},
        {157, {0b1100, 0b1010}, 0b0110},
        {158, {0b1100, 0b1010}, 0b1110},
        {249, {3, -2}, -2},
        {250, {3, -2}, 3},
        {251, {7, 10, 5}, 10},
        {251, {12, 10, 5}, 5},
        {251, {3, 1, 5}, 3},
    };
    for (const Row& row : rows) {
        std::vector<Arg> args;
        for (int32_t a : row.args)
            args.push_back(intArg(a));
        int32_t got = 0;
        // Captures the warning that the row with a zero divisor prints, to keep it out of the test
        // output.
        stderrOf([&] { got = call<int32_t>(row.number, args); });
        EXPECT_EQ(got, row.expected) << "native " << row.number << " of "
                                     << ::testing::PrintToString(row.args);
    }
}

// The warning belongs to the evaluation and not to the storing of the result, so it must appear
// with a null result pointer too. The last check shows that an ordinary divisor prints nothing.
TEST_F(NativesTest, IntDivisionByZeroWarnsEvenWhenTheResultIsUnused) {
    EXPECT_THAT(stderrOf([&] {
                    EXPECT_EQ(call<int32_t>(145, {intArg(7), intArg(0)}), 0);
                }),
                HasSubstr("script warning: divide by zero (H1 in "));
    EXPECT_THAT(stderrOf([&] {
                    callDiscarding(145, {intArg(7), intArg(0)});
                }),
                HasSubstr("script warning: divide by zero"));
    EXPECT_EQ(stderrOf([&] { callDiscarding(145, {intArg(7), intArg(2)}); }), "");
}

TEST_F(NativesTest, FloatOperators) {
    // The remainder (173) takes the dividend's sign, so -5.5 and 2 give -1.5, and it gives 0 for a
    // zero divisor of either sign, whereas 172 yields an infinity. 193 gives 0 for a negative
    // number or NaN. 247 and 248 do not limit their first argument: the rows of 248 fit 3a^2 -
    // 2a^3, which is 0.5 at 0.5 and 12 - 16 = -4 at 2.
    struct Row {
        int number;
        std::vector<float> args;
        // Negating 0.0 (169) has to give the bits 0x80000000, and 186 of -0.0 has to give all zero
        // bits; an ordinary float comparison could not tell the two apart.
        float expected;
    } rows[] = {
        {173, {5.5f, 0.0f}, 0.0f},
        {173, {5.5f, -0.0f}, 0.0f},
        {173, {-5.5f, 2.0f}, -1.5f},
        {172, {1.0f, 0.0f}, kInf},
        {172, {-1.0f, 0.0f}, -kInf},
        {169, {0.0f}, -0.0f},
        {169, {-2.0f}, 2.0f},
        {186, {-0.0f}, 0.0f},
        {186, {-2.5f}, 2.5f},
        {193, {-4.0f}, 0.0f},
        {193, {kNaN}, 0.0f},
        {193, {4.0f}, 2.0f},
        {194, {3.0f}, 9.0f},
        {170, {2.0f, 10.0f}, 1024.0f},
        {171, {1.5f, 4.0f}, 6.0f},
        {174, {1.5f, 4.0f}, 5.5f},
        {175, {1.5f, 4.0f}, -2.5f},
        {187, {0.0f}, 0.0f},
        {188, {0.0f}, 1.0f},
        {189, {0.0f}, 0.0f},
        {190, {0.0f}, 0.0f},
        {191, {0.0f}, 1.0f},
        {192, {1.0f}, 0.0f},
        {244, {1.0f, 2.0f}, 1.0f},
        {245, {1.0f, 2.0f}, 2.0f},
        {246, {5.0f, 10.0f, 1.0f}, 10.0f},
        {246, {2.0f, 0.0f, 1.0f}, 1.0f},
        {246, {0.5f, 0.0f, 1.0f}, 0.5f},
        {247, {0.5f, 2.0f, 4.0f}, 3.0f},
        {247, {2.0f, 0.0f, 1.0f}, 2.0f},
        {248, {0.5f, 0.0f, 1.0f}, 0.5f},
        {248, {2.0f, 0.0f, 1.0f}, -4.0f},
    };
    for (const Row& row : rows) {
        std::vector<Arg> args;
        for (float a : row.args)
            args.push_back(floatArg(a));
        const float got = call<float>(row.number, args);
        // Bit for bit, so the sign of a zero counts.
        EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(row.expected))
            << "native " << row.number << " of " << ::testing::PrintToString(row.args) << " gave " << got;
    }
}

TEST_F(NativesTest, ComparisonsGiveWordBools) {
    // 210 compares with a tolerance: a gap of 0.00005 passes, 0.0002 does not. With NaN the
    // comparisons 176, 179 and 180 are false and 181 is true. 131, 242 and 243 work on truth and
    // not on bits: 1 and 5 count as equal, and 131 of 5 and 1 is false although 5 ^ 1 is 4. Names
    // match regardless of case.
    struct Row {
        int number;
        std::vector<Arg> args;
        bool expected;
    } rows[] = {
        {210, {floatArg(1.0f), floatArg(1.00005f)}, true},
        {210, {floatArg(1.0f), floatArg(1.0002f)}, false},
        {176, {floatArg(kNaN), floatArg(1.0f)}, false},
        {179, {floatArg(kNaN), floatArg(1.0f)}, false},
        {180, {floatArg(kNaN), floatArg(kNaN)}, false},
        {181, {floatArg(kNaN), floatArg(kNaN)}, true},
        {180, {floatArg(0.0f), floatArg(-0.0f)}, true},
        {177, {floatArg(2.0f), floatArg(1.0f)}, true},
        {178, {floatArg(1.0f), floatArg(1.0f)}, true},
        {129, {intArg(5)}, false},
        {129, {intArg(0)}, true},
        {131, {intArg(5), intArg(0)}, true},
        {131, {intArg(5), intArg(1)}, false},
        {242, {intArg(1), intArg(5)}, true},
        {243, {intArg(1), intArg(5)}, false},
        {243, {intArg(0), intArg(5)}, true},
        {130, {intArg(2), intArg(3)}, true},
        {130, {intArg(2), intArg(0)}, false},
        {132, {intArg(0), intArg(0)}, false},
        {132, {intArg(0), intArg(4)}, true},
        {254, {nameArg("Actor"), nameArg("ACTOR")}, true},
        {254, {nameArg("Actor"), nameArg("Pawn")}, false},
        {255, {nameArg("Actor"), nameArg("Pawn")}, true},
        {114, {objectArg(self), objectArg(self)}, true},
        {114, {objectArg(nullptr), objectArg(nullptr)}, true},
        {114, {objectArg(self), objectArg(nullptr)}, false},
        {119, {objectArg(self), objectArg(holder)}, true},
    };
    for (const Row& row : rows) {
        // The whole word is written: no stale bytes from before.
        int32_t got = call<int32_t>(row.number, row.args);
        EXPECT_EQ(got, row.expected ? 1 : 0) << "native " << row.number;
    }
}

// ---- Assignments through out parameters --------------------------------------

TEST_F(NativesTest, IntAssignments) {
    // 159 and 160 calculate in floating point and truncate on the way back, so 10 * 0.25 stores 2
    // and -10 * 0.25 stores -2. NaN and values beyond the int range store INT_MIN, such as 10 /
    // 1e-30. A zero divisor of either sign leaves the variable as it was.
    struct Row {
        int number;
        int32_t initial;
        std::optional<Arg> operand;
        int32_t after;
        // Differs from the stored value for 165 and 166, which return what the variable held
        // before the step.
        int32_t result;
    } rows[] = {
        {159, 10, floatArg(1e10f), INT_MIN, INT_MIN},
        {159, 10, floatArg(kNaN), INT_MIN, INT_MIN},
        {159, 10, floatArg(0.25f), 2, 2},
        {159, -10, floatArg(0.25f), -2, -2},
        {160, 10, floatArg(0.0f), 10, 10},
        {160, 10, floatArg(-0.0f), 10, 10},
        {160, 10, floatArg(4.0f), 2, 2},
        {160, 10, floatArg(kNaN), INT_MIN, INT_MIN},
        {160, 10, floatArg(1e-30f), INT_MIN, INT_MIN},
        {161, INT_MAX, intArg(1), INT_MIN, INT_MIN},
        {162, INT_MIN, intArg(1), INT_MAX, INT_MAX},
        {163, 5, std::nullopt, 6, 6},
        {164, 5, std::nullopt, 4, 4},
        {165, 5, std::nullopt, 6, 5},
        {166, 5, std::nullopt, 4, 5},
        {163, INT_MAX, std::nullopt, INT_MIN, INT_MIN},
    };
    for (const Row& row : rows) {
        // The previous row has changed the variable, so its starting value is set anew.
        member<int32_t>("I") = row.initial;
        std::vector<Arg> args{var("I")};
        if (row.operand) args.push_back(*row.operand);
        EXPECT_EQ(call<int32_t>(row.number, args), row.result) << "native " << row.number;
        EXPECT_EQ(member<int32_t>("I"), row.after) << "native " << row.number;
    }
}

TEST_F(NativesTest, ByteAssignmentsWrapModulo256) {
    // Results keep the low eight bits: 250 + 10 is 260 and becomes 4, 3 - 5 becomes 254, and 16 *
    // 16 becomes 0. Dividing by 0 leaves 7 in place. 139 and 140 return the old value, so 255
    // comes back while 0 is stored.
    struct Row {
        int number;
        uint8_t initial;
        std::optional<uint8_t> operand;
        uint8_t after;
        uint8_t result;
    } rows[] = {
        {135, 250, 10, 4, 4},   {136, 3, 5, 254, 254}, {133, 16, 16, 0, 0},  {133, 3, 5, 15, 15},
        {134, 7, 0, 7, 7},      {134, 7, 2, 3, 3},     {137, 255, {}, 0, 0}, {138, 0, {}, 255, 255},
        {139, 255, {}, 0, 255}, {140, 0, {}, 255, 0},
    };
    for (const Row& row : rows) {
        member<uint8_t>("B") = row.initial;
        std::vector<Arg> args{var("B")};
        if (row.operand) args.push_back(byteArg(*row.operand));
        EXPECT_EQ(call<uint8_t>(row.number, args), row.result) << "native " << row.number;
        EXPECT_EQ(member<uint8_t>("B"), row.after) << "native " << row.number;
    }
}

TEST_F(NativesTest, FloatAssignments) {
    // Unlike the int and byte versions, division by zero (183) does not keep the old value here: 1
    // / 0 stores infinity.
    struct Row {
        int number;
        float initial, operand, after;
    } rows[] = {
        {182, 1.5f, 2.0f, 3.0f}, {183, 1.0f, 0.0f, kInf},  {183, 3.0f, 2.0f, 1.5f},
        {184, 1.5f, 2.0f, 3.5f}, {185, 1.5f, 2.0f, -0.5f},
    };
    for (const Row& row : rows) {
        member<float>("F") = row.initial;
        EXPECT_EQ(call<float>(row.number, {var("F"), floatArg(row.operand)}), row.after);
        EXPECT_EQ(member<float>("F"), row.after);
    }
}

TEST_F(NativesTest, AssignmentToAConstantChangesOnlyAScratchSlot) {
    member<int32_t>("I") = 1;
    EXPECT_EQ(call<int32_t>(161, {intArg(5), intArg(3)}), 8);
    EXPECT_EQ(member<int32_t>("I"), 1);
    // A nested out parameter takes the next slot: the outer one keeps its 1.
    EXPECT_EQ(call<int32_t>(161, {intArg(1), callArg(161, {intArg(2), intArg(3)})}), 6);
}

TEST_F(NativesTest, AssignmentReachesArrayElements) {
    // The neighbours at 0 and 2 are checked as well, so a write that ignored the index would be
    // noticed.
    member<int32_t>("Arr", 1) = 10;
    EXPECT_EQ(call<int32_t>(161, {element("Arr", 1), intArg(5)}), 15);
    EXPECT_EQ(member<int32_t>("Arr", 0), 0);
    EXPECT_EQ(member<int32_t>("Arr", 1), 15);
    EXPECT_EQ(member<int32_t>("Arr", 2), 0);
}

// Writing an int over a float variable (or a rotator over a vector) would
// leave it holding another type's bits.
TEST_F(NativesTest, OutParameterOfAnotherTypeIsMalformedCode) {
    member<float>("F") = 2.5f;
    try {
        call<int32_t>(161, {var("F"), intArg(1)});
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("malformed bytecode"));
        EXPECT_THAT(e.what(), HasSubstr("int out parameter given the variable F"));
    }
    // The type check has to throw before anything is stored, so the variable still holds 2.5.
    EXPECT_EQ(member<float>("F"), 2.5f);
    member<Rotator>("R") = {1, 2, 3};
    // Both structs consist of three four-byte fields, so a check by size would not tell them
    // apart; the type itself has to be compared.
    EXPECT_THROW(call<Vector>(223, {var("R"), vectorArg({1, 2, 3})}), std::runtime_error);
    EXPECT_EQ(member<Rotator>("R").Roll, 3);
    // A struct derived from Vector is a vector.
    UStruct* plane = types.structure("Plane", vectorStruct).prop(PropertyType::FloatProperty, "W").link();
    UFunction* body = types.function("Planes", holder)
                          .prop(PropertyType::StructProperty, "P", {.structType = plane})
                          .link();
    // P lives in this block and not in H1, hence Op::LocalVar in the code below. P starts at zero,
    // so adding (1, 2, 3) leaves Z at 3.
    ValueBlock locals(*body);
    Code add = code();
    add.native(223)
        .var(Op::LocalVar, body->findProperty(Name("P")))
        .op(Op::VectorConst)
        .f32(1)
        .f32(2)
        .f32(3)
        .op(Op::EndParms);
    run(body, add, self, locals.data());
    EXPECT_EQ(locals.at<Vector>("P").Z, 3.0f);
}

TEST(ScratchRing, SixteenSlotsPerTypeAndThreadReusedInTurn) {
    // The test relies on relative positions alone, so it does not matter how far earlier calls
    // have moved the ring.
    ScratchRing<int32_t>& ring = scratchRing<int32_t>();
    int32_t& first = ring.take();
    first = 42;
    // The first take and these fifteen use up all sixteen slots, so the next one returns to the
    // first. A reference is therefore good for fifteen further takes.
    for (int i = 0; i < 15; ++i)
        EXPECT_NE(&ring.take(), &first);
    EXPECT_EQ(first, 42);
    int32_t& again = ring.take();
    EXPECT_EQ(&again, &first);
    // take() hands out a zeroed value: the 42 is gone once the slot is reused.
    EXPECT_EQ(again, 0);
    // Each value type has its own ring; a large one works the same way.
    using Block = std::array<uint8_t, 255>;
    EXPECT_NE(static_cast<void*>(&scratchRing<float>()), static_cast<void*>(&ring));
    Block& block = scratchRing<Block>().take();
    EXPECT_EQ(block, Block{});
    // Another thread has rings of its own.
    const void* other = nullptr;
    // join() completes the write to other before it is read. The pointer is compared and not
    // followed, since the thread has ended.
    std::thread([&other] { other = &scratchRing<int32_t>(); }).join();
    EXPECT_NE(other, static_cast<const void*>(&ring));
}

// ---- And and or with a skippable second operand ----------------------------------

int scalarCalls = 0;
// Stands in for F() and counts how often it runs. It takes no arguments but must still consume its
// EndParms, and it stores a full word of 1, unless the result is unwanted.
void countCall(UObject*, Frame& frame, void* result) {
    ++scalarCalls;
    frame.endParms();
    if (result) *static_cast<int32_t*>(result) = 1;
}
// Lies outside the numbers that registerObjectNatives fills, so registering it replaces none of
// those.
constexpr int kCounter = 2000;

// Out = A op <Skip> F(); Out2 = 7
Code shortCircuit(Code c, int number, bool a, UProperty* out, UProperty* out2) {
    c.op(Op::Assign).var(Op::MemberVar, out).native(number).op(a ? Op::True : Op::False).op(Op::Skip);
    // The distance is not known until the operand has been emitted, so a word is reserved here and
    // patched later. It counts from the byte after that word.
    const size_t slot = c.wordSlot();
    const size_t start = c.offset();
    // The first EndParms closes F(), the second closes the operator's own call.
    c.native(kCounter).op(Op::EndParms).op(Op::EndParms);
    // The distance spans both EndParms, so a skip lands on the next statement. An operator that
    // skips must therefore not look for its EndParms afterwards.
    c.patchWord(slot, uint16_t(c.offset() - start));
    // Storing 7 proves that execution resumed at the right byte on either path.
    c.op(Op::Assign).var(Op::MemberVar, out2).intConst(7);
    return c;
}

TEST_F(NativesTest, SkippedOperandIsNotRunAndExecutionGoesOnAfterTheCall) {
    vm::registerNative(kCounter, countCall);
    UProperty* out = holder->findProperty(Name("I"));
    // Used without an index, so the 7 lands in element 0, which member("Arr") reads by default.
    UProperty* out2 = holder->findProperty(Name("Arr"));
    UFunction* body = types.function("Body", holder).link();
    struct Row {
        int number;
        bool a;
        int expectedCalls;
        int32_t expected;
    } rows[] = {
        {132, true, 0, 1},
        {132, false, 1, 1},
        {130, false, 0, 0},
        {130, true, 1, 1},
    };
    for (const Row& row : rows) {
        scalarCalls = 0;
        // 99 is neither possible result, so a missing store would be noticed.
        member<int32_t>("I") = 99;
        member<int32_t>("Arr") = 0;
        run(body, shortCircuit(code(), row.number, row.a, out, out2), self, nullptr);
        EXPECT_EQ(scalarCalls, row.expectedCalls) << row.number << " " << row.a;
        EXPECT_EQ(member<int32_t>("I"), row.expected) << row.number << " " << row.a;
        EXPECT_EQ(member<int32_t>("Arr"), 7) << row.number << " " << row.a;
    }
}

} // namespace
} // namespace vc::test
