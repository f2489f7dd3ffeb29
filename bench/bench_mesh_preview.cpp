// The Mesh Viewer's preview of one frame of a 5,000-triangle mesh: the fit,
// the view transform of every point, the depth sort and the flat shade.

#include "editor/panels/mesh_preview.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// A closed grid over a sphere: 50 rings of 50 quads, two triangles each.
void sphereMesh(std::vector<vc::Vector>& points, std::vector<vc::DrawTriangle>& triangles) {
    constexpr int rings = 50, segments = 50;
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const float theta = 3.14159265f * float(r) / rings, phi = 6.2831853f * float(s) / segments;
            points.push_back({100.0f * std::sin(theta) * std::cos(phi), 100.0f * std::sin(theta) * std::sin(phi),
                              120.0f * std::cos(theta)});
        }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const int a = r * segments + s, b = r * segments + (s + 1) % segments;
            const int c = a + segments, d = b + segments;
            vc::DrawTriangle t;
            t.vertex[0] = a, t.vertex[1] = b, t.vertex[2] = c;
            triangles.push_back(t);
            t.vertex[0] = b, t.vertex[1] = d, t.vertex[2] = c;
            triangles.push_back(t);
        }
}

void BM_MeshPreview5000Triangles(benchmark::State& state) {
    std::vector<vc::Vector> points;
    std::vector<vc::DrawTriangle> triangles;
    sphereMesh(points, triangles);
    vc::editor::MeshPreviewView view{0.4f, 0.2f, 1.0f, 0.0f, 0.0f, 640.0f, 480.0f};
    for (auto _ : state) {
        view.yaw += 0.01f;
        benchmark::DoNotOptimize(vc::editor::meshPreviewTriangles(points, triangles, view));
    }
    state.counters["triangles"] = double(triangles.size());
}
BENCHMARK(BM_MeshPreview5000Triangles)->Unit(benchmark::kMillisecond);

} // namespace
