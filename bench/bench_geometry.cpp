// Plane operations on polygons: classification alone must not allocate.

#include "allocation_counter.h"

#include "editor/geometry/poly.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// Octagons at several heights and tilts, so classification sees every side code.
std::vector<vc::Poly> octagons() {
    std::vector<vc::Poly> polys;
    for (int i = 0; i < 64; ++i) {
        vc::Poly poly;
        float height = float(i % 8) - 3.5f, tilt = float(i % 5) * 0.3f;
        for (int k = 0; k < 8; ++k) {
            float angle = float(k) * 0.785398f;
            float x = 10 * std::cos(angle), y = 10 * std::sin(angle);
            poly.vertices.push_back({x, y, height + tilt * x});
        }
        polys.push_back(poly);
    }
    return polys;
}

void BM_ClassifyByPlane(benchmark::State& state) {
    std::vector<vc::Poly> polys = octagons();
    vc::Poly back;
    uint64_t before = bench::allocations();
    size_t i = 0;
    for (auto _ : state) {
        int side = vc::geometry::splitByPlane(polys[i++ & 63], {0, 0, 0}, {0, 0, 1}, nullptr, &back, false);
        benchmark::DoNotOptimize(side);
    }
    state.counters["allocs/op"] = double(bench::allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ClassifyByPlane);

void BM_SplitByPlane(benchmark::State& state) {
    std::vector<vc::Poly> polys = octagons();
    // Only spanning octagons: every call cuts.
    std::vector<vc::Poly> spanning;
    for (const vc::Poly& poly : polys)
        if (vc::geometry::split(poly, {0, 0, 0}, {0, 0, 1}, nullptr, nullptr) == vc::geometry::Spanning)
            spanning.push_back(poly);
    vc::Poly front, back;
    size_t i = 0;
    for (auto _ : state) {
        int side = vc::geometry::split(spanning[i++ % spanning.size()], {0, 0, 0}, {0, 0, 1}, &front, &back);
        benchmark::DoNotOptimize(side);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_SplitByPlane);

} // namespace
