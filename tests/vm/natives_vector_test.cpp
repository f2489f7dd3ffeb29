/*
 * Checks vector and rotator arithmetic, both through the natives and through rotatorAxes called
 * directly. Rotator components are ints in which 65536 is a full turn, so 16384 is a quarter. The
 * small helpers at the top work out dot and cross products apart from the natives and compare
 * results either exactly or within a tolerance. Assignment operators and natives with output
 * parameters work on members V, V2, V3 and R of the test object, which are set before each use.
 * Many rows pin down the edge results: infinities, NaN, integer overflow and wrapped angles.
 */
#include "engine/vm/natives_vector.h"
#include "tests/vm/natives_fixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

namespace vc {
// Printers for failure messages.
void PrintTo(const Vector& v, std::ostream* os) {
    *os << "(" << v.X << ", " << v.Y << ", " << v.Z << ")";
}
// Both printers sit in vc, the namespace of their types, because GoogleTest finds them by
// argument-dependent lookup; elsewhere failures would print raw bytes.
void PrintTo(const Rotator& r, std::ostream* os) {
    *os << "(" << r.Pitch << ", " << r.Yaw << ", " << r.Roll << ")";
}
} // namespace vc

namespace vc::test {
namespace {

constexpr float kVectorInf = std::numeric_limits<float>::infinity();

// Exact comparison, for results that have to come out to the bit. It treats 0 and -0 as equal and
// fails on NaN, which equals nothing.
bool same(const Vector& a, const Vector& b) {
    return a.X == b.X && a.Y == b.Y && a.Z == b.Z;
}
// The tolerance applies to each component by itself. A NaN fails here too, since its comparison is
// false.
bool near(const Vector& a, const Vector& b, float tolerance = 1e-6f) {
    return std::fabs(a.X - b.X) <= tolerance && std::fabs(a.Y - b.Y) <= tolerance &&
           std::fabs(a.Z - b.Z) <= tolerance;
}
bool same(const Rotator& a, const Rotator& b) {
    return a.Pitch == b.Pitch && a.Yaw == b.Yaw && a.Roll == b.Roll;
}
float dot(const Vector& a, const Vector& b) {
    return a.X * b.X + a.Y * b.Y + a.Z * b.Z;
}
// Right-handed: X cross Y gives Z, which the frame test below depends on.
Vector cross(const Vector& a, const Vector& b) {
    return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}

// Native 226 normalises, giving zero for the zero vector and for one as short as 1e-5. Native 214
// divides without a zero check, so each component becomes an infinity with its own sign. Native
// 300 mirrors a vector at a normal, which it normalises first: {1, -1, 0} with {0, 2, 0} uses n =
// {0, 1, 0}, the dot product is -1, and v - 2 * -1 * n is {1, 1, 0}. A zero normal leaves the
// vector alone.
TEST_F(NativesTest, VectorOperators) {
    struct Row {
        int number;
        std::vector<Arg> args;
        Vector expected;
    } rows[] = {
        {226, {vectorArg({3, 4, 0})}, {0.6f, 0.8f, 0}},
        {226, {vectorArg({0, 0, -2})}, {0, 0, -1}},
        {226, {vectorArg({0, 0, 0})}, {0, 0, 0}},
        {226, {vectorArg({1e-5f, 0, 0})}, {0, 0, 0}},
        {211, {vectorArg({1, -2, 3})}, {-1, 2, -3}},
        {212, {vectorArg({1, 2, 3}), floatArg(2)}, {2, 4, 6}},
        {213, {floatArg(2), vectorArg({1, 2, 3})}, {2, 4, 6}},
        {296, {vectorArg({1, 2, 3}), vectorArg({2, 3, 4})}, {2, 6, 12}},
        {214, {vectorArg({2, 4, 6}), floatArg(2)}, {1, 2, 3}},
        {214, {vectorArg({1, -1, 2}), floatArg(0)}, {kVectorInf, -kVectorInf, kVectorInf}},
        {215, {vectorArg({1, 2, 3}), vectorArg({10, 20, 30})}, {11, 22, 33}},
        {216, {vectorArg({1, 2, 3}), vectorArg({10, 20, 30})}, {-9, -18, -27}},
        {220, {vectorArg({1, 0, 0}), vectorArg({0, 1, 0})}, {0, 0, 1}},
        {220, {vectorArg({0, 1, 0}), vectorArg({1, 0, 0})}, {0, 0, -1}},
        {300, {vectorArg({1, -1, 0}), vectorArg({0, 2, 0})}, {1, 1, 0}},
        {300, {vectorArg({1, -1, 0}), vectorArg({0, 0, 0})}, {1, -1, 0}},
    };
    for (const Row& row : rows) {
        const Vector got = call<Vector>(row.number, row.args);
        EXPECT_TRUE(same(got, row.expected))
            << "native " << row.number << " gave " << ::testing::PrintToString(got);
    }
    EXPECT_EQ(call<float>(219, {vectorArg({1, 2, 3}), vectorArg({4, 5, 6})}), 32.0f);
    EXPECT_EQ(call<float>(225, {vectorArg({3, 4, 0})}), 5.0f);
    EXPECT_EQ(call<int32_t>(217, {vectorArg({1, 2, 3}), vectorArg({1, 2, 3})}), 1);
    // Equality compares as floats, so 0 and -0 match even though their bits differ.
    EXPECT_EQ(call<int32_t>(217, {vectorArg({0, 2, 3}), vectorArg({-0.0f, 2, 3})}), 1);
    EXPECT_EQ(call<int32_t>(218, {vectorArg({1, 2, 3}), vectorArg({1, 2, 4})}), 1);
    // A NaN length normalises to NaN.
    EXPECT_TRUE(std::isnan(call<Vector>(226, {vectorArg({std::nanf(""), 0, 0})}).X));
}

TEST_F(NativesTest, VectorAssignments) {
    struct Row {
        int number;
        Arg operand;
        Vector after;
    } rows[] = {
        {221, floatArg(2), {2, 4, 6}},          {297, vectorArg({2, 3, 4}), {2, 6, 12}},
        {222, floatArg(2), {0.5f, 1, 1.5f}},    {223, vectorArg({1, 1, 1}), {2, 3, 4}},
        {224, vectorArg({1, 1, 1}), {0, 1, 2}},
    };
    for (const Row& row : rows) {
        // Reset for every row, because the row before has changed the variable.
        member<Vector>("V") = {1, 2, 3};
        // The operator both returns the new value and stores it in the variable, so the two are
        // checked separately.
        EXPECT_TRUE(same(call<Vector>(row.number, {var("V"), row.operand}), row.after)) << row.number;
        EXPECT_TRUE(same(member<Vector>("V"), row.after)) << row.number;
    }
}

// Float results are cut toward zero: -7 * 0.5 is -3.5 and gives -3. INT_MAX * 1.0 gives INT_MIN
// because INT_MAX rounds up to 2^31 as a float, whereas INT_MIN is exact and survives. Division by
// zero yields infinities, or NaN for 0 / 0, and these also become INT_MIN. Addition and
// subtraction stay in integers and wrap at 32 bits without folding angles: 2 + 65536 remains
// 65538.
TEST_F(NativesTest, RotatorArithmetic) {
    const Rotator r{100, 200, 300};
    struct Row {
        int number;
        std::vector<Arg> args;
        Rotator expected;
    } rows[] = {
        {287, {rotatorArg(r), floatArg(0.5f)}, {50, 100, 150}},
        {288, {floatArg(0.5f), rotatorArg(r)}, {50, 100, 150}},
        {287, {rotatorArg(r), floatArg(1e10f)}, {INT_MIN, INT_MIN, INT_MIN}},
        {287, {rotatorArg({-7, 7, 0}), floatArg(0.5f)}, {-3, 3, 0}},
        {289, {rotatorArg(r), floatArg(0)}, {INT_MIN, INT_MIN, INT_MIN}},
        {289, {rotatorArg(r), floatArg(4)}, {25, 50, 75}},
        // Out-of-range and NaN products all give the smallest int; 2^31 itself is out of range.
        {287, {rotatorArg(r), floatArg(std::nanf(""))}, {INT_MIN, INT_MIN, INT_MIN}},
        {288, {floatArg(-1e10f), rotatorArg(r)}, {INT_MIN, INT_MIN, INT_MIN}},
        {287, {rotatorArg({INT_MAX, INT_MIN, -1}), floatArg(1.0f)}, {INT_MIN, INT_MIN, -1}},
        {289, {rotatorArg({0, 200, -300}), floatArg(-0.0f)}, {INT_MIN, INT_MIN, INT_MIN}},
        {289, {rotatorArg(r), floatArg(std::nanf(""))}, {INT_MIN, INT_MIN, INT_MIN}},
        {316, {rotatorArg({INT_MAX, 1, 2}), rotatorArg({1, 1, 65536})}, {INT_MIN, 2, 65538}},
        {317, {rotatorArg({INT_MIN, 1, 2}), rotatorArg({1, 1, 3})}, {INT_MAX, 0, -1}},
    };
    for (const Row& row : rows) {
        const Rotator got = call<Rotator>(row.number, row.args);
        EXPECT_TRUE(same(got, row.expected))
            << "native " << row.number << " gave " << ::testing::PrintToString(got);
    }
    EXPECT_EQ(call<int32_t>(142, {rotatorArg(r), rotatorArg(r)}), 1);
    EXPECT_EQ(call<int32_t>(142, {rotatorArg(r), rotatorArg({100, 200, 301})}), 0);
    EXPECT_EQ(call<int32_t>(203, {rotatorArg(r), rotatorArg({100, 200, 301})}), 1);

    struct Assignment {
        int number;
        Arg operand;
        Rotator after;
    } assignments[] = {
        {318, rotatorArg({1, 2, 3}), {101, 202, 303}},
        {319, rotatorArg({1, 2, 3}), {99, 198, 297}},
        {290, floatArg(0.5f), {50, 100, 150}},
        {291, floatArg(0.0f), {INT_MIN, INT_MIN, INT_MIN}},
    };
    for (const Assignment& row : assignments) {
        // Each operator starts again from r, since the one before has overwritten R.
        member<Rotator>("R") = r;
        EXPECT_TRUE(same(call<Rotator>(row.number, {var("R"), row.operand}), row.after)) << row.number;
        EXPECT_TRUE(same(member<Rotator>("R"), row.after)) << row.number;
    }
}

// Results lie in -32768 to 32767, so exactly half a turn becomes negative. 98304 - 65536 is 32768,
// which folds once more to -32768; 40000 becomes -25536.
TEST_F(NativesTest, NormalizeFoldsIntoOneSignedHalfTurn) {
    struct Row {
        Rotator in, out;
    } rows[] = {
        {{65536, -1, 32768}, {0, -1, -32768}},
        {{98304, 0, 0}, {-32768, 0, 0}},
        {{32767, -32768, 40000}, {32767, -32768, 40000 - 65536}},
    };
    for (const Row& row : rows)
        EXPECT_TRUE(same(callNamed<Rotator>("Object", "Normalize", {rotatorArg(row.in)}), row.out));
}

TEST_F(NativesTest, AxesOfAQuarterTurnOfYaw) {
    // Filled with a value that is no axis, so an output the native fails to write shows up.
    member<Vector>("V") = member<Vector>("V2") = member<Vector>("V3") = {9, 9, 9};
    callDiscarding(229, {rotatorArg({0, 16384, 0}), var("V"), var("V2"), var("V3")});
    // Compared with a tolerance because the cosine of a quarter turn is not exactly 0 in floating
    // point.
    EXPECT_TRUE(near(member<Vector>("V"), {0, 1, 0})) << ::testing::PrintToString(member<Vector>("V"));
    EXPECT_TRUE(near(member<Vector>("V2"), {-1, 0, 0})) << ::testing::PrintToString(member<Vector>("V2"));
    EXPECT_TRUE(same(member<Vector>("V3"), {0, 0, 1})) << ::testing::PrintToString(member<Vector>("V3"));

    // Native 276 turns a vector by the rotator, taking X to Y; native 275 undoes it, taking Y back
    // to X.
    EXPECT_TRUE(near(call<Vector>(276, {vectorArg({1, 0, 0}), rotatorArg({0, 16384, 0})}), {0, 1, 0}));
    EXPECT_TRUE(near(call<Vector>(275, {vectorArg({0, 1, 0}), rotatorArg({0, 16384, 0})}), {1, 0, 0}));

    // The transposed axes: rows become columns.
    callDiscarding(230, {rotatorArg({0, 16384, 0}), var("V"), var("V2"), var("V3")});
    // The rows above were {0, 1, 0}, {-1, 0, 0} and {0, 0, 1}; reading down their first components
    // gives {0, -1, 0}.
    EXPECT_TRUE(near(member<Vector>("V"), {0, -1, 0}));
    EXPECT_TRUE(near(member<Vector>("V2"), {1, 0, 0}));
    EXPECT_TRUE(near(member<Vector>("V3"), {0, 0, 1}));
}

TEST_F(NativesTest, AxesAreARightHandedOrthonormalFrame) {
    // The pitches stay within a quarter turn either way. Beyond that, other angles describe the
    // same axes, and the way back through OrthoRotation could end at those instead.
    const Rotator rotators[] = {{0, 0, 0}, {1000, 16384, 2000}, {-5000, 40000, 12345}, {8192, -8192, 30000}};
    for (const Rotator& r : rotators) {
        const RotatorAxes a = rotatorAxes(r);
        for (const Vector& axis : {a.X, a.Y, a.Z})
            EXPECT_NEAR(dot(axis, axis), 1.0f, 1e-5f);
        EXPECT_NEAR(dot(a.X, a.Y), 0.0f, 1e-5f);
        EXPECT_NEAR(dot(a.X, a.Z), 0.0f, 1e-5f);
        EXPECT_NEAR(dot(a.Y, a.Z), 0.0f, 1e-5f);
        // Unit length and right angles alone would also accept a mirrored frame; the cross product
        // rules that out.
        EXPECT_TRUE(near(cross(a.X, a.Y), a.Z, 1e-5f)) << ::testing::PrintToString(r);

        // Rotating and rotating back returns the vector.
        const Vector v{3, -4, 5};
        // The vector is about 7 long and is turned twice, so the check on the way back allows more
        // error than the one on unit axes.
        const Vector turned = call<Vector>(276, {vectorArg(v), rotatorArg(r)});
        EXPECT_TRUE(near(call<Vector>(275, {vectorArg(turned), rotatorArg(r)}), v, 1e-4f));

        // The rotator from its own axes is the rotator, within rounding.
        const Rotator back =
            callNamed<Rotator>("Object", "OrthoRotation", {vectorArg(a.X), vectorArg(a.Y), vectorArg(a.Z)});
        // The recovered angles are signed, so a yaw of 40000 has to be folded to -25536 before the
        // two can be compared.
        const Rotator folded = callNamed<Rotator>("Object", "Normalize", {rotatorArg(r)});
        // Going through floats and back to ints may shift an angle by a unit or two.
        EXPECT_NEAR(back.Pitch, folded.Pitch, 2) << ::testing::PrintToString(r);
        EXPECT_NEAR(back.Yaw, folded.Yaw, 2) << ::testing::PrintToString(r);
        EXPECT_NEAR(back.Roll, folded.Roll, 2) << ::testing::PrintToString(r);
    }
    // Only the low 16 bits of a component count.
    const RotatorAxes a = rotatorAxes({-1, 65535 + 65536, 0});
    // -1, 65535 and 131071 all have the low bits 0xFFFF, so both calls must give identical axes,
    // compared exactly.
    const RotatorAxes b = rotatorAxes({65535, -1, 0});
    EXPECT_TRUE(same(a.X, b.X) && same(a.Y, b.Y) && same(a.Z, b.Z));
}

// The camera axes the renderer builds its views from.
TEST(RotatorAxes, ForwardRightAndUpOfACamera) {
    struct Row {
        Rotator r;
        Vector forward, right, up;
    };
    // A pitch of 49152 is three quarters of a turn, the same as -16384: the view points straight
    // down, and its up axis becomes the old forward direction.
    const Row rows[] = {
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0, 16384, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
        {{49152, 0, 0}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
    };
    for (const Row& row : rows) {
        const RotatorAxes a = rotatorAxes(row.r);
        const std::pair<Vector, Vector> pairs[] = {{a.X, row.forward}, {a.Y, row.right}, {a.Z, row.up}};
        // Components are compared one at a time, so a failure names the one that is off.
        for (const auto& [got, want] : pairs) {
            EXPECT_NEAR(got.X, want.X, 1e-6f) << ::testing::PrintToString(row.r);
            EXPECT_NEAR(got.Y, want.Y, 1e-6f) << ::testing::PrintToString(row.r);
            EXPECT_NEAR(got.Z, want.Z, 1e-6f) << ::testing::PrintToString(row.r);
        }
    }
}

TEST_F(NativesTest, OrthoRotationOfTheIdentityAxesIsZero) {
    EXPECT_TRUE(same(callNamed<Rotator>("Object", "OrthoRotation",
                                        {vectorArg({1, 0, 0}), vectorArg({0, 1, 0}), vectorArg({0, 0, 1})}),
                     {0, 0, 0}));
}

// The NaN in the X axis spoils pitch and yaw but leaves roll at 0; NaN throughout the Y axis
// spoils only roll. The affected angles become INT_MIN, as in the rotator arithmetic above.
TEST_F(NativesTest, OrthoRotationOfNaNAxesGivesTheSmallestInt) {
    const float nan = std::nanf("");
    struct Row {
        Vector x, y, z;
        Rotator expected;
    } rows[] = {
        {{nan, 0, 0}, {0, 1, 0}, {0, 0, 1}, {INT_MIN, INT_MIN, 0}},
        {{1, 0, 0}, {nan, nan, nan}, {0, 0, 1}, {0, 0, INT_MIN}},
    };
    for (const Row& row : rows) {
        const Rotator got = callNamed<Rotator>("Object", "OrthoRotation",
                                               {vectorArg(row.x), vectorArg(row.y), vectorArg(row.z)});
        EXPECT_TRUE(same(got, row.expected)) << ::testing::PrintToString(got);
    }
}

// All three inputs have to be read before any is written. V2 needs the old V.Y, 2, but V.Y itself
// becomes 4.
TEST_F(NativesTest, TransposeSwapsThreeVariablesInPlace) {
    member<Vector>("V") = {1, 2, 3};
    member<Vector>("V2") = {4, 5, 6};
    member<Vector>("V3") = {7, 8, 9};
    callDiscarding(227, {var("V"), var("V2"), var("V3")});
    EXPECT_TRUE(same(member<Vector>("V"), {1, 4, 7}));
    EXPECT_TRUE(same(member<Vector>("V2"), {2, 5, 8}));
    EXPECT_TRUE(same(member<Vector>("V3"), {3, 6, 9}));
}

} // namespace
} // namespace vc::test
