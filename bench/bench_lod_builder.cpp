#include "editor/assets/lod_builder.h"
#include "tests/assets/lod_fixtures.h"

#include <benchmark/benchmark.h>

namespace {

// The collapse order of a rolling grid of two textures, as a LodMesh import
// builds it. Targets: 2,000 vertices under 300 ms, 8,000 under 3 s.
void BM_LodCollapseOrderGrid(benchmark::State& state) {
    const vc::test::LodMesh mesh = vc::test::grid(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        std::vector<vc::MeshTriangle> triangles = mesh.triangles;
        vc::compiler::LodBuildResult result = vc::compiler::buildLodCollapseOrder(
            triangles, mesh.records, mesh.vertexCount, mesh.frameCount, 0, 0, false);
        benchmark::DoNotOptimize(result.lodWedges.data());
    }
    state.counters["vertices"] = double(mesh.vertexCount);
}
BENCHMARK(BM_LodCollapseOrderGrid)->Args({40, 50})->Args({80, 100})->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
