#pragma once

// The process-wide state of the light model, for tests: the renderer and the
// audio update reach it only through the functions of light_model.h.

#include <cstdint>
#include <random>

namespace vc {

struct LightModelState {
    // Flicker tables: fresh draws every refresh (raw), entries moving toward
    // them in straight lines (smooth) and the per-tick moves (step).
    float raw[256] = {};
    float smooth[256] = {};
    float step[256] = {};
    // Ticks of 1/35 s; 64 bits so that no clock overflows the arithmetic.
    int64_t lastTick = 0;
    std::mt19937 generator{12345};
    // LightType 5: lit on alternate distinct times, shared by every such light.
    bool strobeToggle = false;
    float strobeLastTime = 0.0f;
    // Set when the last fog query missed the sphere's line test.
    bool fogMissed = false;
};

// The one instance, created on first use.
LightModelState& lightModelState();

} // namespace vc
