// Surface lightmaps on small models: texel positions and light reach, shadow
// masks, baked and animated texels, relighting and the page block.

#include "engine/render/surface_lightmap.h"

#include "engine/render/light_model.h"
#include "engine/render/light_model_state.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/render/fixtures/lightmap_fixture.h"
#include "tests/render/fixtures/sample_engine_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vc {
namespace {

using test::LightSpec;
using test::makeLight;

// Fixture for tests that put one or more floor surfaces in a single model. The member entry names
// the lightmap that floor() made last, and both mask() and the setup calls in the tests work on
// that one, so masks and lights must be set before the next floor() call.
class SurfaceLightmapTest : public test::SampleEngineTest {
protected:
    // A floor surface (U = X, V = Y, N = Z, B = 0) with a lightmap of u x v samples.
    int32_t floor(int32_t u, int32_t v, float spacing = 16.0f, const Vector& pan = {}) {
        const int32_t s = test::addFloorSurface(model);
        entry = test::addLightmap(model, s, u, v, spacing, pan);
        return s;
    }

    std::vector<uint8_t> mask(int32_t k) {
        const LightMapEntry& e = model.lightMaps[size_t(entry)];
        std::vector<uint8_t> out;
        // The offset and size come from the entry at the time of the call, so a mask is read as
        // the setup calls last left it.
        unpackShadowMask(model, e.dataOffset, e.uSize, e.vSize, k, out);
        return out;
    }

    // Returns the first of a texel's three bytes, rows stored one after another: texel (1, 1) of a
    // 4 wide map is byte (1 + 1 * 4) * 3 = 15. The at() call turns a map that is too small into an
    // exception instead of a stray read.
    static uint8_t channel(const std::vector<uint8_t>& texels, int32_t width, int32_t x, int32_t y) {
        return texels.at(size_t(x + y * width) * 3);
    }

    UModel model;
    int32_t entry = -1;
    const ModelTransform identity = identityModelTransform();
};

void expectVector(const Vector& v, float x, float y, float z) {
    EXPECT_FLOAT_EQ(v.X, x);
    EXPECT_FLOAT_EQ(v.Y, y);
    EXPECT_FLOAT_EQ(v.Z, z);
}

TEST_F(SurfaceLightmapTest, TexelPositionsAndReach) {
    const int32_t s = floor(4, 4, 16.0f, {8, 8, 0});
    // The pan shifts the grid origin: 8 + 2 * 16 = 40 along U and 8 + 3 * 16 = 56 along V.
    expectVector(texelWorldPosition(model, s, 2, 3), 40, 56, 0);

    // U parallel to V: every texel at the base point.
    const int32_t flat = test::addSurface(model, {1, 0, 0}, {2, 0, 0}, {0, 0, 1}, {5, 6, 7});
    test::addLightmap(model, flat, 4, 4, 16.0f);
    for (auto [x, y] : {std::pair{0, 0}, {3, 1}, {2, 3}})
        expectVector(texelWorldPosition(model, flat, x, y), 5, 6, 7);

    const int32_t grid = floor(64, 64);
    // The light stands over texel 512 / 16 = 32. A radius of 400 is 25 texels, giving 7 and 57;
    // the in-plane reach at height 100, about 387 units or 24.2 texels, rounds outward to the same
    // bounds. x1 and y1 are exclusive.
    const TexelRect r = texelRectForLight(model, grid, {512, 512, 100}, 400.0f);
    EXPECT_EQ(r.x0, 7);
    EXPECT_EQ(r.x1, 57);
    EXPECT_EQ(r.y0, 7);
    EXPECT_EQ(r.y1, 57);

    // A U count of 0: one column that no light reaches.
    const int32_t thin = floor(0, 4);
    UObject* light = makeLight({.location = {0, 0, 8}});
    const std::vector<UObject*> lights{light};
    const SurfaceLighting l = computeSurfaceLightmap(model, thin, {}, identity, &lights);
    EXPECT_EQ(l.width, 1);
    EXPECT_EQ(l.height, 4);
    const TexelRect none = texelRectForLight(model, thin, {0, 0, 8}, 400.0f);
    // A rectangle whose start is not below its end is empty, so loops over it do nothing.
    EXPECT_GE(none.x0, none.x1);
    // One column by four rows by three channels makes 12 bytes.
    EXPECT_EQ(l.staticTexels, std::vector<uint8_t>(12, 0));
}

TEST_F(SurfaceLightmapTest, ReachStaysInTheGridForUnusableSpacing) {
    // The rectangle bounds loops over texels, so it has to stay inside the 8 x 8 grid whatever the
    // stored spacing is. Zero, NaN, infinity and a tiny spacing give quotients that are not finite
    // or do not fit an int32_t, and converting those to an integer is undefined in C++.
    const int32_t s = floor(8, 8);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float spacing : {0.0f, -16.0f, nan, inf, 1e-30f}) {
        SCOPED_TRACE(spacing);
        model.lightMaps[size_t(entry)].uScale = spacing;
        model.lightMaps[size_t(entry)].vScale = spacing;
        for (const Vector& q : {Vector{0, 0, 10}, Vector{64, 64, 10}, Vector{-1e30f, 1e30f, 0}, Vector{nan, 0, 0}}) {
            const TexelRect r = texelRectForLight(model, s, q, 400.0f);
            for (int32_t v : {r.x0, r.x1, r.y0, r.y1}) {
                EXPECT_GE(v, 0);
                // 8 itself is allowed because the end of the rectangle is exclusive.
                EXPECT_LE(v, 8);
            }
        }
    }
}

TEST_F(SurfaceLightmapTest, ShadowMaskFilterAndLayout) {
    // A 5 x 5 surface with two lights: mask 0 fully lit, mask 1 a lone bit.
    floor(5, 5);
    // The lights may be null here: unpackShadowMask is given only bits, sizes and a mask index.
    test::setSurfaceLights(model, entry, {nullptr, nullptr});
    test::fillMask(model, entry, 0);
    test::setMaskBit(model, entry, 1, 2, 2);
    EXPECT_EQ(mask(0), std::vector<uint8_t>(25, 254));
    const std::vector<uint8_t> lone = mask(1);
    // The filter spreads a lone bit over its 3 x 3 neighbourhood: 51 in the middle, 31 beside it
    // and 19 at the corners. Together that is 51 + 4 * 31 + 4 * 19 = 251, just short of the 254 of
    // a fully lit texel.
    EXPECT_EQ(lone[2 + 2 * 5], 51);
    for (auto [x, y] : {std::pair{1, 2}, {3, 2}, {2, 1}, {2, 3}})
        EXPECT_EQ(lone[size_t(x + y * 5)], 31) << x << "," << y;
    for (auto [x, y] : {std::pair{1, 1}, {3, 3}, {1, 3}, {3, 1}})
        EXPECT_EQ(lone[size_t(x + y * 5)], 19) << x << "," << y;
    // Texel (0, 0) is two steps from the bit, beyond the reach of the filter.
    EXPECT_EQ(lone[0], 0);

    // The clamped taps of a 1 x 1 lit mask.
    UModel one;
    one.lightBits = {1};
    std::vector<uint8_t> out;
    unpackShadowMask(one, 0, 1, 1, 0, out);
    EXPECT_EQ(out, std::vector<uint8_t>{254});

    // 9 wide: two bytes per row; x = 8 is bit 0 of the second byte.
    UModel wide;
    wide.lightBits = {0, 1, 0, 0};
    unpackShadowMask(wide, 0, 9, 2, 0, out);
    ASSERT_EQ(out.size(), 18u);
    // Only x = 8 of the first row is set. Texels 0 and 6 staying dark shows that bits count from
    // the lowest one up and that the second byte continues the row instead of starting a new one.
    EXPECT_GT(out[8], 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[6], 0);

    // Mask k starts at offset + k x rowBytes x height; one past the bits reads 0.
    UModel layered;
    // Three bytes of offset, then two masks of 2 bytes per row by 2 rows. Mask 1 therefore covers
    // bytes 3 + 4 = 7 up to 10, the ones set below.
    layered.lightBits.assign(3 + 2 * 4, 0);
    for (size_t i = 7; i < 11; ++i)
        layered.lightBits[i] = 0xFF;
    unpackShadowMask(layered, 3, 9, 2, 1, out);
    EXPECT_EQ(out, std::vector<uint8_t>(18, 254));
    // Mask 0 ends at byte 6, right before the set bytes, and the filter must not pick up bits of
    // the neighbouring mask.
    unpackShadowMask(layered, 3, 9, 2, 0, out);
    EXPECT_EQ(out, std::vector<uint8_t>(18, 0));
    layered.lightBits.pop_back();
    // With 10 bytes left, only the last byte of mask 1 is gone, yet the whole mask reads 0 and not
    // just the texels of that byte.
    unpackShadowMask(layered, 3, 9, 2, 1, out);
    EXPECT_EQ(out, std::vector<uint8_t>(18, 0));
    // A negative start reads 0 even where offset + k x maskBytes lands inside the bits.
    layered.lightBits.assign(64, 0xFF);
    // For the pair (-4, 1) the sum is -4 + 1 * 4 = 0, a valid index, so the offset has to be
    // checked by itself and not only the sum.
    for (auto [offset, k] : {std::pair{-4, 1}, {-1, 0}, {std::numeric_limits<int32_t>::min(), 0}}) {
        unpackShadowMask(layered, offset, 9, 2, k, out);
        EXPECT_EQ(out, std::vector<uint8_t>(18, 0)) << offset;
    }
    // Offset plus k times 4 bytes does not fit 32 bits here; a wrapped sum could land back inside
    // the 64 bytes.
    unpackShadowMask(layered, std::numeric_limits<int32_t>::max(), 9, 2, std::numeric_limits<int32_t>::max(), out);
    EXPECT_EQ(out, std::vector<uint8_t>(18, 0));
    // A mask of no rows starting at the end of the bits reads nothing.
    unpackShadowMask(layered, 64, 9, 0, 0, out);
    // The vector still held 18 texels from the call before, so the result must replace the old
    // contents even when there is nothing to read.
    EXPECT_TRUE(out.empty());
}

TEST_F(SurfaceLightmapTest, AmbientAndBakedLights) {
    const int32_t s = floor(4, 4);
    EXPECT_EQ(computeSurfaceLightmap(model, s, {1, 1, 1}, identity, nullptr).staticTexels,
              std::vector<uint8_t>(48, 64));
    // The brightest light colour still lies below 1, so as ambient it gives 52 where 1 gives 64.
    // The equal channels show that saturation 255 leaves the colour white.
    const LightRgb brightest = lightColor(0, 255, 255);
    EXPECT_EQ(computeSurfaceLightmap(model, s, brightest, identity, nullptr).staticTexels,
              std::vector<uint8_t>(48, 52));

    // A white light 8 units above texel (1, 1), given as a list: (53825 x 127) >> 16.
    const Vector above{16, 16, 8};
    UObject* white = makeLight({.location = above});
    const std::vector<UObject*> list{white};
    // A light that does not change with time is baked into staticTexels and leaves no record in
    // animatedLights.
    SurfaceLighting l = computeSurfaceLightmap(model, s, {}, identity, &list);
    EXPECT_TRUE(l.animatedLights.empty());
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(l.staticTexels[size_t(1 + 1 * 4) * 3 + size_t(c)], 104) << c;

    // Behind the plane: skipped from a list, used from the model's own run.
    UObject* below = makeLight({.location = {16, 16, -8}});
    const std::vector<UObject*> behind{below};
    EXPECT_EQ(channel(computeSurfaceLightmap(model, s, {}, identity, &behind).staticTexels, 4, 1, 1), 0);
    // The position in the run is also the mask index: mask 0 belongs to the light below, mask 1 to
    // the white one.
    test::setSurfaceLights(model, entry, {below, white});
    // The run's masks: the light below unlit at first, then fully lit; the
    // fully lit mask doubles the scale and the addend caps at 127.
    test::fillMask(model, entry, 1);
    SurfaceLighting run = computeSurfaceLightmap(model, s, {}, identity, nullptr);
    EXPECT_EQ(channel(run.staticTexels, 4, 1, 1), 127);
    test::fillMask(model, entry, 0);
    // Light type 0 switches the white light off, so the 127 expected next can only come from the
    // light behind the plane.
    writeField<uint8_t>(white, offsets::Actor::LightType, 0);
    run = computeSurfaceLightmap(model, s, {}, identity, nullptr);
    EXPECT_EQ(channel(run.staticTexels, 4, 1, 1), 127);

    // LightEffect 15 adds nothing, from a list or a run.
    UObject* nonLightmap = makeLight({.location = above, .effect = 15});
    const std::vector<UObject*> skipped{nonLightmap};
    l = computeSurfaceLightmap(model, s, {}, identity, &skipped);
    EXPECT_EQ(l.staticTexels, std::vector<uint8_t>(48, 0));
    EXPECT_TRUE(l.animatedLights.empty());
}

TEST_F(SurfaceLightmapTest, RelightCachesOnlyTimeIndependentValues) {
    const int32_t s = floor(4, 4);
    UObject* steady = makeLight({.location = {16, 16, 8}, .effect = 7});
    UObject* pulsing = makeLight({.location = {16, 16, 8}, .effect = 5});
    const std::vector<UObject*> list{steady, pulsing};
    SurfaceLighting l = computeSurfaceLightmap(model, s, {}, identity, &list);
    // Both effects make the lights animated, but only the values of effect 7 may be kept between
    // relights; those of effect 5 are computed each time.
    ASSERT_EQ(l.animatedLights.size(), 2u);
    EXPECT_FALSE(l.animatedLights[0].movable);
    std::vector<uint8_t> texels;
    relightSurface(l, model, s, texels, 0.0f);
    EXPECT_TRUE(l.animatedLights[0].valuesCached);
    EXPECT_FALSE(l.animatedLights[1].valuesCached);
    const std::vector<uint8_t> cached = l.animatedLights[0].values;
    const std::vector<uint8_t> recomputed = l.animatedLights[1].values;
    // Texel (1, 1) lies right under the lights. A value above 0 there keeps the comparisons below
    // from passing on empty data.
    EXPECT_GT(cached[1 + 4], 0);

    // Both lights move away: the cached values stay, the others follow.
    for (UObject* light : list)
        writeField<Vector>(light, offsets::Actor::Location, Vector{48, 48, 8});
    // The same records are used again, and they read the light's location at relight time. Only a
    // record without cached values notices the move to texel (3, 3).
    relightSurface(l, model, s, texels, 0.0f);
    EXPECT_EQ(l.animatedLights[0].values, cached);
    EXPECT_NE(l.animatedLights[1].values, recomputed);
}

TEST_F(SurfaceLightmapTest, ALightAddsEachTimeItIsListed) {
    // Dim enough that two of them do not saturate.
    const LightSpec steady{.location = {16, 16, 8}, .brightness = 40};
    const LightSpec pulsing{.location = {24, 16, 8}, .effect = 5, .brightness = 40};
    // Brightness 0 adds nothing, so 130 of these before the steady light must give the same texels
    // as the steady light alone.
    const LightSpec dark{.location = {16, 16, 8}, .brightness = 0};
    UObject* s = makeLight(steady);
    UObject* p = makeLight(pulsing);
    std::vector<UObject*> darkThenBright;
    for (int i = 0; i < 130; ++i)
        darkThenBright.push_back(makeLight(dark));
    darkThenBright.push_back(s);
    struct Case {
        const char* name;
        std::vector<UObject*> listed;
        // The same lighting from lights each listed once.
        std::vector<UObject*> distinct;
        // Expected number of animated records for the listed lights. Repeats of one light share a
        // record, so {p, s, p, s, p} gives 1 although the pulsing light counts three times in the
        // texels.
        size_t records;
    };
    const Case cases[] = {
        {"a steady light twice", {s, s}, {s, makeLight(steady)}, 0},
        {"a pulsing light twice", {p, p}, {p, makeLight(pulsing)}, 1},
        {"repeats among others", {p, s, p, s, p}, {p, s, makeLight(pulsing), makeLight(steady), makeLight(pulsing)}, 1},
        {"a light after 130 others", darkThenBright, {s}, 0},
    };
    // The lighting is taken by value because relightSurface writes cached values into its records;
    // the caller's copy stays as computed. Both sides of a comparison use the same time, 0.3, so
    // the pulse is equal.
    auto texels = [&](SurfaceLighting l, int32_t surface) {
        std::vector<uint8_t> out;
        relightSurface(l, model, surface, out, 0.3f);
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // As a mover's list, and as the run of the model with fully lit masks.
        const int32_t a = floor(4, 4);
        const int32_t b = floor(4, 4);
        const SurfaceLighting listed = computeSurfaceLightmap(model, a, {}, identity, &c.listed);
        const std::vector<uint8_t> expected = texels(computeSurfaceLightmap(model, b, {}, identity, &c.distinct), b);
        EXPECT_EQ(listed.animatedLights.size(), c.records);
        EXPECT_EQ(texels(listed, a), expected);
        // Guards against two all-black maps counting as equal.
        EXPECT_NE(expected, std::vector<uint8_t>(expected.size(), 0));

        const int32_t runA = floor(4, 4);
        test::setSurfaceLights(model, entry, c.listed);
        for (size_t k = 0; k < c.listed.size(); ++k)
            test::fillMask(model, entry, int32_t(k));
        const SurfaceLighting run = computeSurfaceLightmap(model, runA, {}, identity, nullptr);
        // Created only after the first run has been computed, since floor() moves entry on to the
        // new lightmap.
        const int32_t runB = floor(4, 4);
        test::setSurfaceLights(model, entry, c.distinct);
        for (size_t k = 0; k < c.distinct.size(); ++k)
            test::fillMask(model, entry, int32_t(k));
        EXPECT_EQ(run.animatedLights.size(), c.records);
        EXPECT_EQ(texels(run, runA), texels(computeSurfaceLightmap(model, runB, {}, identity, nullptr), runB));
    }
    // In a run, a light named again with another shadow mask is lit with each.
    const int32_t twice = floor(4, 4);
    test::setSurfaceLights(model, entry, {p, p});
    test::fillMask(model, entry, 0);
    test::setMaskBit(model, entry, 1, 1, 1);
    const SurfaceLighting l = computeSurfaceLightmap(model, twice, {}, identity, nullptr);
    // Repeats share a record only when their masks agree; here the second mask is a lone bit at
    // (1, 1).
    ASSERT_EQ(l.animatedLights.size(), 2u);
    EXPECT_EQ(l.animatedLights[0].shadow, std::vector<uint8_t>(16, 254));
    // Texel (0, 0) is diagonal to the lone bit and gets the corner weight, less than the middle
    // weight at (1, 1).
    EXPECT_LT(l.animatedLights[1].shadow[0], l.animatedLights[1].shadow[1 + 4]);
}

TEST_F(SurfaceLightmapTest, FlickerSlotFollowsTheTexelOrder) {
    // 32 x 16 texels all reached: slots wrap after 256 texels.
    const int32_t s = floor(32, 16);
    UObject* flicker = makeLight({.location = {256, 128, 64}, .effect = 1, .radius = 255});
    const std::vector<UObject*> list{flicker};
    SurfaceLighting l = computeSurfaceLightmap(model, s, {}, identity, &list);
    ASSERT_EQ(l.animatedLights.size(), 1u);
    LightModelState& state = lightModelState();
    // The light's brightness as 16.16 fixed point, rounded down, the form in which it multiplies
    // the texel values below.
    const int64_t k = int64_t(std::floor(double(lightBrightness(flicker, 0.0f).r) * 65536.0));
    // The second pass changes the flicker values under the same records, so a result kept from the
    // first pass would fail.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        // 37 is odd, so j * 37 modulo 256 takes a different value in each of the 256 slots, and
        // reading a wrong slot shows up. The pass shifts all of them by 101.
        for (int j = 0; j < 256; ++j)
            state.raw[j] = float((j * 37 + pass * 101) % 256) / 255.0f;
        std::vector<uint8_t> texels;
        relightSurface(l, model, s, texels, 0.0f);
        const AnimatedLight& r = l.animatedLights[0];
        // The rectangle must cover the whole grid; only then is n both the index into the record's
        // values and the index of the texel.
        ASSERT_EQ(r.rect.x1 - r.rect.x0, 32);
        ASSERT_EQ(r.rect.y1 - r.rect.y0, 16);
        for (size_t n = 0; n < 512; ++n) {
            const float f = (0.95f + 0.05f * state.raw[n % 256]) * float(r.values[n]);
            // Subtracting 0.5 before rounding mostly rounds down: 200.7 becomes 200.2 and then
            // 200. Ties go to the even number, so exactly 201 also gives 200, which a plain floor
            // would not.
            const int64_t v = int64_t(std::nearbyintf(f - 0.5f)) & 255;
            ASSERT_EQ(texels[n * 3], std::min<int64_t>(127, (k * v) >> 16)) << n;
        }
    }
}

TEST_F(SurfaceLightmapTest, PageBlockRepeatsTheEdge) {
    std::vector<uint8_t> block;
    expandLightmapBlock({10, 20, 30}, 1, 1, block);
    // The block has two extra texels on each side, 1 + 4 = 5, and four bytes per texel. Colours
    // are doubled, since lightmap bytes stop at 127, and the fourth byte is 255.
    ASSERT_EQ(block.size(), 5u * 5 * 4);
    for (size_t i = 0; i < 25; ++i) {
        EXPECT_EQ(block[i * 4], 20);
        EXPECT_EQ(block[i * 4 + 1], 40);
        EXPECT_EQ(block[i * 4 + 2], 60);
        EXPECT_EQ(block[i * 4 + 3], 255);
    }
    expandLightmapBlock({1, 2, 3, 100, 110, 120}, 2, 1, block);
    ASSERT_EQ(block.size(), 6u * 5 * 4);
    for (size_t y = 0; y < 5; ++y) {
        for (size_t x = 0; x < 6; ++x) {
            const uint8_t* p = &block[(x + y * 6) * 4];
            // The two source texels sit in columns 2 and 3, so columns 0 to 2 repeat the left one
            // and 3 to 5 the right one.
            const bool right = x >= 3;
            EXPECT_EQ(p[0], right ? 200 : 2) << x << "," << y;
            EXPECT_EQ(p[2], right ? 240 : 6) << x << "," << y;
            EXPECT_EQ(p[3], 255);
        }
    }
}

TEST_F(SurfaceLightmapTest, InvalidIndicesThrowOutOfRange) {
    const int32_t s = floor(4, 4);
    std::vector<uint8_t> out;
    model.surfaces[size_t(s)].normal = 99;
    EXPECT_THROW(texelWorldPosition(model, s, 0, 0), std::out_of_range);
    EXPECT_THROW(computeSurfaceLightmap(model, s, {}, identity, nullptr), std::out_of_range);
    EXPECT_THROW(texelWorldPosition(model, 7, 0, 0), std::out_of_range);
    // The basis query answers false for the same bad index that makes the other functions throw,
    // so it can be asked first.
    EXPECT_FALSE(hasSurfaceBasis(model, s));
    EXPECT_FALSE(hasSurfaceBasis(model, -1));
}

TEST_F(SurfaceLightmapTest, FloatsForTools) {
    const int32_t s = floor(2, 3);
    const LightmapFloats f = surfaceLightmapFloats(model, s, {1, 1, 1}, 0.0f);
    EXPECT_EQ(f.width, 2);
    EXPECT_EQ(f.height, 3);
    ASSERT_EQ(f.colors.size(), 6u);
    // Index 5 is the last texel, 1 + 2 * 2. Ambient 1 is stored as byte 64, and 64 / 127.5 is
    // about 0.502.
    EXPECT_FLOAT_EQ(f.colors[5].g, 64 / 127.5f);
}

} // namespace
} // namespace vc
