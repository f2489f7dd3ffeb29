#include "engine/core/erasure.h"
#include "engine/core/object.h"
#include "engine/render/scene_renderer.h"
#include "tests/render/recording_render_device.h"

#include <benchmark/benchmark.h>

#include <memory>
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
            renderer.meshCacheEntries[{actor, mesh, actor}] = {actor, mesh, actor};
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

} // namespace
