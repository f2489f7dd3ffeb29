/*
 * Turns a surface's entry in the level model into lightmap texels, three bytes each, on the CPU. A
 * plan first gathers the surface's lights, merges repeats and counts the work; the lightmap
 * computation then adds the bakeable lights into fixed texels and keeps the rest as records.
 * Relighting copies the fixed texels and adds those records for a given time, caching per-texel
 * values where they don't change. Shadow masks are read from the model's light bits and filtered
 * on the way. Positions and filtered shadows may be dropped once every record has cached values,
 * and relighting rebuilds them when needed. A finished block is expanded separately to four bytes
 * per texel with a border.
 */
#include "engine/render/surface_lightmap.h"

#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/vector_ops.h"
#include "engine/render/light_model_state.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace vc {

using vector_ops::cross;
using vector_ops::dot;
using vector_ops::operator+;
using vector_ops::operator-;
using vector_ops::operator*;

namespace {

namespace A = offsets::Actor;

bool inList(int32_t index, size_t size) {
    return index >= 0 && size_t(index) < size;
}

// Throws on a bad index, so callers use the result unchecked. The reference points into
// model.lightMaps and is good only while that list stays as it is.
const LightMapEntry& entryOf(const UModel& model, int32_t surface) {
    if (!inList(surface, model.surfaces.size())) throw std::out_of_range("surface index out of range");
    const int32_t e = model.surfaces[size_t(surface)].lightMap;
    if (!inList(e, model.lightMaps.size())) throw std::out_of_range("lightmap entry index out of range");
    return model.lightMaps[size_t(e)];
}

TexelGrid gridOf(const SurfaceBasis& basis, const LightMapEntry& entry) {
    return {basis, entry.pan.X, entry.pan.Y, entry.uScale, entry.vScale};
}

// The texel positions of a grid: the point where the planes u = cu,
// v = cv and n = cn meet, solved once per grid, not once per texel.
struct TexelPlanes {
    // Cramer's rule split in two: the cross products and the determinant depend only on the basis
    // and are made here, leaving at() two multiply-adds and a division. u0 and v0 are the planes
    // of texel 0, the base point's own coordinate plus the pan.
    explicit TexelPlanes(const TexelGrid& g)
        : b(g.basis.b), uScale(g.uScale), vScale(g.vScale), u0(dot(g.basis.u, g.basis.b) + g.panU),
          v0(dot(g.basis.v, g.basis.b) + g.panV), cn(dot(g.basis.n, g.basis.b)),
          vn(cross(g.basis.v, g.basis.n)), nu(cross(g.basis.n, g.basis.u)), uv(cross(g.basis.u, g.basis.v)),
          det(dot(g.basis.u, vn)), degenerate(std::fabs(det) < 1e-12f) {}

    // With unit axes u, v, n along X, Y, Z, base (10, 20, 5), no pan and scale 32, texel (2, 1)
    // has cu = 10 + 64 = 74 and cv = 20 + 32 = 52, which gives (74, 52, 5).
    Vector at(int32_t x, int32_t y) const {
        // Planes that are close to parallel meet in no usable point; the base point stands in for
        // every texel and the division by det is avoided.
        if (degenerate) return b;
        const float cu = u0 + float(x) * uScale;
        const float cv = v0 + float(y) * vScale;
        const Vector p = vn * cu + nu * cv + uv * cn;
        return {p.X / det, p.Y / det, p.Z / det};
    }

    const Vector b;
    const float uScale, vScale, u0, v0, cn;
    // Members are initialised in the order declared here: det reads vn and degenerate reads det,
    // so neither may move above what it reads.
    const Vector vn, nu, uv;
    const float det;
    const bool degenerate;
};

// A bound of the reach rounded half to even, clamped in float to
// [0, count] first so that no infinity or NaN is converted.
int32_t reachBound(float value, int32_t count) {
    // A NaN fails the test value > 0 and becomes 0. Ties go to the even side: 2.5 gives 2 and 3.5
    // gives 4.
    const float top = float(std::max(count, 0));
    const float clamped = value > 0.0f ? std::min(value, top) : 0.0f;
    // The second limit is in integers because a large count may round upwards when converted to
    // float.
    return int32_t(std::min<int64_t>(int64_t(std::nearbyintf(clamped)), std::max(count, 0)));
}

uint8_t effectOf(const UObject* light) {
    return readField<uint8_t>(light, A::LightEffect);
}

Vector locationOf(const UObject* light) {
    return readField<Vector>(light, A::Location);
}

// A channel of a colour in 16.16 fixed point; limited so that a hostile
// level brightness can neither overflow the product nor darken the texels.
// Above 127 x 65536 every value but 0 gives the largest addend of 127, so
// the limit changes no result and keeps the product in 32 bits.
int32_t fixedChannel(float c) {
    // 0.5 becomes 32768. The highest result, 128 x 65536, times a value of 255 is 2139095040, just
    // inside int32_t.
    const double v = std::floor(double(c) * 65536.0);
    return v > 0.0 ? int32_t(std::min(v, 128.0 * 65536.0)) : 0;
}

// Round half to even in the default rounding mode, as nearbyintf, for
// |x| < 2^22 (every value here is at most 256): without the library call.
float roundHalfEven(float x) {
    // This is 1.5 x 2^23, where neighbouring floats are 1 apart, so the addition itself rounds.
    // The extra half keeps the sum in that range for a negative x too. Floating-point options that
    // let the compiler cancel the two steps would remove the rounding.
    constexpr float magic = 12582912.0f;
    const float shifted = x + magic;
    return shifted - magic;
}

AnimatedLight animatedRecord(UObject* light) {
    AnimatedLight record;
    record.light = light;
    record.movable = isMovableLight(light);
    return record;
}

// A rectangle wholly outside comes back with its end at or before its start, so loops of the form
// x0 <= x < x1 run no turn.
TexelRect clampedRect(const TexelRect& r, int32_t width, int32_t height) {
    return {std::max(r.x0, 0), std::min(r.x1, width), std::max(r.y0, 0), std::min(r.y1, height)};
}

// A packed mask (rows of (w + 7) / 8 bytes) filtered 3 x 3 into w x h values
// 0..254, the edge repeated; no bits read as unlit.
void filterShadowMask(const uint8_t* bits, int32_t w, int32_t h, std::vector<uint8_t>& out) {
    // Sized and zeroed before the test for missing bits: the result is then a full-size unlit
    // shadow, not an empty one, which computeLightValues would read as unshadowed.
    out.assign(size_t(w) * size_t(h), 0);
    // An empty mask reads no row: its bytes may lie at the very end.
    if (!bits || w <= 0 || h <= 0) return;
    // Rows start on whole bytes, lowest bit first: a mask 10 texels wide takes 2 bytes per row,
    // and texel 9 is bit 1 of the second byte.
    const size_t rowBytes = (size_t(w) + 7) / 8;
    // Three rows of bits with the edge texel repeated on both sides.
    static thread_local std::vector<uint8_t> rows;
    // Each row has one spare cell at either end, so the filter can read x - 1 and x + 1 without a
    // test at the edges.
    rows.resize(3 * (size_t(w) + 2));
    auto unpackRow = [&](int32_t y, uint8_t* to) {
        const uint8_t* row = bits + size_t(y) * rowBytes;
        for (int32_t x = 0; x < w; ++x)
            to[x + 1] = (row[x / 8] >> (x % 8)) & 1;
        to[0] = to[1];
        to[w + 1] = to[w];
    };
    uint8_t* above = rows.data();
    uint8_t* here = above + w + 2;
    uint8_t* below = here + w + 2;
    unpackRow(0, here);
    // The row above the first is the first itself, which repeats the top edge; the copy made for
    // the last row does the same at the bottom.
    std::memcpy(above, here, size_t(w) + 2);
    for (int32_t y = 0; y < h; ++y) {
        if (y + 1 < h) unpackRow(y + 1, below);
        else std::memcpy(below, here, size_t(w) + 2);
        uint8_t* to = out.data() + size_t(y) * size_t(w);
        for (int32_t x = 0; x < w; ++x) {
            // The nine weights add up to 320. Each row's share is cut to an integer on its own, so
            // a fully lit area gives 70 + 114 + 70 = 254, and a lone lit texel gives 255 x 64 /
            // 320 = 51 at its centre.
            const int a = 24 * above[x] + 40 * above[x + 1] + 24 * above[x + 2];
            const int c = 40 * here[x] + 64 * here[x + 1] + 40 * here[x + 2];
            const int d = 24 * below[x] + 40 * below[x + 1] + 24 * below[x + 2];
            to[x] = uint8_t(255 * a / 320 + 255 * c / 320 + 255 * d / 320);
        }
        // Rotates the three buffers without copying: the next row becomes the current one, and the
        // oldest buffer is free for the row after it.
        std::swap(above, here);
        std::swap(here, below);
    }
}

// The bytes of shadow mask k of a surface whose masks start at `offset`, or
// null when the mask does not lie inside the light bits (it reads as unlit).
const uint8_t* maskAt(const UModel& model, int32_t offset, int32_t w, int32_t h, int32_t k) {
    if (w <= 0 || h <= 0) return nullptr;
    // In 64 bits: no offset, ordinal or count can wrap the bounds.
    const int64_t maskBytes = (int64_t(w) + 7) / 8 * h;
    // Masks lie one after another: at 10 x 4 texels each takes 8 bytes, so mask 2 starts 16 bytes
    // past the offset.
    const int64_t start = int64_t(offset) + int64_t(k) * maskBytes;
    const bool inside = offset >= 0 && k >= 0 && start + maskBytes <= int64_t(model.lightBits.size());
    return inside ? model.lightBits.data() + start : nullptr;
}

// Must give the same byte count as maskAt checks, because callers compare and copy this many bytes
// from the pointer maskAt returns.
size_t maskSize(const LightMapEntry& entry) {
    return entry.uSize > 0 && entry.vSize > 0 ? (size_t(entry.uSize) + 7) / 8 * size_t(entry.vSize) : 0;
}

// The surface's normal in world space, unit length or zero.
Vector worldNormal(const Vector& n, const ModelTransform& transform) {
    // A normal too short to give a direction is left as it was constructed instead of being
    // divided by a tiny length.
    Vector normal;
    const double nn = double(n.X) * n.X + double(n.Y) * n.Y + double(n.Z) * n.Z;
    if (nn >= 1e-8) {
        const double length = std::sqrt(nn);
        normal = {float(n.X / length), float(n.Y / length), float(n.Z / length)};
    }
    return transformNormal(transform, normal);
}

// Needs the grid, size and transform set beforehand. Positions are stored row by row, so texel (x,
// y) is at x + y * width, the index computeLightValues uses.
void makeTexelPositions(SurfaceLighting& l) {
    const TexelPlanes planes(l.grid);
    l.texelPositions.resize(size_t(l.width) * size_t(l.height));
    Vector* to = l.texelPositions.data();
    for (int32_t y = 0; y < l.height; ++y)
        for (int32_t x = 0; x < l.width; ++x)
            *to++ = l.transform.identity ? planes.at(x, y) : transformPoint(l.transform, planes.at(x, y));
}

} // namespace

// The test to make before surfaceBasis, which throws where this returns false. The base indexes
// the points; the normal and both texture axes index the vectors.
bool hasSurfaceBasis(const UModel& model, int32_t surface) {
    if (!inList(surface, model.surfaces.size())) return false;
    const BspSurf& s = model.surfaces[size_t(surface)];
    const size_t vectors = model.vectors.size();
    return inList(s.base, model.points.size()) && inList(s.normal, vectors) && inList(s.textureU, vectors) &&
           inList(s.textureV, vectors);
}

SurfaceBasis surfaceBasis(const UModel& model, int32_t surface) {
    if (!hasSurfaceBasis(model, surface)) throw std::out_of_range("surface basis index out of range");
    const BspSurf& s = model.surfaces[size_t(surface)];
    return {model.vectors[size_t(s.textureU)], model.vectors[size_t(s.textureV)], model.vectors[size_t(s.normal)],
            model.points[size_t(s.base)]};
}

// Applies no ModelTransform, so the result is in the model's own coordinates. The planes are
// solved again on each call; makeTexelPositions solves them once for a whole surface.
Vector texelWorldPosition(const UModel& model, int32_t surface, int32_t x, int32_t y) {
    return TexelPlanes(gridOf(surfaceBasis(model, surface), entryOf(model, surface))).at(x, y);
}

// q is in the model's own coordinates. The light's sphere cuts the surface plane in a circle, and
// the result is the half-open texel box around that circle, already limited to the entry's size.
// An entry of size 0 gives an empty box even though its lighting is at least 1 x 1.
TexelRect texelRectForLight(const UModel& model, int32_t surface, const Vector& q, float radius) {
    const SurfaceBasis s = surfaceBasis(model, surface);
    const LightMapEntry& entry = entryOf(model, surface);
    const float t = dot(q - s.b, s.n);
    // The squared radius of the circle, with the squared reach widened by 5 percent. For radius
    // 100 and t = 60 it is 10500 - 3600 = 6900, so rho is about 83; beyond the reach it is held at
    // zero, so no root of a negative is taken.
    const double lit = double(radius) * double(radius) * 1.05 - double(t) * double(t);
    const float rho = fastSqrt(float(std::max(0.0, lit)));
    const Vector p = q - s.n * t;
    const float cu = dot(p - s.b, s.u) - entry.pan.X;
    const float cv = dot(p - s.b, s.v) - entry.pan.Y;
    // The texture axes need not be unit length: moving rho along u changes the u coordinate by rho
    // times the length of u.
    const float eu = fastSqrt(dot(s.u, s.u));
    const float ev = fastSqrt(dot(s.v, s.v));
    TexelRect rect;
    // With cu = 160, rho x eu = 83 and a scale of 32, the bounds 2.4 and 7.6 round to columns 2 up
    // to but not including 8. A scale of 0 gives an infinity or NaN, which reachBound absorbs.
    rect.x0 = reachBound((cu - rho * eu) / entry.uScale, entry.uSize);
    rect.x1 = reachBound((cu + rho * eu) / entry.uScale, entry.uSize);
    rect.y0 = reachBound((cv - rho * ev) / entry.vScale, entry.vSize);
    rect.y1 = reachBound((cv + rho * ev) / entry.vScale, entry.vSize);
    return rect;
}

// The result is empty only for a surface without size. A mask outside the light bits gives zeros
// at full size, so that light adds nothing instead of shining unshadowed.
void unpackShadowMask(const UModel& model, int32_t offset, int32_t w, int32_t h, int32_t k,
                      std::vector<uint8_t>& out) {
    out.clear();
    if (w <= 0 || h <= 0) return;
    filterShadowMask(maskAt(model, offset, w, h, k), w, h, out);
}

// Fills `values` for the whole surface, zero outside the light's box, and hands the box back
// through `rect` for addLightToTexels. An empty `shadow` means the light has none.
void computeLightValues(const UModel& model, int32_t surface, const SurfaceLighting& lighting, UObject* light,
                        const std::vector<uint8_t>& shadow, TexelRect& rect, float t,
                        std::vector<uint8_t>& values) {
    const Vector location = locationOf(light);
    const SpatialLight spatial = makeSpatialLight(light, location);
    // The box is found in the model's coordinates, so the light is taken back through the
    // transform; the effect below uses the world location with world texel positions.
    const Vector q = lighting.transform.identity ? location : inverseTransformPoint(lighting.transform, location);
    rect = texelRectForLight(model, surface, q, spatial.radius);
    const size_t width = size_t(lighting.width);
    values.assign(width * size_t(lighting.height), 0);
    const TexelRect r = clampedRect(rect, lighting.width, lighting.height);
    for (int32_t y = r.y0; y < r.y1; ++y) {
        for (int32_t x = r.x0; x < r.x1; ++x) {
            const size_t i = size_t(x) + size_t(y) * width;
            // No shadow counts as 127 for every texel, while a shadow shorter than the surface
            // reads as unlit past its end.
            const uint8_t scale = shadow.empty() ? 127 : (i < shadow.size() ? shadow[i] : 0);
            if (scale == 0 || i >= lighting.texelPositions.size()) continue;
            values[i] = quantizedSpatialEffect(spatial, lighting.texelPositions[i], lighting.normal, float(scale), t);
        }
    }
}

// Adds one light's values, tinted by its brightness at time t, to the texels inside `rect`.
// `times` stands for that many identical entries, added in one pass.
void addLightToTexels(UObject* light, const TexelRect& rect, const std::vector<uint8_t>& values, int32_t width,
                      std::vector<uint8_t>& texels, float t, uint32_t times) {
    // Past 127 additions every non-zero addend saturates the texel.
    const int32_t repeat = int32_t(std::min<uint32_t>(times, 127));
    const LightRgb colour = lightBrightness(light, t);
    const int32_t k[3] = {fixedChannel(colour.r), fixedChannel(colour.g), fixedChannel(colour.b)};
    const uint8_t effect = effectOf(light);
    // The flicker table and its scaling, read once: this loop runs per texel
    // of every animated light at every relight.
    const bool flicker = isTexelFlickerEffect(effect);
    const LightModelState& state = lightModelState();
    const float* table = effect == 3 ? state.smooth : state.raw;
    const float base = effect == 1 ? 0.95f : effect == 2 ? 0.8f : 0.6f;
    const float swing = effect == 1 ? 0.05f : effect == 2 ? 0.2f : 0.4f;
    // Moves on by one per texel of the clipped box, not per surface texel, and wraps from 255 to 0
    // by its type, so the table must hold 256 entries.
    uint8_t slot = 0;
    if (width <= 0) return;
    // Only whole rows present in both arrays are touched: 300 texel bytes and 90 values at width
    // 20 give min(100, 90) / 20 = 4 rows.
    const size_t rows = std::min<size_t>(std::min(texels.size() / 3, values.size()) / size_t(width), INT32_MAX);
    const TexelRect r = clampedRect(rect, width, int32_t(rows));
    for (int32_t y = r.y0; y < r.y1; ++y) {
        const size_t row = size_t(y) * size_t(width);
        const uint8_t* value = values.data() + row;
        uint8_t* texel = texels.data() + row * 3;
        for (int32_t x = r.x0; x < r.x1; ++x) {
            int32_t v = value[x];
            if (flicker) {
                // Taking off 0.5 before rounding comes close to cutting the fraction: 101 at a
                // factor of 0.9 is 90.9, then 90.4, then 90. The mask wraps a result outside a
                // byte instead of limiting it.
                v = int32_t(int64_t(roundHalfEven((base + swing * table[slot]) * float(v) - 0.5f)) & 255);
                ++slot;
            }
            uint8_t* to = texel + size_t(x) * 3;
            // The shift drops the 16 fraction bits: a channel of 32768 and a value of 100 add 50,
            // so two identical lights take a texel from 16 to 116. Each addend is limited before
            // the repeat, which keeps the product small.
            for (int c = 0; c < 3; ++c)
                to[c] = uint8_t(std::min(127, to[c] + repeat * std::min(127, (k[c] * v) >> 16)));
        }
    }
}

// Writes (w + 4) x (h + 4) texels of four bytes: a 3 x 2 block gives rows of 28 bytes and 168
// bytes in all. The border repeats the edge texels, so filtering at the edge doesn't pick up a
// neighbour in the atlas.
void expandLightmapBlock(const std::vector<uint8_t>& texels, int32_t w, int32_t h, std::vector<uint8_t>& out) {
    if (w < 1 || h < 1) {
        out.clear();
        return;
    }
    const size_t width = size_t(w);
    const size_t rowBytes = (width + 4) * 4;
    out.resize(rowBytes * (size_t(h) + 4));
    // Decided once so that the usual loop needs no bounds test per byte; with too few source bytes
    // the slower loop reads the missing ones as 0.
    const bool complete = texels.size() / 3 / width >= size_t(h);
    // Light additions stop at 127, which doubles to 254; a brighter ambient byte is held at 255.
    const auto doubled = [](unsigned value) { return uint8_t(std::min(255u, value * 2)); };
    // Each source row once, with its two-texel side borders; the border rows
    // above and below are copies of the first and last.
    for (size_t y = 0; y < size_t(h); ++y) {
        uint8_t* row = out.data() + (y + 2) * rowBytes;
        uint8_t* to = row + 8;
        const size_t first = y * width * 3;
        if (complete) {
            const uint8_t* from = texels.data() + first;
            for (size_t x = 0; x < width; ++x, from += 3, to += 4) {
                to[0] = doubled(from[0]);
                to[1] = doubled(from[1]);
                to[2] = doubled(from[2]);
                to[3] = 255;
            }
        } else {
            for (size_t i = first; i < first + width * 3; i += 3, to += 4) {
                for (size_t c = 0; c < 3; ++c)
                    to[c] = doubled(i + c < texels.size() ? texels[i + c] : 0);
                to[3] = 255;
            }
        }
        std::memcpy(row, row + 8, 4);
        std::memcpy(row + 4, row + 8, 4);
        // The loop has left `to` just past the row's last texel, so to - 4 is the one to repeat.
        std::memcpy(to, to - 4, 4);
        std::memcpy(to + 4, to - 4, 4);
    }
    // Has to follow the loop above: the copied rows already carry their side borders, which fills
    // the corners as well.
    for (size_t y : {size_t(0), size_t(1)})
        std::memcpy(out.data() + y * rowBytes, out.data() + 2 * rowBytes, rowBytes);
    for (size_t y : {size_t(h) + 2, size_t(h) + 3})
        std::memcpy(out.data() + y * rowBytes, out.data() + (size_t(h) + 1) * rowBytes, rowBytes);
}

// Collects the lights without lighting anything, so the cost is known beforehand. With a `lights`
// list those are used, without masks; otherwise the model's own run of lights is. Once the work
// passes workLimit the walk stops, withinLimit is cleared and the uses gathered so far are
// incomplete.
SurfaceLightPlan planSurfaceLights(const UModel& model, int32_t surface, const ModelTransform& transform,
                                   const std::vector<UObject*>* lights, int64_t workLimit) {
    const SurfaceBasis basis = surfaceBasis(model, surface);
    const LightMapEntry& entry = entryOf(model, surface);
    const int64_t texels = int64_t(std::max(1, entry.uSize)) * std::max(1, entry.vSize);
    SurfaceLightPlan plan;
    plan.work = texels * kSurfaceTexelWork;
    // A light and its shadow: the hash of its mask's bytes, with `inside`
    // clear for a mask outside the light bits or a light without one.
    struct Key {
        const UObject* light;
        // Equal hashes don't prove equal masks, so `take` compares the bytes before merging two
        // entries.
        uint64_t mask;
        bool inside;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const {
            return std::hash<const void*>()(k.light) ^ size_t(k.mask * 0x9E3779B97F4A7C15ull) ^ size_t(k.inside);
        }
    };
    std::unordered_map<Key, size_t, KeyHash> seen;
    const size_t maskBytes = maskSize(entry);
    // Counts one entry read (and its mask compared); false once past the limit.
    auto take = [&](UObject* light, int32_t ordinal, bool masked) {
        // Reading a mask is charged by its size: 16 x 16 texels are 32 bytes, so the entry costs 1
        // + 4 = 5.
        int64_t cost = 1;
        Key key{light, 0, false};
        const uint8_t* mask = nullptr;
        if (masked && (mask = maskAt(model, entry.dataOffset, entry.uSize, entry.vSize, ordinal))) {
            key = {light, std::hash<std::string_view>()({reinterpret_cast<const char*>(mask), maskBytes}), true};
            cost += int64_t(maskBytes / 8);
        }
        plan.walked += cost;
        plan.work += cost;
        // The index stored is that of the next use to be pushed, and it stays with the first entry
        // of a key. A different mask with the same hash gets its own use each time it appears,
        // unmerged but still lit correctly.
        auto [at, added] = seen.try_emplace(key, plan.uses.size());
        if (!added) {
            // An equal key has the same `inside`, so when this entry has a mask the earlier one
            // has too and `first` is not null.
            SurfaceLightUse& earlier = plan.uses[at->second];
            const uint8_t* first =
                mask ? maskAt(model, entry.dataOffset, entry.uSize, entry.vSize, earlier.ordinal) : nullptr;
            // Another light's or another mask's hash: lit on its own.
            if (mask && std::memcmp(first, mask, maskBytes) != 0) added = true;
            else earlier.times += earlier.times < UINT32_MAX ? 1 : 0;
        }
        // Only a distinct light and shadow is charged for lighting every texel; a repeat costs no
        // more than its reading.
        if (added) {
            plan.uses.push_back({light, ordinal, 1});
            plan.animated += isBakeableLight(light) ? 0 : 1;
            plan.work += texels;
        }
        if (plan.work <= workLimit) return true;
        plan.withinLimit = false;
        return false;
    };
    if (lights) {
        // Light locations are in world space, so the plane they are tested against is brought
        // there too.
        const Vector normal = worldNormal(basis.n, transform);
        const Vector base = transformPoint(transform, basis.b);
        for (UObject* light : *lights) {
            // Written as a negated comparison so that a NaN is refused along with lights behind
            // the surface or exactly in its plane.
            if (!isLightmapLight(light) || !(dot(locationOf(light) - base, normal) > 0.0f)) {
                // Refused lights count as well, so a long list of unusable ones still reaches the
                // limit.
                plan.walked += 1;
                if (++plan.work <= workLimit) continue;
                plan.withinLimit = false;
                break;
            }
            if (!take(light, -1, false)) break;
        }
        return plan;
    }
    // The surface's lights are a run in model.lights that ends at a null entry or at the end of
    // the list. A start outside the list means the surface has none.
    const int32_t start = entry.lightActors;
    if (!inList(start, model.lights.size())) return plan;
    for (size_t i = size_t(start); i < model.lights.size() && model.lights[i]; ++i) {
        UObject* light = model.lights[i];
        // The position in the run is also the mask's number. It counts lights skipped below, so
        // they must not shift the numbers of those after them.
        const int32_t k = int32_t(std::min<size_t>(i - size_t(start), INT32_MAX));
        // Comes before the tests below, which read the light's properties.
        objects::ensureLoaded(light);
        if (!isLightmapLight(light)) {
            plan.walked += 1;
            if (++plan.work <= workLimit) continue;
            plan.withinLimit = false;
            break;
        }
        // Masks count for the same lights that computeSurfaceLightmap reads them for. If the two
        // conditions differed, entries with different shadows could be merged, or equal ones kept
        // apart.
        if (!take(light, k, isBakeableLight(light) || !isMovableLight(light))) break;
    }
    return plan;
}

SurfaceLighting computeSurfaceLightmap(const UModel& model, int32_t surface, const LightRgb& ambient,
                                       const ModelTransform& transform, const std::vector<UObject*>* lights) {
    // With no work limit the plan always covers every light.
    return computeSurfaceLightmap(model, surface, ambient, transform,
                                  planSurfaceLights(model, surface, transform, lights, INT64_MAX));
}

// The plan must come from the same model, surface and transform, because its ordinals are used as
// mask numbers in this surface's entry.
SurfaceLighting computeSurfaceLightmap(const UModel& model, int32_t surface, const LightRgb& ambient,
                                       const ModelTransform& transform, const SurfaceLightPlan& plan) {
    const SurfaceBasis basis = surfaceBasis(model, surface);
    const LightMapEntry& entry = entryOf(model, surface);
    SurfaceLighting l;
    l.width = std::max(1, entry.uSize);
    l.height = std::max(1, entry.vSize);
    l.transform = transform;
    const size_t count = size_t(l.width) * size_t(l.height);

    const float channels[3] = {ambient.r, ambient.g, ambient.b};
    uint8_t a[3];
    for (int c = 0; c < 3; ++c) {
        // Ambient 0.5 gives a byte of 32, which expandLightmapBlock doubles to 64. Negative or NaN
        // channels give 0.
        const float v = std::floor(channels[c] * 64.0f);
        a[c] = v > 0.0f ? uint8_t(std::min(v, 255.0f)) : 0;
    }
    l.staticTexels.resize(count * 3);
    for (uint8_t* to = l.staticTexels.data(); to != l.staticTexels.data() + count * 3; to += 3) {
        to[0] = a[0];
        to[1] = a[1];
        to[2] = a[2];
    }

    // Size and transform are set above because makeTexelPositions reads them; positions and normal
    // must in turn be ready before the first light is computed.
    l.grid = gridOf(basis, entry);
    l.hasGrid = true;
    makeTexelPositions(l);
    l.normal = worldNormal(basis.n, transform);

    // Scratch reused across surfaces: an atlas build computes thousands.
    static thread_local std::vector<uint8_t> shadow;
    static thread_local std::vector<uint8_t> values;
    const std::vector<uint8_t> none;
    TexelRect rect;
    for (const SurfaceLightUse& use : plan.uses) {
        UObject* light = use.light;
        const int32_t k = use.ordinal;
        // A bakeable light is evaluated at time 0 and goes into the static texels for good. Any
        // other only leaves a record here and adds nothing until relightSurface runs.
        if (isBakeableLight(light)) {
            if (k >= 0) unpackShadowMask(model, entry.dataOffset, entry.uSize, entry.vSize, k, shadow);
            // Without an ordinal the empty vector is passed, since `shadow` may still hold the
            // mask of an earlier light or surface.
            computeLightValues(model, surface, l, light, k >= 0 ? shadow : none, rect, 0.0f, values);
            addLightToTexels(light, rect, values, l.width, l.staticTexels, 0.0f, use.times);
            continue;
        }
        AnimatedLight record = animatedRecord(light);
        record.times = use.times;
        // A movable light keeps an empty shadow and so shines on the surface unmasked.
        if (k >= 0 && !record.movable) {
            unpackShadowMask(model, entry.dataOffset, entry.uSize, entry.vSize, k, record.shadow);
            // Remembers that a shadow belongs here after its data has been released; without it
            // relightSurface would take the empty vector for an unshadowed light. A mask outside
            // the light bits leaves maskBits empty and is rebuilt as all unlit.
            record.masked = !record.shadow.empty();
            // The packed bits, a ninth of the filtered shadow's size, are
            // what stays once the values are cached.
            if (const uint8_t* bits = maskAt(model, entry.dataOffset, entry.uSize, entry.vSize, k);
                bits && record.masked)
                record.maskBits.assign(bits, bits + maskSize(entry));
        }
        l.animatedLights.push_back(std::move(record));
    }
    return l;
}

void relightSurface(SurfaceLighting& lighting, const UModel& model, int32_t surface, std::vector<uint8_t>& out,
                    float t) {
    // Starts from the fixed texels on every call, so the light of an earlier time never
    // accumulates.
    out = lighting.staticTexels;
    for (AnimatedLight& r : lighting.animatedLights) {
        // The test is repeated at each relight because a light's properties may have changed since
        // its record was made.
        if (!isLightmapLight(r.light)) continue;
        const uint8_t effect = effectOf(r.light);
        // Time-independent values of a fixed light are computed once.
        const bool keep = !r.movable && (!isTimeVaryingEffect(effect) || effect == 7);
        if (!keep || !r.valuesCached) {
            // releaseIdleTexelData may have freed the positions and shadows; both are needed again
            // when a record stops being cacheable.
            if (lighting.hasGrid && lighting.texelPositions.empty()) makeTexelPositions(lighting);
            if (r.masked && r.shadow.empty())
                filterShadowMask(r.maskBits.empty() ? nullptr : r.maskBits.data(), lighting.width, lighting.height,
                                 r.shadow);
            computeLightValues(model, surface, lighting, r.light, r.shadow, r.rect, t, r.values);
            // Storing `keep` rather than true also drops an old cache when the light's effect has
            // become time-varying.
            r.valuesCached = keep;
        }
        // Runs for cached values too: brightness, colour and flicker are applied here at time t
        // and are not part of the cache.
        addLightToTexels(r.light, r.rect, r.values, lighting.width, out, t, r.times);
    }
}

// Frees nothing while even one record lacks cached values, as its next relight would have to
// rebuild the data. A surface without animated lights passes at once.
void releaseIdleTexelData(SurfaceLighting& lighting) {
    for (const AnimatedLight& r : lighting.animatedLights)
        if (!r.valuesCached) return;
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<Vector>().swap(lighting.texelPositions);
    for (AnimatedLight& r : lighting.animatedLights)
        if (r.masked) std::vector<uint8_t>().swap(r.shadow);
}

LightmapFloats surfaceLightmapFloats(const UModel& model, int32_t surface, const LightRgb& ambient, float t) {
    SurfaceLighting l = computeSurfaceLightmap(model, surface, ambient, identityModelTransform(), nullptr);
    std::vector<uint8_t> texels;
    relightSurface(l, model, surface, texels, t);
    LightmapFloats out;
    out.width = l.width;
    out.height = l.height;
    out.colors.reserve(texels.size() / 3);
    // Dividing by 127.5 equals doubling the byte and dividing by 255, the scale of
    // expandLightmapBlock but without its limit: 127 gives about 0.996 and an ambient byte of 255
    // gives 2.
    for (size_t i = 0; i + 2 < texels.size(); i += 3)
        out.colors.push_back({texels[i] / 127.5f, texels[i + 1] / 127.5f, texels[i + 2] / 127.5f});
    return out;
}

} // namespace vc
