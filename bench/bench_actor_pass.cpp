// The actor pass and the fog gathering of a main view at 1920 x 1080 between
// the pillars of the 40 x 40 pillar field, with the view's visibility marked
// once. The drawing of each actor kind is the empty stand-in, so only the
// pass's own tests and order are measured.

#include "allocation_counter.h"
#include "bench_engine.h"
#include "null_render_device.h"
#include "pillar_view.h"

#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/render/scene_renderer.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {

using namespace vc;
namespace A = offsets::Actor;
using bench::NullLevelDevice;

UObject* make(const char* cls) {
    return objects::constructObject(objects::findClass(cls), nullptr, Name(), 0);
}

struct Scene {
    UModel model;
    ULevel level;
    NullLevelDevice* device = nullptr;
    std::unique_ptr<SceneRenderer> renderer;
    SceneRenderer::View view;

    Scene() {
        startBenchEngine();
        auto owned = std::make_unique<NullLevelDevice>();
        device = owned.get();
        renderer = std::make_unique<SceneRenderer>(std::move(owned));
        bench::pillarFieldScene(*renderer, model, level, view);
        renderer->beginFrame(1920, 1080);
        renderer->computeVisibility(view, nullptr);
        renderer->drawLevelGeometry(view, false);
    }
    ~Scene() { renderer->invalidateCaches(); }
};

// Target 0.5 ms per view: 2,000 sprite actors at random places over the
// field (between the pillars and inside them), with their regions set as the
// world keeps them.
void BM_DrawActors(benchmark::State& state) {
    Scene scene;
    SceneRenderer& r = *scene.renderer;
    UObject* zone = make("Engine.ZoneInfo");
    std::mt19937 random(13);
    std::uniform_real_distribution<float> across(0.0f, 40.0f * 256.0f);
    std::uniform_real_distribution<float> height(16.0f, 240.0f);
    std::vector<UObject*> actors;
    for (int i = 0; i < 2000; ++i) {
        UObject* actor = make("Engine.Actor");
        const Vector at{across(random), across(random), height(random)};
        writeField(actor, A::Location, at);
        writeField(actor, A::Region, PointRegion{zone, r.leafAtPoint(at), r.zoneAtPoint(at)});
        writeField<uint8_t>(actor, A::DrawType, 1);
        writeBoolField(actor, A::bHidden, false);
        actors.push_back(actor);
    }
    r.drawActors(actors, scene.view, nullptr, true);

    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = bench::allocations();
        r.drawActors(actors, scene.view, nullptr, true);
        allocations += bench::allocations() - before;
    }
    if (r.visibleActors.empty() || r.visibleActors.size() == actors.size())
        state.SkipWithError("every actor or none was drawn");
    if (allocations != 0) state.SkipWithError("the steady state allocated");
    state.counters["visibleActors"] = double(r.visibleActors.size());
}
BENCHMARK(BM_DrawActors)->Unit(benchmark::kMicrosecond);

// Target 0.2 ms per view: 50 movable volumetric lights of a fog zone in
// front of the eye, spread over the field.
void BM_PrepareViewLights(benchmark::State& state) {
    Scene scene;
    UObject* fogZone = make("Engine.ZoneInfo");
    writeBoolField(fogZone, offsets::ZoneInfo::bFogZone, true);
    std::mt19937 random(17);
    std::uniform_real_distribution<float> ahead(200.0f, 4000.0f);
    std::uniform_real_distribution<float> aside(-0.6f, 0.6f);
    std::vector<UObject*> lights;
    const SceneRenderer::View& v = scene.view;
    for (int i = 0; i < 50; ++i) {
        UObject* light = make("Engine.Actor");
        const float f = ahead(random);
        const float g = aside(random) * f;
        writeField(light, A::Location,
                   Vector{v.eye.X + v.forward.X * f + v.right.X * g, v.eye.Y + v.forward.Y * f + v.right.Y * g, 128});
        writeField<uint8_t>(light, A::LightType, 1);
        writeField<uint8_t>(light, A::LightBrightness, 128);
        writeField<uint8_t>(light, A::LightRadius, 12);
        writeField<uint8_t>(light, A::VolumeRadius, 6);
        writeField<uint8_t>(light, A::VolumeBrightness, 64);
        writeBoolField(light, A::bStatic, false);
        writeBoolField(light, A::bNoDelete, false);
        writeField(light, A::Region, PointRegion{fogZone, -1, 1});
        lights.push_back(light);
    }
    SceneRenderer& r = *scene.renderer;
    r.collectLights(lights);
    r.prepareViewLights(scene.view);

    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = bench::allocations();
        r.prepareViewLights(scene.view);
        allocations += bench::allocations() - before;
    }
    if (r.fogCandidates.size() != lights.size()) state.SkipWithError("not every light is a candidate");
    if (allocations != 0) state.SkipWithError("the steady state allocated");
    state.counters["candidates"] = double(r.fogCandidates.size());
    state.counters["volumes"] = double(r.fogVolumes.size());
}
BENCHMARK(BM_PrepareViewLights)->Unit(benchmark::kMicrosecond);

} // namespace
