// The brush verbs on a builder brush holding a 128 × 128 height field (33,281
// polygons). Targets: "brush snap" with its undo step under 300 ms; the model
// edit wrapper around an edit that succeeds at once under 20 ms; the component
// hash of an unchanged brush under 3 ms; rebuilding the component lists under
// 100 ms for vertices, 150 ms for edges and 30 ms for faces. No outside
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

void BM_ComponentHashUnchanged(benchmark::State& state) {
    Bench* b = bench(state);
    if (!b) return;
    b->model->polys->polys = b->field;
    b->editor->editMode = vc::editor::EditMode::Face;
    b->editor->activeBrushComponents();
    const uint64_t builds = b->editor->componentCache.builds;
    for (auto _ : state)
        benchmark::DoNotOptimize(b->editor->activeBrushComponents().hash);
    if (b->editor->componentCache.builds != builds) state.SkipWithError("the cache was rebuilt");
}
BENCHMARK(BM_ComponentHashUnchanged)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Argument: the edit mode (1 vertex, 2 edge, 3 face).
void BM_ComponentCacheRebuild(benchmark::State& state) {
    Bench* b = bench(state);
    if (!b) return;
    b->model->polys->polys = b->field;
    b->editor->editMode = vc::editor::EditMode(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        b->editor->componentCache = {};
        state.ResumeTiming();
        benchmark::DoNotOptimize(b->editor->activeBrushComponents().components.size());
    }
    state.counters["components"] = double(b->editor->componentCache.components.size());
}
BENCHMARK(BM_ComponentCacheRebuild)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace
