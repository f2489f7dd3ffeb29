// The component gizmo: one drag frame moving 1,000 selected points of a
// builder brush holding a 128 × 128 height field (33,281 polygons) — the
// snapshot put back, the points replaced, the bounds refreshed — target
// <= 10 ms; the gizmo layer's handle work of one manipulate call apart from
// the draw list (bench_gizmo_layer times the whole call), target <= 50 µs.
// No outside program does the same. Run under xvfb-run: the editor object
// holds a texture cache, which needs an OpenGL context.

#include "bench/bench_editor.h"
#include "bench/height_field_brush.h"
#include "editor/app/viewport_camera.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <vector>

namespace {

using vc::editor::GizmoMatrix;

// The work of a drag frame in which the gizmo moved: the snapshot put back,
// the selected points replaced through the drag's transform, the bounds
// refreshed.
void BM_ComponentDragFrame(benchmark::State& state) {
    vc::editor::Editor* editor = vc::bench::benchEditor(state);
    if (!editor) return;
    vc::UModel* model = vc::bench::heightFieldBuilder(*editor);
    if (!model) {
        state.SkipWithError("no height field");
        return;
    }
    const std::vector<vc::Poly> snapshot = model->polys->polys;
    const std::vector<vc::Vector> points = vc::bench::spreadPoints(*model, 1000);
    float step = 0;
    for (auto _ : state) {
        step = step == 8 ? 24 : 8;
        model->polys->polys = snapshot;
        vc::geometry::replaceVertices(*model, points, [&](const vc::Vector& v) {
            return vc::Vector{v.X + step, v.Y, v.Z};
        });
        vc::geometry::refreshBounds(*model);
    }
    state.counters["polygons"] = double(snapshot.size());
    state.counters["points"] = double(points.size());
}
BENCHMARK(BM_ComponentDragFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The layer's work in one manipulate call of a drag, apart from the draw
// list: the handles projected, the one under the mouse found, the drag's
// matrix. Argument: 1 translate, 2 rotate (four rings).
void BM_GizmoManipulate(benchmark::State& state) {
    vc::editor::PerspectiveCamera camera{{-500, -400, 300}, {-4570, 7038, 0}, 90, 800};
    GizmoMatrix view, projection;
    vc::editor::gizmoMatrices(camera, ImVec2(800, 600), view, projection);
    const vc::editor::GizmoCamera gizmoCamera(view, projection, ImVec2(0, 0), ImVec2(800, 600));
    GizmoMatrix matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const bool rotate = state.range(0) == 2;
    const auto operation = rotate ? vc::editor::GizmoOperation::Rotate : vc::editor::GizmoOperation::Translate;
    const auto handle = rotate ? vc::editor::GizmoHandle::RotateScreen : vc::editor::GizmoHandle::MoveX;
    vc::editor::GizmoDrag drag(gizmoCamera, operation, vc::editor::GizmoSpace::World, matrix, handle,
                               ImVec2(380, 300));
    float x = 0;
    for (auto _ : state) {
        x = x == 20 ? 40 : 20;
        const GizmoMatrix out = drag.update(gizmoCamera, ImVec2(380 - x, 300 + x), 15);
        const auto shapes = vc::editor::gizmoHandles(gizmoCamera, operation, vc::editor::GizmoSpace::World, out);
        benchmark::DoNotOptimize(vc::editor::gizmoHandleAt(shapes, ImVec2(380 - x, 300 + x)));
    }
}
BENCHMARK(BM_GizmoManipulate)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

} // namespace
