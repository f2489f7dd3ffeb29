// The Properties window's content drawn in GUI frames: the property grid of
// a new map's LevelInfo with every category open (target <= 2 ms a frame), and
// the multi-selection inspector over 500 selected lights (<= 8 ms), and the
// Actors tab over 10,000 actors (<= 3 ms). Only the
// panel call is timed; the frame around it is not. No outside program draws
// the same; an empty frame is the floor. Run under xvfb-run: the editor object
// holds a texture cache, which needs an OpenGL context.

#include "bench/bench_gui_window.h"
#include "editor/app/editor.h"
#include "engine/core/class.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdio>
#include <vector>

namespace {

// The editor on a new map with 500 lights, in a hidden editor window with
// the editor's own GUI set-up.
vc::editor::Editor* panelEditor(benchmark::State& state) {
    return vc::bench::preparedEditor(state, "BenchProperties", [](vc::editor::Editor& made) {
        vc::UClass* light = made.findClass("Engine.Light");
        for (int i = 0; i < 500; ++i) {
            vc::UObject* actor = made.spawnActor(light, vc::Vector{float(i) * 32, 0, 64}, {}, nullptr);
            vc::writeField<uint8_t>(actor, vc::offsets::Actor::LightBrightness, uint8_t(i % 2 ? 64 : 128));
        }
        made.refreshActorList();
        return true;
    });
}

// Times only the panel function, inside a whole GUI frame and window.
template <typename Draw> void timePanel(benchmark::State& state, Draw draw) {
    vc::bench::timeInWindow(state, "Properties", ImVec2(1200, 0), ImVec2(400, 1000), draw);
}

void BM_PropertiesPanelLevelInfo(benchmark::State& state) {
    vc::editor::Editor* editor = panelEditor(state);
    if (!editor) return;
    editor->selectActor(editor->levelInfoActor());
    timePanel(state, [&] { editor->drawPropertiesPanel(); });
}
BENCHMARK(BM_PropertiesPanelLevelInfo)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_InspectorOf500Lights(benchmark::State& state) {
    vc::editor::Editor* editor = panelEditor(state);
    if (!editor) return;
    std::vector<vc::UObject*> lights;
    for (vc::UObject* actor : editor->actors)
        if (actor->objectClass && actor->objectClass->name.toString() == "Light") lights.push_back(actor);
    editor->setSelection(lights);
    timePanel(state, [&] { editor->drawPropertiesPanel(); });
}
BENCHMARK(BM_InspectorOf500Lights)->UseManualTime()->Unit(benchmark::kMillisecond);

// The Actors tab over 10,000 actors, most of them lights, with the filter
// "light" and the lights' group open (target <= 3 ms a frame). Runs after the
// benchmarks above: the lights it adds would change theirs.
void BM_ActorsTab10000Actors(benchmark::State& state) {
    vc::editor::Editor* editor = panelEditor(state);
    if (!editor) return;
    vc::UClass* light = editor->findClass("Engine.Light");
    for (size_t i = editor->actors.size(); i < 10000; ++i)
        editor->spawnActor(light, vc::Vector{float(i % 100) * 32, float(i / 100) * 32, 128}, {}, nullptr);
    editor->refreshActorList();
    std::snprintf(editor->actorFilter.data(), editor->actorFilter.size(), "light");
    // A fresh selection opens its group; the GUI keeps it open after.
    editor->selectActor(editor->actors.back());
    timePanel(state, [&] {
        editor->drawActorsTab();
        editor->selectionChanged = false;
    });
    state.counters["actors"] = double(editor->actors.size());
}
BENCHMARK(BM_ActorsTab10000Actors)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor: an empty frame's window.
void BM_EmptyFrame(benchmark::State& state) {
    if (!panelEditor(state)) return;
    timePanel(state, [] { ImGui::TextUnformatted("empty"); });
}
BENCHMARK(BM_EmptyFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
