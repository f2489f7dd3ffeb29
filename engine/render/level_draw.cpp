// Drawing the level render cache for one view: the marks of what the
// visibility walk found, the opaque batches as merged vertex ranges, the
// translucent spans collected and drawn back to front with the actors'
// items, and the surface state every batch kind is drawn with.
#include "engine/core/object.h"
#include "engine/render/gl_texture_record.h"
#include "engine/render/level_cache.h"
#include "engine/render/scene_renderer.h"
#include "engine/resources/texture.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vc {

namespace {

// Start value of a pass's lights cache: no light selection made in this pass is on the device yet.
// drawSurfaceBatch compares each batch's mask with the cached one before it uploads.
constexpr uint32_t kNoLights = 0xFFFFFFFFu;
// A batch with either bit is left out of drawOrdinary and collected for the sorted translucent
// draw instead.
constexpr uint32_t kTranslucentGroup = polyflags::Translucent | polyflags::Modulated;
constexpr uint32_t kUPan = 0x200;
constexpr uint32_t kVPan = 0x400;
constexpr uint32_t kSmallWavy = 0x2000;
constexpr uint32_t kSpecialLit = 0x100000;
// Views up to this depth still draw their mirrors' sub-views, so their mirror
// surfaces only write depth over that picture.
constexpr int32_t kMirrorDrawDepth = 2;

// Ordering by the first vertex puts adjoining spans next to each other, which buildDrawRanges
// relies on to merge them. Count and node make the order total, so std::sort, which is not stable,
// still gives the same sequence every time.
bool spanLess(const SceneRenderer::NodeSpan& a, const SceneRenderer::NodeSpan& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.count != b.count) return a.count < b.count;
    return a.node < b.node;
}

} // namespace

// A surface passes when it shares a zone with the view and carries the current visibleStamp, so
// the answer is tied to the latest markVisibleGeometry call. A surface index beyond the stamp list
// is refused.
bool SceneRenderer::RelightFilter::operator()(uint64_t surface, uint64_t zoneMask) const {
    const std::vector<uint32_t>& stamps = renderer->levelCache.surfaceVisibleStamp;
    return (zoneMask & viewZoneMask) != 0 && surface < stamps.size() && stamps[surface] == renderer->visibleStamp;
}

// The opaque call marks the view's geometry and draws it. The translucent call draws nothing: it
// turns the spans and order keys left by those marks into levelTranslucents for
// drawSortedTranslucents. For one view the opaque call therefore comes first, with no other view's
// opaque call in between. The collected items point into cache.batches, which must not be resized
// or rebuilt until they are drawn.
void SceneRenderer::drawLevelGeometry(const View& view, bool translucent) {
    notePass(translucent ? "drawLevelGeometry1" : "drawLevelGeometry0", view.depth);
    LevelCache& cache = levelCache;
    if (cache.levelMesh == 0) return;

    device->bindSceneProgram();
    device->setViewProjection(view.viewProjection.data());
    device->setTint(1.0f, 1.0f, 1.0f, 1.0f);
    device->setDepthTest(true);
    device->setDepthFunc(uint8_t(DepthFunc::LessEqual));
    // A mirrored view reverses the winding of every triangle on screen, so the front face is
    // switched with it; otherwise culling would remove the sides that face the viewer.
    device->setFrontFaceClockwise(!view.mirrored);
    device->bindStaticMesh(cache.levelMesh);
    uint32_t lightsCache = kNoLights;

    if (translucent) {
        levelTranslucents.clear();
        for (size_t b = 0; b < cache.batches.size() && b < cache.batchVisibleSpans.size(); ++b) {
            const LevelBatch& batch = cache.batches[b];
            std::vector<NodeSpan>& spans = cache.batchVisibleSpans[b];
            // Spans of batches outside the view's zone mask can be present, since marking goes by
            // nodes and does not test zones.
            if (spans.empty() || !(batch.polyFlags & kTranslucentGroup) || !zoneInMask(view.zoneMask, batch.zone))
                continue;
            // A backdrop only fills depth in the opaque pass.
            if ((batch.polyFlags & polyflags::FakeBackdrop) && cache.skyFlag) continue;
            std::sort(spans.begin(), spans.end(), spanLess);
            for (const NodeSpan& span : spans)
                levelTranslucents.push_back({nodeOrderKey[size_t(span.node)], &batch, span.first, span.count, span.node});
        }
        // Collection order is batch order, then span order: sorting by the
        // key with those as tie-breakers is the stable sort, without its buffer.
        std::sort(levelTranslucents.begin(), levelTranslucents.end(),
                  [](const LevelTranslucentItem& a, const LevelTranslucentItem& b) {
                      // Keys are negated walk orders, so ascending keys run from the highest order
                      // to the lowest: orders 3 and 10 become -3 and -10, and the node with order
                      // 10 is drawn first.
                      if (a.orderKey != b.orderKey) return a.orderKey < b.orderKey;
                      // Both pointers lead into the same cache.batches vector, so comparing them
                      // compares batch indices.
                      if (a.batch != b.batch) return a.batch < b.batch;
                      return spanLess({a.first, a.count, a.node}, {b.first, b.count, b.node});
                  });
        return;
    }

    // This has to precede the atlas update, whose filter reads the surface stamps written here,
    // and the batch loops below, which walk the visibleBatches list it fills.
    markVisibleGeometry(view);
    if (cache.levelModel) {
        const RelightFilter filter{this, view.zoneMask};
        levelAtlas.updateAnimated(*cache.levelModel, uint64_t(uint32_t(frameCounter)), filter, float(clock));
    }

    // Draws the visible batches outside the translucent group. Backdrops are not skipped, because
    // drawSurfaceBatch lays down their depth. With skipMirrors set, mirror batches are left to the
    // depth-only loop below.
    auto drawOrdinary = [&](bool skipMirrors) {
        for (int32_t index : visibleBatches) {
            const LevelBatch& batch = cache.batches[size_t(index)];
            if ((batch.polyFlags & kTranslucentGroup) || !zoneInMask(view.zoneMask, batch.zone)) continue;
            if (skipMirrors && (batch.polyFlags & polyflags::Mirrored)) continue;
            // The merged ranges go into members shared by all batches, so each batch must be drawn
            // before the next one is built.
            buildDrawRanges(index);
            drawSurfaceBatch(batch, view, rangeFirsts.data(), rangeCounts.data(), int32_t(rangeFirsts.size()), -1,
                             lightsCache);
        }
    };
    // With the limit at 2, a view of depth 3 draws its mirrors as ordinary textured surfaces,
    // while a view of depth 2 gives them depth only.
    if (view.depth > kMirrorDrawDepth) {
        drawOrdinary(false);
    } else {
        if (!cache.mirrors.empty()) {
            device->setBlendMode(uint8_t(BlendMode::Opaque));
            device->setSurfaceFlags(0);
            // With colour off, the mirror's picture stays as it is while its depth is filled in.
            // This comes before drawOrdinary so that level surfaces behind the mirror fail the
            // depth test instead of painting over the picture.
            device->setColorWrite(false);
            for (int32_t index : visibleBatches) {
                const LevelBatch& batch = cache.batches[size_t(index)];
                // The translucent group is not tested here, so a translucent mirror gets its depth
                // now and is also collected by the translucent call.
                if (!(batch.polyFlags & polyflags::Mirrored) || !zoneInMask(view.zoneMask, batch.zone)) continue;
                device->setCulling(!(batch.polyFlags & polyflags::TwoSided));
                buildDrawRanges(index);
                device->drawStaticMeshRanges(cache.levelMesh, rangeFirsts.data(), rangeCounts.data(),
                                             int32_t(rangeFirsts.size()));
            }
            device->setColorWrite(true);
        }
        drawOrdinary(true);
    }
    // drawSurfaceBatch leaves its last batch's pan set, and after a backdrop its scale as well, so
    // both return to neutral for whatever is drawn next.
    device->setTexturePan(0.0f, 0.0f);
    device->setTextureScale(1.0f, 1.0f);
    device->setBlendMode(uint8_t(BlendMode::Opaque));
}

// Turns the visibility walk's record into stamps, order keys and a span list per batch. A node,
// leaf or surface counts as visible while its stamp equals visibleStamp, so raising that number
// outdates all earlier marks without clearing the arrays.
void SceneRenderer::markVisibleGeometry(const View& view) {
    LevelCache& cache = levelCache;
    // Only batches used by the previous marking hold spans, so clearing those is enough. It needs
    // the old visibleBatches list and must run before that is emptied; the old indices must still
    // fit batchVisibleSpans.
    for (int32_t index : visibleBatches)
        cache.batchVisibleSpans[size_t(index)].clear();
    visibleBatches.clear();
    // Raised before the return below, so a view without a visibility record ends up with nothing
    // marked instead of keeping the previous view's marks.
    visibleStamp += 1;
    if (!view.visibility) return;
    const ViewVisibility& v = *view.visibility;

    // The record comes from a walk of this cache's model; indices outside
    // its lists (a record of another level) are passed over.
    const size_t nodeCount = cache.nodeVisibleStamp.size();
    const size_t leafCount = cache.leafVisibleStamp.size();
    // The extra +1 test is there because a node's draw records end where those of the next node
    // begin, so entry node + 1 is read too.
    auto nodeOk = [&](int32_t node) {
        return node >= 0 && size_t(node) < nodeCount && size_t(node) < nodeOrderKey.size() &&
               size_t(node) + 1 < cache.nodeDrawOffsets.size();
    };
    for (size_t i = 0; i < v.visibleNodes.size() && i < v.visibleNodeOrder.size(); ++i)
        if (nodeOk(v.visibleNodes[i])) nodeOrderKey[size_t(v.visibleNodes[i])] = -v.visibleNodeOrder[i];
    for (const auto& [leaf, order] : v.visibleLeaves) {
        if (leaf < 0 || size_t(leaf) >= leafCount || size_t(leaf) >= leafOrderKey.size()) continue;
        leafOrderKey[size_t(leaf)] = -order;
        cache.leafVisibleStamp[size_t(leaf)] = visibleStamp;
    }
    for (const auto& [node, order] : v.culledNodes) {
        if (node < 0 || size_t(node) >= cache.culledVisibleStamp.size() || size_t(node) >= cache.culledOrderKey.size())
            continue;
        cache.culledOrderKey[size_t(node)] = -order;
        cache.culledVisibleStamp[size_t(node)] = visibleStamp;
    }
    // ~n equals -n - 1: an orderCount of 12 gives -13, which lies below the key of every order up
    // to 12.
    orderKeyLimit = ~v.orderCount;

    const std::vector<BspNode>* nodes = cache.levelModel ? &cache.levelModel->nodes : nullptr;
    for (int32_t node : v.visibleNodes) {
        if (!nodeOk(node)) continue;
        cache.nodeVisibleStamp[size_t(node)] = visibleStamp;
        if (nodes && size_t(node) < nodes->size()) {
            const int32_t surface = (*nodes)[size_t(node)].surface;
            if (surface >= 0 && size_t(surface) < cache.surfaceVisibleStamp.size())
                cache.surfaceVisibleStamp[size_t(surface)] = visibleStamp;
        }
        // Offsets of 4 and 7 mean that the node owns records 4, 5 and 6; equal offsets mean that
        // it draws nothing. One node can add spans to several batches.
        const int32_t end = cache.nodeDrawOffsets[size_t(node) + 1];
        for (int32_t r = cache.nodeDrawOffsets[size_t(node)]; r < end; ++r) {
            const NodeDrawRecord& record = cache.nodeDrawRecords[size_t(r)];
            std::vector<NodeSpan>& spans = cache.batchVisibleSpans[size_t(record.batch)];
            // Testing for empty before the push enters each batch in visibleBatches once, however
            // many spans it receives.
            if (spans.empty()) visibleBatches.push_back(record.batch);
            spans.push_back({record.first, record.count, node});
        }
    }
}

// Sorts the batch's visible spans in place and joins those that touch, so fewer ranges are sent to
// the device. Spans (0, 6), (6, 3) and (12, 3), as first and count, become ranges (0, 9) and (12,
// 3). The result lasts until the next call.
void SceneRenderer::buildDrawRanges(int32_t batchIndex) {
    std::vector<NodeSpan>& spans = levelCache.batchVisibleSpans[size_t(batchIndex)];
    std::sort(spans.begin(), spans.end(), spanLess);
    rangeFirsts.clear();
    rangeCounts.clear();
    for (const NodeSpan& span : spans) {
        // Only an exact fit extends the last range; a gap, an overlap or a repeated span starts a
        // new one.
        if (!rangeFirsts.empty() && rangeFirsts.back() + rangeCounts.back() == span.first) {
            rangeCounts.back() += span.count;
        } else {
            rangeFirsts.push_back(span.first);
            rangeCounts.push_back(span.count);
        }
    }
}

// Sets bit i when the sphere of dynamicLights[i] reaches into the box and the light's specialLit
// equals the one asked for. Lights from index 32 on have no bit and are passed over. The box needs
// min <= max on each axis, as std::clamp requires.
uint32_t SceneRenderer::dynamicLightMask(const Vector& boxMin, const Vector& boxMax, uint8_t specialLit) const {
    uint32_t mask = 0;
    for (size_t i = 0; i < dynamicLights.size() && i < 32; ++i) {
        const DeviceLight& light = dynamicLights[i];
        if (uint8_t(light.specialLit) != specialLit) continue;
        // Clamping gives the box point nearest to the light, and an axis on which the light lies
        // within the box adds 0. For X = 100 and a box from -20 to 60, dx is 40; with dy and dz 0
        // and a radius of 50, 1600 < 2500 sets the bit.
        const float dx = light.position.X - std::clamp(light.position.X, boxMin.X, boxMax.X);
        const float dy = light.position.Y - std::clamp(light.position.Y, boxMin.Y, boxMax.Y);
        const float dz = light.position.Z - std::clamp(light.position.Z, boxMin.Z, boxMax.Z);
        if (dx * dx + dy * dy + dz * dz < light.radius * light.radius) mask |= uint32_t(1) << i;
    }
    return mask;
}

// Returns a copy of the level mesh recoloured for the current debug mode, built on first use and
// then kept in the cache, one mesh per mode. Other modes and a level without vertices give 0.
uint32_t SceneRenderer::debugColorMesh() {
    LevelCache& cache = levelCache;
    if (renderMode != Zones && renderMode != BspCuts) return 0;
    uint32_t& member = renderMode == Zones ? cache.zonesDebugMesh : cache.cutsDebugMesh;
    if (member != 0) return member;
    if (cache.levelVertices.empty()) return 0;
    std::vector<SceneVertex> vertices = cache.levelVertices;
    for (const LevelBatch& batch : cache.batches) {
        std::array<float, 3> base = {0.5f, 0.5f, 0.5f};
        if (batch.texture && batch.texture->values) {
            const auto c = readField<std::array<uint8_t, 4>>(batch.texture, offsets::Bitmap::MipZero);
            // An all-zero colour leaves the grey base, so such surfaces do not turn black.
            if (c[0] || c[1] || c[2]) base = {float(c[0]) / 255.0f, float(c[1]) / 255.0f, float(c[2]) / 255.0f};
        }
        // Goes through all of the batch's spans, not just the visible ones, because the mesh is
        // kept and serves later views too.
        for (const NodeSpan& span : batch.nodeSpans) {
            const std::array<float, 3> colour = renderMode == Zones ? surfaceDebugColor(batch.zone, span.node, base)
                                                                    : cutDebugColor(span.node);
            // The sum is made in 64 bits so that first + count cannot overflow, and it is cut at
            // the vertex count so that a span running past the end writes nothing outside the
            // copy.
            const int64_t end = std::min<int64_t>(int64_t(span.first) + span.count, int64_t(vertices.size()));
            for (int64_t k = std::max(span.first, 0); k < end; ++k)
                std::copy(colour.begin(), colour.end(), vertices[size_t(k)].color);
        }
    }
    member = device->createStaticMesh(vertices);
    return member;
}

// Draws the given vertex ranges of one batch with its texture, lights, lightmap and motion.
// nodeFilter is -1 for a whole batch, or the node of a single sorted span, and is handed on to the
// fog and detail draws. lightsCache holds the mask of the lights last uploaded and is updated
// here, so callers pass the same variable through a run of batches.
void SceneRenderer::drawSurfaceBatch(const LevelBatch& batch, const View& view, const int32_t* firsts,
                                     const int32_t* counts, int32_t rangeCount, int32_t nodeFilter,
                                     uint32_t& lightsCache) {
    const LevelCache& cache = levelCache;
    const uint32_t polyFlags = batch.polyFlags;
    const bool sky = (polyFlags & polyflags::FakeBackdrop) && cache.skyFlag;
    UTexture* override = overrideTexture();
    // An override changes the picture only; blending, culling and lighting still follow the
    // batch's own poly flags.
    UTexture* frame = device->animationFrameOf(override ? override : batch.texture);

    uint32_t mesh = cache.levelMesh;
    const GLTextureRecord* record = device->textureFor(frame);
    uint32_t texture = 0;
    int32_t stateFlags = int32_t(polyFlags);
    int32_t shaderFlags = 0;
    if (renderMode == Zones || renderMode == BspCuts) {
        mesh = debugColorMesh();
        texture = device->whiteTexture();
        device->setOcclusionWeight(uint8_t(OcclusionWeight::None));
        // Keeping just TwoSided makes translucent and masked batches draw opaque in the debug
        // views. shaderFlags stays 0 as well, so the two-step lightmap draw further down is not
        // taken.
        stateFlags = int32_t(polyFlags & polyflags::TwoSided);
    } else {
        texture = !record || renderMode == LightingOnly ? device->whiteTexture() : record->glTexture;
        uint8_t occlusion = uint8_t(OcclusionWeight::None);
        if (!(polyFlags & polyflags::SelfLit)) {
            occlusion = uint8_t(OcclusionWeight::Quarter);
            const uint32_t mask = dynamicLightMask(batch.boundsMin, batch.boundsMax, (polyFlags & kSpecialLit) ? 1 : 0);
            // A batch that no light reaches leaves the device's lights and the cached mask alone
            // and merely goes without the DynamicLights flag, so the next batch can still reuse
            // the upload.
            if (mask != 0) {
                if (mask != lightsCache) {
                    selectedLights.clear();
                    for (size_t i = 0; i < dynamicLights.size() && i < 32; ++i)
                        if (mask & (uint32_t(1) << i)) selectedLights.push_back(dynamicLights[i]);
                    device->setDynamicLights(selectedLights);
                    lightsCache = mask;
                }
                shaderFlags |= ShaderFlags::DynamicLights;
            }
            if (batch.lightmapPage >= 0) {
                device->bindLightmap(levelAtlas.pageTexture(batch.lightmapPage));
                shaderFlags |= ShaderFlags::Lightmapped;
            }
        }
        device->setOcclusionWeight(occlusion);
    }
    applySurfaceState(stateFlags, shaderFlags);

    // Texture motion: zone pans and the small wave.
    const float t = float(clock);
    float pu = 0.0f, pv = 0.0f;
    if (polyFlags & (kUPan | kVPan)) {
        static const Name zoneInfo("ZoneInfo");
        const UObject* zone = zoneInfoFor(batch.zone);
        // The pan speeds are read at ZoneInfo offsets, so an actor of another class gives no pan.
        if (zone && zone->values && zone->isAName(zoneInfo)) {
            if (polyFlags & kUPan) pu = panOffset(t, readField<float>(zone, offsets::ZoneInfo::TexUPanSpeed));
            if (polyFlags & kVPan) pv = panOffset(t, readField<float>(zone, offsets::ZoneInfo::TexVPanSpeed));
        }
    }
    // The wave adds to a zone pan instead of replacing it; both are in texels until they are
    // divided by the texture size below.
    if (polyFlags & kSmallWavy) {
        pu += wavyOffsetU(t);
        pv += wavyOffsetV(t);
    }
    // The batch's vertices are normalised to its own texture; an override of
    // another size is scaled to it.
    float w = batch.textureWidth, h = batch.textureHeight;
    if (override && record && record->width > 0 && record->height > 0) {
        // A missing, zero or negative DrawScale counts as 1, which keeps the divisions below away
        // from zero.
        const float s = frame && frame->values ? readField<float>(frame, offsets::Texture::DrawScale) : 0.0f;
        const float scale = s > 0.0f ? s : 1.0f;
        w = float(record->width) * scale;
        h = float(record->height) * scale;
    }
    // Without an override the scale is 1. For a batch normalised to 256 texels and an override 64
    // wide with DrawScale 2, w is 128 and the scale 2, so the override repeats twice where the
    // batch's own texture fitted once. A pan of 32 texels then becomes 0.25.
    device->setTextureScale(batch.textureWidth / w, batch.textureHeight / h);
    device->setTexturePan(pu / w, pv / h);
    device->bindTexture(texture);

    // A backdrop writes depth without colour: it hides the level behind it and leaves the picture
    // already there. Blend mode and flags are set again because applySurfaceState chose them from
    // the poly flags above.
    if (sky) {
        device->setBlendMode(uint8_t(BlendMode::Opaque));
        device->setSurfaceFlags(0);
        device->setColorWrite(false);
        device->drawStaticMeshRanges(mesh, firsts, counts, rangeCount);
        device->setColorWrite(true);
        return;
    }
    // In Unlit mode applySurfaceState drops the lightmap anyway, so the single draw in the other
    // branch is enough.
    if ((polyFlags & polyflags::Translucent) && (shaderFlags & ShaderFlags::Lightmapped) && renderMode != Unlit) {
        // The texture blended first, then the lightmap modulated over it.
        applySurfaceState(int32_t(polyFlags), 0);
        device->drawStaticMeshRanges(mesh, firsts, counts, rangeCount);
        device->setBlendMode(uint8_t(BlendMode::Modulated));
        // Set directly, since applySurfaceState would add Textured again and return to the
        // translucent blend.
        device->setSurfaceFlags(shaderFlags);
        device->setTint(0.5f, 0.5f, 0.5f, 1.0f);
        device->drawStaticMeshRanges(mesh, firsts, counts, rangeCount);
        device->setTint(1.0f, 1.0f, 1.0f, 1.0f);
    } else {
        device->drawStaticMeshRanges(mesh, firsts, counts, rangeCount);
    }
    device->setTextureScale(1.0f, 1.0f);
    if (renderMode == Textured) {
        drawFogOverlay(batch, view, nodeFilter);
        drawDetailTextures(batch, view, nodeFilter);
    }
}

// Sets blend mode, shader flags and culling from poly flags. Unlit mode removes lightmap and
// dynamic lights and turns on FlatTint, whatever the caller asked for.
void SceneRenderer::applySurfaceState(int32_t flags, int32_t shaderFlags) {
    int32_t f = shaderFlags | ShaderFlags::Textured;
    if (renderMode == Unlit)
        f = (shaderFlags & ~(ShaderFlags::Lightmapped | ShaderFlags::DynamicLights | ShaderFlags::FlatTint)) |
            ShaderFlags::Textured | ShaderFlags::FlatTint;
    BlendMode blend = BlendMode::Opaque;
    // Translucent wins over Modulated, and Modulated over Masked: flags 0x6 blend as translucent
    // and, by the test below, get no alpha test.
    if (flags & int32_t(polyflags::Translucent)) blend = BlendMode::Translucent;
    else if (flags & int32_t(polyflags::Modulated)) blend = BlendMode::Modulated;
    else if (flags & int32_t(polyflags::Masked)) blend = BlendMode::Masked;
    device->setBlendMode(uint8_t(blend));
    const bool alphaTest = (flags & int32_t(polyflags::Masked)) && !(flags & int32_t(kTranslucentGroup));
    device->setSurfaceFlags(alphaTest ? f | ShaderFlags::AlphaTest : f);
    device->setCulling(!(flags & int32_t(polyflags::TwoSided)));
}

// Merges two lists back to front: the level spans, already sorted by drawLevelGeometry, and the
// actors' items, sorted here. Both are used up, so they must be collected again for the next view.
void SceneRenderer::drawSortedTranslucents(const View& view) {
    notePass("drawSortedTranslucents", view.depth);
    setupViewState(view);

    // Farther first among equal orders; a distance that is not a number counts as nearest.
    auto distanceKey = [](float d) { return std::isnan(d) ? -INFINITY : d; };
    // Indices are sorted in place of the items, which carry their own vertices and state and so
    // need not be moved.
    translucentOrder.clear();
    for (size_t i = 0; i < translucentCount; ++i)
        translucentOrder.push_back(uint32_t(i));
    // Replacing NaN by a fixed key keeps this a valid ordering for std::sort, and the index as
    // last tie-breaker keeps equal items in the order they were added.
    std::sort(translucentOrder.begin(), translucentOrder.end(), [&](uint32_t a, uint32_t b) {
        const TranslucentItem& x = translucentItems[a];
        const TranslucentItem& y = translucentItems[b];
        if (x.order != y.order) return x.order < y.order;
        const float dx = distanceKey(x.distance), dy = distanceKey(y.distance);
        if (dx != dy) return dx > dy;
        return a < b;
    });

    uint32_t lightsCache = kNoLights;
    size_t next = 0;
    // Draws level spans from where the last call stopped, since next only moves forward. The
    // comparison is strict: with level keys -10, -7 and -7 and an item of order -7, the -10 span
    // comes before the item and both -7 spans after it.
    auto drawLevelItems = [&](bool all, int32_t before) {
        bool drew = false;
        for (; next < levelTranslucents.size() && (all || levelTranslucents[next].orderKey < before); ++next) {
            const LevelTranslucentItem& item = levelTranslucents[next];
            drawSurfaceBatch(*item.batch, view, &item.first, &item.count, 1, item.node, lightsCache);
            // Done after each span so that an actor item drawn next does not inherit the level's
            // texture motion.
            device->setTexturePan(0.0f, 0.0f);
            device->setTextureScale(1.0f, 1.0f);
            drew = true;
        }
        // drawSurfaceBatch sets the weight to None or Quarter, so the full weight is put back
        // before an actor item follows.
        if (drew) device->setOcclusionWeight(uint8_t(OcclusionWeight::Full));
    };
    for (uint32_t index : translucentOrder) {
        const TranslucentItem& item = translucentItems[index];
        drawLevelItems(false, item.order);
        // Fading needs the scene's depth, so without it the item is drawn with hard edges.
        const bool fade = sceneDepthReady && item.fadeDistance > 0.0f;
        if (fade)
            device->setSoftParticles(item.fadeDistance,
                                     (uint32_t(item.flags) & kTranslucentGroup) == polyflags::Modulated ? 0.5f : 0.0f);
        drawBatch(uint32_t(item.flags), item.texture, item.state, item.vertices);
        device->setSoftParticles(0.0f, 0.0f);
        // An item with lights of its own may have changed the device's light list, so the next lit
        // level span must not rely on the cached mask.
        if (item.state.lightMask != 0) lightsCache = kNoLights;
    }
    // Draws the spans nearer than the last item, or all of them when there are no items; before is
    // ignored here.
    drawLevelItems(true, 0);
    levelTranslucents.clear();
    // Only the count goes back to 0; the entries stay in translucentItems, so its size says
    // nothing about how many are in use.
    translucentCount = 0;
    device->setBlendMode(uint8_t(BlendMode::Opaque));
}

} // namespace vc
