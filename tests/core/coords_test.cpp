// Turning frames by rotators and reading the rotator back.

#include "engine/core/coords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace vc {
namespace {

void expectNear(const Vector& got, const Vector& want, float tolerance) {
    EXPECT_NEAR(got.X, want.X, tolerance);
    EXPECT_NEAR(got.Y, want.Y, tolerance);
    EXPECT_NEAR(got.Z, want.Z, tolerance);
}

// The difference of two angles on the circle of 65536 units.
int32_t angleGap(int32_t a, int32_t b) {
    // The mask wraps the difference into 0 to 65535, and the longer way round is then turned into
    // the shorter. For 1 and 65535 the difference -65534 wraps to 2; for 40000 and 0 it is 40000,
    // which becomes 25536.
    const int32_t d = int32_t(uint32_t(a - b) & 0xffff);
    return d > 32768 ? 65536 - d : d;
}

TEST(Coords, RotateGivesTheAxesOfTheRotation) {
    // 16384 units are a quarter turn, so yaw carries the x axis onto y and the y axis onto -x.
    const Coords yawed = rotate(Coords::identity(), {0, 16384, 0});
    expectNear(yawed.xAxis, {0, 1, 0}, 1e-6f);
    expectNear(yawed.yAxis, {-1, 0, 0}, 1e-6f);
    expectNear(yawed.zAxis, {0, 0, 1}, 1e-6f);
    const Coords pitched = rotate(Coords::identity(), {8192, 0, 0});
    expectNear(pitched.xAxis, {angleCosine(8192), 0, angleSine(8192)}, 1e-6f);
    // The origin turns with the axes.
    const Coords moved = rotate({{1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 16384, 0});
    expectNear(moved.origin, {0, 1, 0}, 1e-6f);
}

TEST(Coords, ToRotatorUndoesRotate) {
    // The fixed seed repeats the same 2000 rotators on every run with a given library.
    std::mt19937 random(7);
    // Pitch stops 5 units short of a quarter turn. At 16384 the x axis is vertical, yaw and roll
    // turn about the same line, and the two could no longer be told apart.
    std::uniform_int_distribution<int32_t> pitch(-16379, 16379), any(0, 65535);
    for (int i = 0; i < 2000; ++i) {
        const Rotator r{pitch(random), any(random), any(random)};
        const Rotator back = toRotator(rotate(Coords::identity(), r));
        // Angles are compared on the circle because one direction has many values: -1 and 65535
        // are equal here. The 8 units allowed are about 0.04 degrees.
        EXPECT_LE(angleGap(back.Pitch, r.Pitch), 8) << r.Pitch << " " << r.Yaw << " " << r.Roll;
        EXPECT_LE(angleGap(back.Yaw, r.Yaw), 8) << r.Pitch << " " << r.Yaw << " " << r.Roll;
        EXPECT_LE(angleGap(back.Roll, r.Roll), 8) << r.Pitch << " " << r.Yaw << " " << r.Roll;
    }
    EXPECT_EQ(toRotator(Coords::identity()).Yaw, 0);
}

TEST(Coords, NonFiniteAxesGiveADefinedRotator) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {nan, inf, -inf}) {
        const Coords frame{{}, {bad, bad, bad}, {bad, 0, 0}, {0, 0, bad}};
        const Rotator r = toRotator(frame);
        // Under UBSan a NaN conversion would stop the run; any value will do.
        EXPECT_GE(r.Pitch, std::numeric_limits<int32_t>::min());
    }
    // With NaN in all the axes the result is fixed, not just defined: three zeros.
    const Rotator nanRotator = toRotator({{}, {nan, nan, nan}, {nan, nan, nan}, {nan, nan, nan}});
    EXPECT_EQ(nanRotator.Pitch, 0);
    EXPECT_EQ(nanRotator.Yaw, 0);
    EXPECT_EQ(nanRotator.Roll, 0);
}

} // namespace
} // namespace vc
