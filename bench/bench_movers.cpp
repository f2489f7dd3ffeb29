// Movers drawn into the mover batches: a frame of 50 still movers of 100
// polygons, which only look up each polygon's texture, compare and submit;
// one moving mover of 100 polygons lit per vertex by 4 lights; and one
// moving dynamic-light mover of 20 polygons whose 16 x 16 lightmaps are
// computed again at every move. The device makes no draw of its own.

#include "allocation_counter.h"
#include "bench_engine.h"
#include "null_render_device.h"

#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/render/gl_texture_record.h"
#include "engine/render/scene_renderer.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace vc;
namespace A = offsets::Actor;

constexpr int kStillMovers = 50;
constexpr int kPolygons = 100;
constexpr int kLights = 4;

// Every texture has one record; draws are counted, not made.
class BatchDevice : public bench::NullLevelDevice {
public:
    BatchDevice() { record.glTexture = 7; }
    const GLTextureRecord* textureFor(UTexture* texture) override { return texture ? &record : nullptr; }
    void drawVertices(const std::vector<SceneVertex>& vertices, bool) override {
        drawn += int64_t(vertices.size());
    }
    GLTextureRecord record;
    int64_t drawn = 0;
};

UObject* make(const char* cls) {
    return objects::constructObject(objects::findClass(cls), nullptr, Name(), 0);
}

// `count` quads of 16 units in a row along X, facing +Z, with lightmaps of
// 16 x 16 texels each when asked.
UModel* rowBrush(int count, UObject* texture, bool lightmaps) {
    auto* model = static_cast<UModel*>(make("Engine.Model"));
    auto* polys = static_cast<UPolys*>(make("Engine.Polys"));
    for (int i = 0; i < count; ++i) {
        const float x = 16.0f * float(i);
        Poly poly;
        poly.base = {x, 0, 0};
        poly.normal = {0, 0, 1};
        poly.textureU = {1, 0, 0};
        poly.textureV = {0, 1, 0};
        poly.vertices = {{x, 0, 0}, {x + 16, 0, 0}, {x + 16, 16, 0}, {x, 16, 0}};
        poly.texture = texture;
        if (lightmaps) {
            LightMapEntry entry;
            entry.uSize = 16;
            entry.vSize = 16;
            entry.uScale = 1.0f;
            entry.vScale = 1.0f;
            poly.brushPoly = int32_t(model->lightMaps.size());
            model->lightMaps.push_back(entry);
        }
        polys->polys.push_back(poly);
    }
    model->polys = polys;
    return model;
}

UObject* light(const Vector& at) {
    UObject* l = make("Engine.Actor");
    writeField(l, A::Location, at);
    writeField<uint8_t>(l, A::LightType, 1);
    writeField<uint8_t>(l, A::LightBrightness, 200);
    writeField<uint8_t>(l, A::LightRadius, 20);
    writeBoolField(l, A::bStatic, false);
    writeBoolField(l, A::bMovable, true);
    return l;
}

struct Scene {
    UModel level;
    BatchDevice* device = nullptr;
    std::unique_ptr<SceneRenderer> renderer;
    UObject* texture = nullptr;
    std::vector<UObject*> lights;

    Scene() {
        startBenchEngine();
        auto owned = std::make_unique<BatchDevice>();
        device = owned.get();
        renderer = std::make_unique<SceneRenderer>(std::move(owned));
        texture = make("Engine.Texture");
        for (int i = 0; i < kLights; ++i)
            lights.push_back(light({200.0f * float(i), 8, 64}));
        // One leaf whose light run holds the lights.
        level.leaves.resize(1);
        level.leaves[0].firstLight = 0;
        level.lights = lights;
        level.lights.push_back(nullptr);
        renderer->levelCache.levelModel = &level;
        renderer->beginFrame(1920, 1080);
        renderer->collectLights(lights);
    }
    ~Scene() {
        renderer->invalidateCaches();
        renderer->levelCache.levelModel = nullptr;
    }
    UObject* mover(UModel* brush, const Vector& at) const {
        UObject* m = make("Engine.Mover");
        writeField<UObject*>(m, A::Brush, brush);
        writeField<uint8_t>(m, A::DrawType, 3);
        writeField(m, A::Location, at);
        writeField(m, A::Region, PointRegion{nullptr, 0, 0});
        return m;
    }
    void clearBatches() {
        for (auto& [key, vertices] : renderer->moverBatches)
            vertices.clear();
        renderer->translucentCount = 0;
    }
};

// Target 500 µs per frame for all 50.
void BM_StillMovers(benchmark::State& state) {
    Scene scene;
    SceneRenderer& r = *scene.renderer;
    // Far from the lights: each mover is lit by the ambient only.
    UModel* brush = rowBrush(kPolygons, scene.texture, false);
    std::vector<UObject*> movers;
    for (int i = 0; i < kStillMovers; ++i)
        movers.push_back(scene.mover(brush, {0, 100000.0f + 100.0f * float(i), 0}));
    for (UObject* m : movers)
        r.drawMover(m);
    const int64_t builds = r.moverListBuildCount;
    const uint64_t before = bench::allocations();
    for (auto _ : state) {
        for (UObject* m : movers)
            r.drawMover(m);
        scene.clearBatches();
    }
    state.counters["allocs/frame"] = double(bench::allocations() - before) / double(state.iterations());
    state.counters["rebuilds"] = double(r.moverListBuildCount - builds);
}
BENCHMARK(BM_StillMovers)->Unit(benchmark::kMicrosecond);

// Target 100 µs: one mover of 100 polygons moved and relit by 4 lights.
void BM_MovingMover(benchmark::State& state) {
    Scene scene;
    SceneRenderer& r = *scene.renderer;
    UObject* m = scene.mover(rowBrush(kPolygons, scene.texture, false), {0, 0, 0});
    float x = 0.0f;
    const int64_t lit = r.lightVertexCount;
    for (auto _ : state) {
        x = x > 100.0f ? 0.0f : x + 0.5f;
        writeField(m, A::Location, Vector{x, 0, 0});
        r.drawMover(m);
        scene.clearBatches();
    }
    state.counters["lights"] = double(r.actorLights.size());
    state.counters["lit/op"] = double(r.lightVertexCount - lit) / double(state.iterations());
}
BENCHMARK(BM_MovingMover)->Unit(benchmark::kMicrosecond);

// Target 2 ms: a dynamic-light mover of 20 polygons with 16 x 16 lightmaps moved.
void BM_MovingDynamicLightMover(benchmark::State& state) {
    Scene scene;
    SceneRenderer& r = *scene.renderer;
    UObject* m = scene.mover(rowBrush(20, scene.texture, true), {0, 0, 0});
    writeBoolField(m, offsets::Mover::bDynamicLightMover, true);
    float x = 0.0f;
    const int64_t atlases = r.moverAtlasBuildCount;
    for (auto _ : state) {
        x = x > 100.0f ? 0.0f : x + 0.5f;
        writeField(m, A::Location, Vector{x, 0, 0});
        r.drawMover(m);
        scene.clearBatches();
    }
    state.counters["atlas builds/op"] = double(r.moverAtlasBuildCount - atlases) / double(state.iterations());
}
BENCHMARK(BM_MovingDynamicLightMover)->Unit(benchmark::kMicrosecond);

} // namespace
