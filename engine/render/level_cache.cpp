// The level render cache: every surface polygon of the level's model turned
// once into batches of one static vertex mesh, with each node's draw records,
// the level's lightmap atlas, the mirror list, the detail layer and the
// wireframe and portal overlays.
#include "engine/render/level_cache.h"

#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/vector_ops.h"
#include "engine/render/scene_renderer.h"
#include "engine/resources/native_data.h"
#include "engine/resources/procedural/procedural.h"
#include "engine/resources/texture.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>

namespace vc {

using vector_ops::cross;
using vector_ops::dot;
using vector_ops::operator-;

namespace {

namespace T = offsets::Texture;

// A size no index can reach: reported instead of read.
template <typename List> const auto& checkedEntry(const List& list, int64_t index, const char* what) {
    // The sign is tested before the cast to unsigned, so a negative index is reported as it
    // stands. Callers add offsets in 64 bits, which keeps a damaged firstVertex from wrapping
    // round to a valid index.
    if (index < 0 || uint64_t(index) >= list.size())
        throw std::out_of_range(std::string(what) + " index " + std::to_string(index) + " is out of range");
    return list[size_t(index)];
}

bool sameColour(const LightRgb& a, const LightRgb& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

// Zero, negative and NaN scales all fail the test and become 1, so texture sizes multiplied by the
// result are not zeroed or flipped by a bad scale.
float drawScaleOf(const UTexture* texture) {
    const float s = texture && texture->values ? readField<float>(texture, T::DrawScale) : 0.0f;
    return s > 0.0f ? s : 1.0f;
}

// Width and height in texels of a batch texture, before its scale.
std::pair<float, float> texelSize(UTexture* texture) {
    // Without a texture the polygon is mapped as if it had one of 64 x 64 texels, because texture
    // coordinates are divided by this size.
    if (!texture) return {64.0f, 64.0f};
    if (isProceduralTexture(texture)) {
        int64_t w = std::max(1, readField<int32_t>(texture, offsets::Bitmap::UClamp));
        int64_t h = std::max(1, readField<int32_t>(texture, offsets::Bitmap::VClamp));
        // The size of the first mip, where it has one, takes precedence over the clamp fields.
        if (!texture->mips.empty() && texture->mips[0].USize != 0) {
            w = texture->mips[0].USize;
            h = texture->mips[0].VSize;
        }
        return {float(w), float(h)};
    }
    const uint32_t w = textureWidth(*texture);
    const uint32_t h = textureHeight(*texture);
    return {w ? float(w) : 64.0f, h ? float(h) : 64.0f};
}

Vector vertexPosition(const SceneVertex& v) {
    return {v.position[0], v.position[1], v.position[2]};
}

// A white vertex with normal (0, 0, 1), for the wireframe and portal overlays, which carry neither
// texture nor light.
SceneVertex plainVertex(const Vector& p) {
    SceneVertex v;
    v.position[0] = p.X;
    v.position[1] = p.Y;
    v.position[2] = p.Z;
    std::fill(std::begin(v.color), std::end(v.color), 1.0f);
    v.normal[2] = 1.0f;
    return v;
}

// The points of the node's polygon, each index checked.
void nodePoints(const UModel& model, const BspNode& node, std::vector<Vector>& out) {
    out.clear();
    for (int32_t i = 0; i < int32_t(node.vertexCount); ++i) {
        const BspVert& vert = checkedEntry(model.vertexPool, int64_t(node.firstVertex) + i, "vertex-pool");
        out.push_back(checkedEntry(model.points, vert.point, "point"));
    }
}

// The convex hull of the points in the plane of the normal, counter-clockwise
// about it; points on an edge are left out.
std::vector<Vector> mirrorHull(const std::vector<SceneVertex>& vertices, const Vector& n) {
    // Builds the axes t and b of the mirror plane. The Z axis is the helper unless the normal is
    // within about 26 degrees of it, where the cross product would get short; the X axis takes
    // over there. As b is n x t, counter-clockwise in (t, b) is counter-clockwise about n.
    const Vector t = std::fabs(n.Z) < 0.9f ? [&] {
        const Vector c = cross(Vector{0.0f, 0.0f, 1.0f}, n);
        return normalizedOrZero(c.X, c.Y, c.Z);
    }()
                                          : [&] {
                                                const Vector c = cross(Vector{1.0f, 0.0f, 0.0f}, n);
                                                return normalizedOrZero(c.X, c.Y, c.Z);
                                            }();
    const Vector b = cross(n, t);
    struct PlanePoint {
        float x, y;
        Vector p;
    };
    std::vector<PlanePoint> points;
    points.reserve(vertices.size());
    for (const SceneVertex& v : vertices) {
        const Vector p = vertexPosition(v);
        points.push_back({dot(t, p), dot(b, p), p});
    }
    // NaN after every number, so that a damaged model still sorts by a strict order.
    auto less = [](float a, float c) { return !std::isnan(a) && (std::isnan(c) || a < c); };
    // Sorted by x and then y, the order the two passes below need: forwards they trace the lower
    // side of the hull, backwards the upper side.
    std::stable_sort(points.begin(), points.end(), [&](const PlanePoint& a, const PlanePoint& c) {
        return less(a.x, c.x) || (!less(c.x, a.x) && less(a.y, c.y));
    });
    std::vector<PlanePoint> chain;
    // Adds one side of the hull to the chain, dropping the last point while it makes no clear left
    // turn. For the square (0,0), (0,4), (4,0), (4,4) the forward pass drops (0,4), since its turn
    // is -16, and keeps (0,0), (4,0), (4,4).
    auto pass = [&](auto begin, auto end) {
        const size_t start = chain.size();
        for (auto it = begin; it != end; ++it) {
            // Counting from start keeps the second pass from removing points the first one
            // settled.
            while (chain.size() >= start + 2) {
                const PlanePoint& last = chain[chain.size() - 1];
                const PlanePoint& second = chain[chain.size() - 2];
                const float c = (last.x - second.x) * (it->y - second.y) - (last.y - second.y) * (it->x - second.x);
                // The small positive limit also drops points that are nearly on an edge. A NaN
                // turn fails the comparison and ends the loop, so the point stays.
                if (!(c <= 0.01f)) break;
                chain.pop_back();
            }
            chain.push_back(*it);
        }
    };
    pass(points.begin(), points.end());
    // The last point of this pass is the first of the next, so it is removed here to avoid a
    // duplicate.
    if (!chain.empty()) chain.pop_back();
    pass(points.rbegin(), points.rend());
    // The backward pass ends on the point the chain began with. A chain of one point is kept, so a
    // single input point gives a hull of one.
    if (chain.size() > 1) chain.pop_back();
    std::vector<Vector> hull;
    hull.reserve(chain.size());
    for (const PlanePoint& q : chain)
        hull.push_back(q.p);
    return hull;
}

} // namespace

// The PolyFlags a texture adds to each surface that uses it. A null texture, or one without field
// values, adds none.
uint32_t texturePolyFlags(const UTexture* texture) {
    if (!texture || !texture->values) return 0;
    uint32_t flags = 0;
    if (readBoolField(texture, T::bMasked)) flags |= polyflags::Masked;
    if (readBoolField(texture, T::bTransparent)) flags |= polyflags::Translucent;
    if (readBoolField(texture, T::bModulate)) flags |= polyflags::Modulated;
    if (readBoolField(texture, T::bTwoSided)) flags |= polyflags::TwoSided;
    if (readBoolField(texture, T::bUnlit)) flags |= polyflags::Unlit;
    return flags;
}

// Loads the object before the cast and the caller's field reads. An object of another class gives
// null, like a null reference.
UTexture* loadedTexture(UObject* object) {
    if (!object) return nullptr;
    objects::ensureLoaded(object);
    return dynamic_cast<UTexture*>(object);
}

// Vectors shorter than 0.0001 (squared length under 1e-8) give zero instead of a direction made of
// rounding noise. The negated test catches NaN as well. The division runs in double to lose less
// precision.
Vector normalizedOrZero(float x, float y, float z) {
    const float q = x * x + y * y + z * z;
    if (!(q >= 1e-8f)) return {};
    const double inverse = 1.0 / std::sqrt(double(q));
    return {float(double(x) * inverse), float(double(y) * inverse), float(double(z) * inverse)};
}

// Centres the sphere on the bounding box and reaches to the farthest point plus a margin of 1. It
// need not be the smallest sphere: (0,0,0) and (4,0,0) give centre (2,0,0) and radius 3. No points
// give the default sphere.
BoundingSphere boundingSphere(const std::vector<Vector>& points) {
    if (points.empty()) return {};
    Vector lo = points[0], hi = points[0];
    for (const Vector& p : points) {
        lo = {std::min(lo.X, p.X), std::min(lo.Y, p.Y), std::min(lo.Z, p.Z)};
        hi = {std::max(hi.X, p.X), std::max(hi.Y, p.Y), std::max(hi.Z, p.Z)};
    }
    const Vector centre{(lo.X + hi.X) * 0.5f, (lo.Y + hi.Y) * 0.5f, (lo.Z + hi.Z) * 0.5f};
    float largest = 0.0f;
    for (const Vector& p : points) {
        const Vector d = p - centre;
        largest = std::max(largest, dot(d, d));
    }
    return {centre, std::sqrt(largest) + 1.0f};
}

// Orders batches by texture, flags, lightmap page and zone, so batches sharing a texture lie next
// to each other. Null textures come first. The object index decides before the address does, which
// keeps the order independent of memory layout unless two textures have the same index.
bool SceneRenderer::BatchKey::operator<(const BatchKey& other) const {
    if (texture != other.texture) {
        if (!texture || !other.texture) return !texture;
        if (texture->index != other.texture->index) return texture->index < other.texture->index;
        return std::less<const UTexture*>()(texture, other.texture);
    }
    if (polyFlags != other.polyFlags) return polyFlags < other.polyFlags;
    if (lightmapPage != other.lightmapPage) return lightmapPage < other.lightmapPage;
    return zone < other.zone;
}

// A zone without a ZoneInfo actor, or whose actor has no field values, counts as free of fog.
bool SceneRenderer::isFogZone(uint8_t zone) const {
    static const Name zoneInfo("ZoneInfo");
    const UObject* actor = zoneInfoFor(zone);
    return actor && actor->values && actor->isAName(zoneInfo) &&
           readBoolField(actor, offsets::ZoneInfo::bFogZone);
}

// Files one side of a node's polygon: computes its vertices, picks the batch key and appends the
// polygon as a triangle fan, with extra copies for mirrors and detail textures. Positions in the
// records are relative to the key's own list; fillLevelCache shifts them once the batches are laid
// out. The caller guarantees at least three vertices and a valid surface index. Bad pool or point
// indices throw std::out_of_range.
void SceneRenderer::buildSurfaceVertices(const SurfaceContext& c, uint8_t zone, const LightRgb& ambient,
                                         uint32_t flagMask, bool flipped, LevelCacheFilings& filings) {
    const UModel& model = *c.model;
    const BspNode& node = model.nodes[size_t(c.nodeIndex)];
    const BspSurf& surface = model.surfaces[size_t(c.surfaceIndex)];
    const int32_t n = node.vertexCount;

    // Kept between calls to reuse its storage, hence the clear below.
    thread_local std::vector<SceneVertex> v;
    v.clear();
    int32_t page = -1;
    // Vertex colour for polygons without a lightmap: the zone ambient cut to 64 steps. An ambient
    // of 0.5 gives 32 * 4 / 255, about 0.502; 1.0 gives 256 / 255, which the clamp brings back to
    // 1.
    const float unlitColour[3] = {std::min(1.0f, std::floor(64.0f * ambient.r) * 4.0f / 255.0f),
                                  std::min(1.0f, std::floor(64.0f * ambient.g) * 4.0f / 255.0f),
                                  std::min(1.0f, std::floor(64.0f * ambient.b) * 4.0f / 255.0f)};
    for (int32_t i = 0; i < n; ++i) {
        const BspVert& vert = checkedEntry(model.vertexPool, int64_t(node.firstVertex) + i, "vertex-pool");
        const Vector p = checkedEntry(model.points, vert.point, "point");
        const Vector d = p - c.base;
        SceneVertex out;
        out.position[0] = p.X;
        out.position[1] = p.Y;
        out.position[2] = p.Z;
        // The offset from the surface base along the texture axis, plus the pan in texels, over
        // the scaled texture size. An offset of 64 with pan 32 on a width of 256 gives 0.375.
        out.uv[0] = (dot(c.textureU, d) + float(surface.panU)) / c.width;
        out.uv[1] = (dot(c.textureV, d) + float(surface.panV)) / c.height;
        std::fill(std::begin(out.color), std::end(out.color), 1.0f);
        out.normal[0] = c.normal.X;
        out.normal[1] = c.normal.Y;
        out.normal[2] = c.normal.Z;
        if (!c.selfLit) {
            float u = 0.0f, w = 0.0f;
            int32_t found = -1;
            // The zone selects the lightmap variant lit with that zone's ambient. When coordinates
            // are found the colour stays white, as the ambient is already in the lightmap;
            // otherwise the page stays -1 and the ambient goes into the vertex colour.
            if (levelAtlas.lightmapCoords(model, c.surfaceIndex, p, u, w, found, zone)) {
                out.lightUV[0] = u;
                out.lightUV[1] = w;
                page = found;
            } else {
                std::copy(unlitColour, unlitColour + 3, out.color);
            }
        }
        v.push_back(out);
    }
    // Reverses the winding for the back side. Corners 0 1 2 3 become 3 2 1 0, and the fan is then
    // (3,2,1), (3,1,0). The stored normals still point to the front.
    if (flipped) std::reverse(v.begin(), v.end());

    const BatchKey key{c.texture, flagMask & (surface.polyFlags | texturePolyFlags(c.texture)), page, zone};

    // Mirror triangles are gathered per surface and zone from the front copy only, so a polygon
    // filed for both sides enters its mirror once.
    if ((surface.polyFlags & polyflags::Mirrored) && !flipped) {
        std::vector<SceneVertex>& mirror = filings.mirrorVertices[{c.surfaceIndex, zone}];
        filings.mirrorFilings.push_back({c.nodeIndex, c.surfaceIndex, zone});
        for (int32_t k = 2; k < n; ++k)
            mirror.insert(mirror.end(), {v[0], v[size_t(k) - 1], v[size_t(k)]});
        filings.vertexCount += 3 * (n - 2);
    }

    KeyFiling& filing = filings.keys[key];
    const int32_t first = int32_t(filing.vertices.size());
    // A polygon of n corners makes n - 2 triangles: a quad gives 6 vertices.
    const int32_t count = 3 * (n - 2);
    // The fog fields hold zone numbers for now; fillLevelCache replaces them with 0 or 1.
    filing.fogRecords.push_back({first, count, c.surfaceIndex, node.zone[0], node.zone[1], c.nodeIndex});
    filing.nodeRecords.push_back({first, count, c.nodeIndex});
    for (int32_t k = 2; k < n; ++k)
        filing.vertices.insert(filing.vertices.end(), {v[0], v[size_t(k) - 1], v[size_t(k)]});
    filings.vertexCount += count;

    if (!c.texture || !c.texture->values || (surface.polyFlags & polyflags::ZonePortal) || n <= 2) return;
    UTexture* detail = loadedTexture(readField<UObject*>(c.texture, T::DetailTexture));
    if (!detail) return;
    const float ds = drawScaleOf(detail);
    const uint32_t dw = textureWidth(*detail), dh = textureHeight(*detail);
    // A size of 0 counts as 1 texel, so the division below stays defined.
    const float detailWidth = float(dw ? dw : 1u) * ds;
    const float detailHeight = float(dh ? dh : 1u) * ds;
    for (int32_t k = 2; k < n; ++k) {
        for (int32_t corner : {0, k - 1, k}) {
            // The copy keeps position, colour and light coordinates. Only the texture coordinates
            // change: they use the detail texture's own size and leave out the surface pan.
            SceneVertex copy = v[size_t(corner)];
            const Vector d = vertexPosition(copy) - c.base;
            copy.uv[0] = dot(c.textureU, d) / detailWidth;
            copy.uv[1] = dot(c.textureV, d) / detailHeight;
            filing.detailVertices.push_back(copy);
        }
    }
    // The start is filled in by fillLevelCache, which walks the records in this order and adds up
    // their counts.
    filing.detailRecords.push_back({0, count, c.surfaceIndex, c.nodeIndex});
    filings.vertexCount += count;
}

// The vertex budget grows with the model's stored size and does not fall below kLevelVertexFloor.
// Capping the byte count first keeps the multiplication within int64_t.
int64_t SceneRenderer::levelVertexBudgetFor(const UModel& model) {
    const uint64_t bytes = std::min<uint64_t>(modelStoredBytes(model), INT64_MAX / kLevelVerticesPerByte);
    return std::max(kLevelVertexFloor, int64_t(bytes) * kLevelVerticesPerByte);
}

// Drops the old caches, notes the level and its first LevelInfo actor, then fills the cache from
// the model. The LevelInfo must be found first, since fillLevelCache reads the default texture
// from it.
void SceneRenderer::buildLevelCache(ULevel* level, const std::vector<UObject*>& actors) {
    invalidateCaches();
    levelCache.cachedLevel = level;
    levelCache.levelModel = level ? level->model : nullptr;
    objects::ensureLoaded(levelCache.levelModel);
    static const Name levelInfoName("LevelInfo");
    for (UObject* actor : actors) {
        if (actor && actor->isAName(levelInfoName)) {
            levelCache.levelInfo = actor;
            break;
        }
    }
    if (levelCache.levelModel) {
        try {
            fillLevelCache();
        } catch (const std::out_of_range& error) {
            // Copied out because the caches are emptied next. After a bad index the half-filled
            // cache is discarded, but the level and its LevelInfo are put back, so the cache still
            // names the level it was built for.
            UObject* levelInfo = levelCache.levelInfo;
            invalidateCaches();
            levelCache.cachedLevel = level;
            levelCache.levelInfo = levelInfo;
            std::fprintf(stderr, "level %s not drawn: %s\n", level->pathName().c_str(), error.what());
        }
    }
    notePass("buildLevelCache", -1);
    if (passSeam.fillLevelCache) passSeam.fillLevelCache(*this, level);
}

// Builds in dependent steps: zone ambients feed the lightmap atlas, the atlas gives the light
// coordinates for the filed polygons, the filings become batches, and the batches give the
// per-node draw records and mirrors. Arrays indexed by node, surface or leaf are sized from the
// model here. An index out of range throws to buildLevelCache.
void SceneRenderer::fillLevelCache() {
    LevelCache& cache = levelCache;
    const UModel& model = *cache.levelModel;
    const size_t nodeCount = model.nodes.size();
    const size_t surfaceCount = model.surfaces.size();
    auto validSurface = [&](int32_t s) { return s >= 0 && size_t(s) < surfaceCount; };

    // Ambient colours per zone number, each looked up once.
    std::array<LightRgb, 256> zoneAmbient;
    // One entry for each value of a uint8_t, so zone numbers from nodes index the table without a
    // check.
    for (size_t z = 0; z < zoneAmbient.size(); ++z)
        zoneAmbient[z] = zoneAmbientColor(zoneInfoFor(uint8_t(z)));

    // The zone of a surface is the front zone of the first node naming it.
    std::vector<LightRgb> ambients(surfaceCount, zoneAmbient[0]);
    {
        std::vector<uint8_t> named(surfaceCount, 0);
        for (const BspNode& node : model.nodes) {
            if (!validSurface(node.surface) || named[size_t(node.surface)]) continue;
            named[size_t(node.surface)] = 1;
            ambients[size_t(node.surface)] = zoneAmbient[node.zone[1]];
        }
    }
    // Extra lightmaps for surfaces seen from a zone whose ambient differs from the surface's base
    // ambient, one per surface and zone.
    std::vector<LightmapAtlas::ZoneAmbient> variants;
    std::set<std::pair<int32_t, uint8_t>> variantSeen;
    for (const BspNode& node : model.nodes) {
        if (!validSurface(node.surface)) continue;
        const size_t s = size_t(node.surface);
        const bool twoSides = model.surfaces[s].polyFlags & (polyflags::TwoSided | polyflags::ZonePortal);
        // One-sided surfaces look at the front zone only, two-sided ones and portals at the front
        // and then the back. With a base ambient from zone 1, a portal node between zones 2
        // (front) and 1 (back) adds a variant for zone 2 alone.
        for (int side = 1; side >= (twoSides ? 0 : 1); --side) {
            const uint8_t z = node.zone[side];
            if (sameColour(zoneAmbient[z], ambients[s])) continue;
            if (variantSeen.insert({node.surface, z}).second) variants.push_back({node.surface, z, zoneAmbient[z]});
        }
    }
    // Must come before any polygon is filed, because buildSurfaceVertices asks the atlas for
    // coordinates.
    levelAtlas.build(model, ambients, identityModelTransform(), nullptr, &variants, float(clock));

    cache.surfaceFogStamp.assign(surfaceCount, 0);
    cache.surfaceFog.assign(surfaceCount, SurfaceFogState{});
    cache.surfaceHasFog.assign(surfaceCount, 0);
    cache.surfaceNodes.assign(surfaceCount, {});
    for (size_t i = 0; i < nodeCount; ++i)
        if (validSurface(model.nodes[i].surface)) cache.surfaceNodes[size_t(model.nodes[i].surface)].push_back(int32_t(i));

    // Each surface's texture, and the scaled size of every texture met.
    UTexture* defaultTexture =
        cache.levelInfo ? loadedTexture(readField<UObject*>(cache.levelInfo, offsets::LevelInfo::DefaultTexture))
                        : nullptr;
    std::vector<UTexture*> surfaceTexture(surfaceCount, nullptr);
    cache.surfaceFlags.assign(surfaceCount, 0);
    for (size_t s = 0; s < surfaceCount; ++s) {
        UTexture* texture = loadedTexture(model.surfaces[s].texture);
        if (!texture) texture = defaultTexture;
        surfaceTexture[s] = texture;
        cache.surfaceFlags[s] = model.surfaces[s].polyFlags | texturePolyFlags(texture);
    }
    std::unordered_map<const UTexture*, std::pair<float, float>> scaledSize;

    LevelCacheFilings filings;
    levelNodesOverBudget = 0;
    const int64_t vertexBudget = std::min(levelVertexBudget, levelVertexBudgetFor(model));
    // A node is filed while the total is under the budget, so it is passed by
    // at most one node's vertices.
    auto overBudget = [&] {
        // Counts the node as left out when it returns true, so it is called once per node and
        // after the tests that skip a node for other reasons.
        if (filings.vertexCount < vertexBudget) return false;
        ++levelNodesOverBudget;
        return true;
    };
    for (size_t i = 0; i < nodeCount; ++i) {
        const BspNode& node = model.nodes[i];
        if (node.vertexCount < 3 || !validSurface(node.surface)) continue;
        const BspSurf& surface = model.surfaces[size_t(node.surface)];
        if (surface.polyFlags & polyflags::Invisible) continue;
        // Comes before the sky test, so a backdrop polygon past the budget does not set skyFlag.
        if (overBudget()) continue;
        if (surface.polyFlags & polyflags::FakeBackdrop) cache.skyFlag = true;

        SurfaceContext c;
        c.model = &model;
        c.nodeIndex = int32_t(i);
        c.surfaceIndex = node.surface;
        c.texture = surfaceTexture[size_t(node.surface)];
        // Each texture is measured once, null included. The batch loop later reads the same
        // entries.
        auto [found, added] = scaledSize.try_emplace(c.texture);
        if (added) {
            const auto [w, h] = texelSize(c.texture);
            const float s = drawScaleOf(c.texture);
            found->second = {w * s, h * s};
        }
        c.width = found->second.first;
        c.height = found->second.second;
        c.base = checkedEntry(model.points, surface.base, "point");
        const Vector& normal = checkedEntry(model.vectors, surface.normal, "vector");
        c.normal = normalizedOrZero(normal.X, normal.Y, normal.Z);
        // The texture axes are not normalised, as their length is part of the texture's scale on
        // the surface.
        c.textureU = checkedEntry(model.vectors, surface.textureU, "vector");
        c.textureV = checkedEntry(model.vectors, surface.textureV, "vector");
        c.selfLit = (surface.polyFlags | texturePolyFlags(c.texture)) & polyflags::SelfLit;

        const LightRgb& front = zoneAmbient[node.zone[1]];
        const LightRgb& back = zoneAmbient[node.zone[0]];
        const bool twoSides = surface.polyFlags & (polyflags::TwoSided | polyflags::ZonePortal);
        // When the zones on the two sides have different ambients, one polygon cannot carry both.
        // It is filed twice, the back copy with reversed winding, and TwoSided is cleared so each
        // copy stands for one side. Equal ambients, or a self-lit surface, need one copy.
        if (twoSides && !c.selfLit && !sameColour(front, back)) {
            buildSurfaceVertices(c, node.zone[1], front, ~polyflags::TwoSided, false, filings);
            buildSurfaceVertices(c, node.zone[0], back, ~polyflags::TwoSided, true, filings);
        } else {
            buildSurfaceVertices(c, node.zone[1], front, ~uint32_t(0), false, filings);
        }
    }

    // Batches in key order, each one range of the level mesh.
    std::array<uint8_t, 256> fogZone;
    for (size_t z = 0; z < fogZone.size(); ++z)
        fogZone[z] = isFogZone(uint8_t(z)) ? 1 : 0;
    std::vector<SceneVertex> levelVertices;
    std::vector<SceneVertex> detailVertices;
    cache.batches.reserve(filings.keys.size());
    for (auto& [key, filing] : filings.keys) {
        LevelBatch batch;
        batch.texture = key.texture;
        batch.polyFlags = key.polyFlags;
        batch.lightmapPage = key.lightmapPage;
        batch.zone = key.zone;
        // The entry exists, since every filed texture was measured above. A batch without a
        // texture keeps its default size.
        if (key.texture) std::tie(batch.textureWidth, batch.textureHeight) = scaledSize[key.texture];
        batch.firstVertex = int32_t(levelVertices.size());
        bool fog = false;
        for (const FogSpan& r : filing.fogRecords)
            fog = fog || fogZone[uint8_t(r.fogBack)] || fogZone[uint8_t(r.fogFront)];
        // Fog spans are kept only for batches with at least one polygon bordering a fog zone.
        if (fog) {
            batch.touchesFogZone = 1;
            batch.fogSpans.reserve(filing.fogRecords.size());
            for (const FogSpan& r : filing.fogRecords)
                batch.fogSpans.push_back({r.first + batch.firstVertex, r.count, r.surface, fogZone[uint8_t(r.fogBack)],
                                          fogZone[uint8_t(r.fogFront)], r.node});
        }
        batch.nodeSpans = std::move(filing.nodeRecords);
        // From positions within the filing to positions within the level mesh: a span at 6 in a
        // batch starting at 300 moves to 306.
        for (NodeSpan& span : batch.nodeSpans)
            span.first += batch.firstVertex;
        if (!filing.detailVertices.empty()) {
            // Detail vertices are filed only under a key with a loaded texture, so the key's
            // texture is not null here.
            batch.detailTexture = loadedTexture(readField<UObject*>(key.texture, T::DetailTexture));
            int32_t first = int32_t(detailVertices.size());
            // Turns counts into start positions in the shared detail list. Records of 6 and 3
            // vertices, added when the list holds 12, start at 12 and 18.
            for (DetailSpan record : filing.detailRecords) {
                record.first = first;
                first += record.count;
                batch.detailSpans.push_back(record);
            }
            for (const SceneVertex& v : filing.detailVertices)
                cache.detailPositions.push_back(vertexPosition(v));
            detailVertices.insert(detailVertices.end(), filing.detailVertices.begin(), filing.detailVertices.end());
        }
        batch.vertexCount = int32_t(filing.vertices.size());
        if (!filing.vertices.empty()) {
            // Starts the box at a real vertex; starting from zero would stretch it to the world
            // origin.
            batch.boundsMin = batch.boundsMax = vertexPosition(filing.vertices[0]);
            for (const SceneVertex& v : filing.vertices) {
                const Vector p = vertexPosition(v);
                batch.boundsMin = {std::min(batch.boundsMin.X, p.X), std::min(batch.boundsMin.Y, p.Y),
                                   std::min(batch.boundsMin.Z, p.Z)};
                batch.boundsMax = {std::max(batch.boundsMax.X, p.X), std::max(batch.boundsMax.Y, p.Y),
                                   std::max(batch.boundsMax.Z, p.Z)};
            }
        }
        levelVertices.insert(levelVertices.end(), filing.vertices.begin(), filing.vertices.end());
        // The vertices are copied by now. Emptying the filing at once avoids holding the whole
        // level twice.
        filing = KeyFiling{};
        cache.batches.push_back(std::move(batch));
    }

    // Wireframe lines and portal triangles, Invisible polygons included.
    std::vector<Vector> points;
    for (const BspNode& node : model.nodes) {
        // Overlay vertices draw on the same running total as the surfaces. The budget test stands
        // last, so polygons skipped for other reasons are not counted.
        if (node.vertexCount < 3 || !validSurface(node.surface) || overBudget()) continue;
        nodePoints(model, node, points);
        const size_t n = points.size();
        // Two vertices per edge: a quad takes 8, and 6 more for its two triangles if it is a
        // portal.
        filings.vertexCount += int64_t(2 * n);
        for (size_t i = 0; i < n; ++i) {
            cache.wireframeLines.push_back(plainVertex(points[i]));
            cache.wireframeLines.push_back(plainVertex(points[(i + 1) % n]));
        }
        if (model.surfaces[size_t(node.surface)].polyFlags & polyflags::ZonePortal) {
            for (size_t i = 2; i < n; ++i)
                for (size_t k : {size_t(0), i - 1, i})
                    cache.portalTriangles.push_back(plainVertex(points[k]));
            filings.vertexCount += int64_t(3 * (n - 2));
        }
    }
    if (levelNodesOverBudget > 0)
        std::fprintf(stderr, "level: %lld polygons past the vertex budget not drawn\n",
                     (long long)levelNodesOverBudget);

    // Draw records: per node, by batch and then in filing order.
    cache.nodeDrawOffsets.assign(nodeCount + 1, 0);
    for (const LevelBatch& batch : cache.batches)
        for (const NodeSpan& span : batch.nodeSpans)
            cache.nodeDrawOffsets[size_t(span.node) + 1] += 1;
    for (size_t i = 0; i < nodeCount; ++i)
        cache.nodeDrawOffsets[i + 1] += cache.nodeDrawOffsets[i];
    cache.nodeDrawRecords.resize(size_t(cache.nodeDrawOffsets[nodeCount]));
    {
        // A write position per node, copied so the offsets stay intact while the records are
        // placed.
        std::vector<int32_t> next(cache.nodeDrawOffsets.begin(), cache.nodeDrawOffsets.end() - 1);
        for (size_t b = 0; b < cache.batches.size(); ++b)
            for (const NodeSpan& span : cache.batches[b].nodeSpans)
                cache.nodeDrawRecords[size_t(next[size_t(span.node)]++)] = {int32_t(b), span.first, span.count};
    }

    // Arrays the per-view passes fill.
    const size_t leafCount = model.leaves.size();
    cache.nodeVisibleStamp.assign(nodeCount, 0);
    cache.nodeFogLights.assign(nodeCount, 0);
    cache.culledVisibleStamp.assign(nodeCount, 0);
    cache.culledOrderKey.assign(nodeCount, 0);
    nodeOrderKey.assign(nodeCount, 0);
    cache.surfaceVisibleStamp.assign(surfaceCount, 0);
    cache.leafVisibleStamp.assign(leafCount, 0);
    cache.leafFogLights.assign(leafCount, 0);
    leafOrderKey.assign(leafCount, 0);
    cache.hasVolumetricLeaves = std::any_of(model.leaves.begin(), model.leaves.end(),
                                            [](const BspLeaf& leaf) { return leaf.firstVolumeLight >= 0; });
    cache.batchVisibleSpans.assign(cache.batches.size(), {});
    // -1 marks a node that belongs to no mirror.
    cache.nodeMirror.assign(nodeCount, -1);

    // Mirrors, by surface and then zone.
    std::vector<SceneVertex> mirrorVertices;
    std::map<std::pair<int32_t, uint8_t>, int32_t> mirrorIndex;
    for (const auto& [pair, vertices] : filings.mirrorVertices) {
        const BspSurf& surface = model.surfaces[size_t(pair.first)];
        MirrorSurface mirror;
        const Vector& normal = checkedEntry(model.vectors, surface.normal, "vector");
        mirror.normal = normalizedOrZero(normal.X, normal.Y, normal.Z);
        // The mirror plane holds the points p with dot(normal, p) equal to this distance.
        mirror.distance = dot(mirror.normal, checkedEntry(model.points, surface.base, "point"));
        mirror.zone = pair.second;
        mirror.polyFlags = int32_t(surface.polyFlags | texturePolyFlags(loadedTexture(surface.texture)));
        mirror.hull = mirrorHull(vertices, mirror.normal);
        mirror.firstVertex = int32_t(mirrorVertices.size());
        mirror.vertexCount = int32_t(vertices.size());
        mirrorVertices.insert(mirrorVertices.end(), vertices.begin(), vertices.end());
        // Remembers the mirror's place in the list, so the nodes filed for the same surface and
        // zone can be linked to it below.
        mirrorIndex[pair] = int32_t(cache.mirrors.size());
        cache.mirrors.push_back(std::move(mirror));
    }
    for (const MirrorFiling& filing : filings.mirrorFilings)
        cache.nodeMirror[size_t(filing.node)] = mirrorIndex[{filing.surface, filing.zone}];

    // The device's meshes last: nothing above can fail after one is made.
    if (!levelVertices.empty()) {
        // The mesh is made before the vertices are moved into the cache, since the move empties
        // the local list. Empty lists make no mesh.
        cache.levelMesh = device->createStaticMesh(levelVertices);
        cache.levelVertices = std::move(levelVertices);
    }
    if (!detailVertices.empty()) cache.detailMesh = device->createStaticMesh(detailVertices);
    if (!mirrorVertices.empty()) cache.mirrorMesh = device->createStaticMesh(mirrorVertices);
}

} // namespace vc
