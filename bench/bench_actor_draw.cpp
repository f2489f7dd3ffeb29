// The drawing of the small actor kinds, with a device that makes no draw of
// its own: one call of the occlusion queries over 200 tested mesh actors
// (half of them found hidden), one decal of 8 pieces clipped to 4 nodes
// each, and one opaque sprite.

#include "allocation_counter.h"
#include "bench_engine.h"
#include "null_render_device.h"

#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/render/gl_texture_record.h"
#include "engine/render/scene_renderer.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/decals.h"
#include "engine/world/world.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace vc;
namespace A = offsets::Actor;

constexpr int kMeshActors = 200;
// The piece layout in BM_DecalOfEightPieces fits this count exactly: four pieces a row, two rows,
// over 8 x 4 nodes. A ninth piece (p = 8) would ask for node 32, where the last one is 31.
constexpr int kPieces = 8;

// Every texture has one record; every query result is ready, odd ids hidden.
class ActorDevice : public bench::NullLevelDevice {
public:
    // The size matches the 64 x 64 mip that texture64 makes.
    ActorDevice() {
        record.glTexture = 7;
        record.width = record.height = 64;
    }
    const GLTextureRecord* textureFor(UTexture* texture) override { return texture ? &record : nullptr; }
    void setDepthWrite(bool) override {}
    // Vertices are counted here and in streamVertices, but not in drawStreamed, so a streamed
    // batch is not counted twice.
    void drawVertices(const std::vector<SceneVertex>& vertices, bool) override { drawn += int64_t(vertices.size()); }
    void streamVertices(const std::vector<SceneVertex>& vertices) override { drawn += int64_t(vertices.size()); }
    void drawStreamed(int, int) override {}
    // Counts before returning, so the first id is 1 and the total doubles as the number of queries
    // created.
    uint32_t createQuery() override { return ++queries; }
    void beginQuery(uint32_t) override {}
    void endQuery() override {}
    bool queryResult(uint32_t id, bool* anyPassed) override {
        *anyPassed = id % 2 == 0;
        return true;
    }
    GLTextureRecord record;
    int64_t drawn = 0;
    uint32_t queries = 0;
};

// Each benchmark builds its Scene before calling this, so the engine has started by the time the
// class is looked up.
UObject* make(const char* cls) {
    return objects::constructObject(objects::findClass(cls), nullptr, Name(), 0);
}

// The single mip holds 64 * 64 * 4 = 16,384 zero bytes, four for each texel.
UTexture* texture64() {
    auto* texture = static_cast<UTexture*>(make("Engine.Texture"));
    texture->mips.push_back({.USize = 64, .VSize = 64, .data = std::vector<uint8_t>(64 * 64 * 4)});
    return texture;
}

// The renderer owns the device; the raw pointer beside it only reads the device's counters and is
// valid as long as the renderer lives.
struct Scene {
    ActorDevice* device = nullptr;
    std::unique_ptr<SceneRenderer> renderer;
    SceneRenderer::View view;

    Scene() {
        startBenchEngine();
        auto owned = std::make_unique<ActorDevice>();
        // Taken before the move below, which leaves the unique_ptr empty.
        device = owned.get();
        renderer = std::make_unique<SceneRenderer>(std::move(owned));
        renderer->beginFrame(1920, 1080);
        // The view's point lies 300 units above the plane z = 0, on which the benchmarks place
        // their actors and the decal's floor.
        renderer->makeView(view, {0, 0, 300}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}, 90.0f, 4.0f);
    }
};

// Target 50 µs of CPU per call: 200 mesh actors with cached poses of 64
// vertices, each reading a ready result and issuing its next query.
void BM_OcclusionQueries(benchmark::State& state) {
    Scene scene;
    SceneRenderer& r = *scene.renderer;
    std::vector<UObject*> actors;
    for (int i = 0; i < kMeshActors; ++i) {
        UObject* actor = make("Engine.Actor");
        UMesh* mesh = static_cast<UMesh*>(make("Engine.Mesh"));
        // A grid of 20 by 10: the integer division starts a new row after 20 actors, so actor 199
        // stands at x = 1190, y = 450.
        const Vector at{1000.0f + 10.0f * float(i % 20), 50.0f * float(i / 20), 0};
        writeField<uint8_t>(actor, A::DrawType, 2);
        writeField<UObject*>(actor, A::Mesh, mesh);
        writeField(actor, A::Location, at);
        writeField(actor, A::DrawScale, 1.0f);
        // The pose is put into the cache by hand, because the mesh object is given no geometry
        // here. The entry's fields repeat the actor and mesh of its key, and its bounds are
        // centred on the actor's location.
        SceneRenderer::MeshCacheEntry& entry = r.meshCacheEntries[{actor, mesh, actor}];
        entry.actor = entry.lightActor = actor;
        entry.mesh = mesh;
        entry.valid = 1;
        entry.positions.resize(64);
        entry.transform.origin = at;
        entry.transform.axisX = {1, 0, 0};
        entry.boundsCentre = at;
        entry.boundsRadius = 30.0f;
        actors.push_back(actor);
    }
    std::vector<UObject*> list;
    // Each call counts as a new scene and starts from the full list again, since the queries may
    // shorten the list they are given. What the last call leaves is reported as "kept".
    auto call = [&] {
        r.sceneCounter += 1;
        list.assign(actors.begin(), actors.end());
        r.runOcclusionQueries(list, scene.view);
    };
    // An untimed call first, so that allocations made only once, such as the list's own storage,
    // fall before the count is taken.
    call();
    const uint64_t before = bench::allocations();
    for (auto _ : state) {
        call();
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["allocs/call"] = double(bench::allocations() - before) / double(state.iterations());
    state.counters["kept"] = double(list.size());
    // A total since the scene was made, the untimed call included. If it grows with the number of
    // iterations, queries are being created anew instead of reused.
    state.counters["queries"] = double(scene.device->queries);
}
BENCHMARK(BM_OcclusionQueries)->Unit(benchmark::kMicrosecond);

// Target 20 µs: a decal of 8 pieces, each over a 2 x 2 block of the floor's
// 64-unit square nodes.
void BM_DecalOfEightPieces(benchmark::State& state) {
    Scene scene;
    SceneRenderer& r = *scene.renderer;
    UModel model;
    model.vectors.push_back({0, 0, 1});
    model.surfaces.emplace_back();
    // The nodes are laid down row by row, so the node at column x and row y has index y * 8 + x.
    // The pieces' node lists below rely on this order.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            BspNode node;
            node.plane = {0, 0, 1, 0};
            // Read before the node's four vertices are appended, so it is the index of the first
            // of them.
            node.firstVertex = int32_t(model.vertexPool.size());
            node.vertexCount = 4;
            const float x0 = 64.0f * float(x), y0 = 64.0f * float(y);
            for (const Vector& p : {Vector{x0, y0, 0}, Vector{x0 + 64, y0, 0}, Vector{x0 + 64, y0 + 64, 0},
                                    Vector{x0, y0 + 64, 0}}) {
                // Refers to the point pushed on the next line, so the two pushes must keep this
                // order. Neighbouring nodes do not share points.
                model.vertexPool.push_back({int32_t(model.points.size()), 0});
                model.points.push_back(p);
            }
            model.nodes.push_back(node);
        }
    ULevel level;
    level.model = &model;
    World world;
    world.level = &level;
    r.levelCache.cachedLevel = &level;
    r.levelCache.levelModel = &model;
    UObject* levelInfo = make("Engine.LevelInfo");
    r.levelCache.levelInfo = levelInfo;
    UObject* decal = make("Engine.Decal");
    writeField<UObject*>(decal, A::Texture, texture64());
    writeField(decal, A::DrawScale, 1.0f);
    std::vector<DecalPiece>& pieces = world.decalPiecesOf(decal);
    // The centres fall on x = 64, 192, 320, 448 and y = 64, 192, so the 2 x 2 blocks of the pieces
    // do not overlap.
    for (int p = 0; p < kPieces; ++p) {
        // Centred on a node corner, so each piece touches four nodes.
        const float cx = 64.0f * float(1 + 2 * (p % 4)), cy = 64.0f * float(1 + 2 * (p / 4));
        DecalPiece piece;
        piece.surface = 0;
        // A square 80 units wide. Around a centre at 64 it runs from 24 to 104, reaching 40 units
        // into the nodes on both sides, so each node cuts it.
        piece.corners = {Vector{cx - 40, cy - 40, 0}, Vector{cx + 40, cy - 40, 0}, Vector{cx + 40, cy + 40, 0},
                         Vector{cx - 40, cy + 40, 0}};
        const int nx = int(cx / 64.0f), ny = int(cy / 64.0f);
        // Lists the nodes around the corner (nx, ny). Piece 0 has nx = ny = 1 and gets nodes 0, 1,
        // 8 and 9; piece 5 has nx = ny = 3 and gets 18, 19, 26 and 27.
        for (int dy : {-1, 0})
            for (int dx : {-1, 0})
                piece.nodes.push_back((ny + dy) * 8 + nx + dx);
        pieces.push_back(piece);
    }
    // Drawn once untimed: this gives the vertex count of a single decal, which must be read before
    // the loop adds to it, and keeps first-time allocations out of the count.
    r.drawDecal(decal, scene.view);
    const int64_t first = scene.device->drawn;
    const uint64_t before = bench::allocations();
    for (auto _ : state)
        r.drawDecal(decal, scene.view);
    state.counters["allocs/op"] = double(bench::allocations() - before) / double(state.iterations());
    state.counters["vertices"] = double(first);
    // The scene is declared first and so destroyed last, after the level and model on this stack.
    // Clearing the pointers keeps the renderer from outliving what its cache points to.
    r.levelCache.cachedLevel = nullptr;
    r.levelCache.levelModel = nullptr;
}
BENCHMARK(BM_DecalOfEightPieces)->Unit(benchmark::kMicrosecond);

// Target 1 µs: one opaque sprite drawn at once.
void BM_Sprite(benchmark::State& state) {
    Scene scene;
    SceneRenderer& r = *scene.renderer;
    UObject* sprite = make("Engine.Actor");
    writeField<uint8_t>(sprite, A::DrawType, 1);
    writeField<uint8_t>(sprite, A::Style, 1);
    writeField<UObject*>(sprite, A::Texture, texture64());
    writeField(sprite, A::DrawScale, 1.0f);
    writeField(sprite, A::ScaleGlow, 1.0f);
    writeField(sprite, A::Location, Vector{200, 0, 0});
    for (auto _ : state)
        r.drawSprite(sprite, scene.view);
    // Nothing is drawn before the loop, so the whole total belongs to the timed iterations.
    state.counters["vertices/op"] = double(scene.device->drawn) / double(state.iterations());
}
BENCHMARK(BM_Sprite)->Unit(benchmark::kNanosecond);

} // namespace
