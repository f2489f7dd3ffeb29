#pragma once

#include "editor/geometry/builder_brush.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vc {

class UObject;

// Replaces the object's polygons with the faces' (cut as the builder brush
// writer cuts them), each with the texture and linked to itself; nothing is
// merged and no actor is touched.
void setBrushPolysFromQuads(UPolys& polys, std::span<const Vector> points, std::vector<BuilderPoly> faces,
                            UObject* texture);

// A two-sided, non-solid sheet in the XY plane centred on the origin, facing -Z.
void buildSheetBrush(UPolys& polys, UObject* texture, float width, float height);
// A box centred on the origin, faces outward.
void buildCubeBrush(UPolys& polys, UObject* texture, float sizeX, float sizeY, float sizeZ);
// An upright prism of 3 to 100,000 sides centred on the origin: walls, top cap, bottom cap.
void buildCylinderBrush(UPolys& polys, int32_t sides, UObject* texture, float radius, float height);

} // namespace vc
