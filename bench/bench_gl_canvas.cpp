// The device's canvas and texture cache on the machine's OpenGL (llvmpipe
// under a virtual X server in CI). Run under xvfb-run.
// Targets: 5,000 non-smooth glyph tiles of one font page plus the flush at
// most 0.5 ms in one draw call; textureFor of an uploaded texture at most 50 ns.
#include "engine/core/class.h"
#include "engine/render/gl/gl_render_device.h"
#include "engine/resources/resource_classes.h"
#include "tests/render/gl/gl_context.h"
#include "tests/support/type_builder.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr int FrameWidth = 1280;
constexpr int FrameHeight = 720;

vc::GLRenderDevice* sharedDevice(benchmark::State& state) {
    static std::unique_ptr<vc::GLRenderDevice> device;
    static std::string error;
    if (!device && error.empty() && vc::test::makeHiddenGLContext(FrameWidth, FrameHeight, false, error))
        device = std::make_unique<vc::GLRenderDevice>();
    if (!device) state.SkipWithError(("no OpenGL 3.3 core context: " + error).c_str());
    return device.get();
}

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
        vc::Mip mip{.USize = 256, .VSize = 256};
        mip.data.resize(256 * 256);
        for (size_t i = 0; i < mip.data.size(); ++i) mip.data[i] = uint8_t(i * 7);
        texture.mips.push_back(std::move(mip));
    }
};

void BM_CanvasGlyphTiles(benchmark::State& state) {
    vc::GLRenderDevice* device = sharedDevice(state);
    if (!device) return;
    FontPage page;
    vc::GLCanvas& canvas = *device->glCanvas;
    const vc::CanvasColor colour{1.0f, 0.8f, 0.2f, 1.0f};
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
        canvas.flush();
        draws = device->sceneProgram->drawCount - before;
    }
    glFinish();
    // The page dies with this function: its record must not outlive it.
    device->textureCache->clear();
    state.counters["draws"] = double(draws);
    state.SetItemsProcessed(int64_t(state.iterations()) * Tiles);
}
BENCHMARK(BM_CanvasGlyphTiles)->Unit(benchmark::kMicrosecond);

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
