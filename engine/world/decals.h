#pragma once

#include "engine/core/math_types.h"

#include <array>
#include <cstdint>
#include <vector>

// Decals laid onto the level's BSP surfaces, and the model queries they and
// the renderer share. Node polygons come from map packages: a node whose
// vertex run, points, surface or surface normal lie outside the model's lists
// has no polygon.
namespace vc {

class UModel;

// One square of an attached decal on one BSP surface.
struct DecalPiece {
    int32_t surface = -1;
    // c0 to c1 is one side, c0 to c3 the other; in world space on the surface's plane.
    std::array<Vector, 4> corners{};
    // The surface's nodes whose polygon the square overlaps, in node order.
    std::vector<int32_t> nodes;
};

// The surface of the first node of the coplanar chain from `node` whose
// polygon contains the point (taken on the node's plane), or -1. Nodes
// without polygon are passed over; a chain longer than the model's node
// count is a cycle and ends with -1.
int32_t surfaceContainingPoint(const UModel& model, int32_t node, const Vector& point);

// Clips the polygon, edge by edge, to the side of each edge plane of the node
// polygon that `sign` selects. A node without polygon empties it, as does a
// result of more than 1024 points (which only a folded input can reach).
void clipPolygonToNode(const UModel& model, int32_t node, std::vector<Vector>& polygon, float sign);
void clipPolygonToNodeForward(const UModel& model, int32_t node, std::vector<Vector>& polygon);
// With the sign that keeps the node polygon's own centre inside, so either
// winding of the node polygon clips alike.
void clipPolygonToNodeOriented(const UModel& model, int32_t node, std::vector<Vector>& polygon);

// The decals' random numbers: a process-wide MT19937 seeded 5150, as a float
// in [0, 1) (never 1.0).
float decalRandom();

} // namespace vc
