/*
 * Turns configured values into the numbers a frame is drawn and paced with. The rate, angle and
 * console functions only compute and return. The pacing and the two apply functions keep nothing
 * themselves: the caller owns the deadline or `state` and passes it in again, which keeps frames
 * evenly spaced and settings applied only on change.
 */
#include "game/frame_settings.h"

#include "engine/core/config_store.h"
#include "engine/natives/viewport_settings.h"

#include <algorithm>
#include <cmath>
#include <numbers>

vc::ViewportRenderSettings frameRenderSettings() {
    vc::ViewportSettingReader reader;
    reader.integer = vc::readViewportSetting;
    reader.text = [](std::string_view key) { return vc::config::gameIni().get(vc::viewportManagerSection(), key); };
    return vc::readViewportRenderSettings(reader);
}

int32_t frameRateLimit(int32_t key) {
    static constexpr int32_t kRates[] = {0, 30, 60, 75, 120, 144, 165, 240};
    // The clamp keeps the index inside the table: 9 gives 240, -1 gives no limit.
    return kRates[std::clamp(key, 0, 7)];
}

int32_t frameRateLimitSetting() {
    return frameRateLimit(vc::readViewportSetting("FrameRateLimit", 0));
}

float widenedFieldOfView(float fov, int32_t fieldOfViewIndex, int32_t width, int32_t height) {
    const double index = std::clamp(fieldOfViewIndex, 0, 12);
    // The index takes effect gradually, from nothing at 25 degrees to full at 75. At 75, index 12
    // adds 45 degrees, index 3 adds none and index 0 takes 15 away.
    const double t = std::clamp((double(fov) - 25.0) / 50.0, 0.0, 1.0);
    const double horizontal = (double(fov) + (5.0 * index - 15.0) * t) * std::numbers::pi / 180.0;
    const double aspect = double(width) / double(std::max(height, 1));
    return float(2.0 * std::atan(aspect * 0.75 * std::tan(horizontal / 2.0)) * 180.0 / std::numbers::pi);
}

int32_t consoleLines(float consolePos, int32_t height) {
    // A position that is no number, or above the top, shows no lines.
    if (!(consolePos > 0.0f) || height <= 0) return 0;
    return int32_t(std::min(double(height), double(consolePos) * double(height)));
}

uint64_t paceFrame(uint64_t deadline, int32_t framesPerSecond, const FrameClock& clock) {
    if (framesPerSecond <= 0) return deadline;
    const uint64_t interval = clock.frequency / uint64_t(framesPerSecond);
    const uint64_t next = deadline + interval;
    uint64_t now = clock.counter();
    if (now >= next) return now;
    while (now < next) {
        // Sleeps a millisecond short and spins on the counter for the rest, since a sleep may
        // overrun: with 5.6 ms left it sleeps 4.
        const uint64_t ms = (next - now) * 1000 / clock.frequency;
        if (ms > 1) clock.sleep(uint32_t(std::min<uint64_t>(ms - 1, UINT32_MAX)));
        now = clock.counter();
    }
    return next;
}

void applyVSync(int32_t configured, int32_t& state, const std::function<int(int)>& setSwapInterval) {
    const int32_t value = std::clamp(configured, 0, 2);
    if (value == state) return;
    state = value;
    if (value < 2) {
        setSwapInterval(value);
    } else if (setSwapInterval(-1) != 0) {
        // `state` stays 2 here, so a refused adaptive sync is not tried again until the setting
        // changes.
        setSwapInterval(1);
    }
}

void applyRawMouse(int32_t configured, int32_t& state, const std::function<void(bool raw)>& apply) {
    const int32_t value = configured != 0 ? 1 : 0;
    if (value == state) return;
    state = value;
    apply(value != 0);
}
