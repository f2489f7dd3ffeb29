/*
 * Checks the random natives against a second std::mt19937 that repeats their draws. Several tests
 * copy vm::randomGenerator() before a call, work out the expected value from the copy and then
 * compare both generator states, which shows how many draws the call took. The generator is shared
 * state that calls move onward, so the copy has to be taken right before the call.
 */
#include "engine/vm/natives_random.h"
#include "engine/vm/natives_vector.h"
#include "tests/vm/natives_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

namespace vc::test {
namespace {

// A draw as a float in [0, 1), the way the natives map it.
float unitFloat(std::mt19937& reference) {
    // Converting to float rounds to 24 significant bits, so draws from 4294967168 upward become
    // 2^32 and give exactly 1. The next line replaces that with the largest float below 1.
    const float u = float(uint32_t(reference())) * 0x1p-32f;
    return u == 1.0f ? 0x1.fffffep-1f : u;
}

// The first draws of a process are the reference sequence of the seed 12345.
// Run in a child process of its own, where nothing has drawn before.
TEST_F(NativesTest, FirstDrawsOfAProcessFollowTheSeed12345) {
    auto firstDrawsMatch = [&] {
        std::mt19937 reference(12345);
        bool ok = true;
        for (int i = 0; i < 3; ++i)
            ok = ok && call<float>(195, {}) == unitFloat(reference);
        ok = ok && call<int32_t>(167, {intArg(1000)}) == int32_t(uint32_t(reference()) % 1000u);
        const float low = 2.0f, high = 5.0f;
        // A draw u maps to u * 3 + 2, so 0.5 would give 3.5.
        ok = ok &&
             call<float>(1033, {floatArg(low), floatArg(high)}) == unitFloat(reference) * (high - low) + low;
        // Equal states prove that the five calls took five draws in total.
        return ok && vm::randomGenerator() == reference;
    };
    // The lambda runs in the child alone, so its verdict comes back as the exit code.
    EXPECT_EXIT(std::exit(firstDrawsMatch() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(NativesTest, RandomIntBelowZeroDrawsNothing) {
    // A limit of 1 still costs a draw although the remainder can only be 0; limits of 0 and below
    // cost none.
    struct Row {
        int32_t max;
        int draws;
    } rows[] = {{0, 0}, {-5, 0}, {INT32_MIN, 0}, {1, 1}};
    for (const Row& row : rows) {
        std::mt19937 expected = vm::randomGenerator();
        expected.discard(unsigned(row.draws));
        EXPECT_EQ(call<int32_t>(167, {intArg(row.max)}), 0) << row.max;
        EXPECT_TRUE(vm::randomGenerator() == expected) << row.max;
    }
    // The draw happens whether or not the result is wanted.
    std::mt19937 expected = vm::randomGenerator();
    expected.discard(1);
    callDiscarding(167, {intArg(10)});
    EXPECT_TRUE(vm::randomGenerator() == expected);
}

TEST_F(NativesTest, RandomIntIsTheUnsignedRemainder) {
    std::mt19937 reference = vm::randomGenerator();
    for (int i = 0; i < 20; ++i) {
        const int32_t got = call<int32_t>(167, {intArg(INT32_MAX)});
        // The draw must stay unsigned: 4294967295 leaves 1 here, while the same bits read as -1
        // would leave -1.
        EXPECT_EQ(got, int32_t(uint32_t(reference()) % uint32_t(INT32_MAX)));
    }
}

TEST_F(NativesTest, RandomRotatorTakesTwoDrawsOrThreeWithRoll) {
    struct Row {
        std::vector<Arg> args;
        bool roll;
    } rows[] = {{{}, false}, {{boolArg(false)}, false}, {{boolArg(true)}, true}};
    for (const Row& row : rows) {
        std::mt19937 reference = vm::randomGenerator();
        const Rotator r = call<Rotator>(320, row.args);
        EXPECT_EQ(r.Pitch, int32_t(uint32_t(reference()) % 65536u));
        EXPECT_EQ(r.Yaw, int32_t(uint32_t(reference()) % 65536u));
        // The reference draws a third time only for a row with roll; otherwise the state
        // comparison below would fail.
        EXPECT_EQ(r.Roll, row.roll ? int32_t(uint32_t(reference()) % 65536u) : 0);
        EXPECT_TRUE(vm::randomGenerator() == reference) << row.roll;
    }
}

TEST_F(NativesTest, RandomVectorIsAUnitVectorFromAcceptedCandidates) {
    for (int i = 0; i < 20; ++i) {
        std::mt19937 reference = vm::randomGenerator();
        Vector candidate;
        // Candidates come from a cube and are kept if their squared length lies in [0.0001, 1].
        // Three draws of 0.75 give (0.5, 0.5, 0.5) with 0.75, accepted; three of 0 give (-1, -1,
        // -1) with 3, rejected. A rejected candidate still uses up three draws.
        for (;;) {
            candidate.X = 2.0f * unitFloat(reference) - 1.0f;
            candidate.Y = 2.0f * unitFloat(reference) - 1.0f;
            candidate.Z = 2.0f * unitFloat(reference) - 1.0f;
            const float s =
                (candidate.X * candidate.X + candidate.Y * candidate.Y) + candidate.Z * candidate.Z;
            if (s <= 1.0f && s >= 0.0001f) break;
        }
        const Vector got = call<Vector>(252, {});
        const Vector expected = unitVector(candidate);
        EXPECT_EQ(got.X, expected.X);
        EXPECT_EQ(got.Y, expected.Y);
        EXPECT_EQ(got.Z, expected.Z);
        EXPECT_NEAR(std::sqrt(got.X * got.X + got.Y * got.Y + got.Z * got.Z), 1.0f, 1e-6f);
        EXPECT_TRUE(vm::randomGenerator() == reference);
    }
}

TEST_F(NativesTest, RandomFloatsStayBelowOne) {
    for (int i = 0; i < 1000; ++i) {
        const float u = call<float>(195, {});
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
        // The largest draw, 1 - 2^-24, gives 4 * u - 2 = 2 - 2^-22, which a float holds exactly,
        // so the upper bound stays strict.
        const float r = call<float>(1033, {floatArg(-2.0f), floatArg(2.0f)});
        ASSERT_GE(r, -2.0f);
        ASSERT_LT(r, 2.0f);
    }
}

} // namespace
} // namespace vc::test
