// Movers drawn from their brush's polygons: placed by the actor's location,
// rotation, pre-pivot and brush scale, lit per vertex by the frame's lights
// that reach the brush's bounding sphere, grouped into one draw list per
// texture and blend kind and kept in the mover's cache entry while nothing
// that went into them changed. Brushes that carry lightmaps go to the
// lightmapped path (mover_surfaces.cpp).
#include "engine/render/movers.h"

#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/vector_ops.h"
#include "engine/render/gl_texture_record.h"
#include "engine/render/level_cache.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <algorithm>
#include <unordered_map>

namespace vc {

using vector_ops::dot;
using vector_ops::operator-;

namespace A = offsets::Actor;

namespace {

// Drawn white whatever the light.
constexpr uint32_t kWhiteFlags = polyflags::Unlit | polyflags::Modulated | polyflags::Translucent;
constexpr uint32_t kSkipFlags = polyflags::Invisible | polyflags::ZonePortal;
constexpr uint32_t kListFlagMask = polyflags::Masked | polyflags::Translucent | polyflags::Modulated;

// Exact comparison, with no tolerance: the smallest move counts as a change, and a NaN component
// never matches, so such a mover is rebuilt on each draw.
bool sameVector(const Vector& a, const Vector& b) {
    return a.X == b.X && a.Y == b.Y && a.Z == b.Z;
}

bool sameRotator(const Rotator& a, const Rotator& b) {
    return a.Pitch == b.Pitch && a.Yaw == b.Yaw && a.Roll == b.Roll;
}

bool sameColor(const LightRgb& a, const LightRgb& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

// The brush model of the actor with its polygon list loaded, or null.
UModel* moverBrush(UObject* actor) {
    UObject* brush = readField<UObject*>(actor, A::Brush);
    if (!brush) return nullptr;
    objects::ensureLoaded(brush);
    auto* model = dynamic_cast<UModel*>(brush);
    if (!model || !model->polys) return nullptr;
    objects::ensureLoaded(model->polys);
    return model;
}

// World positions of every vertex of every polygon, in order.
void placePolygons(const UPolys& polys, const ModelTransform& transform, std::vector<Vector>& out) {
    out.clear();
    for (const Poly& poly : polys.polys)
        for (const Vector& v : poly.vertices)
            out.push_back(transformPoint(transform, v));
}

} // namespace

MoverPlacement moverPlacement(const UObject* actor) {
    MoverPlacement p;
    p.location = readField<Vector>(actor, A::Location);
    p.rotation = readField<Rotator>(actor, A::Rotation);
    p.prePivot = readField<Vector>(actor, A::PrePivot);
    p.scale = readField<Vector>(actor, offsets::Brush::MainScale);
    // Only a scale of zero on all three axes is read as unit scale. One like (1, 0, 1) is kept and
    // flattens the brush on that axis.
    if (p.scale.X == 0.0f && p.scale.Y == 0.0f && p.scale.Z == 0.0f) p.scale = {1.0f, 1.0f, 1.0f};
    p.transform = makeModelTransform(p.location, p.rotation, p.scale, p.prePivot);
    return p;
}

// Compares the inputs of the transform, not the axes made from them. An entry whose `valid` is
// false matches nothing, which is how a caller forces a rebuild.
bool moverPlacementMatches(const SceneRenderer::MoverCache& entry, const UModel* model,
                           const MoverPlacement& placement) {
    return entry.valid && entry.model == model && sameVector(entry.location, placement.location) &&
           sameRotator(entry.rotation, placement.rotation) && sameVector(entry.scale, placement.scale) &&
           sameVector(entry.prePivot, placement.prePivot);
}

// Leaves `valid` alone; the caller sets it, since only the caller knows whether the lists built
// for this placement may be reused.
void storeMoverPlacement(SceneRenderer::MoverCache& entry, UModel* model, const MoverPlacement& placement) {
    entry.model = model;
    entry.location = placement.location;
    entry.rotation = placement.rotation;
    entry.scale = placement.scale;
    entry.prePivot = placement.prePivot;
}

// The order decides when several flags are set: translucent wins over modulated, and modulated
// over masked. The result stays within the low two bits of a list key, and the lightmapped path
// puts its own bits 4 and 8 beside it.
uint32_t moverBlendKind(uint32_t flags) {
    if (flags & polyflags::Translucent) return 1;
    if (flags & polyflags::Modulated) return 2;
    if (flags & polyflags::Masked) return 3;
    return 0;
}

// A polygon of n vertices gives n - 2 triangles around vertex 0: four vertices give (0, 1, 2) and
// (0, 2, 3). Fewer than three add nothing. The fan covers the polygon properly only when it is
// convex.
void appendPolygonFan(const std::vector<SceneVertex>& polygon, std::vector<SceneVertex>& out) {
    for (size_t k = 2; k < polygon.size(); ++k) {
        out.push_back(polygon[0]);
        out.push_back(polygon[k - 1]);
        out.push_back(polygon[k]);
    }
}

SceneVertex moverVertex(const Poly& poly, const Vector& model, const Vector& world, float width,
                        float height) {
    const Vector d = model - poly.base;
    SceneVertex v;
    v.position[0] = world.X;
    v.position[1] = world.Y;
    v.position[2] = world.Z;
    // Measured in model space, so the texture stays fixed to the brush while it moves. The width
    // already includes the draw scale and must not be 0: a projection of 96 plus a pan of 32 over
    // a width of 64 gives 2.0.
    v.uv[0] = (dot(d, poly.textureU) + float(poly.panU)) / width;
    v.uv[1] = (dot(d, poly.textureV) + float(poly.panV)) / height;
    v.color[0] = v.color[1] = v.color[2] = v.color[3] = 1.0f;
    return v;
}

SceneRenderer::DrawList& moverDrawList(std::vector<SceneRenderer::DrawList>& lists,
                                       std::unordered_map<uint64_t, size_t>& index, uint64_t key,
                                       uint32_t flags, uint32_t texture) {
    // The index stores positions, not pointers, because the vector may reallocate as it grows. For
    // the same reason the returned reference holds only until the next list is added. An existing
    // list keeps the flags and texture it was created with.
    const auto [found, isNew] = index.try_emplace(key, lists.size());
    if (!isNew) return lists[found->second];
    SceneRenderer::DrawList& list = lists.emplace_back();
    list.key = key;
    list.flags = flags;
    list.texture = texture;
    list.translucent = (flags & (polyflags::Translucent | polyflags::Modulated)) != 0;
    return list;
}

float textureDrawScale(const UTexture* texture) {
    if (!texture || !texture->values) return 1.0f;
    return readField<float>(texture, offsets::Texture::DrawScale);
}

void SceneRenderer::gatherLightsInSphere(const Vector& centre, float radius) {
    actorLights.clear();
    actorLightRecords.clear();
    actorLightColors.clear();
    // The three frame lists are parallel by index; the shortest one bounds the loop, so no light
    // is read without its record and colour.
    const size_t n = std::min({frameLights.size(), frameLightRecords.size(), frameLightColors.size()});
    for (size_t i = 0; i < n; ++i) {
        const SpatialLight& light = frameLightRecords[i];
        const Vector d = light.location - centre;
        const float reach = light.radius + radius;
        // Keeps lights whose sphere overlaps the given one. Touching is not enough: radii 100 and
        // 50 at distance 150 compare 22500 with 22500 and the light is left out. The negated form
        // also drops a light whose distance is NaN.
        if (!(reach * reach > dot(d, d))) continue;
        actorLights.push_back(frameLights[i]);
        actorLightRecords.push_back(light);
        actorLightColors.push_back(frameLightColors[i]);
    }
}

void SceneRenderer::drawMover(UObject* actor) {
    if (passSeam.drawCall) passSeam.drawCall("drawMover", actor);
    UModel* model = moverBrush(actor);
    if (!model) return;
    if (!model->lightMaps.empty()) {
        drawMoverSurfaces(actor, model);
        return;
    }
    const std::vector<Poly>& polys = model->polys->polys;
    const MoverPlacement placement = moverPlacement(actor);
    MoverCache& entry = moverCache[actor];

    const bool placed = moverPlacementMatches(entry, model, placement);
    bool positionsBuilt = false;
    if (!placed) {
        placePolygons(*model->polys, placement.transform, moverPositions);
        positionsBuilt = true;
        // The sphere is kept in the entry, so a mover that stayed still can gather its lights
        // without placing its polygons again.
        const BoundingSphere sphere = boundingSphere(moverPositions);
        entry.sphereCenter = sphere.centre;
        entry.sphereRadius = sphere.radius;
    }
    // Gathered on every draw, before the reuse test, because the lights can change while the mover
    // stands still.
    gatherLightsInSphere(entry.sphereCenter, entry.sphereRadius);
    const LightRgb ambient = zoneAmbientColor(zoneActorOf(actor));
    UTexture* replacement = overrideTexture();

    // Filled before the reuse test because both lists are part of it: when an animated texture
    // moves on to a frame with another record, the draw lists are rebuilt. Skipped polygons keep a
    // null record.
    moverTextures.assign(polys.size(), nullptr);
    moverPolyFlags.assign(polys.size(), 0);
    for (size_t i = 0; i < polys.size(); ++i) {
        const Poly& poly = polys[i];
        if (poly.vertices.size() < 3) continue;
        UTexture* texture = replacement ? replacement : loadedTexture(poly.texture);
        UTexture* frame = texture ? device->animationFrameOf(texture) : nullptr;
        const uint32_t flags = poly.polyFlags | texturePolyFlags(frame);
        moverPolyFlags[i] = flags;
        if (!(flags & kSkipFlags) && frame) moverTextures[i] = device->textureFor(frame);
    }

    bool staticallyLit = true;
    // A light of effect 5 or 6 in reach rules out reuse, so the vertex colours are computed again
    // on each draw.
    for (const SpatialLight& light : actorLightRecords)
        if (light.effect == 5 || light.effect == 6) staticallyLit = false;

    if (placed && staticallyLit && entry.textures == moverTextures && entry.polyFlags == moverPolyFlags &&
        sameColor(entry.ambient, ambient) && lightsUnchanged(entry.lights)) {
        submitDrawLists(entry.drawLists, moverBatches);
        return;
    }

    moverListBuildCount += 1;
    // `moverPositions` is shared by the movers and may hold another one's vertices, so it is
    // filled again when the mover stayed still but its lights, ambient colour or textures changed.
    if (!positionsBuilt) placePolygons(*model->polys, placement.transform, moverPositions);
    storeMoverPlacement(entry, model, placement);
    // With false stored here the next draw finds no matching placement and rebuilds, even if the
    // light that caused it is gone by then.
    entry.valid = staticallyLit;
    entry.textures = moverTextures;
    entry.polyFlags = moverPolyFlags;
    entry.ambient = ambient;
    saveLightSnapshot(entry.lights);
    entry.drawLists.clear();

    std::unordered_map<uint64_t, size_t> lists;
    std::vector<SceneVertex> polygon;
    size_t first = 0;
    for (size_t i = 0; i < polys.size(); ++i) {
        const Poly& poly = polys[i];
        const size_t start = first;
        // Advanced before the skip below, so that `start` stays in step with placePolygons:
        // polygons of 4, 2 and 5 vertices start at 0, 4 and 6, although the second is not drawn.
        first += poly.vertices.size();
        const uint32_t flags = moverPolyFlags[i];
        if (poly.vertices.size() < 3 || (flags & kSkipFlags)) continue;

        const GLTextureRecord* record = moverTextures[i];
        UTexture* texture = replacement ? replacement : loadedTexture(poly.texture);
        UTexture* frame = texture ? device->animationFrameOf(texture) : nullptr;
        // A record without a size (an upload that failed) is measured as no record.
        const float width = record && record->width ? float(record->width) : 64.0f;
        const float height = record && record->height ? float(record->height) : 64.0f;
        // The floor keeps the divisor in moverVertex above zero when a texture has a draw scale of
        // 0 or less.
        const float s = std::max(textureDrawScale(frame), 0.01f);
        const Vector normal = transformNormal(placement.transform, poly.normal);
        const bool white = (flags & kWhiteFlags) != 0;

        polygon.clear();
        for (size_t k = 0; k < poly.vertices.size(); ++k) {
            const Vector& w = moverPositions[start + k];
            SceneVertex& v =
                polygon.emplace_back(moverVertex(poly, poly.vertices[k], w, width * s, height * s));
            // moverVertex has already set the colour to white, so white polygons skip the
            // lighting, and lit ones replace only red, green and blue and keep an alpha of 1.
            if (!white) {
                const LightRgb c = lightVertex(actor, w, normal, ambient, nullptr, 1.0f);
                v.color[0] = c.r;
                v.color[1] = c.g;
                v.color[2] = c.b;
            }
            v.normal[2] = 1.0f;
        }

        const uint32_t textureId = record ? record->glTexture : device->whiteTexture();
        // Texture id above, blend kind in the low byte: texture 5 drawn translucent gives 5 * 256
        // + 1 = 1281. Bit 63 stays clear here, while the lightmapped path sets it, so the keys of
        // the two paths cannot coincide.
        const uint64_t key = uint64_t(textureId) << 8 | moverBlendKind(flags);
        DrawList& list = moverDrawList(entry.drawLists, lists, key, flags & kListFlagMask, textureId);
        appendPolygonFan(polygon, list.vertices);
    }
    submitDrawLists(entry.drawLists, moverBatches);
}

} // namespace vc
