// The two layers the textured mode adds over a level batch: the fog of the
// view's volumetric lights on surfaces seen from inside a fog zone (a fog
// map per surface, one texel per lightmap sample, added over the surface
// from the atlas's fog page) and the detail texture over the near part of
// the batch, modulated and fading out with distance.
#include "engine/core/vector_ops.h"
#include "engine/render/gl_texture_record.h"
#include "engine/render/level_cache.h"
#include "engine/render/scene_renderer.h"
#include "engine/render/surface_lightmap.h"
#include "engine/resources/resource_classes.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vc {

using vector_ops::dot;
using vector_ops::operator-;
using vector_ops::operator*;

namespace {

bool inList(int64_t index, size_t size) {
    return index >= 0 && uint64_t(index) < size;
}

bool sameVector(const Vector& a, const Vector& b) {
    return a.X == b.X && a.Y == b.Y && a.Z == b.Z;
}

// The fog byte of a density byte d (1..255) and a colour component in 16.16
// fixed point, held at 127. A colour at or below zero (a level Brightness
// may be anything) adds no fog; one past the limit saturates whatever d is,
// which keeps the product within 64 bits.
int32_t fogValue(int32_t d, int64_t colour) {
    constexpr int64_t kLimit = 0x7FFFFF;
    if (colour <= 0) return 0;
    if (colour > kLimit) return 127;
    const int64_t v = int64_t(d) * colour;
    return v > kLimit ? 127 : int32_t(v >> 16);
}

// x (0 <= x < 2^23) rounded to the nearest integer, ties to even, without
// a library call: past 2^23 a float holds only integers, so the sum rounds.
int32_t roundHalfEven(float x) {
    constexpr float kShift = 8388608.0f;
    return int32_t((x + kShift) - kShift);
}

// Whether a span of that node is drawn: the node passes the filter and the
// view of that stamp sees it.
bool spanInView(const SceneRenderer::LevelCache& cache, uint32_t stamp, int32_t node, int32_t nodeFilter) {
    if (nodeFilter >= 0 && node != nodeFilter) return false;
    return inList(node, cache.nodeVisibleStamp.size()) && cache.nodeVisibleStamp[size_t(node)] == stamp;
}

} // namespace

bool SceneRenderer::updateSurfaceFog(int32_t surface, const View& view) {
    LevelCache& cache = levelCache;
    if (!inList(surface, cache.surfaceFogStamp.size()) || !inList(surface, cache.surfaceHasFog.size()) ||
        !inList(surface, cache.surfaceFog.size()))
        return false;
    const size_t s = size_t(surface);
    if (cache.surfaceFogStamp[s] == fogGeneration) return cache.surfaceHasFog[s] != 0;
    cache.surfaceFogStamp[s] = fogGeneration;
    cache.surfaceHasFog[s] = 0;

    // The volumes that concern the surface: as many as its most concerned node seen in this view.
    int32_t n = 0;
    if (s < cache.surfaceNodes.size())
        for (int32_t node : cache.surfaceNodes[s])
            if (inList(node, cache.nodeVisibleStamp.size()) && inList(node, cache.nodeFogLights.size()) &&
                cache.nodeVisibleStamp[size_t(node)] == visibleStamp)
                n = std::max(n, cache.nodeFogLights[size_t(node)]);
    n = std::clamp<int32_t>(n, 0, int32_t(std::min(fogVolumes.size(), fogColorKeys.size())));

    const Vector& eye = view.eye;
    SurfaceFogState& st = cache.surfaceFog[s];
    if (st.valid && st.fogSetHash == fogHash && st.volumeCount == n && sameVector(st.eye, eye)) {
        cache.surfaceHasFog[s] = st.hasFog;
        return st.hasFog != 0;
    }
    st.valid = 1;
    st.hasFog = 0;
    st.fogSetHash = fogHash;
    st.eye = eye;
    st.volumeCount = n;

    const UModel* model = cache.levelModel;
    if (!model || !inList(surface, model->surfaces.size()) || !hasSurfaceBasis(*model, surface)) return false;
    const int32_t e = model->surfaces[s].lightMap;
    if (!inList(e, model->lightMaps.size())) return false;
    const LightMapEntry& entry = model->lightMaps[size_t(e)];
    const int32_t w = std::max(1, entry.uSize);
    const int32_t h = std::max(1, entry.vSize);
    // Sizes come from the map: a lightmap that fits no atlas page has no
    // fog map either, and its samples are never made.
    if (int64_t(w) + 4 > levelAtlas.pageSize || int64_t(h) + 4 > levelAtlas.pageSize) return false;
    const size_t count = size_t(w) * size_t(h);

    std::vector<Vector>& samples = cache.surfaceSamples[surface];
    if (samples.size() != count) {
        samples.clear();
        samples.reserve(count);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                samples.push_back(texelWorldPosition(*model, surface, x, y));
    }
    if (st.sphereRadius < 0.0f) {
        Vector lo = samples[0], hi = samples[0];
        for (const Vector& p : samples) {
            lo = {std::min(lo.X, p.X), std::min(lo.Y, p.Y), std::min(lo.Z, p.Z)};
            hi = {std::max(hi.X, p.X), std::max(hi.Y, p.Y), std::max(hi.Z, p.Z)};
        }
        st.sphereCentre = {(lo.X + hi.X) * 0.5f, (lo.Y + hi.Y) * 0.5f, (lo.Z + hi.Z) * 0.5f};
        const Vector diagonal = hi - lo;
        st.sphereRadius = std::sqrt(dot(diagonal, diagonal)) * 0.5f;
    }

    fogScratch.assign(3 * count, 0);
    const Vector toCentre = st.sphereCentre - eye;
    const float centreSquared = std::max(0.000001f, dot(toCentre, toCentre));
    bool any = false;
    for (int32_t k = 0; k < n; ++k) {
        const FogVolume& volume = fogVolumes[size_t(k)];
        // The point of the segment from the eye to the box centre nearest the volume.
        const float t = dot(volume.location, toCentre) / centreSquared;
        const Vector closest = t < 0.0f ? Vector{} : t > 1.0f ? toCentre : toCentre * t;
        const Vector off = volume.location - closest;
        if (std::sqrt(dot(off, off)) - st.sphereRadius > volume.radius) continue;
        const std::array<int64_t, 3>& colour = fogColorKeys[size_t(k)];
        surfaceFogDensityCount += int64_t(count);
        fogSampleDensities.resize(count);
        fogVolumeDensities(volume, eye, samples.data(), count, fogSampleDensities.data());
        for (size_t j = 0; j < count; ++j) {
            const float scaled = fogSampleDensities[j] * 255.0f;
            // The density is 0..1; anything else (not a number) adds nothing.
            if (!(scaled >= 0.5f)) continue;
            const int32_t d = roundHalfEven(std::min(scaled, 255.0f));
            if (d <= 0) continue;
            for (size_t c = 0; c < 3; ++c) {
                // Fog bytes stay in 0..127, where combining with 0 gives the other value.
                const int32_t value = fogValue(d, colour[c]);
                uint8_t& byte = fogScratch[3 * j + c];
                byte = uint8_t(byte == 0 ? value : value == 0 ? byte : combineFog(byte, value));
                any = any || value != 0;
            }
        }
    }
    if (!any) return false;
    levelAtlas.storeFogMap(model->surfaces[s], w, h, fogScratch);
    cache.surfaceHasFog[s] = 1;
    st.hasFog = 1;
    return true;
}

void SceneRenderer::drawFogOverlay(const LevelBatch& batch, const View& view, int32_t nodeFilter) {
    if (!view.lightsEnabled || !batch.touchesFogZone || fogVolumes.empty() || batch.lightmapPage < 0) return;
    const LevelCache& cache = levelCache;
    const UModel* model = cache.levelModel;
    if (!model) return;
    bool drew = false;
    for (const FogSpan& span : batch.fogSpans) {
        if (!spanInView(cache, visibleStamp, span.node, nodeFilter)) continue;
        if (!inList(span.surface, model->surfaces.size())) continue;
        const BspSurf& surf = model->surfaces[size_t(span.surface)];
        if (!inList(surf.base, model->points.size()) || !inList(surf.normal, model->vectors.size())) continue;
        // Only the side the eye is on counts: fog belongs to the zone in front of or behind the surface.
        const float side =
            dot(view.eye - model->points[size_t(surf.base)], model->vectors[size_t(surf.normal)]);
        if (!((span.fogFront && side > 0.0f) || (span.fogBack && side <= 0.0f))) continue;
        if (!updateSurfaceFog(span.surface, view)) continue;
        if (!drew) {
            device->setBlendMode(uint8_t(BlendMode::Premultiplied));
            device->setSurfaceFlags(ShaderFlags::LightmapOnly);
            device->bindLightmap(levelAtlas.fogPageTexture(batch.lightmapPage));
            // A masked surface receives fog only on the texels it drew.
            if (batch.polyFlags & polyflags::Masked) device->setDepthFunc(uint8_t(DepthFunc::Equal));
            drew = true;
        }
        device->drawStaticMesh(cache.levelMesh, span.first, span.count);
    }
    if (drew) device->setDepthFunc(uint8_t(DepthFunc::LessEqual));
}

void SceneRenderer::drawDetailTextures(const LevelBatch& batch, const View& view, int32_t nodeFilter) {
    const LevelCache& cache = levelCache;
    if (!batch.detailTexture || batch.detailSpans.empty() || cache.detailMesh == 0) return;
    const Vector& eye = view.eye;
    const Vector& forward = view.forward;
    const float distance = settings.detailDistance;
    // The box corner nearest along the view direction: beyond the distance, so is the whole batch.
    const Vector corner{forward.X > 0.0f ? batch.boundsMin.X : batch.boundsMax.X,
                        forward.Y > 0.0f ? batch.boundsMin.Y : batch.boundsMax.Y,
                        forward.Z > 0.0f ? batch.boundsMin.Z : batch.boundsMax.Z};
    if (dot(corner - eye, forward) >= distance) return;
    const GLTextureRecord* record = device->textureFor(device->animationFrameOf(batch.detailTexture));
    if (!record) return;

    const bool fogged = batch.touchesFogZone && view.lightsEnabled;
    bool drew = false;
    for (const DetailSpan& span : batch.detailSpans) {
        if (!spanInView(cache, visibleStamp, span.node, nodeFilter)) continue;
        // A surface fogged in this view gets no detail layer.
        if (fogged && inList(span.surface, cache.surfaceFogStamp.size()) &&
            inList(span.surface, cache.surfaceHasFog.size()) &&
            cache.surfaceFogStamp[size_t(span.surface)] == fogGeneration &&
            cache.surfaceHasFog[size_t(span.surface)])
            continue;
        const int64_t end =
            std::min<int64_t>(int64_t(span.first) + span.count, int64_t(cache.detailPositions.size()));
        bool near = false;
        for (int64_t i = std::max<int64_t>(span.first, 0); i < end && !near; ++i)
            near = dot(cache.detailPositions[size_t(i)] - eye, forward) < distance;
        if (!near) continue;
        if (!drew) {
            device->setBlendMode(uint8_t(BlendMode::Modulated));
            device->setSurfaceFlags(ShaderFlags::Detail);
            device->setTexturePan(0.0f, 0.0f);
            device->setEye(eye, forward);
            device->bindTexture(record->glTexture);
            device->setPolygonOffset(true, -1.0f, -1.0f);
            drew = true;
        }
        device->drawStaticMesh(cache.detailMesh, span.first, span.count);
    }
    if (drew) device->setPolygonOffset(false, 0.0f, 0.0f);
}

} // namespace vc
