// The gizmo layer as the panes call it: one whole manipulate call during a
// drag, draw-list appends included, in a GUI context without a window. The
// figure is a whole GUI frame around the call (begun, the pane window, the
// call, ended), so it bounds the call from above. Target <= 50 µs. No outside
// program does the same.

#include "bench/headless_gui.h"
#include "editor/app/gizmo.h"
#include "editor/app/viewport_camera.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

namespace {

using vc::editor::GizmoMatrix;
using vc::editor::GizmoOperation;
using vc::editor::GizmoSpace;

const ImVec2 kPaneSize(800, 600);
constexpr GizmoMatrix kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Begins a GUI frame with the mouse at `mouse`, left button as given, and
// opens the pane window the layer draws into.
void beginPane(ImVec2 mouse, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(kPaneSize);
    ImGui::Begin("pane", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
}

void endPane() {
    ImGui::End();
    ImGui::EndFrame();
}

// Argument: 1 translate, 2 rotate (four rings drawn).
void BM_GizmoLayerManipulate(benchmark::State& state) {
    const vc::bench::HeadlessGui gui;

    const vc::editor::PerspectiveCamera camera{{-500, -400, 300}, {-4570, 7038, 0}, 90, 800};
    GizmoMatrix view, projection;
    vc::editor::gizmoMatrices(camera, kPaneSize, view, projection);
    const vc::editor::GizmoCamera gizmoCamera(view, projection, ImVec2(0, 0), kPaneSize);
    const bool rotate = state.range(0) == 2;
    const GizmoOperation operation = rotate ? GizmoOperation::Rotate : GizmoOperation::Translate;
    const auto handle = rotate ? vc::editor::GizmoHandle::RotateScreen : vc::editor::GizmoHandle::MoveX;

    // The press point: the middle of the handle's first segment.
    const auto shapes = vc::editor::gizmoHandles(gizmoCamera, operation, GizmoSpace::World, kIdentity);
    ImVec2 press(400, 300);
    for (const auto& shape : shapes)
        if (shape.handle == handle && shape.segments.size() >= 2)
            press = ImVec2((shape.segments[0].x + shape.segments[1].x) / 2,
                           (shape.segments[0].y + shape.segments[1].y) / 2);

    vc::editor::DrawListGizmo layer;
    GizmoMatrix matrix = kIdentity;
    auto call = [&](ImVec2 mouse, bool down) {
        beginPane(mouse, down);
        layer.beginFrame();
        layer.setDrawList();
        layer.setRect(0, 0, kPaneSize.x, kPaneSize.y);
        const bool changed = layer.manipulate(view, projection, operation, GizmoSpace::World, matrix, 15);
        endPane();
        return changed;
    };
    // Two frames for the window to be hovered, then the press.
    call(press, false);
    call(press, false);
    call(press, true);
    if (!layer.isUsing()) {
        state.SkipWithError("the press did not start a drag");
        return;
    }

    float offset = 0;
    for (auto _ : state) {
        offset = offset == 20 ? 40 : 20;
        benchmark::DoNotOptimize(call(ImVec2(press.x - offset, press.y + offset), true));
    }
}
BENCHMARK(BM_GizmoLayerManipulate)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

} // namespace
