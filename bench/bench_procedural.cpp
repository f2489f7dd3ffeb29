// One step and the RGBA output of 256 x 256 procedural textures, driven
// through the table's update as the renderer drives it.

#include "engine/resources/procedural/procedural.h"
#include "engine/resources/resource_classes.h"
#include "tests/support/procedural_classes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

// A function-local static, so the classes are built once, on the first call, which each benchmark
// makes before its timed loop.
vc::test::ProceduralClasses& classes() {
    static vc::test::ProceduralClasses built;
    return built;
}

void run(benchmark::State& state, vc::UTexture& texture, vc::UPalette& palette) {
    vc::test::setProperty<vc::UObject*>(texture, "Palette", &palette);
    // The table and the buffer outlive the loop, so whatever the table keeps carries over from
    // step to step and the buffer's storage can be reused.
    vc::ProceduralTextures table;
    std::vector<uint8_t> rgba;
    int32_t w = 0, h = 0;
    double time = 0.0;
    for (auto _ : state) {
        // Grows on every pass, to about 1.0 after 60, so no update sees the same time as the one
        // before.
        time += 1.0 / 60;
        benchmark::DoNotOptimize(table.update(&texture, rgba, w, h, time));
        benchmark::DoNotOptimize(rgba.data());
    }
}

// 50 sparks of the emitting and drawing kinds; the particles they spawn run too.
void BM_FireStepAndOutput(benchmark::State& state) {
    auto fire = vc::test::makeTexture<vc::UFireTexture>(classes().fire, 256, 256);
    vc::test::setProperty<uint8_t>(*fire, "RenderHeat", 250);
    vc::test::setProperty<int32_t>(*fire, "SparksLimit", 1024);
    // Has to match the number of sparks pushed in the loop below.
    vc::test::setProperty<int32_t>(*fire, "NumSparks", 50);
    for (int i = 0; i < 50; ++i) {
        const uint8_t kinds[] = {0, 1, 2, 4, 5, 9, 11, 16, 20, 23};
        // Each of the ten kinds gets five sparks. No byte wraps: at i = 49 the computed ones are
        // 245, 249 and 3.
        fire->sparks.push_back(
            {{kinds[i % 10], 200, uint8_t(i * 5), uint8_t(200 + i), 40, 30, 20, uint8_t(3 + i % 7)}});
    }
    vc::UPalette palette;
    palette.colors.assign(256, 0x00204080u);
    run(state, *fire, palette);
}
BENCHMARK(BM_FireStepAndOutput);

// 20 drops of the still, sine, circling, line and rain kinds.
void BM_WaveStepAndOutput(benchmark::State& state) {
    auto wave = vc::test::makeTexture(classes().wave, 256, 256);
    vc::test::setProperty<uint8_t>(*wave, "WaveAmp", 120);
    vc::test::setProperty<uint8_t>(*wave, "BumpMapLight", 40);
    vc::test::setProperty<uint8_t>(*wave, "PhongRange", 60);
    vc::test::setProperty<uint8_t>(*wave, "PhongSize", 40);
    vc::test::setProperty<int32_t>(*wave, "NumDrops", 20);
    uint8_t* drops = wave->propertyValue(vc::Name("Drops"), 0);
    const uint8_t kinds[] = {0, 1, 6, 8, 16};
    for (int i = 0; i < 20; ++i) {
        // Eight bytes a drop, copied to offset i * 8, so the 20 drops fill the first 160 bytes of
        // the property, four drops of each kind.
        const uint8_t drop[8] = {kinds[i % 5], 100, uint8_t(i * 6), uint8_t(i * 5), 0, 0, 3, 12};
        std::copy(drop, drop + 8, drops + i * 8);
    }
    vc::UPalette palette;
    palette.colors.assign(256, 0x00402010u);
    run(state, *wave, palette);
}
BENCHMARK(BM_WaveStepAndOutput);

} // namespace
