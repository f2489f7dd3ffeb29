#pragma once

// The light samples the level build stored for one BSP surface, turned into
// texel colours at run time: the ambient colour and the lights that never
// change are baked once into static texels, the lights that change over time
// are kept as records and added again at every relight. Texels are RGB bytes
// 0..127 (64 = brightness 1.0); the page block doubles them. Nothing here
// touches the render device.

#include "engine/core/math_types.h"
#include "engine/render/light_model.h"
#include "engine/render/model_transform.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vc {

class UModel;
class UObject;

// Texel rectangle x0 <= x < x1, y0 <= y < y1.
struct TexelRect {
    int32_t x0 = 0;
    int32_t x1 = 0;
    int32_t y0 = 0;
    int32_t y1 = 0;
};

// One light of a surface that is added again at every relight.
struct AnimatedLight {
    UObject* light = nullptr;
    // isMovableLight of the light when the record was made.
    bool movable = false;
    // `values` hold a result that does not change with time.
    bool valuesCached = false;
    // Whether a shadow mask applies; `shadow` may then be released while the
    // values are cached and is filtered again from `maskBits` when needed.
    bool masked = false;
    // How often the surface's list names the light with this shadow: the
    // values are computed once and added that many times.
    uint32_t times = 1;
    TexelRect rect;
    // Filtered shadow per texel (0..254); empty without a mask or when movable.
    std::vector<uint8_t> shadow;
    // The mask as the level stores it, rows of (width + 7) / 8 bytes; empty
    // when the mask lay outside the light bits (unlit).
    std::vector<uint8_t> maskBits;
    // The light's value per texel (0..255), width x height entries.
    std::vector<uint8_t> values;
};

// U, V, N and B of a surface in model space, as stored.
struct SurfaceBasis {
    Vector u;
    Vector v;
    Vector n;
    Vector b;
};

// What places a surface's texels: its basis and its lightmap's pan and
// spacing.
struct TexelGrid {
    SurfaceBasis basis;
    float panU = 0.0f;
    float panV = 0.0f;
    float uScale = 1.0f;
    float vScale = 1.0f;
};

// The lighting state of one surface.
struct SurfaceLighting {
    int32_t width = 1;
    int32_t height = 1;
    // World normal, unit length or zero.
    Vector normal;
    // World position of every texel, row by row. May be released while no
    // light needs them (an atlas keeps thousands of surfaces); relightSurface
    // makes them again, the same, from `grid` and `transform`.
    std::vector<Vector> texelPositions;
    TexelGrid grid;
    // Whether `grid` is this surface's, and so the positions can be made again.
    bool hasGrid = false;
    // Ambient plus every bakeable light, RGB bytes 0..127.
    std::vector<uint8_t> staticTexels;
    std::vector<AnimatedLight> animatedLights;
    ModelTransform transform;
};

// Whether the surface index and its base, normal and texture-axis indices
// lie in their lists; the operations below need it.
bool hasSurfaceBasis(const UModel& model, int32_t surface);
// Throws std::out_of_range for an invalid surface, point or vector index.
SurfaceBasis surfaceBasis(const UModel& model, int32_t surface);

// The model-space point of texel (x, y) on the surface plane; the base point
// for a degenerate basis.
Vector texelWorldPosition(const UModel& model, int32_t surface, int32_t x, int32_t y);
// The texels a light at model-space point q with that radius can reach,
// limited to the entry's stored sample counts.
TexelRect texelRectForLight(const UModel& model, int32_t surface, const Vector& q, float radius);
// Shadow mask k of a surface whose masks start at `offset`, filtered 3 x 3
// into w x h values 0..254; a mask outside the light bits reads as unlit.
void unpackShadowMask(const UModel& model, int32_t offset, int32_t w, int32_t h, int32_t k,
                      std::vector<uint8_t>& out);
// The light's value per texel of its reach, scaled by the shadow (127 when
// the shadow is empty).
void computeLightValues(const UModel& model, int32_t surface, const SurfaceLighting& lighting, UObject* light,
                        const std::vector<uint8_t>& shadow, TexelRect& rect, float t,
                        std::vector<uint8_t>& values);
// Adds the light's colour at t times the values to the texels of the rect,
// `times` times over (each texel still saturates at 127).
void addLightToTexels(UObject* light, const TexelRect& rect, const std::vector<uint8_t>& values, int32_t width,
                      std::vector<uint8_t>& texels, float t, uint32_t times = 1);
// The page block of w x h texels: (w + 4) x (h + 4) RGBA texels, values
// doubled, alpha 255, the two-texel border repeating the edge. Missing texels
// read as black; an empty grid gives an empty block.
void expandLightmapBlock(const std::vector<uint8_t>& texels, int32_t w, int32_t h, std::vector<uint8_t>& out);

// A light a surface adds, with how often its list names it with the same
// shadow; texels saturate per addition, so the sum is the same in any order.
struct SurfaceLightUse {
    UObject* light = nullptr;
    // Position in the model's run (whose shadow mask it takes); -1 for a
    // light of a given list.
    int32_t ordinal = -1;
    uint32_t times = 1;
};

// What a surface's texel costs besides its lights, in units of one light at
// one texel: its position, its static texels, its relit copy and its page
// block.
constexpr int64_t kSurfaceTexelWork = 4;

// The lights a surface's lighting computes, found before any is computed,
// and what that costs in units of one light at one texel: the surface's
// texels (kSurfaceTexelWork each) and once more for each light to compute,
// plus one for every list entry read (and a little for each shadow mask
// compared).
struct SurfaceLightPlan {
    std::vector<SurfaceLightUse> uses;
    // The uses that are no bakeable light, each keeping values per texel.
    int64_t animated = 0;
    int64_t work = 0;
    // The part of `work` already done by the walk itself.
    int64_t walked = 0;
    // False when the walk stopped because `work` passed the limit.
    bool withinLimit = true;
};

// Walks the surface's run in the model, or the given list, as the lighting
// does, stopping as soon as the work passes `workLimit`. The surface, its
// basis and its lightmap entry must be valid (std::out_of_range otherwise).
SurfaceLightPlan planSurfaceLights(const UModel& model, int32_t surface, const ModelTransform& transform,
                                   const std::vector<UObject*>* lights, int64_t workLimit);

// The surface's lighting: the lights of its own run in the model, or, when a
// list is given, those of the list in front of the surface. The surface, its
// basis and its lightmap entry must be valid (std::out_of_range otherwise).
SurfaceLighting computeSurfaceLightmap(const UModel& model, int32_t surface, const LightRgb& ambient,
                                       const ModelTransform& transform, const std::vector<UObject*>* lights);
// The same with the lights a plan of the surface found.
SurfaceLighting computeSurfaceLightmap(const UModel& model, int32_t surface, const LightRgb& ambient,
                                       const ModelTransform& transform, const SurfaceLightPlan& plan);
// The texels at t: the static texels plus every animated light.
void relightSurface(SurfaceLighting& lighting, const UModel& model, int32_t surface, std::vector<uint8_t>& out,
                    float t);
// Frees the texel positions and filtered shadows when every animated light
// keeps its values, so that no relight reads them until a light changes.
void releaseIdleTexelData(SurfaceLighting& lighting);

// A surface's lightmap as colours (each byte b as b / 127.5), for tools.
struct LightmapFloats {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<LightRgb> colors;
};
LightmapFloats surfaceLightmapFloats(const UModel& model, int32_t surface, const LightRgb& ambient, float t);

} // namespace vc
