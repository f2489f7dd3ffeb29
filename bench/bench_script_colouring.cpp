// The script editor's line index over a large class source and its coloured
// overlay of one view, on a headless GUI context with the built-in font.

#include "bench/headless_gui.h"
#include "editor/panels/script_view.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <string>

namespace {

using vc::editor::ScriptBuffer;

// A source of `lines` lines of about 40 bytes each, with every token kind and
// block comments that span lines.
std::string makeSource(int lines) {
    static const char* const pattern[] = {
        "/* a block comment that opens here",
        "   and closes on this line */ var int Count;",
        "#exec TEXTURE IMPORT NAME=Wall FILE=a.pcx",
        "\tlocal float Rate; // rate of fire in shots",
        "\tName = 'Soldier'; Label = \"Guard \\\"One\\\"\";",
        "\tif (Count > 0x1F && Rate < 1.5e3) return;",
        "simulated function PostBeginPlay() { Super.x(); }",
        "\tfor (i = 0; i < ArrayCount(Values); ++i)",
    };
    std::string text;
    for (int i = 0; i < lines; ++i) {
        text += pattern[i % 8];
        text += '\n';
    }
    return text;
}

void BM_RebuildLineIndex(benchmark::State& state) {
    vc::bench::HeadlessGui gui;
    ScriptBuffer buffer;
    buffer.text = makeSource(10000);
    const vc::editor::TextWidth width = vc::editor::fontTextWidth(gui.font(), gui.font()->FontSize);
    for (auto _ : state) {
        buffer.rebuildLineIndex(width);
        benchmark::DoNotOptimize(buffer.widestLine);
    }
    state.counters["bytes"] = double(buffer.text.size());
    state.counters["lines"] = double(buffer.lineCount());
}
BENCHMARK(BM_RebuildLineIndex)->Unit(benchmark::kMillisecond);

// One frame's overlay of a view of 60 lines (58 rows and the two extra) in
// the middle of the source.
void BM_ScriptOverlay60Lines(benchmark::State& state) {
    vc::bench::HeadlessGui gui;
    ScriptBuffer buffer;
    buffer.text = makeSource(10000);
    ImFont* font = gui.font();
    const float size = font->FontSize;
    buffer.rebuildLineIndex(vc::editor::fontTextWidth(font, size));
    ImGui::NewFrame();
    ImDrawList list(ImGui::GetDrawListSharedData());
    const float padding = ImGui::GetStyle().FramePadding.y;
    size_t vertices = 0;
    for (auto _ : state) {
        list._ResetForNewFrame();
        list.PushClipRect(ImVec2(0, 0), ImVec2(1280, 1024), false);
        list.PushTextureID(font->ContainerAtlas->TexID);
        vc::editor::drawScriptRuns(list, buffer, ImVec2(10, 10 - 5000 * size), 5000 * size + padding, 58 * size,
                                   font, size);
        vertices = size_t(list.VtxBuffer.Size);
        benchmark::DoNotOptimize(list.VtxBuffer.Data);
    }
    ImGui::EndFrame();
    state.counters["vertices"] = double(vertices);
}
BENCHMARK(BM_ScriptOverlay60Lines)->Unit(benchmark::kMicrosecond);

} // namespace
