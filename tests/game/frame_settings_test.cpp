/*
 * Checks how viewport settings turn into render values, and how frames are paced, without a window
 * or a real clock. The settings tests write text into the in-memory game configuration, which the
 * tests of a process share, and read it back through the settings functions. The pacing tests hand
 * in a fake clock and recording callbacks, so that exact sleeps and calls can be compared. The
 * caller holds the state between calls, namely the last deadline or the last applied value, and
 * passes it in again.
 */
#include "engine/core/config_store.h"
#include "engine/natives/viewport_settings.h"
#include "game/frame_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vc::test {
namespace {

void setKey(const char* key, const std::string& value) {
    config::gameIni().set(viewportManagerSection(), key, value);
}

// One configured key and the setting it gives; nullopt leaves the key absent.
struct SettingCase {
    const char* key;
    std::optional<std::string> text;
    float expected;
    // Each reader returns a float so that one table can also hold whole-number and on/off
    // settings; FXAA reads as 1 or 0.
    float (*read)(const ViewportRenderSettings&);
};

float anisotropy(const ViewportRenderSettings& s) { return s.settings.anisotropy; }
float samples(const ViewportRenderSettings& s) { return float(s.settings.samples); }
float detail(const ViewportRenderSettings& s) { return s.settings.detailDistance; }
float animation(const ViewportRenderSettings& s) { return s.settings.textureAnimationRate; }
float occlusion(const ViewportRenderSettings& s) { return float(s.settings.ambientOcclusion); }
float fxaa(const ViewportRenderSettings& s) { return s.settings.fxaa ? 1.0f : 0.0f; }
float brightness(const ViewportRenderSettings& s) { return s.brightness; }

TEST(FrameSettings, RenderSettingsFollowTheConfiguration) {
    // Numbers outside a setting's range are clamped to its ends: Anisotropy "5" gives the same 16
    // as "4", and "-1" the same 1 as "0".
    const SettingCase cases[] = {
        {"Anisotropy", "0", 1, anisotropy},        {"Anisotropy", "1", 2, anisotropy},
        {"Anisotropy", "2", 4, anisotropy},        {"Anisotropy", "3", 8, anisotropy},
        {"Anisotropy", "4", 16, anisotropy},       {"Anisotropy", "5", 16, anisotropy},
        {"Anisotropy", "-1", 1, anisotropy},       {"Multisampling", "-1", 0, samples},
        {"Multisampling", "0", 0, samples},        {"Multisampling", "1", 2, samples},
        {"Multisampling", "2", 4, samples},        {"Multisampling", "3", 8, samples},
        {"Multisampling", "9", 8, samples},        {"DetailDistance", "0", 380, detail},
        {"DetailDistance", "1", 1024, detail},     {"DetailDistance", "2", 2048, detail},
        {"LimitTextureAnimation", std::nullopt, 60, animation},
        {"LimitTextureAnimation", "0", 0, animation},
        {"AmbientOcclusion", "-3", 0, occlusion},  {"AmbientOcclusion", "2", 2, occlusion},
        {"AmbientOcclusion", "7", 3, occlusion},   {"FXAA", "True", 1, fxaa},
        {"FXAA", "False", 0, fxaa},                {"AmbientOcclusion", "True", 1, occlusion},
        {"Brightness", std::nullopt, 0.5f, brightness},
        {"Brightness", "0.8", 0.8f, brightness},
    };
    for (const SettingCase& c : cases) {
        // Without emptying the section, a key set by an earlier case would still be there when a
        // later case expects it to be absent.
        if (ConfigFile::Section* section = config::gameIni().findSection(viewportManagerSection()))
            section->entries.clear();
        if (c.text) setKey(c.key, *c.text);
        EXPECT_EQ(c.read(frameRenderSettings()), c.expected) << c.key << "=" << c.text.value_or("(absent)");
    }
}

TEST(FrameSettings, FrameRateLimitTable) {
    const int32_t expected[] = {0, 30, 60, 75, 120, 144, 165, 240};
    for (int32_t key = 0; key < 8; ++key)
        EXPECT_EQ(frameRateLimit(key), expected[key]) << key;
    EXPECT_EQ(frameRateLimit(9), 240);
    EXPECT_EQ(frameRateLimit(-4), 0);
    // This expects the default, so it has to run before the key is set below.
    EXPECT_EQ(frameRateLimitSetting(), 0);
    setKey("FrameRateLimit", "2");
    EXPECT_EQ(frameRateLimitSetting(), 60);
}

TEST(FrameSettings, FieldOfViewIsWidenedForTheAspect) {
    // Index 3 adds no widening, so only the aspect counts: tan(45) times (16/9)/(4/3) is 1.333,
    // and twice its arctangent is 106.26 degrees.
    EXPECT_NEAR(widenedFieldOfView(90.0f, 3, 1920, 1080), 106.26f, 0.01f);
    EXPECT_NEAR(widenedFieldOfView(90.0f, 12, 1024, 768), 135.0f, 0.01f);
    EXPECT_NEAR(widenedFieldOfView(25.0f, 12, 640, 480), 25.0f, 0.01f);
    // The index is clamped to 0..12 and only widens between 25 and 75 degrees.
    EXPECT_NEAR(widenedFieldOfView(90.0f, 40, 1024, 768), 135.0f, 0.01f);
    // The expected values fit 5 degrees per index step away from 3, scaled from nothing at 25
    // degrees to full at 75. Index 12 adds 45 to 90, while index 0 takes half of 15 from 50 and
    // leaves 42.5.
    EXPECT_NEAR(widenedFieldOfView(50.0f, 0, 1024, 768), 42.5f, 0.01f);
}

TEST(FrameSettings, ConsoleLinesAreThePositionOfTheHeight) {
    EXPECT_EQ(consoleLines(0.5f, 1080), 540);
    EXPECT_EQ(consoleLines(0.333f, 100), 33);
    EXPECT_EQ(consoleLines(1.5f, 720), 720);
    EXPECT_EQ(consoleLines(-1.0f, 720), 0);
    // NaN fails every ordered comparison and has no defined conversion to an integer, so it needs
    // a result of its own.
    EXPECT_EQ(consoleLines(std::numeric_limits<float>::quiet_NaN(), 720), 0);
}

// A counter that advances only when read after a sleep or by `step` per read.
struct FakeClock {
    uint64_t now = 0;
    // Must be above zero where the pacing spins out the last millisecond, since only reads move
    // the time on there.
    uint64_t perRead = 0;
    std::vector<uint32_t> sleeps;
    // The callbacks keep a pointer to this object, so it must outlive the clock it returns. At
    // 1,000,000 ticks a second, one millisecond of sleep is 1,000 ticks.
    FrameClock clock() {
        return {[this] {
                    const uint64_t at = now;
                    now += perRead;
                    return at;
                },
                1'000'000, [this](uint32_t ms) {
                    sleeps.push_back(ms);
                    now += uint64_t(ms) * 1000;
                }};
    }
};

TEST(FramePacing, DeadlinesFollowTheLimit) {
    FakeClock fake;
    fake.perRead = 100;
    // 60 frames a second at 1 MHz: 16,666 ticks apart, slept in whole
    // milliseconds less one while more than one is left.
    uint64_t deadline = paceFrame(0, 60, fake.clock());
    EXPECT_EQ(deadline, 16'666u);
    EXPECT_EQ(fake.sleeps, (std::vector<uint32_t>{15}));
    for (uint32_t ms : fake.sleeps)
        EXPECT_GE(ms, 1u);
    fake.sleeps.clear();
    // The frame ends 2,000 ticks into its slot, yet the next deadline counts from the old one:
    // 16,666 + 16,666 = 33,332. That leaves 14,666 ticks, so 14 milliseconds less one are slept.
    fake.now = deadline + 2'000;
    deadline = paceFrame(deadline, 60, fake.clock());
    EXPECT_EQ(deadline, 33'332u);
    EXPECT_EQ(fake.sleeps, (std::vector<uint32_t>{13}));

    // A frame that overran its deadline restarts the count from its end.
    fake.sleeps.clear();
    fake.now = 60'000;
    deadline = paceFrame(deadline, 60, fake.clock());
    EXPECT_EQ(deadline, 60'000u);
    EXPECT_TRUE(fake.sleeps.empty());
    // No limit: nothing waits.
    EXPECT_EQ(paceFrame(deadline, 0, fake.clock()), deadline);
    EXPECT_TRUE(fake.sleeps.empty());
}

TEST(FramePacing, NoSleepWithAMillisecondOrLessLeft) {
    FakeClock fake;
    fake.perRead = 300;
    fake.now = 15'000;
    // 1,666 ticks left: one millisecond, spun away without sleeping.
    EXPECT_EQ(paceFrame(0, 60, fake.clock()), 16'666u);
    EXPECT_TRUE(fake.sleeps.empty());
}

TEST(FramePacing, VSyncAndRawMouseApplyOnlyOnChange) {
    std::vector<int> intervals;
    int refuse = -99;
    // Records each requested interval and answers -1, SDL's failure code, for the one being
    // refused; -99 refuses none of those used here.
    auto setInterval = [&](int interval) {
        intervals.push_back(interval);
        return interval == refuse ? -1 : 0;
    };
    // -1 matches no mode, so the first call applies its value whatever it is.
    int32_t state = -1;
    applyVSync(1, state, setInterval);
    applyVSync(1, state, setInterval);
    EXPECT_EQ(intervals, (std::vector<int>{1}));
    refuse = -1;
    // Mode 2 asks for interval -1 first and falls back to 1 when that is refused.
    applyVSync(2, state, setInterval);
    EXPECT_EQ(intervals, (std::vector<int>{1, -1, 1}));
    // 7 is clamped to 2, the mode already held, so nothing is called; -3 is clamped to 0 and does
    // change it.
    applyVSync(7, state, setInterval);
    applyVSync(-3, state, setInterval);
    EXPECT_EQ(intervals, (std::vector<int>{1, -1, 1, 0}));
    EXPECT_EQ(state, 0);
    refuse = -99;
    applyVSync(2, state, setInterval);
    EXPECT_EQ(intervals, (std::vector<int>{1, -1, 1, 0, -1}));

    std::vector<bool> raw;
    int32_t rawState = -1;
    // From the unset state 0 turns it off once, 5 counts as on, the 1 after it is no change, and
    // the last 0 turns it off again.
    for (int32_t configured : {0, 0, 5, 1, 0})
        applyRawMouse(configured, rawState, [&](bool on) { raw.push_back(on); });
    EXPECT_EQ(raw, (std::vector<bool>{false, true, false}));
}

} // namespace
} // namespace vc::test
