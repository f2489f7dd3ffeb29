// Movers whose brushes carry lightmaps, drawn like level geometry: the movers
// of one brush share a copy of it with one surface per polygon, and each
// keeps a lightmap atlas of its own, lit at the mover's placement. The atlas of an
// ordinary mover is built once; a dynamic-light mover's is built again with
// the lights of its leaf whenever it moves. The draw lists carry lightmap
// coordinates and are rebuilt only when the placement, the brush or the
// replacement texture changes.
#include "engine/core/object.h"
#include "engine/core/vector_ops.h"
#include "engine/render/gl_texture_record.h"
#include "engine/render/level_cache.h"
#include "engine/render/movers.h"
#include "engine/resources/texture.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace vc {

using vector_ops::operator+;
using vector_ops::operator*;

namespace {

constexpr int32_t kMoverAtlasPageSize = 256;
// A mover's lightmaps fill a fraction of one page; every mover has an atlas
// of its own, so a brush naming megabytes of lightmaps must not cost that
// for each mover drawn.
constexpr int32_t kPagesPerMover = 4;
// A small brush's atlas may do a quarter of what a small level's may: a door
// of six surfaces of 64 x 64 texels under three lights takes two thirds of
// it.
constexpr int64_t kMoverAtlasWorkFloor = LightmapAtlas::kWorkFloor / 4;
constexpr uint32_t kSpecialLit = 0x100000;
constexpr uint32_t kSkipFlags = polyflags::Invisible | polyflags::ZonePortal;
constexpr uint32_t kListFlagMask =
    polyflags::Masked | polyflags::Translucent | polyflags::Modulated | kSpecialLit;

// A mover's atlas relights every animated surface of its copy: the mover is
// seen whole whenever it is drawn.
struct EveryMoverSurface {
    bool operator()(uint64_t /*surface*/, uint64_t /*zoneMask*/) const { return true; }
};

// The copy the renderer lights and draws: the source's lightmaps and light
// list, and one surface per polygon over its own points and vectors.
std::shared_ptr<UModel> copyMoverModel(const UModel& source) {
    auto copy = std::make_shared<UModel>();
    copy->lightMaps = source.lightMaps;
    copy->lightBits = source.lightBits;
    copy->lights = source.lights;
    const std::vector<Poly>& polys = source.polys->polys;
    copy->points.reserve(polys.size());
    copy->vectors.reserve(polys.size() * 3);
    copy->surfaces.reserve(polys.size());
    for (const Poly& poly : polys) {
        BspSurf surface;
        surface.texture = poly.texture;
        surface.polyFlags = poly.polyFlags;
        surface.base = int32_t(copy->points.size());
        copy->points.push_back(poly.base);
        surface.normal = int32_t(copy->vectors.size());
        surface.textureU = surface.normal + 1;
        surface.textureV = surface.normal + 2;
        copy->vectors.push_back(poly.normal);
        copy->vectors.push_back(poly.textureU);
        copy->vectors.push_back(poly.textureV);
        const bool hasEntry = poly.brushPoly >= 0 && size_t(poly.brushPoly) < source.lightMaps.size();
        surface.lightMap = hasEntry ? poly.brushPoly : -1;
        surface.brushPoly = -1;
        surface.panU = poly.panU;
        surface.panV = poly.panV;
        surface.actor = nullptr;
        copy->surfaces.push_back(surface);
    }
    return copy;
}

// floor(64 c) · 4/255 per channel, at most 1: the ambient colour as a
// lightmap texel of it would show.
float quantizedAmbient(float c) {
    return std::min(1.0f, std::floor(64.0f * c) * (4.0f / 255.0f));
}

} // namespace

void SceneRenderer::drawMoverSurfaces(UObject* actor, UModel* model) {
    MoverCache& entry = moverCache[actor];
    const std::vector<Poly>& polys = model->polys->polys;
    if (!entry.modelCopy || entry.model != model) {
        // The copy depends on the brush alone: the movers of one brush share
        // it, so its light bits are held once.
        entry.modelCopy.reset();
        for (const auto& [other, cached] : moverCache)
            if (cached.copySource == model && cached.modelCopy && &cached != &entry) {
                entry.modelCopy = cached.modelCopy;
                break;
            }
        if (!entry.modelCopy) entry.modelCopy = copyMoverModel(*model);
        entry.copySource = model;
        entry.atlas.reset();
        entry.valid = false;
    }
    UModel& copy = *entry.modelCopy;
    const MoverPlacement placement = moverPlacement(actor);
    const ModelTransform& transform = placement.transform;
    UTexture* replacement = overrideTexture();
    bool rebuild = !(entry.overrideTexture == replacement && moverPlacementMatches(entry, model, placement));

    static const Name moverName("Mover");
    const bool dynamicLightMover =
        actor->isAName(moverName) && readBoolField(actor, offsets::Mover::bDynamicLightMover);
    if (!entry.atlas) {
        entry.atlas = std::make_shared<LightmapAtlas>(*device, kMoverAtlasPageSize);
        entry.atlas->workFloor = kMoverAtlasWorkFloor;
        entry.atlasStale = false;
    }
    LightmapAtlas& atlas = *entry.atlas;
    if (moverRelightFrame != frameCounter) {
        moverRelightFrame = frameCounter;
        moverRelightCredit = std::min(moverRelightWorkPerFrame, moverRelightCredit + moverRelightWorkPerFrame);
    }
    // A moved dynamic-light mover is lit again when the frames' work allows;
    // until then it keeps the lightmaps of where it was, whose coordinates
    // on its surfaces stay right.
    if (rebuild && dynamicLightMover && atlas.isBuilt()) entry.atlasStale = true;
    const bool relight = !atlas.isBuilt() || (entry.atlasStale && moverRelightCredit > 0);

    std::vector<LightRgb> ambients;
    if (rebuild || relight) {
        ambients.assign(polys.size(), LightRgb{});
        for (size_t i = 0; i < polys.size(); ++i) {
            const Poly& poly = polys[i];
            if (poly.vertices.empty()) continue;
            Vector sum;
            for (const Vector& v : poly.vertices)
                sum = sum + v;
            const Vector centroid = sum * (1.0f / float(poly.vertices.size()));
            const Vector probe =
                transformPoint(transform, centroid) + transformNormal(transform, poly.normal) * 2.0f;
            UObject* zone = levelCache.levelModel ? zoneInfoFor(zoneAtPoint(probe)) : levelCache.levelInfo;
            ambients[i] = zoneAmbientColor(zone);
        }
    }

    // The lights of the mover's leaf whose special-lit kind is the mover's;
    // `read` counts the entries walked, which stop past `most`.
    auto moverLights = [&](int64_t most, int64_t& read) {
        std::vector<UObject*> lights;
        const UModel* level = levelCache.levelModel;
        if (!level) return lights;
        int32_t leaf = readField<PointRegion>(actor, offsets::Actor::Region).leaf;
        if (leaf < 0) leaf = leafAtPoint(transform.location);
        if (leaf < 0 || size_t(leaf) >= level->leaves.size()) return lights;
        const int32_t firstLight = level->leaves[size_t(leaf)].firstLight;
        if (firstLight < 0) return lights;
        const bool specialLit = readBoolField(actor, offsets::Actor::bSpecialLit);
        for (size_t i = size_t(firstLight); i < level->lights.size() && level->lights[i] && read <= most; ++i) {
            ++read;
            UObject* light = level->lights[i];
            if (!light->values) continue;
            if (readBoolField(light, offsets::Actor::bSpecialLit) == specialLit) lights.push_back(light);
        }
        return lights;
    };
    const float t = float(clock);
    if (relight) {
        moverAtlasBuildCount += 1;
        // What the other movers' atlases hold leaves this one's budgets.
        int64_t pages = 0, texels = 0, work = 0;
        for (const auto& [other, cached] : moverCache) {
            if (&cached == &entry || !cached.atlas) continue;
            pages += int64_t(cached.atlas->pageTextures.size());
            texels += cached.atlas->texelsUsed;
            work += cached.atlas->workUsed;
        }
        atlas.maxPages = int32_t(std::clamp<int64_t>(moverAtlasPages - pages, 0, kPagesPerMover));
        atlas.texelBudget = std::clamp<int64_t>(moverAtlasTexels - texels, 0,
                                                int64_t(kPagesPerMover) * kMoverAtlasPageSize * kMoverAtlasPageSize);
        atlas.workLimit = std::max<int64_t>(moverAtlasWork - work, 0);
        int64_t read = 0;
        if (dynamicLightMover) {
            const std::vector<UObject*> lights = moverLights(atlas.workLimit, read);
            // A leaf listing more than the work allows lights nothing.
            atlas.workLimit = read > atlas.workLimit ? 0 : atlas.workLimit - read;
            atlas.build(copy, ambients, transform, &lights, nullptr, t);
        } else {
            atlas.build(copy, ambients, transform, nullptr, nullptr, t);
        }
        moverRelightCredit -= atlas.workUsed + read;
        entry.atlasStale = false;
        rebuild = true;
    }
    if (entry.animatedFrame != int64_t(frameCounter)) {
        entry.animatedFrame = frameCounter;
        atlas.updateAnimated(copy, uint64_t(int64_t(frameCounter)), EveryMoverSurface{}, t);
    }

    if (rebuild) {
        moverListBuildCount += 1;
        entry.overrideTexture = replacement;
        entry.valid = true;
        storeMoverPlacement(entry, model, placement);
        entry.drawLists.clear();
        std::unordered_map<uint64_t, size_t> lists;
        std::vector<SceneVertex> polygon;
        for (size_t i = 0; i < polys.size(); ++i) {
            const Poly& poly = polys[i];
            if (poly.vertices.size() < 3) continue;
            UTexture* texture = replacement ? replacement : loadedTexture(poly.texture);
            const uint32_t flags = poly.polyFlags | texturePolyFlags(texture);
            if (flags & kSkipFlags) continue;
            const GLTextureRecord* record =
                texture ? device->textureFor(device->animationFrameOf(texture)) : nullptr;
            float width = 64.0f, height = 64.0f, s = 1.0f;
            if (texture) {
                if (const uint32_t w = textureWidth(*texture)) width = float(w);
                if (const uint32_t h = textureHeight(*texture)) height = float(h);
                const float drawScale = textureDrawScale(texture);
                if (drawScale > 0.0f) s = drawScale;
            }
            const Vector normal = transformNormal(transform, poly.normal);
            const bool noLightmap = (flags & polyflags::SelfLit) != 0;
            int32_t page = -1;
            const LightRgb& ambient = ambients[i];

            polygon.clear();
            for (const Vector& m : poly.vertices) {
                SceneVertex& v = polygon.emplace_back(
                    moverVertex(poly, m, transformPoint(transform, m), width * s, height * s));
                v.normal[0] = normal.X;
                v.normal[1] = normal.Y;
                v.normal[2] = normal.Z;
                if (noLightmap) continue;
                float u = 0.0f, lv = 0.0f;
                int32_t at = -1;
                if (atlas.lightmapCoords(copy, int32_t(i), m, u, lv, at, -1)) {
                    v.lightUV[0] = u;
                    v.lightUV[1] = lv;
                    page = at;
                } else {
                    v.color[0] = quantizedAmbient(ambient.r);
                    v.color[1] = quantizedAmbient(ambient.g);
                    v.color[2] = quantizedAmbient(ambient.b);
                }
            }

            const uint32_t textureId = record ? record->glTexture : device->whiteTexture();
            const uint32_t lightmapId = page >= 0 ? atlas.pageTexture(page) : 0;
            const bool twoSided = (flags & polyflags::TwoSided) != 0;
            const uint64_t key = uint64_t(1) << 63 | uint64_t(textureId) << 32 | uint64_t(lightmapId) << 8 |
                                 moverBlendKind(flags) | (twoSided ? 4u : 0u) |
                                 ((flags & kSpecialLit) ? 8u : 0u);
            // The key holds the lightmap and the sidedness, so every polygon of a list agrees on them.
            DrawList& list = moverDrawList(entry.drawLists, lists, key, flags & kListFlagMask, textureId);
            list.state.lightmap = lightmapId;
            list.state.cull = twoSided ? 0 : 1;
            appendPolygonFan(polygon, list.vertices);
        }
        for (DrawList& list : entry.drawLists) {
            const float* p = list.vertices.front().position;
            Vector low{p[0], p[1], p[2]};
            Vector high = low;
            for (const SceneVertex& v : list.vertices) {
                low = {std::min(low.X, v.position[0]), std::min(low.Y, v.position[1]),
                       std::min(low.Z, v.position[2])};
                high = {std::max(high.X, v.position[0]), std::max(high.Y, v.position[1]),
                        std::max(high.Z, v.position[2])};
            }
            list.boundsMin = low;
            list.boundsMax = high;
        }
    }

    for (DrawList& list : entry.drawLists) {
        const uint8_t specialLit = (list.flags & kSpecialLit) ? 1 : 0;
        list.state.lightMask =
            list.state.lightmap != 0 ? dynamicLightMask(list.boundsMin, list.boundsMax, specialLit) : 0;
    }
    submitDrawLists(entry.drawLists, moverBatches);
}

} // namespace vc
