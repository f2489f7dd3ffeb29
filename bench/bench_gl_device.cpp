// The GL render device on the machine's OpenGL (llvmpipe under a virtual X
// server in CI): vertex streaming against a memcpy of the same bytes, and the
// ambient-occlusion run at its levels. Run under xvfb-run.
#include "engine/render/gl/gl_render_device.h"
#include "tests/render/gl/gl_context.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int FrameWidth = 1280;
constexpr int FrameHeight = 720;
constexpr size_t StreamedVertices = 60000;

// The device of the whole run, in a hidden window; null without a context.
vc::GLRenderDevice* sharedDevice(benchmark::State& state) {
    static std::unique_ptr<vc::GLRenderDevice> device;
    static std::string error;
    if (!device && error.empty() && vc::test::makeHiddenGLContext(FrameWidth, FrameHeight, false, error))
        device = std::make_unique<vc::GLRenderDevice>();
    if (!device) state.SkipWithError(("no OpenGL 3.3 core context: " + error).c_str());
    return device.get();
}

std::vector<vc::SceneVertex> vertexList() {
    std::vector<vc::SceneVertex> vertices(StreamedVertices);
    for (size_t i = 0; i < vertices.size(); ++i) vertices[i].position[0] = float(i);
    return vertices;
}

void BM_StreamVertices(benchmark::State& state) {
    vc::GLRenderDevice* device = sharedDevice(state);
    if (!device) return;
    auto vertices = vertexList();
    for (auto _ : state) device->streamVertices(vertices);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(vertices.size() * sizeof(vc::SceneVertex)));
}
BENCHMARK(BM_StreamVertices);

// The peer: the same bytes copied into memory already mapped.
void BM_MemcpyVertices(benchmark::State& state) {
    auto vertices = vertexList();
    std::vector<vc::SceneVertex> target(vertices.size());
    for (auto _ : state) {
        std::memcpy(target.data(), vertices.data(), vertices.size() * sizeof(vc::SceneVertex));
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(vertices.size() * sizeof(vc::SceneVertex)));
}
BENCHMARK(BM_MemcpyVertices);

std::vector<vc::SceneVertex> face(std::array<float, 12> corners) {
    std::vector<vc::SceneVertex> quad(4);
    for (size_t i = 0; i < 4; ++i) {
        std::memcpy(quad[i].position, &corners[i * 3], sizeof(float) * 3);
        quad[i].color[0] = quad[i].color[1] = quad[i].color[2] = quad[i].color[3] = 0.8f;
    }
    return {quad[0], quad[1], quad[2], quad[0], quad[2], quad[3]};
}

// A floor meeting a wall, both fully weighted, then the run and its wait.
void BM_AmbientOcclusion(benchmark::State& state) {
    vc::GLRenderDevice* device = sharedDevice(state);
    if (!device) return;
    auto level = uint8_t(state.range(0));
    device->configureFrame(FrameWidth, FrameHeight, 0, level, false);
    const float tanX = 1.0f, tanY = 0.5625f, nearPlane = 4.0f, farPlane = 4000.0f;
    auto matrix = vc::test::perspectiveMatrix(tanX, tanY, nearPlane, farPlane);
    device->setViewProjection(matrix.data());
    device->setSurfaceFlags(0);
    device->setDepthTest(true);
    device->setBlendMode(uint8_t(vc::BlendMode::Opaque));
    device->setOcclusionWeight(uint8_t(vc::OcclusionWeight::Full));
    device->drawVertices(face({-400, -40, -10, 400, -40, -10, 400, -40, -150, -400, -40, -150}), false);
    device->drawVertices(face({-400, -40, -150, 400, -40, -150, 400, 300, -150, -400, 300, -150}), false);
    // A first run sizes the work targets and lets the driver build its shaders.
    device->renderAmbientOcclusion(nearPlane, farPlane, tanX, tanY);
    glFinish();
    for (auto _ : state) {
        device->renderAmbientOcclusion(nearPlane, farPlane, tanX, tanY);
        glFinish();
    }
    device->resolveFrame(FrameWidth, FrameHeight, false);
}
BENCHMARK(BM_AmbientOcclusion)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
