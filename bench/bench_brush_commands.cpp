// The brush verbs on a builder brush holding a 128 × 128 height field (33,281
// polygons). Targets: "brush snap" with its undo step under 300 ms; the model
// edit wrapper around an edit that succeeds at once under 20 ms. No outside
// program does the same; the wrapper's floor is the copies the undo step
// takes. Run under xvfb-run: the editor object holds a texture cache, which
// needs an OpenGL context.

#include "editor/app/editor.h"
#include "editor/geometry/brush_actors.h"
#include "editor/geometry/primitive_brushes.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "tests/geometry/height_field.h"
#include "tests/render/gl/gl_context.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

struct Bench {
    vc::editor::Editor* editor = nullptr;
    vc::UModel* model = nullptr;
    std::vector<vc::Poly> field;
};

// The editor on a new map whose builder brush is the height field, made once
// and never destroyed (its texture cache would need the context at exit).
Bench* bench(benchmark::State& state) {
    static Bench* made = []() -> Bench* {
        std::string error;
        if (!vc::test::makeHiddenGLContext(64, 64, false, error)) return nullptr;
        vc::startEngine(KELVOX_BENCH_GAME_DATA);
        auto* b = new Bench;
        b->editor = new vc::editor::Editor(nullptr, {}, "kelvox");
        if (!b->editor->command("new B")) return nullptr;
        vc::UObject* builder = b->editor->builderBrush();
        b->model = dynamic_cast<vc::UModel*>(vc::readField<vc::UObject*>(builder, vc::offsets::Actor::Brush));
        if (!b->model || !b->model->polys) return nullptr;
        const vc::test::HeightField field = vc::test::makeHeightField(128, 128, 1);
        vc::setBrushPolysFromQuads(*b->model->polys, field.vertices, field.faces, nullptr);
        vc::geometry::refreshBounds(*b->model);
        b->field = b->model->polys->polys;
        // Off the grid, so the snap has work on every vertex.
        vc::writeField(builder, vc::offsets::Actor::Location, vc::Vector{3, 5, 7});
        return b;
    }();
    if (!made) state.SkipWithError("no OpenGL context or no map");
    return made;
}

void BM_BrushSnapWithUndoStep(benchmark::State& state) {
    Bench* b = bench(state);
    if (!b) return;
    for (auto _ : state) {
        state.PauseTiming();
        b->editor->history.clear();
        b->model->polys->polys = b->field;
        state.ResumeTiming();
        if (!b->editor->command("brush snap")) state.SkipWithError("brush snap failed");
    }
    state.counters["polygons"] = double(b->field.size());
    state.counters["undo_steps"] = double(b->editor->history.undoCount());
}
BENCHMARK(BM_BrushSnapWithUndoStep)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_EditActiveBrushModelAtOnce(benchmark::State& state) {
    Bench* b = bench(state);
    if (!b) return;
    b->model->polys->polys = b->field;
    for (auto _ : state) {
        state.PauseTiming();
        b->editor->history.clear();
        state.ResumeTiming();
        b->editor->editActiveBrushModel("Nothing", [](vc::UObject*, vc::UModel&) { return true; });
    }
    state.counters["polygons"] = double(b->model->polys->polys.size());
}
BENCHMARK(BM_EditActiveBrushModelAtOnce)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace
