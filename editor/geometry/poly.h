#pragma once

#include "editor/geometry/brush_coords.h"
#include "engine/resources/resource_classes.h"

#include <cstdint>
#include <span>

namespace vc {

// The poly flag bits of a polygon and of a surface.
namespace PolyFlag {
inline constexpr uint32_t Invisible = 0x00000001;
inline constexpr uint32_t Masked = 0x00000002;
inline constexpr uint32_t Translucent = 0x00000004;
inline constexpr uint32_t NotSolid = 0x00000008;
inline constexpr uint32_t Environment = 0x00000010;
inline constexpr uint32_t Semisolid = 0x00000020;
inline constexpr uint32_t Modulated = 0x00000040;
inline constexpr uint32_t FakeBackdrop = 0x00000080;
inline constexpr uint32_t TwoSided = 0x00000100;
inline constexpr uint32_t UPan = 0x00000200;
inline constexpr uint32_t VPan = 0x00000400;
inline constexpr uint32_t NoSmooth = 0x00000800;
inline constexpr uint32_t BigWavy = 0x00001000;
inline constexpr uint32_t SmallWavy = 0x00002000;
inline constexpr uint32_t Flat = 0x00004000;
inline constexpr uint32_t CoarseLightmap = 0x00008000;
inline constexpr uint32_t NoMerge = 0x00010000;
inline constexpr uint32_t CloudWavy = 0x00020000;
inline constexpr uint32_t DirtyShadows = 0x00040000;
inline constexpr uint32_t BrightCorners = 0x00080000;
inline constexpr uint32_t SpecialLit = 0x00100000;
inline constexpr uint32_t Gouraud = 0x00200000;
inline constexpr uint32_t Unlit = 0x00400000;
inline constexpr uint32_t FineLightmap = 0x00800000;
inline constexpr uint32_t ZonePortal = 0x04000000;
inline constexpr uint32_t Mirrored = 0x08000000;
// Transient marks of the build, never stored in a surface.
inline constexpr uint32_t Grouped = 0x40000000;
inline constexpr uint32_t Cut = 0x80000000;
// The bits a surface keeps.
inline constexpr uint32_t SurfaceMask = 0x3cffffff;
} // namespace PolyFlag

// The label the surface panel shows for a flag bit.
struct PolyFlagLabel {
    uint32_t bit;
    const char* label;
};
std::span<const PolyFlagLabel> polyFlagLabels();

// The texture new polygons receive when they have none; null at start.
void setCurrentTexture(UObject* texture);
UObject* currentTexture();

// v scaled to unit length; the zero vector when its squared length is below 1e-8.
Vector safeNormal(const Vector& v);

namespace geometry {

// Side codes of the plane operations.
enum PlaneSide : int { Coplanar = 0, Front = 1, Back = 2, Spanning = 3 };

// Drops vertices within 0.002 on every axis of the one kept before them (the
// first is compared with the last); the new count, or 0 after clearing a list
// of fewer than 3.
int removeDuplicateVertices(Poly& poly);
// 1 when Normal became the unit normal of the vertex order, 0 when degenerate.
int computeNormal(Poly& poly);
// Cleans the vertices and fills a zero Normal and zero texture axes; 0 when usable, -1 when degenerate.
int finalize(Poly& poly);
// Negates Normal and reverses the vertex order.
void flip(Poly& poly);
// Moves the polygon through a brush's frames: points as (p - pre) through the
// point frame plus post, directions through the direction frame; a negative
// orientation reverses the vertex order.
void transform(Poly& poly, const ModelCoords& coords, const Vector& pre, const Vector& post,
               float orientation);
// Cuts the polygon along the diagonal v[0]-v[n/2]; second receives the other half.
void splitInHalf(Poly& poly, Poly& second);
// Classifies against the plane through base with the given normal (tolerance
// 0.25, or 0.01 when precise) and, when front is given, cuts into front and back.
int splitByPlane(const Poly& poly, const Vector& base, const Vector& normal, Poly* front, Poly* back,
                 bool precise);
int split(const Poly& poly, const Vector& base, const Vector& normal, Poly* front, Poly* back);
// Classifies against a plane (X, Y, Z, W) and, when front is given, cuts by the signs of the distances.
int classify(const Poly& poly, const Plane& plane, Poly* front, Poly* back);
// Drops degenerate and collinear vertices; true when the polygon is valid and convex.
bool cleanupConvex(Poly& poly);

} // namespace geometry
} // namespace vc
