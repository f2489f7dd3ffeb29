#pragma once
// Box faces for the geometry tests and benchmarks (no test framework needed).

#include "editor/geometry/poly.h"
#include "editor/geometry/vector_ops.h"

#include <utility>
#include <vector>

namespace vc::test {

inline Vector axisVector(int axis, float value) {
    Vector v{};
    (axis == 0 ? v.X : axis == 1 ? v.Y : v.Z) = value;
    return v;
}

// The faces of the box lo..hi in the order floor, ceiling, -x, +x, -y, +y; outward or inward.
inline std::vector<Poly> boxFaces(const Vector& lo, const Vector& hi, bool inward) {
    using namespace vc::geometry;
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

} // namespace vc::test
