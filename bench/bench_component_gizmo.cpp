// The component gizmo: one drag frame moving 1,000 selected points of a
// builder brush holding a 128 × 128 height field (33,281 polygons) — the
// snapshot put back, the points replaced, the bounds refreshed — target
// <= 10 ms; one call of the gizmo layer's manipulate in a GUI frame, target
// <= 50 µs (its floor, the empty frame, beside it). No outside program does
// the same. Run under xvfb-run: the editor object holds a texture cache,
// which needs an OpenGL context.

#include "bench/bench_editor.h"
#include "bench/headless_gui.h"
#include "editor/geometry/brush_actors.h"
#include "editor/geometry/brush_edit.h"
#include "editor/geometry/primitive_brushes.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/editor/scripted_gizmo.h"
#include "tests/geometry/height_field.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <memory>

namespace {

using vc::editor::GizmoMatrix;

// The editor on a new map whose builder brush is the height field; null when
// there is none.
vc::UModel* heightFieldBuilder(vc::editor::Editor& editor) {
    if (!editor.command("new G")) return nullptr;
    vc::UObject* builder = editor.builderBrush();
    auto* model = dynamic_cast<vc::UModel*>(vc::readField<vc::UObject*>(builder, vc::offsets::Actor::Brush));
    if (!model || !model->polys) return nullptr;
    const vc::test::HeightField field = vc::test::makeHeightField(128, 128, 1);
    vc::setBrushPolysFromQuads(*model->polys, field.vertices, field.faces, nullptr);
    vc::geometry::refreshBounds(*model);
    return model;
}

void BM_ComponentDragFrame(benchmark::State& state) {
    vc::bench::HeadlessGui gui;
    vc::editor::Editor* editor = vc::bench::benchEditor(state);
    if (!editor) return;
    vc::UModel* model = heightFieldBuilder(*editor);
    if (!model) {
        state.SkipWithError("no height field");
        return;
    }
    auto owned = std::make_unique<vc::test::ScriptedGizmo>();
    vc::test::ScriptedGizmo* gizmo = owned.get();
    editor->gizmoLayer = std::move(owned);
    editor->editMode = vc::editor::EditMode::Vertex;
    editor->gizmoKind = vc::editor::GizmoKind::Move;
    editor->componentSelection.clear();
    const std::vector<vc::Vector> points = vc::geometry::uniqueVertices(*model);
    for (size_t i = 0; i < points.size() && editor->componentSelection.size() < 1000; i += 7)
        editor->componentSelection.push_back({points[i]});

    auto frame = [&] {
        ImGui::NewFrame();
        ImGui::Begin("pane");
        editor->componentGizmo(ImVec2(0, 0), ImVec2(800, 600));
        ImGui::End();
        ImGui::EndFrame();
    };
    // The press: the drag begins.
    gizmo->using_ = true;
    frame();
    const GizmoMatrix start = editor->componentGizmoMatrix;
    float step = 0;
    for (auto _ : state) {
        GizmoMatrix moved = start;
        step = step == 8 ? 24 : 8;
        moved[12] += step;
        gizmo->next = moved;
        frame();
    }
    editor->endBrushDrag(false);
    editor->gizmoLayer = std::make_unique<vc::editor::DrawListGizmo>();
    state.counters["polygons"] = double(model->polys->polys.size());
    state.counters["points"] = double(editor->componentSelection.size());
}
BENCHMARK(BM_ComponentDragFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Argument: 0 an empty frame (the floor), 1 translate, 2 rotate (four rings).
void BM_GizmoManipulate(benchmark::State& state) {
    vc::bench::HeadlessGui gui;
    vc::editor::Editor* editor = vc::bench::benchEditor(state);
    if (!editor) return;
    editor->cameraLocation = {-500, -400, 300};
    editor->cameraRotation = {-4570, 7038, 0};
    GizmoMatrix view, projection;
    editor->gizmoMatrices(ImVec2(800, 600), view, projection);
    vc::editor::DrawListGizmo layer;
    GizmoMatrix matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const auto operation =
        state.range(0) == 2 ? vc::editor::GizmoOperation::Rotate : vc::editor::GizmoOperation::Translate;
    // The mouse over the pane, off the handles.
    ImGui::GetIO().MousePos = ImVec2(20, 20);
    for (auto _ : state) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        ImGui::Begin("pane");
        if (state.range(0) != 0) {
            layer.beginFrame();
            layer.setDrawList();
            layer.setRect(0, 0, 800, 600);
            benchmark::DoNotOptimize(layer.manipulate(view, projection, operation, vc::editor::GizmoSpace::World,
                                                      matrix, 0));
        }
        ImGui::End();
        ImGui::EndFrame();
    }
}
BENCHMARK(BM_GizmoManipulate)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

} // namespace
