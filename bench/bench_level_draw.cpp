#include "allocation_counter.h"
#include "null_render_device.h"
#include "pillar_view.h"

#include "engine/render/scene_renderer.h"
#include "tests/render/recording_render_device.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace vc;

using bench::NullLevelDevice;

// The opaque level pass of a main view at 1920 x 1080 between the pillars of
// the 40 x 40 pillar field, looking across it: the marks of the view, the
// draw ranges of every visible batch and their submission. The visibility
// record is computed once; every iteration marks and draws it again.
void BM_DrawLevelGeometryOpaque(benchmark::State& state) {
    UModel model;
    ULevel level;
    auto owned = std::make_unique<NullLevelDevice>();
    NullLevelDevice* device = owned.get();
    SceneRenderer renderer(std::move(owned));
    SceneRenderer::View view;
    bench::pillarFieldScene(renderer, model, level, view);
    renderer.computeVisibility(view, nullptr);
    renderer.drawLevelGeometry(view, false);

    uint64_t allocations = 0;
    int64_t views = 0;
    device->draws = 0;
    device->ranges = 0;
    for (auto _ : state) {
        const uint64_t before = bench::allocations();
        renderer.drawLevelGeometry(view, false);
        allocations += bench::allocations() - before;
        views += 1;
    }
    const size_t batches = renderer.visibleBatches.size();
    if (batches == 0) state.SkipWithError("nothing was visible");
    if (device->draws != views * int64_t(batches)) state.SkipWithError("not one draw per visible batch");
    if (allocations != 0) state.SkipWithError("the steady state allocated");
    state.counters["visibleNodes"] = double(view.visibility->visibleNodes.size());
    state.counters["visibleBatches"] = double(batches);
    state.counters["rangesPerView"] = benchmark::Counter(double(device->ranges), benchmark::Counter::kAvgIterations);
    state.counters["drawsPerView"] = benchmark::Counter(double(device->draws), benchmark::Counter::kAvgIterations);
    state.counters["allocationsPerView"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
    renderer.invalidateCaches();
}
BENCHMARK(BM_DrawLevelGeometryOpaque)->Unit(benchmark::kMicrosecond);

} // namespace
