#include "editor/assets/lod_builder.h"
#include "tests/assets/lod_fixtures.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// The collapse order of a rolling grid of two textures, as a LodMesh import
// builds it. Targets: 2,000 vertices under 300 ms, 8,000 under 3 s; the
// largest shows how the choice of the next vertex to remove grows.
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
BENCHMARK(BM_LodCollapseOrderGrid)
    ->Args({40, 50})
    ->Args({80, 100})
    ->Args({200, 160})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// A cone of `rim` triangles around one apex, every one of them touching it:
// each rim vertex removed costs the apex again.
void BM_LodCollapseOrderFan(benchmark::State& state) {
    vc::test::LodMesh mesh;
    const int rim = int(state.range(0));
    const int32_t apex = mesh.vertex(0, 0, 300);
    for (int i = 0; i < rim; ++i) {
        const double angle = 6.283185307179586 * i / rim;
        mesh.vertex(int16_t(std::lround(2000 * std::cos(angle))), int16_t(std::lround(2000 * std::sin(angle))),
                    int16_t(i % 7));
    }
    for (int i = 0; i < rim; ++i)
        mesh.triangle(apex, 1 + i, 1 + (i + 1) % rim);
    for (auto _ : state) {
        vc::compiler::LodBuildResult result = mesh.build();
        benchmark::DoNotOptimize(result.lodWedges.data());
    }
    state.counters["degree"] = double(rim);
}
BENCHMARK(BM_LodCollapseOrderFan)->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

} // namespace
