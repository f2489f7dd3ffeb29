#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/render/level_cache.h"
#include "engine/render/scene_renderer.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "fuzz/model_input.h"
#include "tests/render/recording_render_device.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// A small level model decoded from the bytes (points, vectors, vertex pool,
// surfaces with any flags, pans and textures from a fixed pool, nodes with
// any vertex counts, indices and zones, zone actors, leaves and lightmap
// entries) whose render cache is built on the recording device, as a map
// from an unknown server would be drawn. Whatever the model holds, the build
// may not crash or allocate without bound, and the cache it leaves must be
// whole: either empty of the model or with every per-node record in range,
// and no larger than the vertex budget allows.

namespace {

namespace T = vc::offsets::Texture;
namespace Z = vc::offsets::ZoneInfo;

using Input = vc::fuzz::ModelInput;

// Mostly small-integer points (steps of 4 units), now and then any floats.
vc::Vector point(Input& in) {
    if (in.byte() < 16) return in.vector();
    const vc::Vector v = in.smallVector();
    return {v.X * 32.0f, v.Y * 32.0f, v.Z * 32.0f};
}

struct Pool {
    std::vector<vc::UTexture*> textures;
    std::vector<vc::UObject*> zones;
    vc::UObject* levelInfo = nullptr;
    // One renderer for every input, emptied after each: a renderer keeps
    // its erase listener for the life of the process.
    std::shared_ptr<vc::test::DeviceLog> log = std::make_shared<vc::test::DeviceLog>();
    std::unique_ptr<vc::SceneRenderer> renderer;
};

vc::UObject* make(const char* cls) {
    vc::UClass* c = vc::objects::findClass(cls);
    if (!c) {
        std::fprintf(stderr, "no class %s\n", cls);
        std::abort();
    }
    return vc::objects::constructObject(c, nullptr, vc::Name(), 0);
}

Pool& pool() {
    static Pool made = [] {
        vc::startEngine(KELVOX_FUZZ_GAME_DATA);
        Pool p;
        for (const char* cls : {"Engine.Texture", "Engine.Texture", "Engine.Texture", "Fire.FireTexture"})
            p.textures.push_back(static_cast<vc::UTexture*>(make(cls)));
        for (int i = 0; i < 3; ++i)
            p.zones.push_back(make("Engine.ZoneInfo"));
        p.levelInfo = make("Engine.LevelInfo");
        p.renderer = std::make_unique<vc::SceneRenderer>(std::make_unique<vc::test::RecordingRenderDevice>(p.log));
        p.renderer->setClock(1.0);
        // Small atlas pages: a 1024 x 1024 page per input would be most of the work.
        p.renderer->levelAtlas.pageSize = 64;
        return p;
    }();
    return made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Pool& objects = pool();
    Input in(data, size);
    for (vc::UTexture* t : objects.textures) {
        t->mips.clear();
        if (in.byte() & 1) t->mips.push_back({uint32_t(in.int32()), uint32_t(in.int32()), 0, 0, {}});
        vc::writeField<float>(t, T::DrawScale, in.byte() < 32 ? in.real() : float(in.byte() % 4));
        const uint8_t flags = in.byte();
        vc::writeBoolField(t, T::bMasked, flags & 1);
        vc::writeBoolField(t, T::bTransparent, flags & 2);
        vc::writeBoolField(t, T::bModulate, flags & 4);
        vc::writeBoolField(t, T::bTwoSided, flags & 8);
        vc::writeBoolField(t, T::bUnlit, flags & 16);
        const uint8_t detail = in.byte() % 6;
        vc::writeField<vc::UObject*>(t, T::DetailTexture,
                                     detail < objects.textures.size() ? objects.textures[detail] : nullptr);
        vc::writeField<int32_t>(t, vc::offsets::Bitmap::UClamp, in.int32());
        vc::writeField<int32_t>(t, vc::offsets::Bitmap::VClamp, in.int32());
    }
    for (vc::UObject* zone : objects.zones) {
        vc::writeField<uint8_t>(zone, Z::AmbientBrightness, in.byte());
        vc::writeBoolField(zone, Z::bFogZone, in.byte() & 1);
    }
    vc::writeBoolField(objects.levelInfo, Z::bFogZone, in.byte() & 1);
    const uint8_t fallback = in.byte() % 6;
    vc::writeField<vc::UObject*>(objects.levelInfo, vc::offsets::LevelInfo::DefaultTexture,
                                 fallback < objects.textures.size() ? objects.textures[fallback] : nullptr);

    auto model = std::make_unique<vc::UModel>();
    for (int i = in.byte() % 24; i > 0; --i)
        model->points.push_back(point(in));
    for (int i = in.byte() % 16; i > 0; --i)
        model->vectors.push_back(point(in));
    for (int i = in.byte() % 32; i > 0; --i)
        model->vertexPool.push_back({in.index(), 0});
    for (int i = in.byte() % 3; i > 0; --i) {
        vc::LightMapEntry e;
        e.pan = point(in);
        e.uSize = in.byte() % 9;
        e.vSize = in.byte() % 9;
        e.uScale = e.vScale = float(in.byte() % 32);
        model->lightMaps.push_back(e);
    }
    for (int i = in.byte() % 8; i > 0; --i) {
        vc::BspSurf s;
        const uint8_t pick = in.byte() % 6;
        s.texture = pick < objects.textures.size() ? objects.textures[pick] : nullptr;
        const uint8_t f = in.byte();
        s.polyFlags = (f & 1 ? 0x1u : 0u) | (f & 2 ? 0x40u : 0u) | (f & 4 ? 0x80u : 0u) | (f & 8 ? 0x100u : 0u) |
                      (f & 16 ? 0x400000u : 0u) | (f & 32 ? 0x4000000u : 0u) | (f & 64 ? 0x8000000u : 0u);
        if (f & 128) s.polyFlags = uint32_t(in.int32());
        s.base = in.index();
        s.normal = in.index();
        s.textureU = in.index();
        s.textureV = in.index();
        s.lightMap = in.index();
        s.panU = int16_t(in.byte() * 257);
        s.panV = int16_t(in.byte() * 3);
        model->surfaces.push_back(s);
    }
    for (int i = in.byte() % 12; i > 0; --i) {
        vc::BspNode node;
        node.surface = in.index();
        node.firstVertex = in.index();
        node.vertexCount = in.byte() % 10;
        node.zone[0] = in.byte() % 6;
        node.zone[1] = in.byte() % 6;
        if (in.byte() == 255) node.zone[1] = in.byte();
        model->nodes.push_back(node);
    }
    for (size_t z = 0; z < objects.zones.size(); ++z)
        model->zones[z + 1].zoneActor = in.byte() & 1 ? objects.zones[z] : nullptr;
    for (int i = in.byte() % 4; i > 0; --i)
        model->leaves.push_back({0, -1, in.index(), 0});
    // Bulk: a pool of 255 entries, the first node repeated over it with any
    // vertex count (a few bytes a node in a map), and a small vertex budget.
    const uint8_t bulk = in.byte();
    if ((bulk & 1) && !model->vertexPool.empty())
        for (size_t i = 0, n = model->vertexPool.size(); model->vertexPool.size() < 255; ++i)
            model->vertexPool.push_back(model->vertexPool[i % n]);
    if ((bulk & 2) && !model->nodes.empty()) {
        vc::BspNode node = model->nodes[0];
        node.firstVertex = 0;
        node.vertexCount = in.byte();
        model->nodes.insert(model->nodes.end(), size_t(in.byte()) * 4, node);
    }
    // The full budget takes seconds to fill under the fuzzer's instrumentation;
    // the rule is the same at a smaller one. Or half as much again as the
    // model budget's floor, under which the budget of a model of 16 to 24 kB
    // holds.
    const int64_t budget = bulk & 4   ? int64_t(in.byte()) * 64
                           : bulk & 8 ? vc::SceneRenderer::kLevelVertexFloor * 3 / 2
                                      : int64_t(1) << 16;

    vc::ULevel level;
    level.model = model.get();
    {
        vc::SceneRenderer& renderer = *objects.renderer;
        renderer.levelVertexBudget = budget;
        renderer.buildLevelCache(&level, {objects.levelInfo});
        const auto& cache = renderer.levelCache;
        // Filing stops once the budget is reached: past it by one node at
        // most (two sides, mirror, detail, wireframe and portal of 255 points).
        int64_t mirrored = 0;
        for (const auto& mirror : cache.mirrors)
            mirrored += mirror.vertexCount;
        const int64_t filed = int64_t(cache.levelVertices.size() + cache.wireframeLines.size() +
                                      cache.portalTriangles.size() + cache.detailPositions.size()) +
                              mirrored;
        if (filed > std::min(budget, vc::SceneRenderer::levelVertexBudgetFor(*model)) + 8 * 765) std::abort();
        if (cache.levelModel) {
            const size_t nodes = model->nodes.size();
            if (cache.nodeDrawOffsets.size() != nodes + 1 || cache.nodeMirror.size() != nodes ||
                cache.surfaceFlags.size() != model->surfaces.size())
                std::abort();
            int64_t total = 0;
            for (const auto& batch : cache.batches) {
                if (batch.firstVertex != total) std::abort();
                total += batch.vertexCount;
                for (const auto& span : batch.nodeSpans)
                    if (span.count < 3 || span.count % 3 || span.first < batch.firstVertex ||
                        span.first + span.count > batch.firstVertex + batch.vertexCount)
                        std::abort();
            }
            if (size_t(total) != cache.levelVertices.size()) std::abort();
            for (int32_t m : cache.nodeMirror)
                if (m < -1 || m >= int32_t(cache.mirrors.size())) std::abort();
        } else if (!cache.batches.empty() || cache.levelMesh != 0 || !cache.nodeDrawOffsets.empty()) {
            std::abort();
        }
        renderer.invalidateCaches();
        objects.log->clear();
    }
    return 0;
}
