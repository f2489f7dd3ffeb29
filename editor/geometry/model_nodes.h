#pragma once

#include "engine/resources/resource_classes.h"

#include <cstdint>

namespace vc::geometry {

// Node types of addNode.
enum NodeType : int { BackChild = 0, FrontChild = 1, CoplanarNode = 2, RootNode = 3 };

// The node holds a polygon and is neither non-solid nor new (nor has a bit of the extra mask).
bool isSolidFace(const BspNode& node, uint8_t extraMask);

// Adds the polygon as a node (two when it has more than 16 vertices) with its
// surface; returns the index of the (first) node.
int32_t addNode(UModel& model, int32_t parent, int type, uint8_t nodeFlags, const Poly& poly);
// The shared point within 0.002 (exact) or 0.015, else a new one.
int32_t findOrAddPoint(UModel& model, const Vector& position, bool exact);
// While alive, findOrAddPoint searches the model's point list, and addNode the
// shared vectors of new surfaces, through grids (same result as the list
// search) for a build that appends many. The points and vectors must only be
// appended to meanwhile.
class PointSearchScope {
public:
    explicit PointSearchScope(UModel& model);
    ~PointSearchScope();
    PointSearchScope(const PointSearchScope&) = delete;
    PointSearchScope& operator=(const PointSearchScope&) = delete;
};
// While alive (inside a point search scope of the model), the model's tree changes only by addNode filling
// empty child slots and chain ends, as when a brush's own polygons go into a level: nodes the rebuild's point
// search reached stay reachable, so a point it found for a position, while the only one near, is found
// again for that position without the walk (until a node added collapses, which drops its points).
class PointReuseScope {
public:
    // Test seam: false leaves every point search of such a scope to the tree walk.
    static bool enabled;

    explicit PointReuseScope(UModel& model);
    ~PointReuseScope();
    PointReuseScope(const PointReuseScope&) = delete;
    PointReuseScope& operator=(const PointReuseScope&) = delete;

private:
    UModel& model_;
    bool was_;
};
// The distance of the nearest node point within the radius of the position,
// searching the tree from the start node, or -1 when there is none.
float nearestVertex(const UModel& model, const Vector& position, Vector& nearest, int32_t start,
                    int32_t& pointIndex, float radius);
// Empties the tree records; with the flags also the vectors, points and
// surfaces, and the polygon list.
void clear(UModel& model, bool vectorsPointsAndSurfaces, bool polygons);
// The polygon of a node, cleaned up; the remaining vertex count. Without the item name, out's is left
// empty: for callers that only make nodes of the polygon's pieces, which keep no name.
int nodePoly(const UModel& model, int32_t node, Poly& out, bool withItemName = true);
// The item name of the surface's source polygon in its brush's own model, empty when there is none.
Name surfaceItemName(const BspSurf& surface);
// The base point and normal of a node's surface; left as they were where a reference names nothing. Inline:
// the filters ask it at every node they pass.
inline void surfacePlane(const UModel& model, int32_t node, Vector& base, Vector& normal) {
    if (node < 0 || size_t(node) >= model.nodes.size()) return;
    const int32_t s = model.nodes[size_t(node)].surface;
    if (s < 0 || size_t(s) >= model.surfaces.size()) return;
    const BspSurf& surface = model.surfaces[size_t(s)];
    if (surface.base >= 0 && size_t(surface.base) < model.points.size()) base = model.points[size_t(surface.base)];
    if (surface.normal >= 0 && size_t(surface.normal) < model.vectors.size())
        normal = model.vectors[size_t(surface.normal)];
}
// A world-sized polygon in the plane of the node's surface.
Poly nodePlanePoly(const UModel& model, int32_t node);
// The zone (and leaf) of a point: walks the tree, the front side taking points on a plane.
uint8_t pointZone(const UModel& model, const Vector& point, int32_t* leaf);
// Every node's ZoneMask below and including the node; returns the node's mask.
uint64_t buildZoneMasks(UModel& model, int32_t node);

// Rebuilds the render boxes and leaf hulls of every node (and the zone masks first).
void buildBounds(UModel& model);
// Removes the nodes the tree no longer reaches, the surfaces no node uses
// (unless kept), and the points and vectors nothing refers to; renumbers every reference.
void compact(UModel& model, bool keepAllSurfaces);

// Welds points closer than 0.25, drops the repeated vertices this makes,
// compacts, mends T-junctions and numbers the edges two polygons share.
void optimizeGeometry(UModel& model);

} // namespace vc::geometry
