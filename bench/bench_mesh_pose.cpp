// Posing a level-of-detail mesh for drawing: 2,000 vertices and 4,000 faces
// (a torus grid), at a reduced count with morphing, animated between two
// frames; the scratch lists are reused, so a repeated pose allocates nothing.

#include "bench/allocation_counter.h"
#include "engine/render/scene_renderer.h"
#include "tests/render/recording_render_device.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// 50 × 40 gives 2,000 vertices, which fit the 16-bit indices, and two triangles per cell give
// 4,000 faces.
constexpr int kColumns = 50;
constexpr int kRows = 40;

// Vertex i collapses onto i / 2; every face is drawn from the count that
// keeps its corners.
void buildTorus(vc::ULodMesh& mesh) {
    const int count = kColumns * kRows;
    for (int frame = 0; frame < 2; ++frame)
        for (int i = 0; i < count; ++i) {
            // The column runs around the ring and the row around the tube. Frame 1 has a tube
            // radius of 68 instead of 60, so vertex 0 moves from x = 260 to x = 268 and there is
            // real motion to interpolate.
            const double u = 2.0 * M_PI * (i % kColumns) / kColumns, v = 2.0 * M_PI * (i / kColumns) / kRows;
            const double r = 200.0 + (60.0 + 8.0 * frame) * std::cos(v);
            mesh.vertices.push_back(
                {float(r * std::cos(u)), float(r * std::sin(u)), float((60.0 + 8.0 * frame) * std::sin(v))});
        }
    for (int i = 0; i < count; ++i) {
        // One wedge per vertex with the same index, so one collapse rule serves both lists.
        // Texture coordinates peak at 245 and 234, within a byte.
        mesh.wedges.push_back({uint16_t(i), uint8_t(i % kColumns * 5), uint8_t(i / kColumns * 6)});
        // Each index but 0 maps to a lower one (1999, 999, 499 and so on down to 0), so following
        // the chain always ends.
        mesh.collapsePoints.push_back(uint16_t(i / 2));
        mesh.collapseWedges.push_back(uint16_t(i / 2));
    }
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c) {
            // Wrapping both ways closes the surface: the cell at row 39, column 49 has corners
            // 1999, 1950, 49 and 0.
            const auto at = [](int row, int column) {
                return uint16_t((row % kRows) * kColumns + column % kColumns);
            };
            const uint16_t a = at(r, c), b = at(r, c + 1), d = at(r + 1, c), e = at(r + 1, c + 1);
            // One more than the highest corner of the cell: the first cell has corners 0, 1, 50
            // and 51, so level 52. Both its triangles share the level, pushed twice to keep
            // faceLevels parallel to faces.
            const auto level = uint16_t(std::max({a, b, d, e}) + 1);
            mesh.faces.push_back({{a, b, e}, 0});
            mesh.faces.push_back({{a, e, d}, 0});
            mesh.faceLevels.push_back(level);
            mesh.faceLevels.push_back(level);
        }
    mesh.materials = {{0, 0}};
    // The name must match the sequence the benchmark asks for.
    mesh.sequences = {vc::MeshSequence{vc::Name("Breathe"), vc::Name(), 0, 2, 10.0f, {}}};
    mesh.frameVertexCount = count;
    mesh.frameCount = 2;
    mesh.scale = {1, 1, 1};
    mesh.lodVertexCount = uint32_t(count);
    mesh.lodStrength = 1.0f;
    mesh.lodMinVerts = 10;
    mesh.lodMorph = 0.3f;
}

// Target 100 µs per pose, no allocation after the first.
void BM_PoseLodMesh(benchmark::State& state) {
    vc::ULodMesh mesh;
    buildTorus(mesh);
    vc::UObject animActor;
    vc::SceneRenderer renderer(std::make_unique<vc::test::RecordingRenderDevice>());
    const vc::SceneRenderer::MeshTransform transform{{10, 20, 30}, {0, 1.5f, 0}, {-1.5f, 0, 0}, {0, 0, 1.5f}};
    vc::SceneRenderer::MeshLod wanted;
    wanted.lodMesh = &mesh;
    wanted.lodActive = true;
    wanted.morphing = true;
    wanted.lodCount = int32_t(state.range(0));
    // 0.7 goes with the mesh's lodMorph of 0.3: morphing starts at 1400 for a count of 2000, and
    // at 840 for 1200.
    wanted.morphStart = int32_t(double(wanted.lodCount) * 0.7);
    wanted.lodValue = float(wanted.lodCount);
    const vc::Name sequence("Breathe");
    auto pose = [&](float frame) {
        // A fresh copy for each call, so every pose starts from the same request whatever poseMesh
        // does to its argument.
        vc::SceneRenderer::MeshLod lod = wanted;
        const std::vector<vc::DrawTriangle>* faces = &renderer.meshTriangles(&mesh);
        renderer.poseMesh(&animActor, &mesh, sequence, frame, lod, transform, faces);
        return faces->size();
    };
    // Lets the scratch lists reach their size before allocations are counted.
    pose(0.0f);
    size_t faces = 0;
    float frame = 0.0f;
    const uint64_t before = bench::allocations();
    for (auto _ : state) {
        faces += pose(frame);
        frame = frame >= 0.99f ? 0.0f : frame + 0.01f;
        benchmark::DoNotOptimize(renderer.meshWorldNormals.data());
    }
    state.counters["allocs/op"] = double(bench::allocations() - before) / double(state.iterations());
    state.counters["faces"] = double(faces) / double(state.iterations());
}
// The full vertex count, then a reduced one.
BENCHMARK(BM_PoseLodMesh)->Arg(2000)->Arg(1200)->Unit(benchmark::kMicrosecond);

} // namespace
