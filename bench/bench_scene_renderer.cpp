#include "engine/core/erasure.h"
#include "engine/core/object.h"
#include "engine/render/scene_renderer.h"
#include "tests/render/recording_render_device.h"
#include "tools/kit/box_room.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {

using namespace vc;

// The per-frame prune of a busy level with nothing pending kill: 10,000
// actor-light entries, 1,000 occlusion queries and 1,000 (actor, mesh) entries.
// Argument 0: no object was marked since the last pass (the usual frame);
// 1: an object outside the caches is marked before every pass, so the caches
// are walked in full.
void BM_PruneDeletedObjectsNothingPending(benchmark::State& state) {
    const bool markEachPass = state.range(0) != 0;
    UObject elsewhere;
    SceneRenderer renderer(std::make_unique<test::RecordingRenderDevice>());
    std::vector<std::unique_ptr<UObject>> actors;
    std::vector<std::unique_ptr<UMesh>> meshes;
    for (int i = 0; i < 16; ++i)
        meshes.push_back(std::make_unique<UMesh>());
    for (int i = 0; i < 10'000; ++i) {
        actors.push_back(std::make_unique<UObject>());
        UObject* actor = actors.back().get();
        renderer.actorLightCache[actor].push_back({actor, 255});
        if (i % 10 == 0) {
            renderer.occlusionQueries[actor].id = uint32_t(i + 1);
            UMesh* mesh = meshes[size_t(i) % meshes.size()].get();
            vc::SceneRenderer::MeshCacheEntry& entry = renderer.meshCacheEntries[{actor, mesh, actor}];
            entry.lightActor = actor;
            entry.mesh = mesh;
            entry.actor = actor;
        }
    }
    renderer.pruneDeletedObjects();
    for (auto _ : state) {
        if (markEachPass) objects::markPendingKill(&elsewhere);
        renderer.pruneDeletedObjects();
        benchmark::DoNotOptimize(renderer.actorLightCache.size());
    }
    if (renderer.actorLightCache.size() != 10'000 || renderer.occlusionQueries.size() != 1'000 ||
        renderer.meshCacheEntries.size() != 1'000)
        state.SkipWithError("an entry was pruned");
    renderer.invalidateCaches();
}
BENCHMARK(BM_PruneDeletedObjectsNothingPending)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Zone lookups at points spread over a 40 x 40 pillar level, as the passes
// make them for eyes, mirrors and actors.
void BM_ZoneAtPoint(benchmark::State& state) {
    UModel model;
    test::pillarField(40, 256, 64, 256).buildInto(model);
    SceneRenderer renderer(std::make_unique<test::RecordingRenderDevice>());
    renderer.levelCache.levelModel = &model;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> across(-5200.0f, 5200.0f), up(1.0f, 300.0f);
    std::vector<Vector> points(1024);
    for (Vector& p : points)
        p = {across(random), across(random), up(random)};
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(renderer.zoneAtPoint(points[i]));
        i = (i + 1) & 1023;
    }
    renderer.levelCache.levelModel = nullptr;
}
BENCHMARK(BM_ZoneAtPoint)->Unit(benchmark::kNanosecond);

// The level cache of the 40 x 40 pillar level (about 11,000 nodes) built from
// scratch on the recording device, without lightmap entries.
void BM_BuildLevelCache(benchmark::State& state) {
    UModel model;
    test::pillarField(40, 256, 64, 256).buildInto(model);
    ULevel level;
    level.model = &model;
    auto log = std::make_shared<test::DeviceLog>();
    SceneRenderer renderer(std::make_unique<test::RecordingRenderDevice>(log));
    const std::vector<UObject*> actors;
    for (auto _ : state) {
        renderer.buildLevelCache(&level, actors);
        benchmark::DoNotOptimize(renderer.levelCache.batches.data());
        // The log copies every mesh: kept to one build.
        state.PauseTiming();
        log->clear();
        state.ResumeTiming();
    }
    if (renderer.levelCache.levelVertices.empty()) state.SkipWithError("nothing was built");
    state.counters["nodes"] = double(model.nodes.size());
    renderer.invalidateCaches();
}
BENCHMARK(BM_BuildLevelCache)->Unit(benchmark::kMillisecond);

} // namespace
