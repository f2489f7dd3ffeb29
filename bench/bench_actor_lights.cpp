// Choosing the lights that reach each drawn actor, with warm caches: 50
// actors among the pillars of a room, each with 40 lights within reach (30
// static ones in its leaf's run, 10 others in the frame list), one selection
// per actor and frame; traces go through the world's level model.

#include "bench/bench_world.h"
#include "engine/render/scene_renderer.h"
#include "tests/render/fixtures/lightmap_fixture.h"
#include "tests/render/recording_render_device.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {

namespace A = vc::offsets::Actor;

// 4 x 4 pillars 64 wide, 512 apart, 256 high.
const vc::test::BoxRoomModel& field() {
    static const vc::test::BoxRoomModel room = vc::test::pillarField(4, 512.0f, 64.0f, 256.0f);
    return room;
}

// A point of the open floor, clear of the pillars.
vc::Vector openPoint(std::mt19937& random) {
    std::uniform_int_distribution<int> cell(0, 3);
    std::uniform_real_distribution<float> inCell(96.0f, 480.0f);
    std::uniform_real_distribution<float> height(32.0f, 224.0f);
    return {512.0f * float(cell(random)) + inCell(random), 512.0f * float(cell(random)) + inCell(random),
            height(random)};
}

// Target 200 µs per frame; the counter shows the traces a frame makes.
void BM_GatherActorLights(benchmark::State& state) {
    static bench::WorldScene scene("BenchActorLights", field());
    vc::UModel& model = *scene.world->level->model;
    std::mt19937 random(7);
    // 30 static lights in the leaf runs, 10 others in the frame list.
    std::vector<vc::UObject*> lights, frameLights;
    for (int i = 0; i < 40; ++i) {
        vc::test::LightSpec spec{openPoint(random)};
        spec.radius = 255;
        spec.isStatic = i < 30;
        vc::UObject* light = vc::test::makeLight(spec);
        vc::writeBoolField(light, A::bMovable, false);
        (spec.isStatic ? lights : frameLights).push_back(light);
    }
    std::vector<vc::UObject*> actors;
    for (int i = 0; i < 50; ++i) {
        const vc::Vector at = openPoint(random);
        vc::UObject* actor = vc::test::makeLight({at, 0, 0, 0});
        const vc::PointRegion region = scene.world->regionAt(at);
        vc::writeField(actor, A::Region, region);
        if (region.leaf >= 0 && model.leaves[size_t(region.leaf)].firstLight < 0)
            vc::test::setLeafLights(model, region.leaf, lights);
        actors.push_back(actor);
    }

    vc::SceneRenderer renderer(std::make_unique<vc::test::RecordingRenderDevice>());
    renderer.levelCache.levelModel = &model;
    renderer.collectLights(frameLights);
    renderer.fadeStep = 12;
    auto frame = [&] {
        renderer.frameCounter += 1;
        for (vc::UObject* actor : actors)
            renderer.gatherActorLights(actor);
    };
    for (int i = 0; i < 32; ++i)
        frame();
    size_t selected = 0;
    const int64_t tracesBefore = renderer.lightTraceCount;
    for (auto _ : state) {
        frame();
        selected += renderer.actorLights.size();
    }
    const double frames = double(state.iterations());
    state.counters["traces/frame"] = double(renderer.lightTraceCount - tracesBefore) / frames;
    state.counters["lights of the last actor"] = double(selected) / frames;
    state.counters["candidates"] = double(renderer.lightCandidates.size());
}
BENCHMARK(BM_GatherActorLights)->Unit(benchmark::kMicrosecond);

} // namespace
