#include "game/headless.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(HeadlessSteps, FixedStepsCatchUpAtMostFourAndCarryAtMostOne) {
    // A stall of a second: a quarter of a second counts, four steps run and
    // of the 0.09 s left one step is carried.
    const float dt = clampFrameTime(1.0);
    EXPECT_EQ(dt, 0.25f);
    ServerSteps plan = planServerSteps(dt, 0.04f, 0.05f);
    EXPECT_EQ(plan.steps, 4);
    EXPECT_FLOAT_EQ(plan.accumulator, 0.05f);

    struct Case {
        float dt, accumulator, step;
        int32_t steps;
        float left;
    };
    for (const Case& c : {Case{0.01f, 0.0f, 0.05f, 0, 0.01f}, Case{0.03f, 0.03f, 0.05f, 1, 0.01f},
                          Case{0.25f, 0.0f, 0.1f, 2, 0.05f}, Case{0.25f, 0.0f, 0.0625f, 4, 0.0f},
                          Case{0.05f, 0.0f, 0.0f, 0, 0.0f}}) {
        plan = planServerSteps(c.dt, c.accumulator, c.step);
        EXPECT_EQ(plan.steps, c.steps) << c.dt << " " << c.accumulator << " " << c.step;
        EXPECT_NEAR(plan.accumulator, c.left, 1e-6f) << c.dt << " " << c.accumulator << " " << c.step;
    }
    // The client's measured time is clamped the same way.
    EXPECT_FLOAT_EQ(clampFrameTime(0.02), 0.02f);
}

TEST(HeadlessSteps, StepOfATickRate) {
    // An infinite or unusable rate keeps the default step: a zero step would stop the server's ticks.
    struct Case {
        float rate, step;
    };
    for (const Case& c : {Case{20.0f, 0.05f}, Case{0.0f, 0.05f}, Case{-5.0f, 0.05f},
                          Case{std::numeric_limits<float>::infinity(), 0.05f},
                          Case{std::numeric_limits<float>::quiet_NaN(), 0.05f}})
        EXPECT_FLOAT_EQ(serverStep(c.rate, 0.05f), c.step) << c.rate;
}

TEST(HeadlessSteps, SleepUntilTheNextStepAtLeastOneMillisecond) {
    struct Case {
        float step, accumulator;
        uint32_t ms;
    };
    for (const Case& c : {Case{0.05f, 0.0f, 50}, Case{0.05f, 0.0375f, 12}, Case{0.05f, 0.0499f, 1},
                          Case{0.05f, 0.05f, 1}, Case{0.1f, 0.0f, 100}})
        EXPECT_EQ(serverSleepMilliseconds(c.step, c.accumulator), c.ms) << c.step << " " << c.accumulator;
}

} // namespace
