// Mesh actors drawn into the mesh batches: a frame of 50 meshes of 1,000
// vertices and about 2,000 triangles, each animated to a new frame and lit
// by 8 lights every time; and one such mesh drawn unchanged, which only
// selects its lights, compares its inputs and submits its cached lists.
// The device makes no draw of its own, so only the renderer's work counts.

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

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace {

using namespace vc;
namespace A = offsets::Actor;

constexpr int kColumns = 40;
constexpr int kRows = 25;
constexpr int kMeshes = 50;
constexpr int kLights = 8;

// Every texture has one record; draws are counted, not made.
class BatchDevice : public bench::NullLevelDevice {
public:
    BatchDevice() { record.glTexture = 7; }
    const GLTextureRecord* textureFor(UTexture* texture) override { return texture ? &record : nullptr; }
    void drawVertices(const std::vector<SceneVertex>& vertices, bool) override { drawn += int64_t(vertices.size()); }
    GLTextureRecord record;
    int64_t drawn = 0;
};

UObject* make(const char* cls) {
    return objects::constructObject(objects::findClass(cls), nullptr, Name(), 0);
}

// A closed tube of kColumns x kRows = 1,000 vertices and 1,950 triangles,
// two frames apart in radius, and the sequence "Pulse" over them.
UMesh* tubeMesh() {
    auto* mesh = static_cast<UMesh*>(make("Engine.Mesh"));
    mesh->wideVertices = true;
    mesh->scale = {1, 1, 1};
    for (int frame = 0; frame < 2; ++frame)
        for (int i = 0; i < kColumns * kRows; ++i) {
            const double a = 2.0 * std::numbers::pi * (i % kColumns) / kColumns;
            const double r = 40.0 + 6.0 * frame;
            mesh->vertices.push_back({float(r * std::cos(a)), float(r * std::sin(a)), float(4 * (i / kColumns))});
        }
    for (int row = 0; row + 1 < kRows; ++row)
        for (int c = 0; c < kColumns; ++c) {
            auto at = [](int r, int column) { return uint16_t(r * kColumns + column % kColumns); };
            MeshTriangle t;
            const uint16_t a = at(row, c), b = at(row, c + 1), d = at(row + 1, c), e = at(row + 1, c + 1);
            for (const auto& corners : {std::array<uint16_t, 3>{a, b, e}, std::array<uint16_t, 3>{a, e, d}}) {
                for (int k = 0; k < 3; ++k) {
                    t.vertex[k] = corners[size_t(k)];
                    t.tex[k].U = uint8_t(corners[size_t(k)] % kColumns * 6);
                    t.tex[k].V = uint8_t(corners[size_t(k)] / kColumns * 10);
                }
                mesh->triangles.push_back(t);
            }
        }
    mesh->sequences = {MeshSequence{Name("Pulse"), Name(), 0, 2, 10.0f, {}}};
    mesh->frameVertexCount = kColumns * kRows;
    mesh->frameCount = 2;
    return mesh;
}

struct Scene {
    UModel model;
    BatchDevice* device = nullptr;
    std::unique_ptr<SceneRenderer> renderer;
    SceneRenderer::View view;
    UMesh* mesh = nullptr;
    std::vector<UObject*> actors;

    Scene() {
        startBenchEngine();
        auto owned = std::make_unique<BatchDevice>();
        device = owned.get();
        renderer = std::make_unique<SceneRenderer>(std::move(owned));
        // One leaf holds every actor; the lights come from the frame list.
        model.leaves.resize(1);
        renderer->levelCache.levelModel = &model;
        renderer->beginFrame(1920, 1080);
        renderer->makeView(view, {0, 0, 50}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 90.0f, 4.0f);
        mesh = tubeMesh();
        UObject* skin = make("Engine.Texture");
        for (int i = 0; i < kMeshes; ++i) {
            UObject* actor = make("Engine.Actor");
            writeField<UObject*>(actor, A::Mesh, mesh);
            writeField<UObject*>(actor, A::Skin, skin);
            writeField<uint8_t>(actor, A::DrawType, 2);
            writeField(actor, A::Location, Vector{400.0f + 60.0f * float(i % 10), -300.0f + 120.0f * float(i / 10), 0});
            writeField(actor, A::DrawScale, 1.0f);
            writeField(actor, A::ScaleGlow, 1.0f);
            writeField<uint8_t>(actor, A::Style, 1);
            writeField(actor, A::AnimSequence, Name("Pulse"));
            writeField(actor, A::Region, PointRegion{nullptr, 0, 0});
            actors.push_back(actor);
        }
        std::vector<UObject*> lights;
        for (int i = 0; i < kLights; ++i) {
            UObject* light = make("Engine.Actor");
            writeField(light, A::Location, Vector{400.0f + 80.0f * float(i), 40.0f * float(i % 3) - 40.0f, 60});
            writeField<uint8_t>(light, A::LightType, 1);
            writeField<uint8_t>(light, A::LightBrightness, 200);
            writeField<uint8_t>(light, A::LightSaturation, 128);
            writeField<uint8_t>(light, A::LightHue, uint8_t(30 * i));
            writeField<uint8_t>(light, A::LightRadius, 60);
            writeBoolField(light, A::bStatic, false);
            writeBoolField(light, A::bMovable, true);
            lights.push_back(light);
        }
        renderer->collectLights(lights);
    }
    ~Scene() {
        renderer->invalidateCaches();
        renderer->levelCache.levelModel = nullptr;
    }
};

// Target 10 ms per frame: every mesh posed at a new frame, relit by its 8
// lights and submitted, then the batches flushed.
void BM_AnimatedMeshFrame(benchmark::State& state) {
    Scene scene;
    SceneRenderer& r = *scene.renderer;
    float frame = 0.0f;
    auto drawAll = [&] {
        for (UObject* actor : scene.actors)
            writeField(actor, A::AnimFrame, frame);
        frame = frame >= 0.95f ? 0.0f : frame + 0.01f;
        for (UObject* actor : scene.actors)
            r.drawMeshActor(actor, scene.view);
        r.flushActorBatches();
    };
    drawAll();
    const int64_t lits = r.meshLitCount;
    const size_t lights = r.actorLights.size();
    const uint64_t before = bench::allocations();
    for (auto _ : state)
        drawAll();
    state.counters["allocs/frame"] = double(bench::allocations() - before) / double(state.iterations());
    state.counters["relit/frame"] = double(r.meshLitCount - lits) / double(state.iterations());
    state.counters["lights"] = double(lights);
    state.counters["triangles"] = double(scene.mesh->triangles.size());
}
BENCHMARK(BM_AnimatedMeshFrame)->Unit(benchmark::kMillisecond);

// Target 40 µs: the same mesh drawn again with nothing changed.
void BM_UnchangedMesh(benchmark::State& state) {
    Scene scene;
    SceneRenderer& r = *scene.renderer;
    UObject* actor = scene.actors.front();
    r.drawMeshActor(actor, scene.view);
    const int64_t lits = r.meshLitCount;
    const uint64_t before = bench::allocations();
    for (auto _ : state) {
        r.drawMeshActor(actor, scene.view);
        // Only the lists' vertices stay in the batches; flushing is the
        // frame's work, not this mesh's.
        for (auto& [key, vertices] : r.meshBatches)
            vertices.clear();
    }
    state.counters["allocs/op"] = double(bench::allocations() - before) / double(state.iterations());
    state.counters["relit"] = double(r.meshLitCount - lits);
    state.counters["lights"] = double(r.actorLights.size());
}
BENCHMARK(BM_UnchangedMesh)->Unit(benchmark::kMicrosecond);

} // namespace
