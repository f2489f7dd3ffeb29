#pragma once

#include "engine/resources/resource_classes.h"

#include <cstdint>
#include <set>

// The texture tools of a rebuilt level's surfaces. Each change is written back
// at once into the polygons of the brush the surface came from (its polygon
// iBrushPoly and every later one linked to it), so that it survives the next
// rebuild. A selection is visited in increasing order; an index outside the
// surface list (left from before a rebuild) and a surface whose point or
// vector indices lie outside their lists are skipped.
namespace vc::geometry {

// The poly flag bits a brush polygon takes over from a surface.
inline constexpr uint32_t kBrushPolyFlagMask = 0x3CFEFFFF;
// The light-map detail bits (coarse and fine) the detail command replaces.
inline constexpr uint32_t kLightmapDetailMask = 0x808000;

// The surface's texture, pans and masked flags into its brush polygons.
void updateBrushPolyFromSurface(UModel& model, int32_t surface);
// As updateBrushPolyFromSurface, and the texture axes (through the brush's
// inverse direction frame) and the base point (as worldToBrush gives it) when asked.
void updateBrushPolyFromSurfaceFrame(UModel& model, int32_t surface, bool axes, bool base);

// The texture may be null.
void setSurfaceTexture(UModel& model, const std::set<int32_t>& selection, UObject* texture);
// flags = (flags & ~clear) | set; brush polygons are written only where that changes a surface.
void setSurfaceFlags(UModel& model, const std::set<int32_t>& selection, int32_t set, int32_t clear);
// The light-map detail command: clears the detail bits, sets the chosen ones.
void setSurfaceLightmapDetail(UModel& model, const std::set<int32_t>& selection, int32_t bits);
// Absolute: the pans become (u, v) cut to 16 bits; relative: they add, wrapping in 16 bits.
void panSurfaces(UModel& model, const std::set<int32_t>& selection, int32_t u, int32_t v, bool absolute);
// U' = uu·U + uv·V and V' = vu·U + vv·V, from unit axes when normalising.
void scaleSurfaceTextures(UModel& model, const std::set<int32_t>& selection, bool normalise, float uu, float uv,
                          float vu, float vv);
// Mode 0 default (the brush polygon's own axes), 1 floor, 2 wall, 3 wall pan,
// 4 one tile; any other mode changes nothing.
void alignSurfaces(UModel& model, const std::set<int32_t>& selection, int32_t mode);

} // namespace vc::geometry
