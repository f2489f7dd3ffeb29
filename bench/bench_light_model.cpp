// The per-texel and per-vertex light model: the byte value of a light at a
// point by effect, the per-frame flicker refresh and the fog density of a ray.

#include "bench/allocation_counter.h"
#include "engine/render/light_model.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// Points and unit normals around a light of radius 500, most of them inside it.
struct Samples {
    std::vector<vc::Vector> points, normals;
    Samples() {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> c(-450, 450);
        for (int i = 0; i < 1024; ++i) {
            points.push_back({c(rng), c(rng), c(rng) / 2});
            normals.push_back({0.48f, 0.6f, 0.64f});
        }
    }
};

void BM_QuantizedSpatialEffect(benchmark::State& state) {
    vc::SpatialLight light;
    light.radius = 500;
    light.radiusSquared = light.radius * light.radius;
    light.effect = uint8_t(state.range(0));
    light.period = 40;
    light.phase = 12;
    light.spotDirection = {0, 0, -1};
    light.spotCone = 0.5f;
    const Samples samples;
    const uint64_t before = bench::allocations();
    size_t i = 0;
    float t = 1.0f;
    for (auto _ : state) {
        const size_t k = i++ & 1023;
        benchmark::DoNotOptimize(
            vc::quantizedSpatialEffect(light, samples.points[k], samples.normals[k], 200.0f, t));
        t += 0.0001f;
    }
    state.counters["allocs/op"] = double(bench::allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_QuantizedSpatialEffect)->Arg(0)->Arg(8)->Arg(4)->Arg(10)->Arg(18);

// One refresh per frame at 60 frames a second: ticks of 1 and sometimes 0.
void BM_RefreshFlickerTables(benchmark::State& state) {
    float t = 1.0f;
    const uint64_t before = bench::allocations();
    for (auto _ : state) {
        vc::refreshFlickerTables(t);
        t += 1.0f / 60;
        if (t > 1000.0f) t = 1.0f;
    }
    benchmark::DoNotOptimize(vc::smoothFlickerValue(3));
    state.counters["allocs/op"] = double(bench::allocations() - before) / double(state.iterations());
}
BENCHMARK(BM_RefreshFlickerTables);

void BM_FogVolumeDensity(benchmark::State& state) {
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> c(-400, 400);
    std::vector<vc::FogVolume> volumes;
    std::vector<vc::Vector> rays;
    for (int i = 0; i < 1024; ++i) {
        volumes.push_back(vc::makeFogVolume({c(rng), c(rng), c(rng)}, uint8_t(rng() % 8), 100, 0.8f));
        rays.push_back({c(rng), c(rng), c(rng)});
    }
    const uint64_t before = bench::allocations();
    size_t i = 0;
    for (auto _ : state) {
        const size_t k = i++ & 1023;
        benchmark::DoNotOptimize(vc::fogVolumeDensity(volumes[k], rays[k]));
    }
    state.counters["allocs/op"] = double(bench::allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_FogVolumeDensity);

} // namespace
