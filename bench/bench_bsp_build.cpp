// Building the tree of a level-sized polygon list, and turning it back into a merged list.

#include "editor/geometry/bsp_build.h"
#include "editor/geometry/model_build.h"
#include "editor/geometry/poly.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// The outward faces of random boxes (seeded, sides 16 to 128) inside a 4096-unit cube.
std::vector<vc::Poly> randomBoxFaces(int boxes) {
    // The fixed seed gives the same boxes on each run, so timings can be compared.
    std::mt19937 random(1234);
    // The lowest corner stays below 2048 - 128 = 1920, so even a side of 128 ends within 2048.
    std::uniform_real_distribution<float> side(16, 128), place(-2048, 2048 - 128);
    std::vector<vc::Poly> faces;
    for (int b = 0; b < boxes; ++b) {
        const float x0 = place(random), y0 = place(random), z0 = place(random);
        const float x1 = x0 + side(random), y1 = y0 + side(random), z1 = z0 + side(random);
        // Corners 0 to 3 go round the bottom at z0, and 4 to 7 lie above them in the same order at
        // z1.
        const vc::Vector c[8] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                                 {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
        // The winding makes the cross product of a face's first two edges point out of the box: 4,
        // 5, 6 runs along +X then +Y, which gives +Z. Reordering a row can turn its face inward.
        const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 4, 7, 3},
                                 {1, 2, 6, 5}, {0, 1, 5, 4}, {3, 7, 6, 2}};
        for (const auto& q : quads) {
            vc::Poly poly;
            for (int k : q)
                poly.vertices.push_back(c[k]);
            // Needs the vertices in place, as the normal comes from them.
            vc::geometry::computeNormal(poly);
            poly.base = poly.vertices[0];
            faces.push_back(poly);
        }
    }
    return faces;
}

// Whoever makes a Level must point model.polys at its own polys before building.
struct Level {
    vc::UModel model;
    vc::UPolys polys;
};

void BM_BuildBsp(benchmark::State& state) {
    // Six faces to a box: 6000 asks for 1000 boxes and gives back 6000 polygons.
    const std::vector<vc::Poly> faces = randomBoxFaces(int(state.range(0)) / 6);
    vc::rebuildingGeometry = false;
    for (auto _ : state) {
        state.PauseTiming();
        // A new model for each pass, so that no build starts with the nodes of the one before.
        Level level;
        level.polys.polys = faces;
        level.model.polys = &level.polys;
        state.ResumeTiming();
        vc::geometry::buildBsp(level.model, 1, 12, 1);
        benchmark::DoNotOptimize(level.model.nodes.size());
        state.counters["nodes"] = double(level.model.nodes.size());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BuildBsp)->Arg(6000)->Arg(24000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BspToPolysAndMerge(benchmark::State& state) {
    Level level;
    level.polys.polys = randomBoxFaces(4000);
    level.model.polys = &level.polys;
    vc::rebuildingGeometry = false;
    // The tree is built once, untimed, from 4000 boxes or 24,000 faces; the loop then converts
    // this same tree each time.
    vc::geometry::buildBsp(level.model, 1, 12, 1);
    for (auto _ : state) {
        vc::geometry::bspToPolys(level.model, true, 0);
        // Must follow bspToPolys, since it merges the list which that call has just written from
        // the tree.
        vc::geometry::mergeCoplanars(level.model, false, false);
        benchmark::DoNotOptimize(level.polys.polys.size());
    }
    state.counters["polygons"] = double(level.polys.polys.size());
}
BENCHMARK(BM_BspToPolysAndMerge)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
