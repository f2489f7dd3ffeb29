// Plane operations on polygons: classification alone must not allocate.

#include "allocation_counter.h"

#include "editor/geometry/model_build.h"
#include "editor/geometry/point_grid.h"
#include "editor/geometry/poly.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Octagons at several heights and tilts, so classification sees every side code.
std::vector<vc::Poly> octagons() {
    // Height steps through -3.5 to 3.5 and tilt through 0 to 1.2. At i = 0 the octagon is flat at
    // z = -3.5, wholly below the plane z = 0; at i = 9 height is -2.5 and tilt 1.2, so z runs from
    // about -14.5 to 9.5 and the plane cuts it.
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
    // Read after the octagons are built, so their allocations stay out of the figure.
    uint64_t before = bench::allocations();
    size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index only because there are exactly 64 octagons, a power of two.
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
    // The remainder in the timed loop needs at least one polygon here. A tilt of 0.6 or more moves
    // z by at least 6 either way, beyond the largest height of 3.5, so some always span.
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

// 100,000 points in a 16384-unit cube, 2 % of them within 0.25 of an earlier one.
void BM_WeldPoints(benchmark::State& state) {
    std::mt19937 random(3);
    // Jitter of 0.14 on each axis moves a point by at most 0.14 * sqrt(3), about 0.243, which
    // keeps it within 0.25.
    std::uniform_real_distribution<float> coordinate(-8192, 8192), jitter(-0.14f, 0.14f);
    std::vector<vc::Vector> points;
    for (int i = 0; i < 100000; ++i) {
        // The first copy is made at i = 49, when there are already points to pick from.
        if (i % 50 == 49) {
            vc::Vector near = points[size_t(random()) % points.size()];
            points.push_back({near.X + jitter(random), near.Y + jitter(random), near.Z + jitter(random)});
        } else {
            points.push_back({coordinate(random), coordinate(random), coordinate(random)});
        }
    }
    size_t welded = 0;
    for (auto _ : state) {
        std::vector<int32_t> numbers = vc::geometry::weldPoints(points);
        // Reset on each pass, so the counter reports one pass and not the sum. A point counts when
        // its number is not its own index: numbers 0, 1, 0 give 1.
        welded = 0;
        for (size_t i = 0; i < numbers.size(); ++i)
            welded += numbers[i] != int32_t(i);
        benchmark::DoNotOptimize(numbers.data());
    }
    state.counters["welded"] = double(welded);
}
BENCHMARK(BM_WeldPoints)->Unit(benchmark::kMillisecond);

// 100,000 lookups of slightly varied copies of 5,000 directions (normal tolerance).
void BM_SharedVectors(benchmark::State& state) {
    std::mt19937 random(5);
    // Two copies of one direction differ by at most 1e-5 on an axis, half the 2e-5 tolerance.
    std::uniform_real_distribution<float> unit(-1, 1), jitter(-5e-6f, 5e-6f);
    std::vector<vc::Vector> directions, lookups;
    for (int i = 0; i < 5000; ++i)
        directions.push_back(vc::safeNormal({unit(random), unit(random), unit(random)}));
    for (int i = 0; i < 100000; ++i) {
        vc::Vector d = directions[size_t(random()) % directions.size()];
        lookups.push_back({d.X + jitter(random), d.Y + jitter(random), d.Z + jitter(random)});
    }
    // The plain loop once, untimed, for the results the grid must give.
    std::vector<vc::Vector> byLoop;
    std::vector<int32_t> expected;
    for (const vc::Vector& v : lookups)
        expected.push_back(vc::addUniqueVector(byLoop, v, true, 2e-5f));
    bool same = true;
    for (auto _ : state) {
        // A new list for each pass, so every pass starts empty and its indices can be compared
        // with the expected ones.
        std::vector<vc::Vector> list;
        vc::geometry::SharedVectors shared(list, 2e-5f);
        // The lookup stands left of the &&, so it still runs after a mismatch and the timed work
        // stays the same.
        for (size_t i = 0; i < lookups.size(); ++i)
            same = shared.findOrAdd(lookups[i]) == expected[i] && same;
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["entries"] = double(byLoop.size());
    state.counters["same_as_loop"] = same ? 1 : 0;
}
BENCHMARK(BM_SharedVectors)->Unit(benchmark::kMillisecond);

} // namespace
