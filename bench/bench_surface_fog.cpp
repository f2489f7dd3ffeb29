// Surface fog maps of a view: 200 surfaces of 16 x 16 lightmap samples
// under two fog volumes that reach every sample (51,200 samples, 102,400
// density evaluations), recomputed for a moving eye (target 2 ms) and
// reused for a still one (target 20 us). Page uploads are no-ops: only the
// renderer's work and the atlas's fog block are measured.

#include "null_render_device.h"

#include "engine/render/model_transform.h"
#include "engine/render/scene_renderer.h"
#include "tests/render/fixtures/lightmap_fixture.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace vc;

constexpr int32_t kSurfaces = 200;
constexpr int32_t kSamples = 16;

class FogDevice : public bench::NullLevelDevice {
public:
    void updateLightmapPage(uint32_t, int, int, int, int, const uint8_t*) override {}
};

// Fills the renderer's level cache by hand, standing in for a walk of the level. The cache points
// at the model held here; the model is declared before the renderer, so it is destroyed after it.
struct FogScene {
    UModel model;
    std::unique_ptr<SceneRenderer> renderer;
    SceneRenderer::View view;

    FogScene() {
        // Surfaces 256 units wide in rows of 20, facing up.
        for (int32_t i = 0; i < kSurfaces; ++i) {
            // Integer division picks the row: 20 columns by 10 rows cover 5120 x 2560 units, the
            // last base being (4864, 2304).
            const Vector base{float(i % 20) * 256.0f, float(i / 20) * 256.0f, 0.0f};
            const int32_t s = test::addSurface(model, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, base);
            test::addLightmap(model, s, kSamples, kSamples, 16.0f);
        }
        renderer = std::make_unique<SceneRenderer>(std::make_unique<FogDevice>());
        renderer->levelAtlas.build(model, {}, identityModelTransform(), nullptr, nullptr, 0.0f);
        SceneRenderer::LevelCache& cache = renderer->levelCache;
        cache.levelModel = &model;
        cache.surfaceFogStamp.assign(kSurfaces, 0);
        cache.surfaceFog.assign(kSurfaces, SceneRenderer::SurfaceFogState{});
        cache.surfaceHasFog.assign(kSurfaces, 0);
        cache.surfaceNodes.assign(kSurfaces, {});
        // Each surface has one node with its own index, which is why the node arrays below also
        // have kSurfaces entries.
        for (int32_t s = 0; s < kSurfaces; ++s)
            cache.surfaceNodes[size_t(s)] = {s};
        // Must equal the stamp given to the nodes on the next line, which marks all of them as
        // visible in this view.
        renderer->visibleStamp = 1;
        cache.nodeVisibleStamp.assign(kSurfaces, 1);
        cache.nodeFogLights.assign(kSurfaces, 2);
        renderer->fogHash = 1;
        // Above the middle of the 5120 x 2560 field.
        view.eye = {2560, 1280, 600};
        view.lightsEnabled = true;
    }
    // Drops the cache's pointer to the model before the members are torn down.
    ~FogScene() { renderer->levelCache.levelModel = nullptr; }

    // A new view counter with the volumes seen from the view's eye.
    void prepare() {
        // Rises for a still eye too, so a surface is looked at again in each view and reuse has to
        // come from unchanged volumes, not from an unchanged counter.
        renderer->fogGeneration += 1;
        renderer->fogVolumes.clear();
        renderer->fogColorKeys.clear();
        for (const Vector& at : {Vector{2000, 1000, 100}, Vector{3000, 1500, 100}}) {
            // Volumes are kept relative to the eye: from the starting eye the first lies at (-560,
            // -280, -500). Moving the eye therefore changes them, while a still eye rebuilds the
            // same values.
            const Vector relative{at.X - view.eye.X, at.Y - view.eye.Y, at.Z - view.eye.Z};
            renderer->fogVolumes.push_back(makeFogVolume(relative, 255, 64, 1.0f));
            // Pushed in step with fogVolumes, so both lists keep the same length and order.
            renderer->fogColorKeys.push_back({16384, 16384, 16384});
        }
    }
    // Returns how many surfaces reported fog; the benchmarks compare this with kSurfaces.
    int32_t update() {
        int32_t fogged = 0;
        for (int32_t s = 0; s < kSurfaces; ++s)
            fogged += renderer->updateSurfaceFog(s, view) ? 1 : 0;
        return fogged;
    }
};

void BM_SurfaceFogMovingEye(benchmark::State& state) {
    FogScene scene;
    // A first view outside the timing fills the fog state, and the density count is read only
    // after it.
    scene.prepare();
    scene.update();
    const int64_t before = scene.renderer->surfaceFogDensityCount;
    int64_t views = 0;
    int32_t fogged = 0;
    for (auto _ : state) {
        // Steps X from 2560 to 2561 and back, so each view differs from the one before without the
        // eye drifting away from the field.
        scene.view.eye.X += views % 2 ? -1.0f : 1.0f;
        scene.prepare();
        fogged = scene.update();
        views += 1;
    }
    const int64_t densities = scene.renderer->surfaceFogDensityCount - before;
    if (fogged != kSurfaces) state.SkipWithError("not every surface was fogged");
    // 2 volumes x 200 surfaces x 16 x 16 samples is 102,400 a view. The test is exact, so a single
    // reused surface fails the run.
    if (densities != views * 2 * kSurfaces * kSamples * kSamples)
        state.SkipWithError("not every sample was computed");
    state.counters["densitiesPerView"] =
        benchmark::Counter(double(densities), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SurfaceFogMovingEye)->Unit(benchmark::kMicrosecond);

void BM_SurfaceFogStillEye(benchmark::State& state) {
    FogScene scene;
    scene.prepare();
    scene.update();
    // Taken after the warming view, whose evaluations are expected; from here on the count must
    // not rise.
    const int64_t before = scene.renderer->surfaceFogDensityCount;
    int32_t fogged = 0;
    for (auto _ : state) {
        scene.prepare();
        fogged = scene.update();
    }
    if (fogged != kSurfaces) state.SkipWithError("not every surface was fogged");
    if (scene.renderer->surfaceFogDensityCount != before) state.SkipWithError("a still eye recomputed");
}
BENCHMARK(BM_SurfaceFogStillEye)->Unit(benchmark::kMicrosecond);

} // namespace
