// The automation's work per frame: feeding the frame's synthetic input and
// running its stored actions. Target: 100,000 queued events and 10,000 stored
// actions over 10,000 frames, feeding plus running under 5 us per frame on
// average. No outside program does the same. Run under xvfb-run: the editor
// object holds a texture cache, which needs an OpenGL context.

#include "editor/app/editor.h"
#include "tests/render/gl/gl_context.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <string>

namespace {

constexpr int kFrames = 10000;

// 10 events and one action per frame on average: clicks, drags, wheel turns,
// key presses and typed text; failing commands and unknown action words.
vc::editor::Editor* automatedEditor(benchmark::State& state) {
    static vc::editor::Editor* editor = [] {
        std::string error;
        if (!vc::test::makeHiddenGLContext(64, 64, false, error)) return static_cast<vc::editor::Editor*>(nullptr);
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        auto* made = new vc::editor::Editor(nullptr, {}, "kelvox");
        made->paneRects["top"] = {ImVec2(100, 50), ImVec2(400, 300)};
        const char* input[] = {"drag 10 10 300 200", "clickview top 0.5 0.5", "key Escape", "wheel 100 100 -1",
                               "type a", "dragview top 0 0 1 1", "keydown LeftCtrl", "keyup LeftCtrl",
                               "rclick 5 5", "key S"};
        for (int frame = 0; made->inputEvents.size() < 100000; frame = (frame + 7) % kFrames)
            made->addAutomationAction(frame, input[made->inputEvents.size() % 10]);
        for (int i = 0; i < kFrames; ++i)
            made->addAutomationAction((i * 13) % kFrames, i % 2 ? "exec nosuch" : "note");
        return made;
    }();
    if (!editor) state.SkipWithError("no OpenGL context");
    return editor;
}

void BM_AutomationFrames(benchmark::State& state) {
    vc::editor::Editor* editor = automatedEditor(state);
    if (!editor) return;
    ImGuiIO& io = ImGui::GetIO();
    for (auto _ : state) {
        for (int frame = 0; frame < kFrames; ++frame) {
            editor->feedInputEvents(frame);
            editor->runFrameActions(frame, 64, 64);
        }
        // What the GUI's frame would have taken.
        io.InputQueueCharacters.resize(0);
        io.MouseWheel = 0;
    }
    state.counters["events"] = double(editor->inputEvents.size());
    state.counters["actions"] = double(editor->frameActions.size());
    state.counters["per_frame"] =
        benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AutomationFrames)->Unit(benchmark::kMillisecond);

} // namespace
