// The lighting build on the kit's pillar field (40 × 40 pillars 64 wide and
// 256 high, 256 apart, in a walled room): the shadow segment test alone on
// random segments up to 1,000 units long between points of empty space, and
// the whole build with 50 static lights. No peer computes these bitmaps, so
// no peer is measured.

#include "bench/bench_engine.h"
#include "editor/services/lighting_build.h"
#include "editor/services/shadow_tests.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tools/kit/test_map.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace vc;

// These values shape both the model and the empty-space test below, so the two must go on sharing
// them. Pillars start at multiples of 256 on X and Y, from 0 to 39 × 256 = 9,984.
constexpr int32_t kPerSide = 40;
constexpr float kSpacing = 256, kWidth = 64, kHeight = 256;

test::BoxRoomModel field() {
    return test::pillarField(kPerSide, kSpacing, kWidth, kHeight);
}

// Inside the room, off the floor and ceiling and outside every pillar, with a unit of margin.
bool empty(const Vector& p) {
    const float extent = float(kPerSide) * kSpacing;
    if (p.X < -kSpacing + 1 || p.Y < -kSpacing + 1 || p.X > extent - 1 || p.Y > extent - 1) return false;
    if (p.Z < 1 || p.Z > kHeight - 1) return false;
    // Tells whether one coordinate falls in a row of pillars, widened by the unit of margin. 300
    // gives 556 mod 256 = 44, below 65, so it is inside; 200 gives 200, in the gap between rows.
    auto inColumn = [](float v) {
        // The pattern must not repeat past the outer pillars: without this check -200 would give
        // 56 and count as inside a pillar.
        if (v < -1 || v > float(kPerSide - 1) * kSpacing + kWidth + 1) return false;
        // Adding one spacing keeps the dividend positive, since fmod takes its sign. -0.5 becomes
        // 255.5, which the margin before a pillar catches.
        const float m = std::fmod(v + kSpacing, kSpacing);
        return m > kSpacing - 1 || m < kWidth + 1;
    };
    // A pillar stands only where a row in X crosses a row in Y; a point in just one of them is in
    // a corridor.
    return !(inColumn(p.X) && inColumn(p.Y));
}

Vector randomEmptyPoint(std::mt19937& random) {
    const float extent = float(kPerSide) * kSpacing;
    std::uniform_real_distribution<float> across(-kSpacing, extent), up(0, kHeight);
    // Redraws the whole point until one is empty, so accepted points stay evenly spread over the
    // free space.
    for (;;) {
        const Vector p{across(random), across(random), up(random)};
        if (empty(p)) return p;
    }
}

void BM_ShadowRayClearPillarField(benchmark::State& state) {
    UModel model;
    field().buildInto(model);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1, 1), length(0, 1000);
    std::vector<std::pair<Vector, Vector>> segments;
    // The count must stay a power of two, because the timed loop wraps its index with a mask.
    while (segments.size() < 8192) {
        const Vector from = randomEmptyPoint(random);
        Vector d{unit(random), unit(random), unit(random)};
        const float n = std::sqrt(d.X * d.X + d.Y * d.Y + d.Z * d.Z);
        // A near-zero direction can't be scaled reliably to the drawn length.
        if (n < 1e-3f) continue;
        const float l = length(random) / n;
        const Vector to{from.X + d.X * l, from.Y + d.Y * l, from.Z + d.Z * l};
        // Only the ends are tested, so a segment may still cross pillars.
        if (empty(to)) segments.push_back({from, to});
    }
    size_t i = 0, clear = 0;
    for (auto _ : state) {
        const auto& [from, to] = segments[i++ & (segments.size() - 1)];
        // The sum keeps the result in use and gives the average reported as "clear".
        clear += services::castShadowRay(model, 4, from, to);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["clear"] = double(clear) / double(state.iterations());
}
BENCHMARK(BM_ShadowRayClearPillarField);

void BM_BuildLightingPillarField(benchmark::State& state) {
    startBenchEngine();
    test::TestMapBuilder map("BenchLighting");
    map.setModel(field());
    std::mt19937 random(11);
    for (int i = 0; i < 50; ++i) {
        UObject* light = map.addActor("Engine.Light");
        Vector at = randomEmptyPoint(random);
        at.Z = 128;
        while (!empty(at)) {
            at = randomEmptyPoint(random);
            at.Z = 128;
        }
        writeField(light, offsets::Actor::Location, at);
        writeField<uint8_t>(light, offsets::Actor::LightType, 1);
        writeField<uint8_t>(light, offsets::Actor::LightRadius, 20);
        writeBoolField(light, offsets::Actor::bStatic, true);
    }
    LightingCounts counts;
    // Read after the setup, so that only rays cast by the build are counted.
    const uint64_t before = services::shadowRaysCast();
    for (auto _ : state)
        counts = buildLighting(map.level(), nullptr);
    state.counters["rays"] = double(services::shadowRaysCast() - before) / double(state.iterations());
    state.counters["lightMaps"] = double(counts.lightMaps);
    state.counters["lights"] = double(counts.lights);
    state.counters["lightBits"] = double(map.model()->lightBits.size());
}
// One iteration is fixed, so the library doesn't repeat the build to fill its minimum time.
BENCHMARK(BM_BuildLightingPillarField)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
