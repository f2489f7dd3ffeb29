/*
 * Covers what the procedural textures share: lookup tables, the random source, kinds, update
 * timing, colour output, source textures and the lifetime of simulation states. A
 * ProceduralTextures table holds one state per texture, built on the first update. An update first
 * brings a procedural source up to date, then steps the state if the timing allows and writes RGBA
 * pixels. The tests drive this through update and inspect the state with find. The random test
 * needs the generator untouched, so it fails if an unscripted draw came earlier in the same
 * process.
 */
#include "engine/core/erasure.h"
#include "engine/core/registry.h"
#include "tests/resources/procedural/procedural_fixture.h"
#include "tests/support/type_builder.h"

#include <cmath>
#include <cstring>

namespace vc::test {
namespace {

TEST(ProceduralTables, SineTablesFollowTheirFormulas) {
    EXPECT_EQ(proceduralSine[0], 127);
    EXPECT_EQ(proceduralSine[64], 255);
    EXPECT_EQ(proceduralSine[192], 0);
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        // These are the float values nearest to 2 pi and 127.45, written as doubles. The offset
        // keeps the results within a byte: 127.45 + 127.5 = 254.95 rounds to 255, and 127.45 -
        // 127.5 = -0.05 rounds to 0.
        const double twoPi = 6.2831854820251465, offset = 127.44999694824219;
        const long expected = lrintf(float(std::sin(twoPi * i / 256) * 127.5 + offset));
        EXPECT_EQ(proceduralSine[i], expected);
        EXPECT_EQ(proceduralSineSigned[i], int(proceduralSine[i]) - 128);
        EXPECT_EQ(proceduralSinePlus32[i], std::min(proceduralSine[i] + 32, 255));
    }
}

TEST(ProceduralTables, WaveHalfTable) {
    // The offset of 512 lets v run from -512 to 1023. From 0 to 255 the table gives half of v plus
    // 1, from 256 to 510 plain half, so 255, 256 and 257 share the value 128. Negative v gives 0,
    // and v above 510 stays at 255.
    const std::pair<int, int> cases[] = {{-512, 0}, {-1, 0},    {0, 1},     {1, 1},     {2, 2},
                                         {255, 128}, {256, 128}, {257, 128}, {510, 255}, {511, 255},
                                         {1023, 255}};
    for (auto [v, expected] : cases)
        EXPECT_EQ(waveHalfTable[v + 512], expected) << v;
    for (int v = 0; v <= 255; ++v)
        EXPECT_EQ(waveHalfTable[v + 512], (v >> 1) + 1) << v;
    for (int v = 256; v <= 510; ++v)
        EXPECT_EQ(waveHalfTable[v + 512], v >> 1) << v;
}

uint32_t word(int at) {
    uint32_t w;
    // memcpy reads the word from any byte offset without an alignment requirement; at may be 508
    // at most.
    std::memcpy(&w, proceduralRandomBytes + at, 4);
    return w;
}

TEST(ProceduralTables, RandomIsALaggedXorOverTheTable) {
    // The table as start-up builds it.
    uint32_t u = 1;
    uint8_t fresh[512];
    for (uint8_t& byte : fresh) {
        u = u * 214013u + 2531011u;
        byte = uint8_t(u >> 16);
    }
    const bool untouched = proceduralRandomIndex == 0 && std::memcmp(fresh, proceduralRandomBytes, 512) == 0;
    ASSERT_TRUE(untouched) << "another draw ran first in this process";
    // The draw moves the index to 4, returns the word at 128 and XORs it into the word at 4, so
    // the old word 4 has to be saved first.
    const uint32_t before4 = word(4), w128 = word(128);
    const uint64_t calls = proceduralRandomCalls();
    EXPECT_EQ(proceduralRandom(), w128);
    EXPECT_EQ(word(4), before4 ^ w128);
    EXPECT_EQ(proceduralRandomIndex, 4);
    EXPECT_EQ(proceduralRandomCalls(), calls + 1);
    // The index wraps within the first 256 bytes.
    for (int k = 1; k < 64; ++k)
        proceduralRandom();
    EXPECT_EQ(proceduralRandomIndex, 0);
    EXPECT_EQ(std::memcmp(fresh + 256, proceduralRandomBytes + 256, 256), 0);

    // Scripted draws leave the table index at 0 but are still counted: 1 + 63 + 3 = 67. The third
    // one runs past the script and gives 0.
    setProceduralRandomScript({7, 9});
    EXPECT_EQ(proceduralRandom(), 7u);
    EXPECT_EQ(proceduralRandom(), 9u);
    EXPECT_EQ(proceduralRandom(), 0u);
    EXPECT_EQ(proceduralRandomIndex, 0);
    EXPECT_EQ(proceduralRandomCalls(), calls + 67);
    setProceduralRandomScript({});
}

using ProceduralFramework = ProceduralTest;

TEST_F(ProceduralFramework, KindsByClassName) {
    TypeBuilder mods(TypeBuilder::Registered{}, "Mods");
    // A class derived from FireTexture must give kind 1 too, so comparing the exact class name
    // would not be enough.
    UClass* scriptFire = mods.cls("MyFire", objects::findClass("Fire.FireTexture")).link();
    UObject* subclassed = mods.instance(scriptFire, "Mine");
    const std::pair<UObject*, uint8_t> cases[] = {
        {nullptr, 0},
        {texture("Engine.Texture", 8, 8), 0},
        {texture("FireTexture", 8, 8), 1},
        {subclassed, 1},
        {texture("WaveTexture", 8, 8), 3},
        {texture("WetTexture", 8, 8), 4},
        {texture("IceTexture", 8, 8), 5},
    };
    for (auto [object, kind] : cases) {
        SCOPED_TRACE(object ? object->fullName() : "null");
        EXPECT_EQ(proceduralKind(object), kind);
        EXPECT_EQ(isProceduralTexture(object), kind != 0);
    }
    EXPECT_EQ(proceduralKind(objects::findClass("Fire.WaterTexture")), 0) << "a class is not a texture of it";
}

TEST_F(ProceduralFramework, EveryNewTimeStepsOnceWithoutRates) {
    UTexture* fire = texture("FireTexture", 16, 16);
    set<uint8_t>(fire, "RenderHeat", 255);
    EXPECT_TRUE(update(fire, 1.0));
    FireSimulation* state = table.find(fire);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->stepCount, 1);
    // Asking again for a time already served makes no step and returns false, so the caller can
    // keep its last output.
    EXPECT_FALSE(update(fire, 1.0));
    EXPECT_EQ(state->stepCount, 1);
    EXPECT_TRUE(update(fire, 1.5));
    EXPECT_EQ(state->stepCount, 2);
    EXPECT_EQ(state->image, std::vector<uint8_t>(256, 2));
}

TEST_F(ProceduralFramework, UpdateRateServesTexturesWithoutMaxFrameRate) {
    UTexture* fire = texture("FireTexture", 16, 16);
    table.setUpdateRate(60);
    // One period is 1/60, about 0.0167 seconds: 0.02 brings the first step, 0.025 is too soon
    // after it, and 0.04 brings the second. update returns true even where no step is due.
    const std::pair<double, int> steps[] = {{0.0, 0}, {0.01, 0}, {0.02, 1}, {0.025, 1}, {0.04, 2}};
    for (auto [time, count] : steps) {
        EXPECT_TRUE(update(fire, time));
        EXPECT_EQ(table.find(fire)->stepCount, count) << time;
    }
}

TEST_F(ProceduralFramework, FrameRateLimitsStepAtMostOncePerUpdate) {
    UTexture* fire = texture("FireTexture", 16, 16);
    set<float>(fire, "MaxFrameRate", 30.0f);
    set<float>(fire, "MinFrameRate", 10.0f);
    // A step needs 1/30 second and updates come every 1/60, so steps fall on k = 2, 4 and 6.
    const int expected[] = {0, 0, 1, 1, 2, 2, 3};
    for (int k = 0; k < 7; ++k) {
        EXPECT_TRUE(update(fire, k / 60.0));
        EXPECT_EQ(table.find(fire)->stepCount, expected[k]) << k;
        if (k == 2 || k == 4) {
            EXPECT_EQ(table.find(fire)->accumulator, 0.0f) << k;
        }
    }
    // A long gap is one step, and the carried time stays below one minimum period.
    EXPECT_TRUE(update(fire, 10.0));
    EXPECT_EQ(table.find(fire)->stepCount, 4);
    // Of the gap of almost 10 seconds, 1 / MinFrameRate = 0.1 second is carried over, so a long
    // pause is not made up for by a burst of steps.
    EXPECT_FLOAT_EQ(table.find(fire)->accumulator, 0.1f);
}

TEST_F(ProceduralFramework, PrimingRunsOnce) {
    UTexture* fire = texture("FireTexture", 16, 16);
    set<uint8_t>(fire, "PrimeCount", 20);
    set<float>(fire, "MaxFrameRate", 30.0f);
    // Priming is not held back by the frame rate: all 20 steps run at time 0. The next update
    // comes 0.001 second later, well short of 1/30, so a further step could only be repeated
    // priming.
    EXPECT_TRUE(update(fire, 0.0));
    EXPECT_EQ(table.find(fire)->stepCount, 20);
    EXPECT_TRUE(update(fire, 0.001));
    EXPECT_EQ(table.find(fire)->stepCount, 20);
}

TEST_F(ProceduralFramework, InvalidSizesGiveOneTransparentImage) {
    // 200 is not a power of two. The first update still delivers an image, with zeros in all four
    // channels, and the later one returns false.
    UTexture* fire = texture("FireTexture", 200, 200);
    EXPECT_TRUE(update(fire, 0.0));
    EXPECT_EQ(outWidth, 200);
    EXPECT_EQ(outHeight, 200);
    EXPECT_EQ(rgba, std::vector<uint8_t>(200 * 200 * 4, 0));
    EXPECT_FALSE(update(fire, 1.0));
    // Sizes no texture can have are refused without an image of that size.
    for (auto [w, h] : {std::pair{0x80000000u, 0x80000000u}, std::pair{2048u, 4u}}) {
        // Made at 1 x 1, with only the declared size changed afterwards, so the test needs no
        // pixels of that size. 2048 x 4 is just 8192 texels, so the side rules it out and not the
        // area.
        UTexture* huge = texture("FireTexture", 1, 1);
        huge->mips[0].USize = w;
        huge->mips[0].VSize = h;
        EXPECT_FALSE(update(huge, 0.0)) << w;
        EXPECT_TRUE(table.find(huge)->image.empty()) << w;
    }
}

TEST_F(ProceduralFramework, OutputColoursAndAlpha) {
    // The palette is used only with its full 256 entries. With 255, one short, the texel's index
    // itself becomes the grey value.
    for (size_t colors : {256u, 255u}) {
        SCOPED_TRACE(colors);
        UTexture* fire = texture("FireTexture", 8, 4);
        set<UObject*>(fire, "Palette", palette(colors));
        ASSERT_TRUE(update(fire, 0.0));
        FireSimulation* state = table.find(fire);
        for (int k = 0; k < 32; ++k)
            state->image[size_t(k)] = uint8_t(k * 8);
        ASSERT_TRUE(update(fire, 1.0)) << "an 8 x 4 fire does not step, but outputs";
        ASSERT_EQ(rgba.size(), 32u * 4);
        for (int k = 0; k < 32; ++k) {
            const uint8_t c = uint8_t(k * 8);
            const uint8_t grey = colors >= 256 ? 0 : c;
            EXPECT_EQ(rgba[size_t(k) * 4], colors >= 256 ? c : grey) << k;
            EXPECT_EQ(rgba[size_t(k) * 4 + 1], colors >= 256 ? uint8_t(c + 1) : grey) << k;
            EXPECT_EQ(rgba[size_t(k) * 4 + 2], colors >= 256 ? uint8_t(c + 2) : grey) << k;
            EXPECT_EQ(rgba[size_t(k) * 4 + 3], c == 0 ? 0 : 255) << k;
        }
    }
}

TEST_F(ProceduralFramework, SourceMipTakesOnlyP8PowerOfTwoMips) {
    UTexture* plain = texture("Engine.Texture", 16, 8);
    UTexture* rgbaTexture = texture("Engine.Texture", 16, 16);
    set<uint8_t>(rgbaTexture, "Format", 5);
    UTexture* odd = texture("Engine.Texture", 12, 16);
    UTexture* empty = texture("Engine.Texture", 0, 16);
    UTexture* noMips = texture("Engine.Texture", 8, 8);
    noMips->mips.clear();
    UTexture* shortPlain = texture("Engine.Texture", 16, 16);
    // 16 x 16 needs 256 bytes. A plain texture holding 100 is refused, while the wave texture
    // below is accepted and its own data grows to 256, with zeros after the first 100.
    shortPlain->mips[0].data.resize(100);
    UTexture* shortWave = texture("WaveTexture", 16, 16);
    shortWave->mips[0].data.assign(100, 7);
    const std::pair<UTexture*, bool> cases[] = {{plain, true},      {rgbaTexture, false}, {odd, false},
                                                {empty, false},     {noMips, false},      {shortPlain, false},
                                                {shortWave, true}};
    for (auto [t, taken] : cases) {
        SCOPED_TRACE(t->name.toString());
        const Mip* mip = proceduralSourceMip(t);
        EXPECT_EQ(mip != nullptr, taken);
        if (mip) {
            EXPECT_EQ(mip, &t->mips[0]);
        }
    }
    EXPECT_EQ(proceduralSourceMip(nullptr), nullptr);
    ASSERT_EQ(shortWave->mips[0].data.size(), 256u);
    EXPECT_EQ(shortWave->mips[0].data[99], 7);
    EXPECT_EQ(shortWave->mips[0].data[100], 0);
}

TEST_F(ProceduralFramework, WetSourceIsEnlargedOnlyWhenSmaller) {
    UTexture* small = texture("Engine.Texture", 64, 64);
    for (size_t k = 0; k < small->mips[0].data.size(); ++k)
        small->mips[0].data[k] = uint8_t(k * 7);
    UTexture* large = texture("Engine.Texture", 256, 256);
    UTexture* onSmall = texture("WetTexture", 128, 128);
    set<UObject*>(onSmall, "SourceTexture", small);
    UTexture* onLarge = texture("WetTexture", 128, 128);
    set<UObject*>(onLarge, "SourceTexture", large);
    update(onSmall, 0.0);
    update(onLarge, 0.0);
    const FireSimulation* enlarged = table.find(onSmall);
    // Going from 64 to 128, each source texel covers 2 x 2 texels: (3, 5) takes texel (1, 2),
    // index 2 * 64 + 1 = 129.
    ASSERT_EQ(enlarged->source.size(), 128u * 128);
    for (int y = 0; y < 128; y += 5)
        for (int x = 0; x < 128; x += 3)
            ASSERT_EQ(enlarged->source[size_t(y * 128 + x)], small->mips[0].data[size_t((y >> 1) * 64 + (x >> 1))])
                << x << "," << y;
    EXPECT_TRUE(table.find(onLarge)->source.empty());
}

TEST_F(ProceduralFramework, ProceduralSourceIsUpdatedFirstAndUsed) {
    UTexture* fire = texture("FireTexture", 16, 16);
    set<uint8_t>(fire, "RenderHeat", 255);
    UTexture* wet = texture("WetTexture", 16, 16);
    set<UObject*>(wet, "SourceTexture", fire);
    EXPECT_TRUE(update(wet, 0.0));
    const FireSimulation* fireState = table.find(fire);
    ASSERT_NE(fireState, nullptr);
    EXPECT_EQ(fireState->stepCount, 1);
    // A 1 here, not 0, shows that the fire stepped before the wet texture took its image.
    EXPECT_EQ(table.find(wet)->source, std::vector<uint8_t>(256, 1));
    EXPECT_TRUE(update(wet, 1.0));
    EXPECT_EQ(table.find(wet)->source, std::vector<uint8_t>(256, 2));
    EXPECT_EQ(table.find(wet)->image, std::vector<uint8_t>(256, 2)) << "WaveAmp 0 shows the source";
}

TEST_F(ProceduralFramework, SourceCyclesEndWithoutRecursion) {
    UTexture* a = texture("WetTexture", 16, 16);
    UTexture* b = texture("WetTexture", 16, 16);
    UTexture* self = texture("WetTexture", 16, 16);
    set<UObject*>(a, "SourceTexture", b);
    set<UObject*>(b, "SourceTexture", a);
    set<UObject*>(self, "SourceTexture", self);
    for (double time : {0.0, 1.0, 2.0}) {
        EXPECT_TRUE(update(a, time));
        EXPECT_TRUE(update(self, time));
    }
    EXPECT_EQ(table.find(a)->stepCount, 3);
    // b is not updated directly, so its three steps come through a. Its own source is a, which is
    // in the middle of an update at that point, and the cycle must end there without a second step
    // for a.
    EXPECT_EQ(table.find(b)->stepCount, 3);
    EXPECT_FALSE(table.find(a)->updating);
    EXPECT_FALSE(table.find(b)->updating);
}

TEST_F(ProceduralFramework, ErasureDropsStatesOfTexturesAndPalettes) {
    UTexture* doomed = texture("FireTexture", 16, 16, "Doomed", "DoomedPkg");
    UTexture* kept = texture("FireTexture", 16, 16, "Kept");
    UPalette* pal = palette(256, "PalettePkg");
    set<UObject*>(kept, "Palette", pal);
    // A second table, because erasure has to reach each live one and not just the fixture's.
    ProceduralTextures other;
    std::vector<uint8_t> scratch;
    int32_t w, h;
    for (ProceduralTextures* t : {&table, &other}) {
        t->update(doomed, scratch, w, h, 0.0);
        t->update(kept, scratch, w, h, 0.0);
        ASSERT_EQ(t->size(), 2u);
    }
    {
        // A table that is gone is no longer told.
        ProceduralTextures gone;
        gone.update(doomed, scratch, w, h, 0.0);
    }
    auto erasePackage = [](const char* name) {
        UObject* package = objects::findOrCreatePackage(Name(name));
        // Gathers the package and the objects that have it as their outermost, so that they are
        // erased in one call. Entries of allObjects are checked for null first.
        std::unordered_set<UObject*> set{package};
        for (UObject* object : objects::allObjects())
            if (object && object->outermost() == package) set.insert(object);
        objects::eraseObjects(set);
    };
    erasePackage("DoomedPkg");
    EXPECT_EQ(table.find(doomed), nullptr);
    EXPECT_EQ(other.find(doomed), nullptr);
    EXPECT_NE(table.find(kept), nullptr);

    // Marks the old state. The texture survives, but its state refers to the erased palette and
    // must go as well; a stepCount of 1 after the next update shows that it was rebuilt.
    table.find(kept)->stepCount = 50;
    erasePackage("PalettePkg");
    EXPECT_EQ(table.find(kept), nullptr);
    EXPECT_EQ(other.find(kept), nullptr);
    // The next update builds a fresh state, without the erased palette.
    EXPECT_TRUE(update(kept, 5.0));
    EXPECT_EQ(table.find(kept)->stepCount, 1);
    EXPECT_EQ(table.find(kept)->palette, nullptr);
    EXPECT_EQ(rgba[0], rgba[1]) << "grey without a palette";
}

TEST_F(ProceduralFramework, ForgetResetAndClear) {
    UTexture* a = texture("FireTexture", 16, 16);
    UTexture* b = texture("FireTexture", 16, 16);
    update(a, 0.0);
    update(b, 0.0);
    table.forget(a);
    EXPECT_EQ(table.find(a), nullptr);
    EXPECT_NE(table.find(b), nullptr);
    // Like clear below, reset empties the table but leaves it usable, so the next update builds a
    // new state.
    table.reset();
    EXPECT_EQ(table.size(), 0u);
    update(a, 1.0);
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_TRUE(update(a, 2.0)) << "usable after clear";
}

} // namespace
} // namespace vc::test
