// CSG of random box brushes into a level, then the level's tree, zones and
// optimisation rebuilt from the result, with the time of each phase.

#include "editor/geometry/bsp_build.h"
#include "editor/geometry/csg_filter.h"
#include "editor/geometry/model_build.h"
#include "editor/geometry/model_nodes.h"
#include "editor/geometry/poly.h"
#include "editor/geometry/vector_ops.h"
#include "editor/geometry/zone_build.h"
#include "tests/geometry/box_faces.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace vc;
using namespace vc::geometry;

struct Brush {
    std::vector<Poly> faces;
    bool subtract;
};

std::vector<Brush> randomBrushes(int count) {
    std::mt19937 random(1234);
    const float side = 400.0f * std::cbrt(float(count));
    std::uniform_real_distribution<float> where(-side / 2, side / 2);
    std::uniform_int_distribution<int> size(4, 16), kind(0, 3);
    std::vector<Brush> brushes;
    for (int i = 0; i < count; ++i) {
        Vector centre{std::round(where(random) / 16) * 16, std::round(where(random) / 16) * 16,
                      std::round(where(random) / 16) * 16};
        Vector half{size(random) * 8.0f, size(random) * 8.0f, size(random) * 8.0f};
        brushes.push_back({vc::test::boxFaces(centre - half, centre + half, false), kind(random) != 0});
    }
    return brushes;
}

// One brush applied to the level: its polygons through the level, the level's through it, clean-up.
void applyBrush(UModel& level, const Brush& brush) {
    const int operation = brush.subtract ? 2 : 1;
    for (const Poly& face : brush.faces) {
        Poly copy = face;
        copy.link = int32_t(level.surfaces.size());
        filterPolyFromRoot(brush.subtract ? csgSubtractFragment : csgAddFragment, level, copy);
    }
    if (!level.nodes.empty()) {
        UModel scratch;
        UPolys polys;
        polys.polys = brush.faces;
        scratch.polys = &polys;
        scratch.outside = 1;
        buildBsp(scratch, 0, 0, 1);
        buildBound(scratch);
        const Sphere& s = scratch.boundingSphere;
        filterWorldThroughBrush(level, scratch, operation, 0, {s.X, s.Y, s.Z}, s.W);
        cleanupFromRoot(level);
    }
}

void BM_CsgAndRebuild(benchmark::State& state) {
    const std::vector<Brush> brushes = randomBrushes(int(state.range(0)));
    double csg = 0, rebuild = 0;
    size_t nodes = 0, leaves = 0;
    for (auto _ : state) {
        UModel level;
        UPolys polys;
        level.polys = &polys;
        level.outside = 0;
        geometryProblemCount = 0;
        auto t0 = std::chrono::steady_clock::now();
        {
            // Points are only appended while brushes are applied.
            PointSearchScope points(level);
            for (const Brush& brush : brushes)
                applyBrush(level, brush);
        }
        auto t1 = std::chrono::steady_clock::now();
        rebuildingGeometry = true;
        bspToPolys(level, true, 0);
        mergeCoplanars(level, false, false);
        buildBsp(level, 1, 12, 0);
        compact(level, true);
        buildZones(nullptr, level);
        optimizeGeometry(level);
        buildBounds(level);
        rebuildingGeometry = false;
        auto t2 = std::chrono::steady_clock::now();
        csg += std::chrono::duration<double>(t1 - t0).count();
        rebuild += std::chrono::duration<double>(t2 - t1).count();
        nodes = level.nodes.size();
        leaves = level.leaves.size();
    }
    const double runs = double(state.iterations());
    state.counters["csg_ms"] = 1000 * csg / runs;
    state.counters["rebuild_ms"] = 1000 * rebuild / runs;
    state.counters["nodes"] = double(nodes);
    state.counters["leaves"] = double(leaves);
}
BENCHMARK(BM_CsgAndRebuild)->Arg(125)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace
