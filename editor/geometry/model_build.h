#pragma once

#include "engine/core/math_types.h"
#include "engine/resources/resource_classes.h"

#include <cstdint>
#include <vector>

namespace vc {

// Set while a whole level's geometry is rebuilt: new points and vectors are
// then appended without searching.
extern bool rebuildingGeometry;
// Degenerate or unresolved pieces met by the build; a rebuild resets and reports it.
extern int32_t geometryProblemCount;

// The node flag bits of a BSP node.
namespace NodeFlag {
inline constexpr uint8_t NotSolid = 0x01;
inline constexpr uint8_t Masked = 0x02;
inline constexpr uint8_t Invisible = 0x04;
// Added by the current CSG pass; transient.
inline constexpr uint8_t New = 0x20;
} // namespace NodeFlag

// The index of the first entry within the tolerance on every axis (strictly)
// when searching, else of the vector appended.
int32_t addUniqueVector(std::vector<Vector>& list, const Vector& v, bool search, float tolerance);

namespace geometry {

// The shared Vectors entry for a normal (tolerance 2e-5) or a texture axis (4e-4); always searches.
int32_t findOrAddVector(UModel& model, const Vector& v, bool normal);
// The model's bounding box and sphere from the vertices of its polygon list.
void buildBound(UModel& model);
// The model's polygon object, made in its outermost package when it has none;
// null for a model without an outer or when no polygon object can be made.
UPolys* ensurePolys(UModel& model);
// A polygon in the plane through base with the given normal, large enough to
// cover the world: a square of half-side 65536 on two axes of the plane.
Poly planePolygon(const Vector& base, const Vector& normal);

} // namespace geometry

inline UPolys* ensureModelPolys(UModel& model) {
    return geometry::ensurePolys(model);
}

} // namespace vc
