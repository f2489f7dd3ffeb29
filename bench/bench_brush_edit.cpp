// The brush tools on a 128 × 128 height field (33,281 polygons): the distinct
// vertices and edges beside the literal scans they must agree with, and a
// clip through the terrain with its capped cut.

#include "editor/geometry/brush_clip.h"
#include "editor/geometry/brush_edit.h"
#include "editor/geometry/primitive_brushes.h"
#include "tests/geometry/height_field.h"
#include "tests/geometry/vertex_scan.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// The model and its polygon object side by side. Once linked, model.polys points at the sibling
// member, so a copy or a move would still refer to the polygons of the old object; pass it by
// reference.
struct FieldModel {
    vc::UModel model;
    vc::UPolys polys;
};

// Built on the first call and kept for the whole process, so its cost falls outside the timed
// loops. The benchmarks share it, so none may change its polygons.
FieldModel& fieldModel() {
    static FieldModel* made = [] {
        auto* m = new FieldModel;
        const vc::test::HeightField field = vc::test::makeHeightField(128, 128, 1);
        vc::setBrushPolysFromQuads(m->polys, field.vertices, field.faces, nullptr);
        m->model.polys = &m->polys;
        return m;
    }();
    return *made;
}

void BM_UniqueVerticesAndEdges(benchmark::State& state) {
    const vc::UModel& model = fieldModel().model;
    size_t vertices = 0, edges = 0;
    for (auto _ : state) {
        vertices = vc::geometry::uniqueVertices(model).size();
        edges = vc::geometry::uniqueEdges(model).size();
        benchmark::ClobberMemory();
    }
    state.counters["polygons"] = double(model.polys->polys.size());
    state.counters["vertices"] = double(vertices);
    state.counters["edges"] = double(edges);
}
BENCHMARK(BM_UniqueVerticesAndEdges)->Unit(benchmark::kMillisecond);

// The peer: the rules as written, every position against every one listed so far.
void BM_LiteralVertexAndEdgeScans(benchmark::State& state) {
    const vc::UModel& model = fieldModel().model;
    const std::vector<vc::Poly>& polys = model.polys->polys;
    bool same = true;
    for (auto _ : state) {
        const std::vector<vc::Vector> vertices = vc::test::scanUniqueVertices(polys);
        const std::vector<vc::BrushEdge> edges = vc::test::scanUniqueEdges(polys);
        // Only the scans above are timed; the lists they are checked against are made while the
        // clock stands still.
        state.PauseTiming();
        const std::vector<vc::Vector> fastVertices = vc::geometry::uniqueVertices(model);
        const std::vector<vc::BrushEdge> fastEdges = vc::geometry::uniqueEdges(model);
        // Sizes are compared first, which keeps the index below in range for both vertex lists.
        // Vertices must then match exactly and in the same order, while edges are compared by
        // count alone. Once false, the result stays false.
        same = same && vertices.size() == fastVertices.size() && edges.size() == fastEdges.size();
        for (size_t i = 0; same && i < vertices.size(); ++i)
            same = vertices[i].X == fastVertices[i].X && vertices[i].Y == fastVertices[i].Y &&
                   vertices[i].Z == fastVertices[i].Z;
        state.ResumeTiming();
    }
    state.counters["same_as_grid"] = same ? 1 : 0;
}
BENCHMARK(BM_LiteralVertexAndEdgeScans)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ClipHeightField(benchmark::State& state) {
    // A copy, because the clip rewrites the polygon list of its model and the shared field must
    // stay whole.
    const std::vector<vc::Poly> source = fieldModel().polys.polys;
    vc::UModel model;
    vc::UPolys polys;
    model.polys = &polys;
    size_t kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The last pass left a clipped list, so the full one is put back, untimed; otherwise later
        // passes would clip less.
        polys.polys = source;
        state.ResumeTiming();
        // The plane goes through (0, 0, 128) with its normal straight up, a level cut at Z = 128.
        benchmark::DoNotOptimize(vc::geometry::clipByPlane(model, {0, 0, 128}, {0, 0, 1}));
        kept = polys.polys.size();
    }
    state.counters["polygons_kept"] = double(kept);
}
BENCHMARK(BM_ClipHeightField)->Unit(benchmark::kMillisecond);

} // namespace
