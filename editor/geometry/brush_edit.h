#pragma once

#include "engine/resources/resource_classes.h"

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace vc {

class UObject;

// A brush edge: start and end position.
using BrushEdge = std::pair<Vector, Vector>;

// Two positions are one vertex for the brush tools when their squared distance,
// in single precision, is below 0.1 squared.
bool sameBrushVertex(const Vector& a, const Vector& b);

// The nearest polygon of at least 3 vertices the ray O + t*D (t > 0, D of any
// length) passes through, either facing; distance receives t, 1e9 without a
// hit (then -1).
int32_t pickPoly(std::span<const Poly> polys, const Vector& origin, const Vector& direction, float& distance);
// One polygon of that scan: whether the ray meets it at a t in (0, limit),
// written to t.
bool rayHitsPoly(const Poly& poly, const Vector& origin, const Vector& direction, float limit, float& t);
// The distance pickPoly gives a ray that hits nothing.
inline constexpr float kPickPolyNoHit = 1e9f;

// Moves every vertex of the brush to the world grid (an axis of spacing 0 or
// below stays) and repairs the polygon list.
void snapBrushVertices(UObject* brush, const Vector& grid);

namespace geometry {

// The distinct vertex positions, in first-occurrence order.
std::vector<Vector> uniqueVertices(const UModel& model);
// The distinct edges (either direction), each in the direction of the first polygon that has it.
std::vector<BrushEdge> uniqueEdges(const UModel& model);
// Moves every polygon vertex that matches one of the positions; how many moved.
int32_t moveMatchingVertices(UModel& model, std::span<const Vector> positions, const Vector& offset);
// Replaces every polygon vertex that matches one of the positions by replace(vertex); how many.
int32_t replaceVertices(UModel& model, std::span<const Vector> positions,
                        const std::function<Vector(const Vector&)>& replace);
// The first polygon with exactly these vertices (in any order), or -1.
int32_t findPolyByVertices(const UModel& model, std::span<const Vector> positions);
// Drops degenerate polygons, fans bent ones into triangles, clears the
// transient flags, then links coplanar polygons afresh and rebuilds the bounds.
void fixupPolys(UModel& model);
// Pushes face `index` by the offset: into the brush moves its vertices,
// outwards adds side polygons and merges them with their coplanar
// neighbours. False, changing nothing, for a bad index or an offset shorter than 0.01.
bool extrudeFace(UModel& model, uint32_t index, const Vector& offset);

} // namespace geometry
} // namespace vc
