// The Log window's frame over a full capture of 10,000 lines. Target: <= 2 ms
// CPU. No outside program does the same; the floor is the copy of the
// captured lines each frame takes. (The search window's match is measured
// with the actor selection's walks.)
// Run under xvfb-run: the editor object holds a texture cache, which needs an
// OpenGL context.

#include "bench/bench_editor.h"
#include "bench/headless_gui.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <string>

namespace {

// The editor with a capture of 10,000 lines of map-check length; made once.
vc::editor::Editor* benchEditor(benchmark::State& state) {
    static vc::editor::Editor* editor = [&]() -> vc::editor::Editor* {
        vc::editor::Editor* made = vc::bench::benchEditor(state);
        if (!made) return nullptr;
        for (int i = 0; i < 10000; ++i)
            made->logCapture.append("MapCheck: Warning: Light" + std::to_string(i) +
                                    ": Light has no effect, its LightType is LT_None");
        return made;
    }();
    if (!editor) state.SkipWithError("no OpenGL context");
    return editor;
}

// One GUI frame that draws only the Log window, scrolled to its end.
void BM_LogWindowFrame(benchmark::State& state) {
    vc::bench::HeadlessGui gui;
    vc::editor::Editor* editor = benchEditor(state);
    if (!editor) return;
    editor->showLog = true;
    for (auto _ : state) {
        ImGui::NewFrame();
        editor->drawLogWindow();
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    editor->showLog = false;
    state.counters["lines"] = double(editor->logCapture.lines().size());
}
BENCHMARK(BM_LogWindowFrame)->Unit(benchmark::kMillisecond);

// The floor of a Log window frame: the copy of the captured lines it takes.
void BM_CopyCapturedLines(benchmark::State& state) {
    vc::editor::Editor* editor = benchEditor(state);
    if (!editor) return;
    for (auto _ : state)
        benchmark::DoNotOptimize(editor->logCapture.lines());
}
BENCHMARK(BM_CopyCapturedLines)->Unit(benchmark::kMillisecond);

} // namespace
