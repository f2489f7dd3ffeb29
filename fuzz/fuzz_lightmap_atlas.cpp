#include "engine/render/light_model_state.h"
#include "engine/render/lightmap_atlas.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "fuzz/model_input.h"
#include "tests/render/fixtures/lightmap_fixture.h"
#include "tests/render/recording_render_device.h"

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <vector>

// A small model decoded from the bytes (points, vectors, lightmap entries,
// light bits, a light list over a fixed pool of light actors, surfaces,
// nodes and zone ambients) built into an atlas of page size 64 on the
// recording device, then relit, fogged and asked for coordinates; now and
// then with a long light run and a small texel budget or page cap. Whatever
// the map holds, nothing may throw, crash or allocate without bound, and
// the atlas keeps to its budget and cap.

namespace {

namespace A = vc::offsets::Actor;

using Input = vc::fuzz::ModelInput;

std::vector<vc::UObject*>& pool() {
    static std::vector<vc::UObject*> lights = [] {
        vc::startEngine(KELVOX_FUZZ_GAME_DATA);
        std::vector<vc::UObject*> made;
        for (int i = 0; i < 4; ++i)
            made.push_back(vc::test::makeLight({}));
        return made;
    }();
    return lights;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<vc::UObject*>& lights = pool();
    Input in(data, size);
    for (vc::UObject* light : lights) {
        vc::writeField<vc::Vector>(light, A::Location, in.anyVector());
        vc::writeField<uint8_t>(light, A::LightType, in.byte() % 4);
        vc::writeField<uint8_t>(light, A::LightEffect, in.byte() % 20);
        vc::writeField<uint8_t>(light, A::LightRadius, in.byte());
        const uint8_t flags = in.byte();
        vc::writeBoolField(light, A::bStatic, flags & 1);
        vc::writeBoolField(light, A::bDynamicLight, flags & 2);
    }
    for (float& slot : vc::lightModelState().raw)
        slot = float(in.byte()) / 255.0f;

    vc::UModel model;
    for (int i = in.byte() % 8; i > 0; --i)
        model.points.push_back(in.anyVector());
    for (int i = in.byte() % 12; i > 0; --i)
        model.vectors.push_back(in.anyVector());
    for (int i = in.byte() % 6; i > 0; --i) {
        vc::LightMapEntry e;
        e.dataOffset = in.index();
        e.pan = in.anyVector();
        e.uSize = in.index();
        e.vSize = in.index();
        const uint8_t spacing = in.byte();
        e.uScale = spacing < 200 ? float(spacing % 32) : in.real();
        e.vScale = spacing < 200 ? float(spacing % 32) : in.real();
        e.lightActors = in.index();
        model.lightMaps.push_back(e);
    }
    model.lightBits.resize(size_t(in.byte()) * 4);
    for (uint8_t& b : model.lightBits)
        b = in.byte();
    for (int i = in.byte() % 12; i > 0; --i) {
        const uint8_t pick = in.byte() % 5;
        model.lights.push_back(pick < 4 ? lights[pick] : nullptr);
    }
    for (int i = in.byte() % 6 + 1; i > 0; --i) {
        vc::BspSurf s;
        s.base = in.index();
        s.normal = in.index();
        s.textureU = in.index();
        s.textureV = in.index();
        s.lightMap = in.index();
        model.surfaces.push_back(s);
    }
    for (int i = in.byte() % 4; i > 0; --i) {
        vc::BspNode node;
        node.surface = in.index();
        node.zone[1] = in.byte();
        model.nodes.push_back(node);
    }
    std::vector<vc::LightmapAtlas::ZoneAmbient> zones;
    for (int i = in.byte() % 3; i > 0; --i)
        zones.push_back({in.index(), in.byte(), {in.real(), in.real(), in.real()}});
    std::vector<vc::LightRgb> ambients;
    for (int i = in.byte() % 8; i > 0; --i)
        ambients.push_back({in.byte() / 64.0f, in.byte() / 64.0f, in.byte() / 64.0f});
    const uint8_t mode = in.byte();
    vc::ModelTransform transform = vc::identityModelTransform();
    if (mode & 2)
        transform = vc::makeModelTransform(in.anyVector(), {in.int32(), in.int32(), in.int32()}, in.anyVector(),
                                           in.anyVector());
    // Bulk: a long run naming the pool's lights (or one of them) again and
    // again, given to any of the entries, and a small budget or page cap.
    const uint8_t bulk = in.byte();
    if (bulk & 1) {
        const int32_t start = int32_t(model.lights.size());
        const size_t count = size_t(in.byte()) * 4;
        const uint8_t pattern = in.byte();
        for (size_t i = 0; i < count; ++i)
            model.lights.push_back(lights[pattern & 1 ? pattern / 2 % 4 : i % 4]);
        model.lights.push_back(nullptr);
        for (vc::LightMapEntry& e : model.lightMaps)
            if (in.byte() & 1) e.lightActors = start;
    }
    const int64_t budget = bulk & 2 ? int64_t(in.byte()) * 64 : vc::LightmapAtlas::kTexelBudget;
    const int32_t maxPages = bulk & 4 ? in.byte() % 4 : INT32_MAX;

    vc::test::RecordingRenderDevice device;
    {
        vc::LightmapAtlas atlas(device, 64);
        atlas.texelBudget = budget;
        atlas.maxPages = maxPages;
        atlas.build(model, ambients, transform, mode & 1 ? &lights : nullptr, mode & 4 ? &zones : nullptr,
                    in.real());
        // Within the budgets and the page cap (the work passed by at most
        // the entry and mask of the walk that stopped), each light of a
        // surface once for each shadow it has there.
        if (atlas.texelsUsed > budget || int64_t(atlas.pageTextures.size()) > maxPages) std::abort();
        if (atlas.workUsed > atlas.workBudget + 1 + int64_t(model.lightBits.size() / 8)) std::abort();
        for (const auto& r : atlas.animatedSurfaces) {
            const auto& records = r.lighting.animatedLights;
            for (size_t i = 0; i < records.size(); ++i)
                for (size_t k = 0; k < i; ++k)
                    if (records[i].light == records[k].light && records[i].maskBits == records[k].maskBits)
                        std::abort();
        }
        for (uint64_t stamp = 1; stamp <= 2; ++stamp)
            atlas.updateAnimated(model, stamp, nullptr, float(stamp) * 0.25f);
        for (size_t s = 0; s < model.surfaces.size(); ++s) {
            float u = 0, v = 0;
            int32_t page = 0;
            atlas.lightmapCoords(model, int32_t(s), in.anyVector(), u, v, page, int8_t(in.byte()));
            const auto placed = atlas.entryFor(model.surfaces[s].lightMap, -1);
            if (placed && placed->page >= 0)
                atlas.storeFogMap(model.surfaces[s], placed->width, placed->height,
                                  std::vector<uint8_t>(size_t(placed->width) * size_t(placed->height) * 3, 9));
        }
        atlas.pageTexture(int32_t(in.index()));
        atlas.fogPageTexture(int32_t(in.index()));
    }
    device.log()->clear();
    return 0;
}
