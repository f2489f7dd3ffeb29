// Writing and reading the text form of polygon lists of 10,000 and 50,000
// four-vertex polygons (the target: 50,000 each way within 250 ms, the time
// growing linearly with the count, so the per-polygon figure stays flat).
// There is no peer: no other reader of this text is installed.

#include "editor/geometry/poly_list_text.h"
#include "engine/resources/resource_classes.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

// Fills the list with count quads of random place and size.
void fillQuads(vc::UPolys& polys, int64_t count) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> coordinate(-8192.0f, 8192.0f);
    const vc::Name item("Face");
    for (int64_t i = 0; i < count; ++i) {
        vc::Poly poly;
        const vc::Vector corner{coordinate(random), coordinate(random), coordinate(random)};
        const float side = 16.0f + float(i % 7) * 32.0f;
        poly.vertices = {corner,
                         {corner.X + side, corner.Y, corner.Z},
                         {corner.X + side, corner.Y + side, corner.Z},
                         {corner.X, corner.Y + side, corner.Z}};
        poly.base = corner;
        poly.normal = {0, 0, 1};
        poly.textureU = {1, 0, 0};
        poly.textureV = {0, 1, 0};
        poly.itemName = item;
        poly.polyFlags = uint32_t(i % 3) * 0x100;
        poly.link = int32_t(i);
        poly.panU = int16_t(i % 5);
        polys.polys.push_back(std::move(poly));
    }
}

void BM_ExportPolyList(benchmark::State& state) {
    vc::UPolys polys;
    fillQuads(polys, state.range(0));
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = vc::exportPolyList(polys);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = double(bytes);
    state.counters["per_polygon"] =
        benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExportPolyList)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_ImportPolyList(benchmark::State& state) {
    vc::UPolys polys;
    fillQuads(polys, state.range(0));
    const std::string text = vc::exportPolyList(polys);
    for (auto _ : state) {
        vc::importPolyList(polys, text.data(), text.size());
        benchmark::DoNotOptimize(polys.polys.data());
    }
    if (polys.polys.size() != size_t(state.range(0))) state.SkipWithError("polygons were lost");
    state.counters["per_polygon"] =
        benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_ImportPolyList)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

} // namespace
