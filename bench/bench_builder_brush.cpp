// Writing a 128 × 128 height field into the builder brush (33,281 polygons
// of one texture, linked), beside the literal link scan that its bucketed
// linking must agree with.

#include "bench/bench_brush.h"
#include "editor/geometry/builder_brush.h"
#include "tests/geometry/height_field.h"
#include "tests/geometry/link_scan.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

const vc::test::HeightField& field() {
    static const vc::test::HeightField made = vc::test::makeHeightField(128, 128, 1);
    return made;
}

void BM_WriteHeightFieldBrush(benchmark::State& state) {
    const BenchBrush b = benchBrush();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            vc::writeBuilderBrush(b.brush, field().vertices, field().faces, vc::Name(), false));
    const std::vector<vc::Poly>& polys = b.model->polys->polys;
    std::vector<int32_t> links;
    for (const vc::Poly& p : polys)
        links.push_back(p.link);
    state.counters["polygons"] = double(polys.size());
    state.counters["links_of_the_scan"] = links == vc::test::scannedLinks(polys) ? 1 : 0;
}
BENCHMARK(BM_WriteHeightFieldBrush)->Unit(benchmark::kMillisecond);

// The peer: the rule as written, every polygon against every later one.
void BM_LiteralLinkScan(benchmark::State& state) {
    const BenchBrush b = benchBrush();
    vc::writeBuilderBrush(b.brush, field().vertices, field().faces, vc::Name(), false);
    for (auto _ : state)
        benchmark::DoNotOptimize(vc::test::scannedLinks(b.model->polys->polys));
}
BENCHMARK(BM_LiteralLinkScan)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
