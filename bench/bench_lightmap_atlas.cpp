// Building a level's lightmap atlas and relighting its animated surfaces, on
// the tests' recording device (which copies every page, as a driver would).

#include "engine/render/lightmap_atlas.h"
#include "engine/vm/startup.h"
#include "tests/render/fixtures/lightmap_fixture.h"
#include "tests/render/recording_render_device.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void start() {
    static const bool started = [] {
        vc::startEngine(KELVOX_BENCH_GAME_DATA);
        return true;
    }();
    (void)started;
}

// `count` floor surfaces of 16 x 16 texels, each lit by the run of lights
// given, with every shadow mask fully lit.
void addSurfaces(vc::UModel& model, int count, const std::vector<vc::UObject*>& lights) {
    for (int i = 0; i < count; ++i) {
        const int32_t s = vc::test::addFloorSurface(model);
        const int32_t e = vc::test::addLightmap(model, s, 16, 16, 16.0f);
        vc::test::setSurfaceLights(model, e, lights);
        for (int32_t k = 0; k < int32_t(lights.size()); ++k)
            vc::test::fillMask(model, e, k);
    }
}

// 5,000 surfaces, two masked bakeable and two animated lights each; target 400 ms.
void BM_BuildAtlas(benchmark::State& state) {
    start();
    using vc::test::makeLight;
    const std::vector<vc::UObject*> lights{
        makeLight({.location = {100, 60, 40}}),
        makeLight({.location = {180, 200, 64}, .hue = 40, .saturation = 128}),
        makeLight({.location = {128, 128, 32}, .effect = 1}),
        makeLight({.location = {20, 230, 48}, .effect = 7}),
    };
    vc::UModel model;
    addSurfaces(model, int(state.range(0)), lights);
    const std::vector<vc::LightRgb> ambients(model.surfaces.size(), {0.2f, 0.2f, 0.25f});
    vc::test::RecordingRenderDevice device;
    vc::LightmapAtlas atlas(device, 1024);
    for (auto _ : state) {
        atlas.build(model, ambients, vc::identityModelTransform(), nullptr, nullptr, 0.0f);
        device.log()->clear();
    }
    state.counters["pages"] = double(atlas.pageTextures.size());
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BuildAtlas)->Arg(5000)->Unit(benchmark::kMillisecond);

// 200 surfaces with two flickering lights each, relit and uploaded every
// frame; target 1 ms.
void BM_UpdateAnimated(benchmark::State& state) {
    start();
    using vc::test::makeLight;
    const std::vector<vc::UObject*> lights{
        makeLight({.location = {128, 128, 32}, .effect = 1}),
        makeLight({.location = {60, 200, 48}, .effect = 1}),
    };
    vc::UModel model;
    addSurfaces(model, 200, lights);
    vc::test::RecordingRenderDevice device;
    vc::LightmapAtlas atlas(device, 1024);
    atlas.build(model, {}, vc::identityModelTransform(), nullptr, nullptr, 0.0f);
    const auto all = [](uint64_t, uint64_t) { return true; };
    uint64_t stamp = 0;
    for (auto _ : state) {
        // A new frame: fresh flicker values, as the renderer's frame start draws them.
        ++stamp;
        vc::refreshFlickerTables(float(stamp) / 60.0f);
        atlas.updateAnimated(model, stamp, all, float(stamp) / 60.0f);
        device.log()->clear();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 200);
}
BENCHMARK(BM_UpdateAnimated)->Unit(benchmark::kMicrosecond);

} // namespace
