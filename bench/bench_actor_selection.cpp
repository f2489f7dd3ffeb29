// The actor selection's walks on a level of 10,000 actors with 1,000 selected.
// Targets: selectedActors <= 0.3 ms, isSelected <= 30 ns, visibleActorsInBox
// <= 0.5 ms, findActors with a name and a class field <= 2 ms, the right
// click's actor scan and the selection of a box <= 1 ms each. No outside
// program does the same; a copy of the actor list is the floor of each walk.
// Run under xvfb-run: the editor object holds a texture cache, which needs an
// OpenGL context.

#include "bench/bench_editor.h"
#include "editor/panels/actor_search.h"
#include "editor/panels/actor_selection.h"
#include "editor/panels/pane_selection.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tools/kit/test_map.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// The editor on a level of 10,000 lights and path nodes, every tenth selected; made once.
vc::editor::Editor* benchEditor(benchmark::State& state) {
    static vc::editor::Editor* editor = [&]() -> vc::editor::Editor* {
        vc::editor::Editor* made = vc::bench::benchEditor(state);
        if (!made) return nullptr;
        auto* map = new vc::test::TestMapBuilder("BenchSelection");
        map->setModel(vc::test::roomWithBlocks({-4096, -4096, 0}, {4096, 4096, 1024}, 256, {}));
        for (int i = 0; i < 10000; ++i) {
            vc::UObject* actor = map->addActor(i % 2 ? "Engine.Light" : "Engine.PathNode");
            vc::writeField(actor, vc::offsets::Actor::Location,
                           vc::Vector{float(i % 100) * 64, float(i / 100) * 64, 64});
        }
        made->level = map->level();
        made->refreshActorList();
        for (size_t i = 0; i < made->actors.size(); i += 10) made->toggleSelected(made->actors[i]);
        return made;
    }();
    if (!editor) state.SkipWithError("no OpenGL context");
    return editor;
}

void BM_SelectedActors(benchmark::State& state) {
    vc::editor::Editor* editor = benchEditor(state);
    if (!editor) return;
    for (auto _ : state) benchmark::DoNotOptimize(editor->selectedActors());
}
BENCHMARK(BM_SelectedActors)->Unit(benchmark::kMillisecond);

void BM_IsSelected(benchmark::State& state) {
    vc::editor::Editor* editor = benchEditor(state);
    if (!editor) return;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(editor->isSelected(editor->actors[i]));
        i = (i + 7) % editor->actors.size();
    }
}
BENCHMARK(BM_IsSelected);

void BM_VisibleActorsInBox(benchmark::State& state) {
    vc::editor::Editor* editor = benchEditor(state);
    if (!editor) return;
    for (auto _ : state)
        benchmark::DoNotOptimize(vc::editor::visibleActorsInBox(editor->actors, 0, 1, 0, 0, 3200, 3200));
}
BENCHMARK(BM_VisibleActorsInBox)->Unit(benchmark::kMillisecond);

void BM_FindActorsByNameAndClass(benchmark::State& state) {
    vc::editor::Editor* editor = benchEditor(state);
    if (!editor) return;
    const vc::editor::ActorSearchFields fields{"light1", "light", "", ""};
    for (auto _ : state) benchmark::DoNotOptimize(vc::editor::findActors(editor->actors, fields));
}
BENCHMARK(BM_FindActorsByNameAndClass)->Unit(benchmark::kMillisecond);

// The search window's match of a typed name, once a frame. Target: <= 1 ms.
void BM_FindActorsByName(benchmark::State& state) {
    vc::editor::Editor* editor = benchEditor(state);
    if (!editor) return;
    const vc::editor::ActorSearchFields fields{"light1", "", "", ""};
    for (auto _ : state) benchmark::DoNotOptimize(vc::editor::findActors(editor->actors, fields));
}
BENCHMARK(BM_FindActorsByName)->Unit(benchmark::kMillisecond);

// The actor scan of a right click in the perspective pane, the camera above
// a corner looking over the level. Target: <= 1 ms.
void BM_PerspectiveContextScan(benchmark::State& state) {
    vc::editor::Editor* editor = benchEditor(state);
    if (!editor) return;
    const vc::editor::PerspectiveCamera camera{{-256, -256, 512}, {-2048, 8192, 0}, 90, 800};
    const vc::editor::PaneRect pane{{0, 0}, {800, 600}};
    const vc::editor::CameraView view(camera, pane);
    const float focal = vc::editor::focalLength(camera.fov, pane.size.x);
    for (auto _ : state)
        benchmark::DoNotOptimize(vc::editor::nearestContextActor(editor->actors, view, focal, {400, 300}));
}
BENCHMARK(BM_PerspectiveContextScan)->Unit(benchmark::kMillisecond);

// The selection a box in the top pane makes, about a fifth of the actors in
// it, the old selection appended. Target: <= 1 ms.
void BM_BoxSelectOrthoSelection(benchmark::State& state) {
    vc::editor::Editor* editor = benchEditor(state);
    if (!editor) return;
    const vc::editor::OrthoView top{"Top", 0, 1, 1.0f, 3200, 3200, 0.25f};
    for (auto _ : state) editor->selectInBox(top, {0, 0}, {800, 600}, {0, 0}, {800, 600}, true);
    state.counters["selected"] = double(editor->selectionSet.size());
    // The other benchmarks walk every tenth actor selected.
    editor->setSelection({});
    for (size_t i = 0; i < editor->actors.size(); i += 10) editor->toggleSelected(editor->actors[i]);
}
BENCHMARK(BM_BoxSelectOrthoSelection)->Unit(benchmark::kMillisecond);

// The floor: a copy of the actor list.
void BM_CopyActorList(benchmark::State& state) {
    vc::editor::Editor* editor = benchEditor(state);
    if (!editor) return;
    for (auto _ : state) benchmark::DoNotOptimize(std::vector<vc::UObject*>(editor->actors));
}
BENCHMARK(BM_CopyActorList)->Unit(benchmark::kMillisecond);

} // namespace
