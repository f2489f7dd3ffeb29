#pragma once

// The per-frame settings of the windowed client as pure functions of the
// game configuration (read again every frame, so the video options page
// takes effect on the next frame), and the frame-rate pacing with its clock
// passed in.

#include "engine/render/render_settings.h"

#include <cstdint>
#include <functional>

// The render settings and brightness of the viewport manager's section.
vc::ViewportRenderSettings frameRenderSettings();

// Frames per second of a FrameRateLimit value (clamped to 0..7); 0 is no limit.
int32_t frameRateLimit(int32_t key);
// The configured limit (FrameRateLimit, default 0).
int32_t frameRateLimitSetting();

// The field of view the scene is drawn with: the view's angle `fov` (of a
// 4:3 picture), widened by FieldOfViewIndex (clamped to 0..12) between 25 and
// 75 degrees, then fitted to the width / height aspect.
float widenedFieldOfView(float fov, int32_t fieldOfViewIndex, int32_t width, int32_t height);

// The console's ConsoleLines: the integer part of the smaller of the height
// and ConsolePos x height (0 for a position that is no number or below 0).
int32_t consoleLines(float consolePos, int32_t height);

// A clock the pacing reads and sleeps on: the performance counter, its
// ticks per second, and a sleep of whole milliseconds.
struct FrameClock {
    std::function<uint64_t()> counter;
    uint64_t frequency = 1;
    std::function<void(uint32_t milliseconds)> sleep;
};

// Waits until one frame interval of `framesPerSecond` after `deadline` and
// returns the next deadline: that instant, or the clock's reading when the
// frame already overran it (the count restarts rather than catching up).
// A zero rate waits for nothing and returns the deadline unchanged.
uint64_t paceFrame(uint64_t deadline, int32_t framesPerSecond, const FrameClock& clock);

// VSync as configured (default 1, clamped to 0..2) applied through the swap
// interval setter when it differs from `state`, which then holds it; 2 is
// adaptive sync (-1), falling back to 1 when the setter refuses it.
void applyVSync(int32_t configured, int32_t& state, const std::function<int(int)>& setSwapInterval);

// RawMouseInput (0 or 1) applied through `apply` when it differs from `state`.
void applyRawMouse(int32_t configured, int32_t& state, const std::function<void(bool raw)>& apply);
