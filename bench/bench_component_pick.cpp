// The component overlay of a sphere builder brush of about 2,000 polygons in
// vertex mode: the search under the mouse plus the overlay's draw items with
// every vertex tested for occlusion, and the occlusion rays alone through the
// polygon tree and through the plain scan.

#include "bench/bench_editor.h"
#include "editor/geometry/brush_edit.h"

#include <string>
#include <vector>

namespace vc::bench {
namespace {

ImVec2 fixedMeasure(const std::string& text) {
    return {7.0f * float(text.size()), 13.0f};
}

editor::Editor* sphereEditor(benchmark::State& state) {
    editor::Editor* e = benchEditor(state);
    if (!e) return nullptr;
    static const bool ready = [e] {
        e->command("new Sphere");
        e->command("brushbuild sphere OuterRadius=512 RadialStripes=64 VerticalStripes=32");
        e->command("editmode vertex");
        e->command("camera -2048 0 0 0 0");
        e->perspectiveViewRect = {{0, 0}, {1024, 768}};
        return true;
    }();
    (void)ready;
    return e;
}

void BM_ComponentSearchAndOverlay(benchmark::State& state) {
    editor::Editor* e = sphereEditor(state);
    if (!e) return;
    const editor::ScreenProjection project = e->perspectiveProjection();
    size_t items = 0;
    for (auto _ : state) {
        const std::vector<editor::Component> found = e->componentsAt(project, {512, 384}, true);
        const editor::DrawItems drawn = e->componentOverlayItems(project, {}, true, fixedMeasure);
        items = drawn.size();
        benchmark::DoNotOptimize(found.data());
    }
    const editor::ComponentCache& cache = e->activeBrushComponents();
    state.counters["polygons"] = double(cache.worldPolys.size());
    state.counters["vertices"] = double(cache.components.size());
    state.counters["markers"] = double(items);
}
BENCHMARK(BM_ComponentSearchAndOverlay)->Unit(benchmark::kMillisecond);

// Every vertex's occlusion ray: 0 through the tree, 1 through the plain scan.
void BM_OcclusionRays(benchmark::State& state) {
    editor::Editor* e = sphereEditor(state);
    if (!e) return;
    const editor::ComponentCache& cache = e->activeBrushComponents();
    const std::vector<Poly> copy = cache.worldPolys;
    const std::vector<Poly>& polys = state.range(0) == 0 ? cache.worldPolys : copy;
    size_t hidden = 0;
    for (auto _ : state) {
        hidden = 0;
        for (const Vector& centre : cache.centres)
            hidden += e->isOccludedByBrush(polys, centre);
    }
    state.counters["hidden"] = double(hidden);
}
BENCHMARK(BM_OcclusionRays)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vc::bench
