// Vertex editing in an orthographic pane on a builder brush holding a
// 128 × 128 height field (33,281 polygons): one drag frame with 1,000
// selected points, target <= 10 ms; the component cache kept up to date in
// such a frame, target <= 1 ms; a click's pick over its vertices, target
// <= 3 ms. No outside program does the same. Run under xvfb-run: the
// editor object holds a texture cache, which needs an OpenGL context.

#include "bench/bench_editor.h"
#include "bench/height_field_brush.h"
#include "editor/brush/ortho_vertex_edit.h"
#include "editor/geometry/brush_transform.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace vc::bench {
namespace {

// The Top pane the benchmarks work in: the whole field in view.
const ImVec2 kOrigin{0, 0};
const ImVec2 kSize{800, 600};

editor::OrthoView topView(editor::Editor& e) {
    editor::OrthoView view = e.orthoViews[0];
    view.centreU = 0;
    view.centreV = 0;
    view.zoom = 0.07f;
    return view;
}

// The editor in vertex mode with the height field as its active brush; null,
// with the benchmark skipped, when it cannot be made.
UModel* vertexModeField(benchmark::State& state, editor::Editor*& e) {
    e = benchEditor(state);
    if (!e) return nullptr;
    UModel* model = heightFieldBuilder(*e);
    if (!model || e->activeBrush() != e->builderBrush() || !e->command("editmode vertex")) {
        state.SkipWithError("no height field in vertex mode");
        return nullptr;
    }
    return model;
}

// What the pane does each frame of a drag in which the mouse moved: the drag
// checked still its own, the drag point following the mouse and snapped, the
// snapshot put back, the selected points moved, the brush's outline cache
// dropped, the bounds refreshed, the hint's text.
void BM_OrthoVertexDragFrame(benchmark::State& state) {
    editor::Editor* e = nullptr;
    UModel* model = vertexModeField(state, e);
    if (!model) return;
    UObject* brush = e->activeBrush();
    const editor::OrthoView view = topView(*e);
    e->componentSelection.clear();
    for (const Vector& point : spreadPoints(*model, 1000))
        e->componentSelection.push_back({point});
    if (!e->beginBrushDrag(false, "Vertex edit")) {
        state.SkipWithError("no drag");
        return;
    }
    e->vertexDragStart = brushToWorld(brush, e->componentSelection.front().front());
    // Two steps out, then one back and forth: every frame moves the points.
    const float step = 6;
    e->vertexDragPoint = editor::followMouse(view, e->vertexDragStart, ImVec2(2 * step, 0));
    float dx = -step;
    size_t moved = 0;
    for (auto _ : state) {
        dx = -dx;
        if (!e->brushDragIntact()) {
            state.SkipWithError("the drag ended");
            break;
        }
        e->vertexDragPoint = editor::followMouse(view, e->vertexDragPoint, ImVec2(dx, 0));
        const editor::OrthoDragStep frame = editor::orthoDragStep(brush, view, e->vertexDragPoint, e->vertexDragStart);
        const std::vector<Vector> points = e->selectedComponentPoints();
        model->polys->polys = e->brushDrag.vertexDragPolys;
        moved = size_t(geometry::moveMatchingVertices(*model, points, frame.brushOffset));
        e->brushPolygonCache.drop(brush);
        geometry::refreshBounds(*model);
        if (frame.moved) benchmark::DoNotOptimize(editor::vertexDragHint(frame.worldOffset));
    }
    e->endBrushDrag(false);
    state.counters["polygons"] = double(model->polys->polys.size());
    state.counters["points"] = double(e->componentSelection.size());
    state.counters["corners moved"] = double(moved);
}
BENCHMARK(BM_OrthoVertexDragFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The component cache brought up to date in a drag frame whose points moved
// (the overlay asks for it every frame), the frame's own edit untimed:
// target <= 1 ms. Argument: the edit mode (1 vertex, 2 edge, 3 face).
void BM_ComponentCacheDragFrame(benchmark::State& state) {
    editor::Editor* e = nullptr;
    UModel* model = vertexModeField(state, e);
    if (!model) return;
    const editor::EditModeRow& mode = editor::kEditModes[size_t(state.range(0))];
    if (!e->command(std::string("editmode ") + mode.word)) {
        state.SkipWithError("no edit mode");
        return;
    }
    const std::vector<Vector> points = spreadPoints(*model, 1000);
    if (!e->beginBrushDrag(true, "Move")) {
        state.SkipWithError("no drag");
        return;
    }
    e->activeBrushComponents();
    const uint64_t builds = e->componentCache.builds;
    float step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        step = step == 8 ? 24 : 8;
        model->polys->polys = e->brushDrag.vertexDragPolys;
        geometry::moveMatchingVertices(*model, points, Vector{step, 0, 0});
        geometry::refreshBounds(*model);
        state.ResumeTiming();
        benchmark::DoNotOptimize(e->activeBrushComponents().centres.data());
    }
    state.counters["components"] = double(e->componentCache.components.size());
    state.counters["builds"] = double(e->componentCache.builds - builds);
    e->endBrushDrag(false);
}
BENCHMARK(BM_ComponentCacheDragFrame)
    ->ArgName("mode")
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// A click's pick in the Top pane over every vertex of the field, without
// occlusion, on a vertex inside the field. Argument 0: the component cache is
// current (the hover of the frames before built it); 1: the brush changed
// since, so the pick also rebuilds it, as the first overlay drawn after a
// drag frame does.
void BM_OrthoVertexPick(benchmark::State& state) {
    editor::Editor* e = nullptr;
    UModel* model = vertexModeField(state, e);
    if (!model) return;
    const editor::OrthoView view = topView(*e);
    const editor::ScreenProjection project = editor::orthoPaneProjection(view, kOrigin, kSize);
    const std::vector<Vector> points = spreadPoints(*model, 1000);
    const ImVec2 mouse = *project(brushToWorld(e->activeBrush(), points[points.size() / 2]));
    const bool rebuild = state.range(0) == 1;
    size_t found = 0;
    for (auto _ : state) {
        if (rebuild) e->componentCache.hash ^= 1;
        found = e->componentsAt(project, mouse, false).size();
    }
    state.counters["vertices"] = double(e->activeBrushComponents().components.size());
    state.counters["found"] = double(found);
}
BENCHMARK(BM_OrthoVertexPick)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace
} // namespace vc::bench
