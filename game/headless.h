#pragma once

#include "game/options.h"

#include <cstdint>

// The dedicated server (--server) and the headless client (--headless): no
// window, renderer or audio; the world, the travel state and the network are
// the loop's own. Returns the exit status.
int runHeadless(const Options& options);

// The frame time of one iteration: the measured seconds, at most a quarter
// of a second, so that a stall never becomes one huge step.
float clampFrameTime(double seconds);

// The server's fixed steps for one iteration: with `dt` added to the
// accumulator, how many steps of `step` seconds run (at most four) and the
// remainder carried into the next iteration (at most one step).
struct ServerSteps {
    int32_t steps = 0;
    float accumulator = 0.0f;
};
ServerSteps planServerSteps(float dt, float accumulator, float step);

// The server's step for a tick rate: 1/rate, or `fallback` for a rate that
// is not a positive finite number (an infinite rate would give no steps).
float serverStep(float rate, float fallback);

// The server's sleep after an iteration: until the next step is due, at
// least 1 ms.
uint32_t serverSleepMilliseconds(float step, float accumulator);
