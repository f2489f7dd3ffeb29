/*
 * Times two mesh operations on synthetic data: posing vertices between animation frames, and
 * building the face list of a reduced LOD mesh. The random generators have fixed seeds, so each
 * run gets the same input. Both benchmarks make one call before the loop to size the output, then
 * reuse that output and report allocations per iteration, which shows whether repeated calls still
 * allocate.
 */
#include "bench/allocation_counter.h"
#include "engine/resources/resource_classes.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

// Posing a 1,000-vertex mesh between two frames and placing it.
// Target: at most 10 µs, no allocation once the sizes are settled.
void BM_PoseVertices1000(benchmark::State& state) {
    constexpr int32_t VertexCount = 1000;
    constexpr int32_t Frames = 8;
    vc::UMesh mesh;
    mesh.frameVertexCount = VertexCount;
    mesh.frameCount = Frames;
    std::mt19937 random(3);
    std::uniform_real_distribution<float> coordinate(-500.0f, 500.0f);
    // Eight consecutive blocks of 1,000 positions, one block per frame.
    for (int32_t i = 0; i < VertexCount * Frames; ++i)
        mesh.vertices.push_back({coordinate(random), coordinate(random), coordinate(random)});
    mesh.sequences = {{vc::Name("Run"), vc::Name(), 0, Frames, 10.0f, {}}};
    mesh.scale = {0.5f, 0.5f, 0.25f};
    mesh.origin = {1, 2, 3};
    mesh.rotation = {200, 16384, -100};
    vc::MeshAnimState pose;
    std::vector<vc::Vector> out;
    float frame = 0.0f;
    const vc::Name run("Run");
    mesh.poseVertices(run, 0.3f, pose, out, VertexCount);
    uint64_t before = bench::allocations();
    for (auto _ : state) {
        // Steps through the sequence in small parts of a frame. Subtracting 1 keeps the remainder
        // (step 77 reaches 1.001 and becomes 0.001), so later laps fall on slightly different
        // positions.
        frame += 0.013f;
        if (frame >= 1.0f) frame -= 1.0f;
        benchmark::DoNotOptimize(mesh.poseVertices(run, frame, pose, out, VertexCount));
        benchmark::DoNotOptimize(out.data());
    }
    // kAvgIterations divides the difference by the iteration count, giving allocations per pose.
    state.counters["allocations"] =
        benchmark::Counter(double(bench::allocations() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PoseVertices1000);

// Building the faces of a 2,000-face LOD mesh at a reduced vertex count with
// morphing. Target: at most 50 µs, no allocation when called again.
void BM_BuildLodFaces2000(benchmark::State& state) {
    constexpr int Faces = 2000;
    constexpr int Vertices = 1200;
    constexpr int Wedges = 3000;
    vc::ULodMesh mesh;
    std::mt19937 random(5);
    for (int w = 0; w < Wedges; ++w) {
        // Wedges of high vertices collapse into lower ones.
        uint16_t vertex = uint16_t(w * Vertices / Wedges);
        mesh.wedges.push_back({vertex, uint8_t(random()), uint8_t(random())});
        // The target is always a lower wedge, so collapsing ends; wedge 0 maps to itself, which
        // also avoids a modulo by zero.
        mesh.collapseWedges.push_back(uint16_t(w == 0 ? 0 : random() % uint32_t(w)));
    }
    for (int f = 0; f < Faces; ++f) {
        // Corners are picked at random among the wedges, and f % 4 stays within the four materials
        // set below.
        mesh.faces.push_back(
            {{uint16_t(random() % Wedges), uint16_t(random() % Wedges), uint16_t(random() % Wedges)},
             uint16_t(f % 4)});
        // Levels spread evenly over 0 to 1199, so about three quarters of them lie below the count
        // of 900 used later.
        mesh.faceLevels.push_back(uint16_t(random() % Vertices));
    }
    mesh.materials = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    mesh.lodVertexCount = Vertices;
    mesh.leadingVertexCount = 16;
    std::vector<float> weights(Vertices, 0.4f);
    std::vector<vc::DrawTriangle> out;
    // 1200 × 3 / 4 = 900, and the morph start passed below is 900 × 7 / 10 = 630.
    const uint32_t lodCount = Vertices * 3 / 4;
    mesh.buildLodFaces(lodCount, true, lodCount * 7 / 10, weights, out);
    uint64_t before = bench::allocations();
    for (auto _ : state) {
        mesh.buildLodFaces(lodCount, true, lodCount * 7 / 10, weights, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["allocations"] =
        benchmark::Counter(double(bench::allocations() - before), benchmark::Counter::kAvgIterations);
    // Size of the list left by the last call, showing how many faces the reduced count yields.
    state.counters["faces"] = double(out.size());
}
BENCHMARK(BM_BuildLodFaces2000);

} // namespace
