// The editor's actor list and map change on large levels. Targets: the actor
// list of 10,000 actors, all selected, rebuilt under 2 ms; a 5,000-actor map
// made current under 100 ms; the move and duplicate commands on large
// selections (targets below). No outside program does the same; a copy of the
// level's actor list is the floor of the rebuild. Run under xvfb-run: the
// editor object holds a texture cache, which needs an OpenGL context.

#include "bench/bench_editor.h"
#include "editor/app/editor.h"
#include "engine/core/erasure.h"
#include "engine/core/linker.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "tests/render/gl/gl_context.h"
#include "tools/kit/test_map.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

using vc::bench::benchEditor;

vc::test::TestMapBuilder& actorLevel(const char* name, int count) {
    auto* map = new vc::test::TestMapBuilder(name);
    map->setModel(vc::test::roomWithBlocks({-4096, -4096, 0}, {4096, 4096, 1024}, 256, {}));
    for (int i = 0; i < count; ++i) {
        vc::UObject* actor = map->addActor(i % 2 ? "Engine.Light" : "Engine.PathNode");
        vc::writeField(actor, vc::offsets::Actor::Location,
                       vc::Vector{float(i % 100) * 64, float(i / 100) * 64, 64});
        vc::writeField(actor, vc::offsets::Actor::Region, vc::PointRegion{map->levelInfo(), 1, 1});
    }
    return *map;
}

void BM_RefreshActorList10000Selected(benchmark::State& state) {
    vc::editor::Editor* editor = benchEditor(state);
    if (!editor) return;
    static vc::test::TestMapBuilder& map = actorLevel("BenchRefresh", 10000);
    editor->level = map.level();
    editor->refreshActorList();
    editor->selection.insert(editor->actors.begin(), editor->actors.end());
    editor->selectedActor = editor->actors.back();
    for (auto _ : state) {
        editor->refreshActorList();
        benchmark::DoNotOptimize(editor->actors.data());
    }
    state.counters["actors"] = double(editor->actors.size());
    state.counters["selected"] = double(editor->selection.size());
    editor->level = nullptr;
}
BENCHMARK(BM_RefreshActorList10000Selected)->Unit(benchmark::kMicrosecond);

// Floor: copying the level's actor list.
void BM_FloorCopyActorList10000(benchmark::State& state) {
    if (!benchEditor(state)) return;
    static vc::test::TestMapBuilder& map = actorLevel("BenchRefresh", 10000);
    for (auto _ : state) {
        std::vector<vc::UObject*> copy(map.level()->actors);
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_FloorCopyActorList10000)->Unit(benchmark::kMicrosecond);

// setLevel on a level already in memory: regions, actor list, edges, camera.
void BM_SetLevel5000Loaded(benchmark::State& state) {
    vc::editor::Editor* editor = benchEditor(state);
    if (!editor) return;
    static vc::test::TestMapBuilder& map = actorLevel("BenchSetLevel", 5000);
    for (auto _ : state)
        editor->setLevel(map.level(), "BenchSetLevel");
    state.counters["actors"] = double(editor->actors.size());
    editor->level = nullptr;
}
BENCHMARK(BM_SetLevel5000Loaded)->Unit(benchmark::kMillisecond);

// Opening the map file: reading the package, loading the level and every
// actor, then setLevel. Each round loads fresh objects.
void BM_OpenMapFile5000(benchmark::State& state) {
    vc::editor::Editor* editor = benchEditor(state);
    if (!editor) return;
    static const std::filesystem::path path =
        actorLevel("BenchOpen", 5000)
            .write(std::filesystem::temp_directory_path() / "kelvox_bench_editor_actors");
    size_t loaded = 0;
    for (auto _ : state) {
        if (!editor->openMapFile(path)) {
            state.SkipWithError(editor->statusText.c_str());
            return;
        }
        loaded = editor->actors.size();
        state.PauseTiming();
        editor->level = nullptr;
        vc::objects::detachLinker(vc::Name("BenchOpen"));
        vc::objects::erasePackageObjects(vc::Name("BenchOpen"));
        state.ResumeTiming();
    }
    state.counters["actors"] = double(loaded);
}
BENCHMARK(BM_OpenMapFile5000)->Unit(benchmark::kMillisecond);

} // namespace

// The commands on a large selection: "move 16 0 0" with 5,000 actors
// selected, one undo step (target under 50 ms), and "duplicate" of 1,000
// actors (target under 200 ms). The history is emptied between rounds, and
// the copies leave the level, so every round starts alike.
namespace {

void selectAll(vc::editor::Editor& editor) {
    editor.selection.clear();
    editor.selection.insert(editor.actors.begin() + 1, editor.actors.end());
    editor.selectedActor = editor.actors.back();
}

void BM_MoveCommand5000Selected(benchmark::State& state) {
    vc::editor::Editor* editor = benchEditor(state);
    if (!editor) return;
    static vc::test::TestMapBuilder& map = actorLevel("BenchMove", 5000);
    editor->setLevel(map.level(), "BenchMove");
    selectAll(*editor);
    for (auto _ : state) {
        if (!editor->command("move 16 0 0")) state.SkipWithError("move failed");
        state.PauseTiming();
        editor->history.clear();
        state.ResumeTiming();
    }
    state.counters["selected"] = double(editor->selectedActors().size());
    editor->level = nullptr;
}
BENCHMARK(BM_MoveCommand5000Selected)->Unit(benchmark::kMillisecond);

void BM_DuplicateCommand1000(benchmark::State& state) {
    vc::editor::Editor* editor = benchEditor(state);
    if (!editor) return;
    static vc::test::TestMapBuilder& map = actorLevel("BenchDuplicate", 1000);
    editor->setLevel(map.level(), "BenchDuplicate");
    const size_t original = map.level()->actors.size();
    size_t copies = 0;
    for (auto _ : state) {
        state.PauseTiming();
        selectAll(*editor);
        state.ResumeTiming();
        if (!editor->command("duplicate")) state.SkipWithError("duplicate failed");
        state.PauseTiming();
        copies = editor->selection.size();
        for (size_t i = original; i < map.level()->actors.size(); ++i)
            vc::objects::markPendingKill(map.level()->actors[i]);
        map.level()->actors.resize(original);
        editor->history.clear();
        editor->refreshActorList();
        state.ResumeTiming();
    }
    state.counters["copies"] = double(copies);
    editor->level = nullptr;
}
BENCHMARK(BM_DuplicateCommand1000)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
