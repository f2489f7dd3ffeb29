#include "allocation_counter.h"
#include "pillar_view.h"

#include "engine/render/scene_renderer.h"
#include "engine/render/span_buffer.h"
#include "tests/render/recording_render_device.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace vc;

// Allocations of a list filled by push_back from empty, doubling as it grows.
uint64_t growthAllocations(size_t size) {
    uint64_t count = 0;
    for (size_t capacity = 0; capacity < size; capacity = capacity ? capacity * 2 : 1)
        ++count;
    return count;
}

// The visibility walk of a main view at 1920 x 1080 standing between the
// pillars of the 40 x 40 pillar field (about 11,000 nodes), looking across it.
// After the first call the span buffer, stack and scratch lists keep their
// storage: a call allocates only the new record and its lists, which the
// benchmark checks.
void BM_ComputeVisibility(benchmark::State& state) {
    UModel model;
    ULevel level;
    SceneRenderer renderer(std::make_unique<test::RecordingRenderDevice>());
    SceneRenderer::View view;
    bench::pillarFieldScene(renderer, model, level, view);
    renderer.computeVisibility(view, nullptr);

    uint64_t allocations = 0, allowed = 0;
    for (auto _ : state) {
        const uint64_t before = bench::allocations();
        renderer.computeVisibility(view, nullptr);
        allocations += bench::allocations() - before;
        const auto& v = *view.visibility;
        allowed += 1 + growthAllocations(v.visibleNodes.size()) +
                   growthAllocations(v.visibleNodeOrder.size()) + growthAllocations(v.visibleLeaves.size()) +
                   growthAllocations(v.culledNodes.size());
        benchmark::DoNotOptimize(view.visibility.get());
    }
    if (allocations > allowed) state.SkipWithError("a call allocated more than its record and lists");
    const auto& v = *view.visibility;
    const auto& scratch = *renderer.visibilityScratch;
    if (v.visibleNodes.empty()) state.SkipWithError("nothing was visible");
    state.counters["nodesVisited"] = double(scratch.nodesVisited);
    state.counters["polygonsClipped"] = double(scratch.polygonsClipped);
    state.counters["spanOperations"] = double(scratch.spanOperations);
    state.counters["visibleNodes"] = double(v.visibleNodes.size());
    state.counters["culledNodes"] = double(v.culledNodes.size());
    state.counters["allocationsPerCall"] =
        benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
    renderer.invalidateCaches();
}
BENCHMARK(BM_ComputeVisibility)->Unit(benchmark::kMillisecond);

} // namespace
