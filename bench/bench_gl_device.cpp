// The GL render device on the machine's OpenGL (llvmpipe under a virtual X
// server in CI): vertex streaming against a memcpy of the same bytes, the
// ambient-occlusion run at its levels, and the canvas and texture cache
// (targets: 5,000 non-smooth glyph tiles of one font page plus the flush at
// most 0.5 ms in one draw call; textureFor of an uploaded texture at most
// 50 ns). Run under xvfb-run.
#include "engine/core/class.h"
#include "engine/render/gl/gl_render_device.h"
#include "engine/resources/resource_classes.h"
#include "tests/render/gl/gl_context.h"
#include "tests/support/type_builder.h"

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

// A 256 x 256 P8 font page with a palette, made in memory.
struct FontPage {
    vc::test::TypeBuilder types{"BenchCanvasTypes"};
    vc::UPalette palette;
    vc::UTexture texture;

    FontPage() {
        using PT = vc::PropertyType;
        vc::UClass* cls = types.cls("Texture")
                              .prop(PT::ByteProperty, "Format")
                              .prop(PT::ObjectProperty, "Palette")
                              .prop(PT::BoolProperty, "bMasked")
                              .prop(PT::ObjectProperty, "AnimNext")
                              .link();
        texture.name = vc::Name("BenchFontPage");
        texture.objectClass = cls;
        texture.values = vc::allocateValueBlock(cls->size);
        cls->initializeValues(texture.values);
        vc::UObject* paletteObject = &palette;
        std::memcpy(texture.propertyValue(vc::Name("Palette"), 0), &paletteObject, sizeof paletteObject);
        for (uint32_t k = 0; k < 256; ++k) palette.colors.push_back(k * 0x010101u | 0xFF000000u);
        vc::Mip mip{.USize = 256, .VSize = 256, .data = {}};
        mip.data.resize(256 * 256);
        for (size_t i = 0; i < mip.data.size(); ++i) mip.data[i] = uint8_t(i * 7);
        texture.mips.push_back(std::move(mip));
    }
};

// Arg 0: the canvas's own work (the batch is built and dropped); arg 1: with
// the flush that streams it and issues its draw (llvmpipe rasterises on its
// own threads afterwards; glFinish waits for it outside the timing).
void BM_CanvasGlyphTiles(benchmark::State& state) {
    vc::GLRenderDevice* device = sharedDevice(state);
    if (!device) return;
    FontPage page;
    vc::GLCanvas& canvas = *device->glCanvas;
    const vc::CanvasColor colour{1.0f, 0.8f, 0.2f, 1.0f};
    const bool flush = state.range(0) != 0;
    constexpr int Tiles = 5000;
    uint64_t draws = 0;
    for (auto _ : state) {
        canvas.beginFrame(FrameWidth, FrameHeight);
        const uint64_t before = device->sceneProgram->drawCount;
        for (int i = 0; i < Tiles; ++i) {
            const float x = float((i % 160) * 8), y = float((i / 160) * 12);
            const float u = float((i % 32) * 8), v = float((i / 32 % 21) * 12);
            canvas.drawTile(&page.texture, 1, false, x, y, 8, 12, u, v, 8, 12, colour);
        }
        if (flush) canvas.flush();
        draws = device->sceneProgram->drawCount - before;
        state.PauseTiming();
        glFinish();
        state.ResumeTiming();
    }
    // The page dies with this function: its record must not outlive it.
    device->textureCache->clear();
    state.counters["draws"] = double(draws);
    state.SetItemsProcessed(int64_t(state.iterations()) * Tiles);
}
BENCHMARK(BM_CanvasGlyphTiles)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_TextureForUploaded(benchmark::State& state) {
    vc::GLRenderDevice* device = sharedDevice(state);
    if (!device) return;
    FontPage page;
    vc::GLTextureCache& cache = *device->textureCache;
    if (!cache.textureFor(&page.texture)) state.SkipWithError("the page did not upload");
    for (auto _ : state) benchmark::DoNotOptimize(cache.textureFor(&page.texture));
    cache.clear();
}
BENCHMARK(BM_TextureForUploaded);

} // namespace
