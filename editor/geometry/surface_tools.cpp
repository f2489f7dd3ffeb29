#include "editor/geometry/surface_tools.h"

#include "editor/geometry/brush_coords.h"
#include "editor/geometry/brush_transform.h"
#include "editor/geometry/model_build.h"
#include "editor/geometry/model_nodes.h"
#include "editor/geometry/poly.h"
#include "editor/geometry/vector_ops.h"
#include "engine/core/object.h"

#include <cmath>
#include <vector>

namespace vc::geometry {
namespace {

template <typename T> bool valid(const std::vector<T>& list, int32_t index) {
    return index >= 0 && size_t(index) < list.size();
}

// The surface when the index and all its point and vector indices lie inside their lists.
BspSurf* usableSurface(UModel& model, int32_t index) {
    if (!valid(model.surfaces, index)) return nullptr;
    BspSurf& s = model.surfaces[size_t(index)];
    if (!valid(model.points, s.base) || !valid(model.vectors, s.normal) || !valid(model.vectors, s.textureU) ||
        !valid(model.vectors, s.textureV))
        return nullptr;
    return &s;
}

// The polygon list of the surface's brush when the surface names one of its
// polygons; null for no actor, a destroyed one, one without a brush model or
// polygon object, or a polygon index outside the list.
std::vector<Poly>* brushPolys(const BspSurf& surface) {
    if (!surface.actor || surface.actor->pendingKill) return nullptr;
    UModel* brush = brushModel(surface.actor);
    if (!brush || !valid(brush->polys->polys, surface.brushPoly)) return nullptr;
    return &brush->polys->polys;
}

// Calls f on the surface's source polygon and on every later polygon linked to it.
template <typename F> void forEachBrushPoly(std::vector<Poly>& polys, int32_t first, F&& f) {
    f(polys[size_t(first)]);
    for (size_t i = size_t(first) + 1; i < polys.size(); ++i)
        if (polys[i].link == first) f(polys[i]);
}

// The brush polygon's frame written from the surface, with or without axes and base.
void writeBack(UModel& model, int32_t index, bool axes, bool base) {
    const BspSurf* s = usableSurface(model, index);
    if (!s) return;
    std::vector<Poly>* polys = brushPolys(*s);
    if (!polys) return;
    Vector u, v, brushBase;
    if (axes) {
        ModelCoords uncoords;
        brushCoords(s->actor, nullptr, &uncoords);
        u = transformByCoords(model.vectors[size_t(s->textureU)], uncoords.direction);
        v = transformByCoords(model.vectors[size_t(s->textureV)], uncoords.direction);
    }
    if (base) brushBase = worldToBrush(s->actor, model.points[size_t(s->base)]);
    forEachBrushPoly(*polys, s->brushPoly, [&](Poly& poly) {
        poly.texture = s->texture;
        poly.panU = s->panU;
        poly.panV = s->panV;
        poly.polyFlags = s->polyFlags & kBrushPolyFlagMask;
        if (axes) {
            poly.textureU = u;
            poly.textureV = v;
        }
        if (base) poly.base = brushBase;
    });
}

int16_t cut16(int64_t value) {
    return int16_t(uint16_t(uint64_t(value)));
}

float length(const Vector& v) {
    return std::sqrt(dot(v, v));
}

// The brush polygon's own default axes, mapped to world space; false when the
// surface names no brush polygon or the polygon is degenerate.
bool defaultAxes(const BspSurf& s, Vector& u, Vector& v) {
    std::vector<Poly>* polys = brushPolys(s);
    if (!polys) return false;
    Poly copy = (*polys)[size_t(s.brushPoly)];
    copy.textureU = copy.textureV = Vector{};
    if (!copy.vertices.empty()) copy.base = copy.vertices[0];
    copy.panU = copy.panV = 0;
    if (finalize(copy) != 0) return false;
    ModelCoords coords;
    const float orientation = brushCoords(s.actor, &coords, nullptr);
    transform(copy, coords, Vector{}, Vector{}, orientation);
    u = copy.textureU;
    v = copy.textureV;
    return true;
}

// New axes of an aligned surface (shared vectors), its pans zero and its light map dropped.
void storeAlignedAxes(UModel& model, BspSurf& s, const Vector& u, const Vector& v) {
    s.textureU = findOrAddVector(model, u, false);
    s.textureV = findOrAddVector(model, v, false);
    s.panU = s.panV = 0;
    s.lightMap = -1;
}

void alignDefault(UModel& model, int32_t index) {
    BspSurf* s = usableSurface(model, index);
    Vector u, v;
    if (!s || !defaultAxes(*s, u, v)) return;
    storeAlignedAxes(model, *s, u, v);
    writeBack(model, index, true, true);
}

void alignFloor(UModel& model, int32_t index) {
    BspSurf* s = usableSurface(model, index);
    if (!s) return;
    const Vector n = model.vectors[size_t(s->normal)];
    if (std::fabs(n.Z) > 0.05f) {
        const Vector p = model.points[size_t(s->base)];
        // Where the surface's plane crosses the Z axis, and world X and Y projected onto the plane.
        const Vector base{0, 0, dot(n, p) / n.Z};
        const Vector u = Vector{1, 0, 0} - n * n.X, v = Vector{0, 1, 0} - n * n.Y;
        s->base = findOrAddPoint(model, base, true);
        storeAlignedAxes(model, *s, u, v);
    }
    writeBack(model, index, true, true);
}

void alignWall(UModel& model, int32_t index) {
    BspSurf* s = usableSurface(model, index);
    if (!s) return;
    const Vector n = model.vectors[size_t(s->normal)];
    const float c = std::sqrt(n.X * n.X + n.Y * n.Y);
    // A zero c only comes from a damaged normal: no horizontal direction to align to.
    if (!(std::fabs(n.Z) < 0.95f) || !(c > 0.0f)) return;
    // U horizontal along the wall, V down it.
    const Vector u{-n.Y / c, n.X / c, 0};
    const Vector v = safeNormal(Vector{n.Z * n.X / c, n.Z * n.Y / c, -c});
    storeAlignedAxes(model, *s, u, v);
    writeBack(model, index, true, false);
}

void alignWallPan(UModel& model, int32_t index) {
    BspSurf* s = usableSurface(model, index);
    if (!s) return;
    const Vector n = model.vectors[size_t(s->normal)];
    const Vector v = model.vectors[size_t(s->textureV)];
    if (!(std::fabs(n.Z) < 0.95f) || !(std::fabs(v.Z) > 0.05f)) return;
    // Slide the base along V to height 0, so every such wall starts V there.
    const Vector p = model.points[size_t(s->base)];
    const Vector base = p + v * (-p.Z / v.Z);
    const int32_t ib = findOrAddPoint(model, base, true);
    s->base = ib;
    s->lightMap = -1;
    writeBack(model, index, true, true);
}

} // namespace

void updateBrushPolyFromSurface(UModel& model, int32_t surface) {
    writeBack(model, surface, false, false);
}

void updateBrushPolyFromSurfaceFrame(UModel& model, int32_t surface, bool axes, bool base) {
    writeBack(model, surface, axes, base);
}

void setSurfaceTexture(UModel& model, const std::set<int32_t>& selection, UObject* texture) {
    for (int32_t index : selection) {
        BspSurf* s = usableSurface(model, index);
        if (!s) continue;
        s->texture = texture;
        updateBrushPolyFromSurface(model, index);
    }
}

void setSurfaceFlags(UModel& model, const std::set<int32_t>& selection, int32_t set, int32_t clear) {
    for (int32_t index : selection) {
        BspSurf* s = usableSurface(model, index);
        if (!s) continue;
        const uint32_t flags = (s->polyFlags & ~uint32_t(clear)) | uint32_t(set);
        if (flags == s->polyFlags) continue;
        s->polyFlags = flags;
        updateBrushPolyFromSurface(model, index);
    }
}

void setSurfaceLightmapDetail(UModel& model, const std::set<int32_t>& selection, int32_t bits) {
    setSurfaceFlags(model, selection, bits, int32_t(kLightmapDetailMask));
}

void panSurfaces(UModel& model, const std::set<int32_t>& selection, int32_t u, int32_t v, bool absolute) {
    for (int32_t index : selection) {
        BspSurf* s = usableSurface(model, index);
        if (!s) continue;
        s->panU = cut16(absolute ? int64_t(u) : int64_t(s->panU) + u);
        s->panV = cut16(absolute ? int64_t(v) : int64_t(s->panV) + v);
        updateBrushPolyFromSurface(model, index);
    }
}

void scaleSurfaceTextures(UModel& model, const std::set<int32_t>& selection, bool normalise, float uu, float uv,
                          float vu, float vv) {
    for (int32_t index : selection) {
        BspSurf* s = usableSurface(model, index);
        if (!s) continue;
        Vector u = model.vectors[size_t(s->textureU)], v = model.vectors[size_t(s->textureV)];
        if (normalise) {
            // A zero axis stays zero rather than becoming not-a-number.
            if (const float l = length(u); l > 0.0f) u = u * (1.0f / l);
            if (const float l = length(v); l > 0.0f) v = v * (1.0f / l);
        }
        const Vector newU = u * uu + v * uv, newV = u * vu + v * vv;
        const int32_t iu = findOrAddVector(model, newU, false), iv = findOrAddVector(model, newV, false);
        s->textureU = iu;
        s->textureV = iv;
        updateBrushPolyFromSurfaceFrame(model, index, true, false);
        s->lightMap = -1;
    }
}

void alignSurfaces(UModel& model, const std::set<int32_t>& selection, int32_t mode) {
    for (int32_t index : selection) {
        switch (mode) {
        case 0:
            alignDefault(model, index);
            break;
        case 1:
            alignFloor(model, index);
            break;
        case 2:
            alignWall(model, index);
            break;
        case 3:
            alignWallPan(model, index);
            break;
        case 4:
            if (BspSurf* s = usableSurface(model, index)) {
                s->lightMap = -1;
                writeBack(model, index, true, true);
            }
            break;
        default:
            return;
        }
    }
}

} // namespace vc::geometry
