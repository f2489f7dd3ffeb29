#pragma once
// Reference scenes of the level build: rooms as inward box faces, built the way a level rebuild builds them.

#include "tests/geometry/geometry_fixture.h"

#include "editor/geometry/bsp_build.h"
#include "editor/geometry/model_nodes.h"
#include "editor/geometry/zone_build.h"

#include <utility>
#include <vector>

namespace vc::test {

using namespace vc::geometry;

inline Vector axisVector(int axis, float value) {
    Vector v{};
    (axis == 0 ? v.X : axis == 1 ? v.Y : v.Z) = value;
    return v;
}

// The faces of the box lo..hi in the order floor, ceiling, -x, +x, -y, +y; outward or inward.
inline std::vector<Poly> boxFaces(const Vector& lo, const Vector& hi, bool inward) {
    const float l[3] = {lo.X, lo.Y, lo.Z}, h[3] = {hi.X, hi.Y, hi.Z};
    std::vector<Poly> faces;
    for (int axis : {2, 0, 1})
        for (int sign : {-1, 1}) {
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            const Vector at = axisVector(axis, sign < 0 ? l[axis] : h[axis]);
            Poly poly;
            for (auto [a, b] : {std::pair{l[u], l[v]}, {h[u], l[v]}, {h[u], h[v]}, {l[u], h[v]}})
                poly.vertices.push_back(at + axisVector(u, a) + axisVector(v, b));
            poly.normal = axisVector(axis, 1);
            if (sign < 0) geometry::flip(poly);
            if (inward) geometry::flip(poly);
            poly.base = poly.vertices[0];
            geometry::finalize(poly);
            faces.push_back(poly);
        }
    return faces;
}

struct Built {
    UModel model;
    UPolys polys;
    explicit Built(std::vector<Poly> list) {
        polys.polys = std::move(list);
        model.polys = &polys;
    }
};

// The level's polygons built as a level rebuild does: tree, polygons back from
// the tree, merged, tree again, compacted, zones, optimised, bounds.
inline void buildScene(UModel& model) {
    rebuildingGeometry = true;
    model.outside = 0;
    buildBsp(model, 1, 12, 1);
    bspToPolys(model, true, 0);
    mergeCoplanars(model, false, false);
    buildBsp(model, 1, 12, 0);
    compact(model, true);
    buildZones(nullptr, model);
    optimizeGeometry(model);
    buildBounds(model);
    rebuildingGeometry = false;
}

} // namespace vc::test
