// The light model on light actors of the sample game data: colours by light
// type, flicker tables, spatial effects, fog and the small functions. Each
// test runs in a fresh process, so the process-wide state starts anew.

#include "engine/render/light_model.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/render/light_model_state.h"
#include "engine/resources/resource_classes.h"
#include "engine/resources/texture.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "engine/world/physics.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace vc {
namespace {

namespace A = offsets::Actor;

// lightColor's full brightness.
constexpr float kFull = 0.82131f;

class LightModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The assertion ends SetUp at once, so the engine is not started on an empty path when the
        // variable is not set.
        ASSERT_FALSE(test::kitGameDataDir().empty()) << "KELVOX_GAME_DATA is not set";
        ::testing::internal::CaptureStderr();
        // Startup messages on stderr are captured and dropped, which keeps them out of the test
        // output.
        startEngine(test::kitGameDataDir().string());
        ::testing::internal::GetCapturedStderr();
    }

    static UObject* make(const char* cls) {
        UClass* c = objects::findClass(cls);
        // A non-fatal check, since ASSERT macros cannot be used in a function that returns a
        // value. An unknown class then yields null instead of an object.
        EXPECT_NE(c, nullptr) << cls;
        return c ? objects::constructObject(c, nullptr, Name(), 0) : nullptr;
    }

    // An actor of the kit's Actor class lit as type `type`, white, full brightness.
    static UObject* light(uint8_t type) {
        UObject* a = make("Engine.Actor");
        EXPECT_TRUE(writeField<uint8_t>(a, A::LightType, type));
        EXPECT_TRUE(writeField<uint8_t>(a, A::LightBrightness, 255));
        // Saturation 255 washes the hue out to white, so the three channels are equal and a colour
        // check reduces to brightness times kFull.
        EXPECT_TRUE(writeField<uint8_t>(a, A::LightSaturation, 255));
        return a;
    }

    // A P8 texture whose palette has 256 distinct colours (i, 255 - i, 128),
    // or `colors` entries of them.
    static UTexture* paletteTexture(size_t colors = 256) {
        // The entries differ from one another so that a test can tell from a colour which index
        // was picked. Red is the low byte: entry 5 is 5, 250, 128, stored as 0x80FA05.
        auto* texture = dynamic_cast<UTexture*>(make("Engine.Texture"));
        auto* palette = dynamic_cast<UPalette*>(make("Engine.Palette"));
        EXPECT_TRUE(texture && palette);
        for (uint32_t i = 0; i < colors; ++i)
            palette->colors.push_back(i | (255 - i) << 8 | 128u << 16);
        // The palette is set through the property's raw storage, found by name. The pointer's
        // bytes are copied in, so the texture refers to the palette object itself.
        uint8_t* at = texture->propertyValue(Name("Palette"), 0);
        EXPECT_NE(at, nullptr);
        UObject* p = palette;
        std::memcpy(at, &p, sizeof p);
        return texture;
    }
};

// A tolerance of 0 demands equal values, which the tests use where a colour must come back
// untouched or black.
void expectColour(const LightRgb& c, float r, float g, float b, float tolerance) {
    EXPECT_NEAR(c.r, r, tolerance);
    EXPECT_NEAR(c.g, g, tolerance);
    EXPECT_NEAR(c.b, b, tolerance);
}

TEST_F(LightModelTest, LightColorSectorsAndSaturation) {
    // The arguments are hue, saturation and brightness. Hue runs in three sectors of 85: hue 128
    // is 43 steps into the second, so green has 42/85 left and blue has 43/85.
    expectColour(lightColor(0, 0, 255), kFull, 0, 0, 1e-5f);
    // The last sector divides blue by 84.
    expectColour(lightColor(213, 0, 255), kFull * 43 / 85, 0, kFull * 42 / 84, 1e-5f);
    // Hue 255 closes the circle: red is back at 85/85 and blue has fallen to 0, the same colour as
    // hue 0.
    expectColour(lightColor(255, 0, 255), kFull, 0, 0, 1e-5f);
    expectColour(lightColor(128, 0, 255), 0, kFull * 42 / 85, kFull * 43 / 85, 1e-5f);
    // The sector borders, where a channel passes from one formula to the next. With saturation 255
    // no trace of that may show in the result.
    for (uint8_t hue : {0, 85, 170, 255}) {
        SCOPED_TRACE(int(hue));
        const LightRgb c = lightColor(hue, 255, 255);
        EXPECT_FLOAT_EQ(c.r, c.g);
        EXPECT_FLOAT_EQ(c.g, c.b);
        EXPECT_NEAR(c.r, kFull, 1e-5f);
    }
    expectColour(lightColor(0, 0, 0), 0, 0, 0, 0);
}

TEST_F(LightModelTest, BrightnessByLightType) {
    struct Case {
        uint8_t type, period;
        float t, brightness, tolerance;
    };
    // Type 3 switches on whole steps of the clock: with period 255, 255.5/256 lies in step 0,
    // which is lit, and 384/256 = 1.5 in step 1, which is dark. Times whose product leaves the
    // integer range, and NaN, get a fixed value for their type.
    const Case cases[] = {
        {0, 0, 1.0f, 0.0f, 0},
        {1, 0, 1.0f, 1.0f, 0},
        {6, 0, 1.0f, 1.0f, 0},
        {10, 0, 1.0f, 1.0f, 0},
        {200, 0, 1.0f, 1.0f, 0},
        // Period 0 counts as 1; a quarter turn.
        {2, 0, 1.0f / 140, 0.99f, 1e-6f},
        {7, 0, 0.0f, 0.9f, 1e-6f},
        // The divisor is LightPeriod + 1: 255.5/256 is even, 384/256 odd.
        {3, 255, 255.5f / 2293760, 1.0f, 0},
        {3, 255, 384.0f / 2293760, 0.0f, 0},
        // Out of range: the fixed fallbacks.
        {2, 1, 1e30f, 0.6f, 1e-6f},
        {7, 1, -1e30f, 0.9f, 1e-6f},
        {3, 1, std::numeric_limits<float>::quiet_NaN(), 1.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << int(c.type) << " t " << c.t);
        UObject* a = light(c.type);
        writeField<uint8_t>(a, A::LightPeriod, c.period);
        // Starts at a value that no light type gives, so an output that was not written is
        // noticed.
        float out = -1;
        const LightRgb colour = lightBrightness(a, c.t, &out);
        EXPECT_NEAR(out, c.brightness, c.tolerance);
        expectColour(colour, c.brightness * kFull, c.brightness * kFull, c.brightness * kFull, 1e-5f);
    }
}

TEST_F(LightModelTest, FlickerAndStrobeTypes) {
    // Type 4 reads the raw slot of its registry index.
    UObject* flicker = light(4);
    // Values below one half count as dark, and from 0.5 on the slot is used as it stands. The slot
    // is the actor's index modulo 256, written here directly so that the result does not depend on
    // random draws.
    for (auto [slot, expected] : {std::pair{0.4999f, 0.0f}, {0.5f, 0.5f}, {0.9f, 0.9f}}) {
        lightModelState().raw[flicker->index & 255] = slot;
        float out = -1;
        lightBrightness(flicker, 0.0f, &out);
        EXPECT_FLOAT_EQ(out, expected) << slot;
    }
    // Type 5: lit on alternate distinct times, shared by all such lights.
    UObject* strobe = light(5);
    UObject* other = light(5);
    // The checks are relative, since what counts is the change and not the first value. Two lights
    // asked at time 2 agree, time 3 flips the state, and NaN flips it again because it compares
    // unequal to any stored time.
    float first, second, third, fourth;
    lightBrightness(strobe, 2.0f, &first);
    lightBrightness(other, 2.0f, &second);
    lightBrightness(strobe, 3.0f, &third);
    lightBrightness(strobe, std::numeric_limits<float>::quiet_NaN(), &fourth);
    EXPECT_EQ(first, second);
    EXPECT_EQ(third, 1.0f - second);
    EXPECT_EQ(fourth, 1.0f - third);
}

TEST_F(LightModelTest, PaletteTypesPickTheirEntry) {
    UTexture* skin = paletteTexture();
    // The palette light colour is the entry scaled to length 1, so just the ratio of the channels
    // matters here and brightness is checked apart.
    auto expected = [](uint32_t index) {
        const double r = index, g = 255 - index, b = 128, n = std::sqrt(r * r + g * g + b * b);
        return LightRgb{float(r / n), float(g / n), float(b / n)};
    };
    // The length of a full life is read from the class's default object, not from the actor. Half
    // a life, 2.5 of 5, has to pick entry 127, and a remaining life longer than the default stays
    // at entry 0.
    UObject* defaults = objects::findClass("Engine.Actor")->defaultObject.get();
    struct Case {
        float defaultLifeSpan, lifeSpan;
        uint32_t index;
    };
    // A full life is entry 0, none left 254 (254.5 rounds to even), 0/0 entry 0.
    const Case cases[] = {{5, 5, 0}, {5, 0, 254}, {0, 0, 0}, {5, 2.5f, 127}, {5, 10, 0}, {0, 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.defaultLifeSpan << " " << c.lifeSpan);
        // Changes the default for the whole class, so it is written before the light is made and
        // again for each case. The light's own remaining life follows after construction.
        ASSERT_TRUE(writeField(defaults, A::LifeSpan, c.defaultLifeSpan));
        UObject* a = light(8);
        writeField<UObject*>(a, A::Skin, skin);
        writeField(a, A::LifeSpan, c.lifeSpan);
        float out;
        const LightRgb colour = lightBrightness(a, 0.0f, &out);
        // Every entry of this palette is bright enough to clamp.
        EXPECT_EQ(out, 1.0f);
        const LightRgb e = expected(c.index);
        expectColour(colour, e.r, e.g, e.b, 1e-6f);
    }
    // Type 9 cycles through entries 0..254, also for a negative clock.
    for (auto [t, index] : {std::pair{5.5f / 256, 5u}, {-5.5f / 256, 251u}, {0.0f, 0u}, {1e30f, 0u}}) {
        SCOPED_TRACE(t);
        UObject* a = light(9);
        // With this period the entry is the time times 256: 5.5 is cut to 5, and -5.5 to -5, which
        // is 251 modulo 256. A time too large for an integer gives entry 0.
        writeField<uint8_t>(a, A::LightPeriod, 35);
        writeField<UObject*>(a, A::Skin, skin);
        const LightRgb e = expected(index);
        expectColour(lightBrightness(a, t), e.r, e.g, e.b, 1e-6f);
    }
}

TEST_F(LightModelTest, PaletteColourNeedsAFullPaletteTexture) {
    UTexture* white = paletteTexture();
    // Entry 0 white: unit colour, brightness 2.79 before the clamp.
    ASSERT_NE(texturePalette(*white), nullptr);
    // Changes the shared palette in place. Entry 0 is the one a light of type 8 picks here, as
    // both its life spans are equal.
    texturePalette(*white)->colors[0] = 0x00FFFFFF;
    UObject* a = light(8);
    writeField<UObject*>(a, A::Skin, white);
    // Brightness goes in and comes out through the same variable. The palette function returns it
    // above 1, and the clamp belongs to lightBrightness, which the second check below shows.
    float b = 1.0f;
    LightRgb colour;
    texturePaletteLightColor(a, 0, b, colour);
    EXPECT_NEAR(b, 2.7890625f, 1e-6f);
    expectColour(colour, 0.57735f, 0.57735f, 0.57735f, 1e-5f);
    float out;
    expectColour(lightBrightness(a, 0.0f, &out), 0.57735f, 0.57735f, 0.57735f, 1e-5f);
    EXPECT_EQ(out, 1.0f);

    // No skin, a skin that is no texture, a palette of 255 colours: the hue colour stays.
    UObject* level = make("Engine.LevelInfo");
    for (UObject* skin :
         {static_cast<UObject*>(nullptr), level, static_cast<UObject*>(paletteTexture(255))}) {
        // A refused skin must leave both in/out values exactly as they were. Entry 7 exists in the
        // palette of 255 colours, yet that palette is refused as a whole because it is not full.
        writeField<UObject*>(a, A::Skin, skin);
        float kept = 0.5f;
        LightRgb hue{0.1f, 0.2f, 0.3f};
        texturePaletteLightColor(a, 7, kept, hue);
        EXPECT_EQ(kept, 0.5f);
        expectColour(hue, 0.1f, 0.2f, 0.3f, 0);
    }
}

TEST_F(LightModelTest, LevelBrightnessScalesTheColourOnly) {
    UObject* level = make("Engine.LevelInfo");
    ASSERT_TRUE(writeField(level, offsets::LevelInfo::Brightness, 2.0f));
    UObject* a = light(1);
    writeField<uint8_t>(a, A::LightBrightness, 128);
    writeField<UObject*>(a, A::Level, level);
    float out;
    const LightRgb colour = lightBrightness(a, 0.0f, &out);
    // The returned brightness is 128/255 and ignores the level. The colour has the level's factor
    // 2 in it, giving 256/255 of full, slightly above kFull: the product is not clamped.
    EXPECT_FLOAT_EQ(out, 128.0f / 255);
    const float scaled = kFull * 256 / 255;
    expectColour(colour, scaled, scaled, scaled, 1e-5f);
}

// ---- Flicker tables --------------------------------------------------------------

// The next `count` uniform draws of a copy of the generator.
std::vector<float> draws(std::mt19937 generator, size_t skip, size_t count) {
    // The generator is taken by value, so predicting its values does not advance the caller's. One
    // 32-bit output makes one uniform value.
    generator.discard(skip);
    std::vector<float> values;
    for (size_t i = 0; i < count; ++i)
        values.push_back(physicsRandomFromBits(uint32_t(generator())));
    return values;
}

TEST_F(LightModelTest, FirstRefreshDrawsRawThenSmooth) {
    // The largest input must still map below 1, so that the range stays half open.
    EXPECT_EQ(physicsRandomFromBits(0xFFFFFFFFu), 0.99999994f);
    // Made on first use, all 0, without a refresh.
    EXPECT_EQ(flickerValue(3), 0.0f);
    EXPECT_EQ(smoothFlickerValue(3), 0.0f);
    // The first refresh starts from seed 12345 and takes 512 values in a fixed order: 256 for the
    // raw table, then 256 for the smooth one. Swapping the two loops would change both tables.
    const std::vector<float> expected = draws(std::mt19937(12345), 0, 512);
    refreshFlickerTables(0.5f);
    for (uint32_t i = 0; i < 256; ++i) {
        EXPECT_EQ(flickerValue(i), expected[i]) << i;
        EXPECT_EQ(smoothFlickerValue(i), expected[256 + i]) << i;
        // Indices wrap modulo 256, so callers may pass a larger object index.
        EXPECT_EQ(flickerValue(i + 256 * 7), flickerValue(i));
        EXPECT_EQ(smoothFlickerValue(i + 256), smoothFlickerValue(i));
    }
}

// A refresh at `tick` after the state was set to `lastTick`, checked against
// the rule: a redraw of smooth, or 16 retargeted slots per tick while the
// others move by their steps.
void checkRefresh(int64_t lastTick, double t, bool redraw) {
    // Overwrites the process-wide tables with known values, runs one refresh and compares it with
    // an independent calculation. The state must have been refreshed once before, or the first-use
    // setup would replace these values.
    LightModelState& s = lightModelState();
    s.lastTick = lastTick;
    std::mt19937 rng(99);
    for (int i = 0; i < 256; ++i) {
        s.smooth[i] = float(i) / 256;
        // Steps between -0.1 and 0.099, large enough that some slots leave the range 0 to 1 and
        // reach the clamp.
        s.step[i] = (float(rng() % 200) - 100.0f) / 1000.0f;
    }
    // The copy includes the generator, from which the next 512 values are predicted before the
    // refresh uses them.
    const LightModelState before = s;
    int64_t tick = 0;
    // The time is narrowed to float first, because the refresh receives a float. The limit lies
    // just below 2^63, beyond which the conversion to int64_t would be undefined; such times count
    // as tick 0.
    if (std::fabs(double(float(t)) * 35.0) < 9.2e18) tick = int64_t(double(float(t)) * 35.0);
    const std::vector<float> next = draws(before.generator, 0, 512);

    refreshFlickerTables(float(t));
    EXPECT_EQ(s.lastTick, tick);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(s.raw[i], next[i]) << i;
    // On a redraw the smooth table is drawn anew, and each step is a sixteenth of the way to the
    // raw value, so 16 ticks would reach it.
    if (redraw) {
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(s.smooth[i], next[256 + i]) << i;
            ASSERT_EQ(s.step[i], (next[i] - next[256 + i]) * 0.0625f) << i;
        }
        return;
    }
    // Unsigned subtraction gives the right distance for negative ticks too: from -3 to -2 is 1.
    const uint64_t d = uint64_t(tick) - uint64_t(lastTick);
    // Tick n owns the 16 slots from (n modulo 16) * 16. A last tick of 5 starts at slot 80, and -3
    // counts as 13 and starts at 208.
    const uint32_t a = uint32_t((uint64_t(lastTick) % 16) * 16), retargeted = uint32_t(d * 16);
    int retargetedCount = 0;
    for (uint32_t i = 0; i < 256; ++i) {
        // The distance from the first slot is taken around the ring of 256. From tick 14 to 17 the
        // start is 224 with 48 slots, so 224 to 255 and 0 to 15 are retargeted.
        const bool isRetargeted = ((i - a) & 255) < retargeted;
        retargetedCount += isRetargeted;
        if (isRetargeted) {
            // A retargeted slot keeps its smooth value in this refresh and gets a new step, while
            // the others move. Doing both to one slot would apply a step meant for the following
            // ticks.
            ASSERT_EQ(s.step[i], (next[i] - before.smooth[i]) * 0.0625f) << i;
            ASSERT_EQ(s.smooth[i], before.smooth[i]) << i;
        } else {
            ASSERT_EQ(s.step[i], before.step[i]) << i;
            const float moved = before.smooth[i] + before.step[i] * float(d);
            ASSERT_EQ(s.smooth[i], std::clamp(moved, 0.0f, 1.0f)) << i;
        }
    }
    EXPECT_EQ(retargetedCount, int(d * 16));
}

TEST_F(LightModelTest, RefreshRetargetsSixteenSlotsPerTick) {
    // Uses up the first refresh, which sets up the tables from the seed, so that the cases below
    // test the later rule.
    refreshFlickerTables(0.5f);
    // A tick of 1/35 s, with the time placed mid-tick.
    auto at = [](double tick) { return (tick + 0.5) / 35.0; };
    struct Case {
        int64_t lastTick;
        double t;
        bool redraw;
    };
    // Times 35 this is 8.75e18, still inside int64_t. Going from the negative tick to the positive
    // one spans 1.75e19, which a signed difference could not hold, and it must count as a jump
    // that redraws.
    const double big = 2.5e17;
    // Calculated through the same float as in the refresh, since floats of this size are far more
    // than one tick apart.
    const int64_t bigTick = int64_t(double(float(big)) * 35.0);
    const Case cases[] = {
        {5, at(5), false},                            // the same tick: raw only
        {5, at(6), false},                            // slots 80..95
        {15, at(16), false},                          // slots 240..255, ending at 0
        {14, at(17), false},                          // three ticks, wrapping
        {-3, -2.5 / 35, false},                       // a negative clock
        {bigTick - 1, big, false}, {5, at(21), true}, // a jump of 16 ticks
        {5, at(4), true},                             // backwards
        {0, at(3), true},                             // lastTick 0
        {0, at(0), true},          {5, 1e30, true},   // out of range: tick 0
        {-bigTick, big, true},     {bigTick, -big, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.lastTick << " -> " << c.t);
        checkRefresh(c.lastTick, c.t, c.redraw);
    }
}

// ---- Falloff and spatial effects -------------------------------------------------

TEST_F(LightModelTest, FalloffSteps) {
    // The value at 0 is slightly below 1, because the falloff comes in steps.
    EXPECT_NEAR(lightFalloff(0.0f), 0.999275f, 1e-6f);
    // The cut-off lies a little past q = 1: 4093.4 steps still give light, while 1.0005 is about
    // 4095.05 steps and gives none. Infinity and NaN have to end at 0 as well.
    EXPECT_GT(lightFalloff(4093.4f / 4093), 0.0f);
    for (float q : {4095.5f / 4093, 1.0005f, 2.0f, std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN()})
        EXPECT_EQ(lightFalloff(q), 0.0f) << q;
    // Falls monotonically.
    float last = 1.0f;
    for (float q = 0.0f; q < 1.0f; q += 0.01f) {
        const float f = lightFalloff(q);
        EXPECT_LE(f, last) << q;
        last = f;
    }
}

TEST_F(LightModelTest, FastSqrtAndTables) {
    for (float x : {0.5f, 1.0f, 2.0f, 3.0f, 100.0f, 12345.678f, 1e-20f, 1e30f}) {
        // The root comes from a table of buckets, so the allowed error is relative: 0.05 percent
        // of the true root.
        EXPECT_NEAR(fastSqrt(x), std::sqrt(x), std::sqrt(x) * 5e-4f) << x;
        // The root of the bucket's lowest value: never above the true root.
        EXPECT_LE(fastSqrt(x), std::nextafter(std::sqrt(x), 1e38f)) << x;
    }
    // Over the whole range of normal floats, both exponent parities.
    for (float x = 1e-37f; x < 1e37f; x *= 1.0137f) {
        const float root = std::sqrt(x);
        ASSERT_LT(std::fabs(fastSqrt(x) - root), root * 5e-4f) << x;
    }
    EXPECT_EQ(fastSqrt(4.0f), 2.0f);
    // Angles are integers with 65536 to a full turn, so 16384 is a quarter turn and adding 65536
    // changes nothing.
    EXPECT_NEAR(sinLookup(16384), 1.0f, 1e-7f);
    EXPECT_NEAR(cosLookup(0), 1.0f, 1e-7f);
    EXPECT_EQ(sinLookup(16384 + 65536), sinLookup(16384));
    EXPECT_EQ(sinLookup(-16384), -1.0f);
    // The largest integer and -1 share their low 16 bits and must give the same cosine. A quarter
    // turn added without care for overflow would break this.
    EXPECT_EQ(cosLookup(std::numeric_limits<int32_t>::max()), cosLookup(-1));
}

// A light at the origin of radius 250 (LightRadius 9) with the effect.
SpatialLight lightAt(uint8_t effect, float cone = 0.0f) {
    // The spot direction points from the lit side back to the light: with -X here, the point at
    // +100 on X lies on the axis. A cone of 0 is the default for effects that are no spots.
    SpatialLight s;
    s.radius = 250.0f;
    s.radiusSquared = s.radius * s.radius;
    s.effect = effect;
    s.spotCone = cone;
    s.spotDirection = {-1.0f, 0.0f, 0.0f};
    return s;
}

TEST_F(LightModelTest, EffectsOfDistanceAndHeight) {
    const Vector up{0, 0, 1};
    // 13: brightest at the light; its byte at scale 254 clamps to 255.
    EXPECT_NEAR(lightSpatialEffect(lightAt(13), {}, up, 0), 1.02f, 1e-6f);
    EXPECT_EQ(quantizedSpatialEffect(lightAt(13), {}, up, 254, 0), 255);
    EXPECT_EQ(lightSpatialEffect(lightAt(13), {260, 0, 0}, up, 0), 0.0f);
    // 14: a ring at 0.9 of the radius.
    EXPECT_NEAR(lightSpatialEffect(lightAt(14), {225, 0, 0}, up, 0), 1.0f, 0.005f);
    EXPECT_EQ(lightSpatialEffect(lightAt(14), {197.5f, 0, 0}, up, 0), 0.0f);
    EXPECT_EQ(lightSpatialEffect(lightAt(14), {0, 0, 0}, up, 0), 0.0f);
    // 17: a vertical cylinder.
    for (float z : {-240.0f, 1.0f, 100.0f, 249.0f})
        EXPECT_EQ(lightSpatialEffect(lightAt(17), {0, 0, z}, {1, 0, 0}, 0), 1.0f) << z;
    // Half the radius away gives 1 - 0.5 * 0.5 = 0.75. Height along z and the direction of the
    // normal do not enter, as the loop above shows.
    EXPECT_NEAR(lightSpatialEffect(lightAt(17), {125, 0, 0}, up, 0), 0.75f, 1e-6f);
    EXPECT_EQ(lightSpatialEffect(lightAt(17), {300, 0, 0}, up, 0), 0.0f);
}

TEST_F(LightModelTest, AngleTermAndSpots) {
    const float fall0 = lightFalloff(0.0f);
    // At the light the angle term is the normal's z.
    EXPECT_FLOAT_EQ(lightSpatialEffect(lightAt(0), {}, {0, 0, 1}, 0), fall0);
    EXPECT_FLOAT_EQ(lightSpatialEffect(lightAt(0), {}, {0.6f, 0, 0.8f}, 0), 0.8f * fall0);
    EXPECT_EQ(lightSpatialEffect(lightAt(0), {}, {1, 0, 0}, 0), 0.0f);
    // A back-facing point gets what the front-facing one does, for every effect.
    const Vector p{60, -40, 30}, n{0.48f, 0.6f, 0.64f}, back{-n.X, -n.Y, -n.Z};
    for (int effect = 0; effect < 21; ++effect) {
        SpatialLight s = lightAt(uint8_t(effect), 0.5f);
        s.spotDirection = {-0.7f, 0.5f, -0.5f};
        s.period = 3;
        // Compared for equality, not closeness: turning the normal round may change the sign of
        // the angle term but not its size.
        EXPECT_EQ(lightSpatialEffect(s, p, n, 1.25f), lightSpatialEffect(s, p, back, 1.25f)) << effect;
    }
    // Spots: cone 1 (LightCone 0) is dark; cone 1/256 is full on its axis.
    for (uint8_t effect : {8, 12}) {
        EXPECT_EQ(lightSpatialEffect(lightAt(effect, 1.0f), {100, 0, 0}, {1, 0, 0}, 0), 0.0f);
        // On the axis the spot factor is exactly 1, so the result is that of effect 0 at the same
        // place.
        EXPECT_EQ(lightSpatialEffect(lightAt(effect, 1.0f / 256), {100, 0, 0}, {1, 0, 0}, 0),
                  lightSpatialEffect(lightAt(0), {100, 0, 0}, {1, 0, 0}, 0));
        // Off the cone.
        EXPECT_EQ(lightSpatialEffect(lightAt(effect, 0.5f), {-100, 0, 0}, {1, 0, 0}, 0), 0.0f);
    }
}

TEST_F(LightModelTest, EffectsStayInRangeForAnyClock) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const Vector points[] = {{}, {10, 20, -30}, {-100, 5, 200}, {0, 0, 240}, {1e30f, 0, 0}};
    for (int effect = 0; effect < 24; ++effect) {
        SpatialLight s = lightAt(uint8_t(effect), 0.2f);
        s.period = uint8_t(effect * 11);
        s.phase = uint8_t(effect * 37);
        for (float t : {0.0f, 0.37f, 1234.5f, -7.0f, 1e30f, -1e30f, inf, nan})
            for (const Vector& p : points) {
                const float f = lightSpatialEffect(s, p, {0, 0, 1}, t);
                // The upper bound is 1.02 because effect 13 reaches that at the light itself.
                // Written so that NaN fails too, since both comparisons are false for it.
                ASSERT_TRUE(f >= 0.0f && f <= 1.02f) << effect << " " << t << " " << f;
                for (float scale : {0.0f, 128.0f, 255.0f})
                    quantizedSpatialEffect(s, p, {0, 0, 1}, scale, t);
            }
    }
}

TEST_F(LightModelTest, SpatialLightFromTheActor) {
    UObject* a = light(1);
    struct Case {
        uint8_t effect, radius, cone;
        int32_t yaw, pitch;
        Vector direction;
        float spotCone;
    };
    // The stored direction is opposite to the one the actor faces: yaw 16384 faces +Y and gives
    // -Y, pitch 16384 faces up and gives -Z. The cone is (256 - LightCone) / 256, so 64 gives
    // 0.75. Effect 0 ignores both and leaves zeros.
    const Case cases[] = {
        {12, 9, 0, 16384, 0, {0, -1, 0}, 1.0f},         {8, 0, 255, 0, 0, {-1, 0, 0}, 1.0f / 256},
        {8, 0, 128, 65536 + 32768, 0, {1, 0, 0}, 0.5f}, {8, 255, 64, 0, 16384, {0, 0, -1}, 0.75f},
        {0, 255, 64, 16384, 0, {0, 0, 0}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.effect));
        writeField<uint8_t>(a, A::LightEffect, c.effect);
        writeField<uint8_t>(a, A::LightRadius, c.radius);
        writeField<uint8_t>(a, A::LightCone, c.cone);
        writeField<uint8_t>(a, A::LightPeriod, 7);
        writeField<uint8_t>(a, A::LightPhase, 9);
        writeField(a, A::Rotation, Rotator{c.pitch, c.yaw, 0});
        const SpatialLight s = makeSpatialLight(a, {1, 2, 3});
        // The radius byte 0 is still a light of 25 units, and 255 gives 6400.
        EXPECT_EQ(s.radius, (c.radius + 1) * 25.0f);
        EXPECT_EQ(lightRadius(a), s.radius);
        EXPECT_EQ(s.radiusSquared, s.radius * s.radius);
        EXPECT_EQ(s.effect, c.effect);
        EXPECT_EQ(s.period, 7);
        EXPECT_EQ(s.phase, 9);
        EXPECT_EQ(s.location.Z, 3.0f);
        EXPECT_NEAR(s.spotDirection.X, c.direction.X, 1e-4f);
        EXPECT_NEAR(s.spotDirection.Y, c.direction.Y, 1e-4f);
        EXPECT_NEAR(s.spotDirection.Z, c.direction.Z, 1e-4f);
        EXPECT_FLOAT_EQ(s.spotCone, c.spotCone);
        // The overload that takes an actor must agree with the two-step way, building the
        // SpatialLight once and evaluating it for many points.
        EXPECT_EQ(lightSpatialEffect(a, {1, 2, 3}, {10, 2, 3}, {1, 0, 0}, 0.5f),
                  lightSpatialEffect(s, {10, 2, 3}, {1, 0, 0}, 0.5f));
    }
}

// ---- Fog -------------------------------------------------------------------------

// The integral of (1 - dist^2/r^2) x 3/r x scale over the segment, numerically.
double integratedFog(const Vector& light, float r, float scale, const Vector& ray) {
    // Midpoint rule with so many steps that its own error is negligible beside the 1 percent the
    // tests allow.
    const int steps = 200000;
    double sum = 0;
    for (int i = 0; i < steps; ++i) {
        const double s = (i + 0.5) / steps;
        const double dx = ray.X * s - light.X, dy = ray.Y * s - light.Y, dz = ray.Z * s - light.Z;
        // Density is 1 at the centre and falls to 0 at the sphere's surface. Negative values lie
        // outside and are left out of the sum.
        const double k = 1.0 - (dx * dx + dy * dy + dz * dz) / (double(r) * r);
        if (k > 0) sum += k;
    }
    const double length = std::sqrt(double(ray.X) * ray.X + double(ray.Y) * ray.Y + double(ray.Z) * ray.Z);
    // The mean over the segment times its length is the integral. A ray through the whole sphere
    // along a diameter gives 4r/3 * 3/r = 4, times the scale.
    return sum / steps * length * 3.0 / r * scale;
}

TEST_F(LightModelTest, FogDensityAlongARay) {
    // Radius 100 (VolumeRadius 3).
    const FogVolume ahead = makeFogVolume({1000, 0, 0}, 3, 255, 1.0f);
    EXPECT_EQ(ahead.radius, 100.0f);
    EXPECT_FALSE(ahead.eyeInside);
    EXPECT_EQ(fogVolumeDensity(ahead, {500, 0, 0}), 0.0f);    // ends before the sphere
    EXPECT_EQ(fogVolumeDensity(ahead, {-2000, 0, 0}), 0.0f);  // light behind the eye
    EXPECT_EQ(fogVolumeDensity(ahead, {2000, 0, 0}), 1.0f);   // saturates
    EXPECT_EQ(fogVolumeDensity(ahead, {2000, 500, 0}), 0.0f); // passes by

    // Eye inside, against the integral; a small density scale stays below 1.
    const Vector light{30, 0, 0};
    const FogVolume inside = makeFogVolume(light, 3, 10, 0.5f);
    EXPECT_TRUE(inside.eyeInside);
    // The scale is 0.078, so even a full diameter gives 4 * 0.078 = 0.31. Below saturation the
    // result can be compared with the integral.
    EXPECT_FLOAT_EQ(inside.densityScale, 10 * 0.5f / 64);
    for (Vector ray : {Vector{200, 0, 0}, Vector{50, 0, 0}, Vector{-60, 0, 0}, Vector{300, 40, -20}}) {
        SCOPED_TRACE(::testing::Message() << ray.X << " " << ray.Y);
        const double expected = integratedFog(light, 100, inside.densityScale, ray);
        EXPECT_NEAR(fogVolumeDensity(inside, ray), expected, expected * 0.01);
    }
    // Eye outside, through the whole sphere and ending inside it.
    const FogVolume outside = makeFogVolume({300, 20, 0}, 3, 10, 0.5f);
    // The first ray ends at twice the distance of the centre, behind the sphere. The second ends
    // 10 percent past the centre, about 30 units, still inside it.
    for (Vector ray : {Vector{600, 40, 0}, Vector{330, 22, 0}}) {
        const double expected = integratedFog(outside.location, 100, outside.densityScale, ray);
        EXPECT_NEAR(fogVolumeDensity(outside, ray), expected, expected * 0.01);
    }
}

TEST_F(LightModelTest, FogFlagChangesNoDensity) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coordinate(-400, 400);
    std::vector<std::pair<FogVolume, Vector>> queries;
    for (int i = 0; i < 4000; ++i) {
        // The smaller z range keeps lights and rays near one plane, so that a fair share of the
        // random rays meets a sphere.
        const Vector l{coordinate(rng), coordinate(rng), coordinate(rng) / 4};
        queries.push_back({makeFogVolume(l, uint8_t(rng() % 8), uint8_t(rng()), 0.7f),
                           {coordinate(rng), coordinate(rng), coordinate(rng) / 4}});
    }
    // The first run leaves the flag as the previous call set it. Each query is then repeated with
    // the flag forced both ways and has to give the identical value.
    std::vector<float> sequence;
    for (const auto& [v, ray] : queries)
        sequence.push_back(fogVolumeDensity(v, ray));
    int misses = 0;
    for (size_t i = 0; i < queries.size(); ++i) {
        // The order matters for the count below: the last call starts with the flag false, so a
        // true flag afterwards was set by that call.
        for (bool flag : {true, false}) {
            lightModelState().fogMissed = flag;
            ASSERT_EQ(fogVolumeDensity(queries[i].first, queries[i].second), sequence[i]) << i;
        }
        // Set only when the call ended at the line test.
        misses += lightModelState().fogMissed;
    }
    // Both kinds of call were made.
    EXPECT_GT(misses, 100);
    EXPECT_LT(misses, 3900);
}

TEST_F(LightModelTest, FogDensitiesOfManyPointsAreTheOneByOneDensities) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> coordinate(-400, 400);
    const Vector origin{15, -40, 30};
    std::vector<Vector> points{origin}; // an empty ray among them
    for (int i = 0; i < 2000; ++i)
        points.push_back({coordinate(rng), coordinate(rng), coordinate(rng) / 4});
    for (const FogVolume& v :
         {makeFogVolume({60, 0, 10}, 3, 200, 0.7f), makeFogVolume({-300, 200, 0}, 5, 90, 1.0f)}) {
        // Reset before both runs, so that the flag left by the one-by-one calls can be compared
        // with the flag left by the call for many points.
        lightModelState().fogMissed = false;
        std::vector<float> one;
        for (const Vector& p : points)
            one.push_back(fogVolumeDensity(v, {p.X - origin.X, p.Y - origin.Y, p.Z - origin.Z}));
        const bool flag = lightModelState().fogMissed;
        lightModelState().fogMissed = false;
        // Filled with -1, which is no density, so an entry that was skipped shows up in the
        // comparison.
        std::vector<float> many(points.size(), -1.0f);
        fogVolumeDensities(v, origin, points.data(), points.size(), many.data());
        EXPECT_EQ(many, one);
        EXPECT_EQ(lightModelState().fogMissed, flag);
        // Guards the test itself: two lists of zeros would be equal as well.
        EXPECT_GT(std::count_if(one.begin(), one.end(), [](float d) { return d > 0.0f; }), 20);
    }
}

TEST_F(LightModelTest, ZeroLengthFogRayIsEmpty) {
    for (const FogVolume& v :
         {makeFogVolume({10, 0, 0}, 3, 255, 1.0f), makeFogVolume({1000, 0, 0}, 3, 255, 1.0f)})
        for (bool flag : {false, true}) {
            lightModelState().fogMissed = flag;
            EXPECT_EQ(fogVolumeDensity(v, {0, 0, 0}), 0.0f);
            // An empty ray returns before the line test and therefore leaves the flag as it was,
            // whether the eye is inside the sphere or outside.
            EXPECT_EQ(lightModelState().fogMissed, flag);
        }
    // A tiny but non-zero ray from inside is no NaN either.
    const float d = fogVolumeDensity(makeFogVolume({10, 0, 0}, 3, 255, 1.0f), {1e-30f, 0, 0});
    EXPECT_TRUE(d >= 0.0f && d <= 1.0f) << d;
}

TEST_F(LightModelTest, FogBytesAndSurfaceMotion) {
    EXPECT_EQ(combineFog(127, 127), 127);
    for (int a = 0; a < 128; ++a) {
        EXPECT_EQ(combineFog(a, 0), a);
        EXPECT_EQ(combineFog(0, a), a);
        // The sum may not fall below the brighter input nor leave the 7-bit range. Two values of
        // 64 give 96, which is 64 + 64 - 64 * 64 / 128.
        for (int b = 0; b < 128; ++b)
            ASSERT_TRUE(combineFog(a, b) >= std::max(a, b) && combineFog(a, b) <= 127) << a << " " << b;
    }
    EXPECT_EQ(combineFog(64, 64), 96);

    // Speed 1 moves 35 units a second. Offsets wrap into 0 up to 1024, so speed -1 gives 1024 - 35
    // = 989 and not a negative offset. Times out of range and NaN give 0.
    EXPECT_EQ(panOffset(1, 1), 35.0f);
    EXPECT_EQ(panOffset(1, -1), 989.0f);
    EXPECT_EQ(panOffset(1e30f, 1), 0.0f);
    EXPECT_EQ(panOffset(std::numeric_limits<float>::quiet_NaN(), 1), 0.0f);
    for (float t : {0.1f, 7.3f, 1000.0f, 1e6f})
        for (float speed : {-255.0f, -3.0f, 0.5f, 200.0f}) {
            const float v = panOffset(t, speed);
            ASSERT_TRUE(v >= 0.0f && v < 1024.0f) << t << " " << speed;
        }
    // At time 0 the sines vanish and the cosines are 1, which leaves the amplitude 4 for U and 8
    // for V.
    EXPECT_EQ(wavyOffsetU(0), 4.0f);
    EXPECT_EQ(wavyOffsetV(0), 8.0f);
    EXPECT_NEAR(wavyOffsetU(1), 8 * std::sin(1.0) + 4 * std::cos(2.3), 1e-5);
    EXPECT_NEAR(wavyOffsetV(1), 8 * std::cos(1.0) + 4 * std::sin(2.3), 1e-5);
}

// ---- Predicates ------------------------------------------------------------------

TEST_F(LightModelTest, LightPredicates) {
    struct Case {
        uint8_t type, brightness, effect;
        bool dynamic, isStatic, noDelete, pendingKill;
        bool active, lightmap, movable, bakeable;
    };
    // An active light needs a type, brightness and no pending kill. Effect 15 stays active but is
    // kept off lightmaps. A bakeable light is static, not dynamic, of type 1 and without a
    // changing effect, whatever its brightness. A light with bNoDelete alone is neither movable
    // nor bakeable.
    const Case cases[] = {
        {1, 255, 0, false, true, false, false, true, true, false, true},
        {1, 255, 8, false, true, true, false, true, true, false, true},
        {1, 255, 15, false, true, false, false, true, false, false, true},
        {1, 255, 1, false, true, false, false, true, true, false, false},
        {1, 255, 10, false, true, false, false, true, true, false, false},
        {1, 255, 0, true, true, false, false, true, true, true, false},
        {1, 255, 0, false, false, false, false, true, true, true, false},
        {1, 255, 0, false, false, true, false, true, true, false, false},
        {2, 255, 0, false, true, false, false, true, true, false, false},
        {0, 255, 0, false, true, false, false, false, false, false, false},
        {1, 0, 0, false, true, false, false, false, false, false, true},
        {1, 255, 0, false, true, false, true, false, false, false, true},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(row++);
        UObject* a = make("Engine.Actor");
        writeField<uint8_t>(a, A::LightType, c.type);
        writeField<uint8_t>(a, A::LightBrightness, c.brightness);
        writeField<uint8_t>(a, A::LightEffect, c.effect);
        writeBoolField(a, A::bDynamicLight, c.dynamic);
        writeBoolField(a, A::bStatic, c.isStatic);
        writeBoolField(a, A::bNoDelete, c.noDelete);
        // A member of the object itself and no script property, so it is set directly.
        a->pendingKill = c.pendingKill;
        EXPECT_EQ(isActiveLight(a), c.active);
        EXPECT_EQ(isLightmapLight(a), c.lightmap);
        EXPECT_EQ(isMovableLight(a), c.movable);
        EXPECT_EQ(isBakeableLight(a), c.bakeable);
    }
    EXPECT_FALSE(isActiveLight(nullptr));
    EXPECT_FALSE(isLightmapLight(nullptr));

    // Runs through the whole byte range, so an unknown effect number has to count as steady. The
    // flickering effects 1 to 3 form a group of their own and are not among the time-varying ones.
    for (int effect = 0; effect < 256; ++effect) {
        const bool varying = effect == 4 || effect == 5 || effect == 6 || effect == 7 || effect == 9 ||
                             effect == 10 || effect == 16 || effect == 18;
        EXPECT_EQ(isTimeVaryingEffect(uint8_t(effect)), varying) << effect;
        EXPECT_EQ(isTexelFlickerEffect(uint8_t(effect)), effect >= 1 && effect <= 3) << effect;
    }
}

TEST_F(LightModelTest, ZoneAmbientColour) {
    // No zone actor means black, without a read through the null pointer.
    EXPECT_EQ(zoneAmbientColor(nullptr).r, 0.0f);
    for (const char* cls : {"Engine.Actor", "Engine.SkyZoneInfo", "Engine.ZoneInfo"}) {
        SCOPED_TRACE(cls);
        UObject* a = make(cls);
        // The results of these writes are not checked, because the plain Actor among the classes
        // is no zone. It has to give black, while SkyZoneInfo must be accepted like ZoneInfo
        // itself.
        writeField<uint8_t>(a, offsets::ZoneInfo::AmbientHue, 0);
        writeField<uint8_t>(a, offsets::ZoneInfo::AmbientSaturation, 0);
        writeField<uint8_t>(a, offsets::ZoneInfo::AmbientBrightness, 255);
        const bool zone = std::string(cls) != "Engine.Actor";
        expectColour(zoneAmbientColor(a), zone ? kFull : 0, 0, 0, 1e-5f);
    }
}

} // namespace
} // namespace vc
