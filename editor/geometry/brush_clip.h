#pragma once

#include "engine/resources/resource_classes.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vc {

class UObject;

// The brush-space plane through the clip markers (world positions): markers
// 0, 1 and 2, or with two markers marker 0 moved 64 units back along the view
// axis (0 X, 1 Y, other Z). False, writing nothing, for fewer than two
// markers, markers in a line or a degenerate brush frame.
bool clipPlaneFromMarkers(const UObject* brush, std::span<const Vector> markers, int axis, Vector& point,
                          Vector& normal);

// The part of the polygons behind the plane (point, unit normal), with a cap
// over the cut: one link group of the cut-down square that lies inside the
// solid polygons.
std::vector<Poly> splitPolysByPlane(std::span<const Poly> polys, const Vector& point, const Vector& normal);

namespace geometry {

// Filters the polygon through the model's BSP from the node; the pieces that
// end in a leaf inside the solid (outside flag false) are appended to out.
void clipPolyToBsp(const UModel& model, int32_t node, Poly poly, bool outside, std::vector<Poly>& out);

// Keeps the part of the brush behind the plane, capped and merged; true when
// more than 3 polygons are left. A cut that leaves 3 or fewer changes nothing.
bool clipByPlane(UModel& model, const Vector& point, const Vector& normal);

} // namespace geometry
} // namespace vc
