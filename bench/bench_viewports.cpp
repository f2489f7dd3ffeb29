// The viewports' level walks and line drawing. Targets: the edge list of a
// model of 100,000 nodes under 50 ms, surface picking over 100,000 nodes
// under 10 ms, 50,000 segments projected and clipped into a line sink under
// 5 ms. No outside program does the same; the copy of the model's points is
// a floor for the walks.

#include "editor/app/viewport_camera.h"
#include "editor/app/viewport_overlays.h"
#include "engine/resources/resource_classes.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using vc::editor::Segment;

constexpr int kColumns = 400, kRows = 250;

// A floor of 400 x 250 unit quads (100,000 nodes) sharing their corners,
// each node a little higher than the one before, so a ray from above meets
// every plane nearer than the last and tests every polygon.
vc::UModel& gridModel() {
    static vc::UModel m;
    if (!m.nodes.empty()) return m;
    auto point = [](int x, int y) { return int32_t(y * (kColumns + 1) + x); };
    for (int y = 0; y <= kRows; ++y)
        for (int x = 0; x <= kColumns; ++x)
            m.points.push_back({float(x) * 64, float(y) * 64, 0});
    m.surfaces.resize(1);
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kColumns; ++x) {
            vc::BspNode node;
            node.firstVertex = int32_t(m.vertexPool.size());
            node.vertexCount = 4;
            node.surface = 0;
            node.plane = {0, 0, 1, float(m.nodes.size()) * 1e-4f};
            for (int32_t p : {point(x, y), point(x + 1, y), point(x + 1, y + 1), point(x, y + 1)})
                m.vertexPool.push_back({p, 0});
            m.nodes.push_back(node);
        }
    return m;
}

void BM_CollectLevelEdges(benchmark::State& state) {
    const vc::UModel& model = gridModel();
    for (auto _ : state) benchmark::DoNotOptimize(vc::editor::collectLevelEdges(&model));
    state.counters["nodes"] = double(model.nodes.size());
}
BENCHMARK(BM_CollectLevelEdges)->Unit(benchmark::kMillisecond);

// Floor for the edge walk: one pass copying each node's corner points.
void BM_FloorCopyNodePoints(benchmark::State& state) {
    const vc::UModel& model = gridModel();
    for (auto _ : state) {
        std::vector<Segment> copy;
        copy.reserve(model.vertexPool.size());
        for (const vc::BspVert& v : model.vertexPool)
            copy.push_back({model.points[size_t(v.point)], model.points[size_t(v.point)]});
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_FloorCopyNodePoints)->Unit(benchmark::kMillisecond);

void BM_PickSurface(benchmark::State& state) {
    vc::ULevel level;
    level.model = &gridModel();
    // Down at the last quad of the floor, from high above.
    const vc::Vector origin{float(kColumns) * 64 - 32, float(kRows) * 64 - 32, 10000};
    for (auto _ : state) benchmark::DoNotOptimize(vc::editor::pickSurface(&level, origin, {0, 0, -1}));
    if (vc::editor::pickSurface(&level, origin, {0, 0, -1}) != 0) state.SkipWithError("the floor was not hit");
    level.model = nullptr;
}
BENCHMARK(BM_PickSurface)->Unit(benchmark::kMillisecond);

// 50,000 segments around the camera (about one in nine wholly behind it),
// projected, clipped and handed to a sink that keeps them.
class KeepingSink : public vc::editor::LineSink {
public:
    void line(ImVec2 a, ImVec2 b, vc::editor::LineColour, float) override { lines.push_back({a, b}); }
    void rect(ImVec2, ImVec2, vc::editor::LineColour, float) override {}
    void image(uint32_t, ImVec2, ImVec2) override {}
    std::vector<std::pair<ImVec2, ImVec2>> lines;
};

void BM_ProjectSegments(benchmark::State& state) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> spread(-2000, 4000), side(-3000, 3000);
    std::vector<Segment> segments(50000);
    for (Segment& s : segments) {
        s.a = {spread(random), side(random), side(random)};
        s.b = {spread(random), side(random), side(random)};
    }
    const vc::editor::CameraView view(vc::editor::PerspectiveCamera{{0, 0, 0}, {1000, 3000, 0}},
                                      {{0, 0}, {1280, 720}});
    KeepingSink sink;
    sink.lines.reserve(segments.size());
    for (auto _ : state) {
        sink.lines.clear();
        vc::editor::drawSegments(sink, view, segments, vc::editor::kSelectedColour, 1.5f);
        benchmark::DoNotOptimize(sink.lines.data());
    }
    state.counters["drawn"] = double(sink.lines.size());
}
BENCHMARK(BM_ProjectSegments)->Unit(benchmark::kMillisecond);

} // namespace
