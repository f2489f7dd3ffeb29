#pragma once
// The walls of a many-sided prism room, facing in; shared by the geometry tests and benchmarks (no test
// framework needed).

#include "editor/geometry/model_nodes.h"
#include "editor/geometry/poly.h"
#include "editor/geometry/vector_ops.h"

#include <cmath>
#include <vector>

namespace vc::test {

inline std::vector<Poly> prismWalls(int sides, float radius = 1048576) {
    using namespace vc::geometry;
    const double pi = 3.14159265358979323846;
    std::vector<Poly> walls;
    for (int i = 0; i < sides; ++i) {
        const double a0 = 2 * pi * i / sides, a1 = 2 * pi * (i + 1) / sides;
        const Vector p0{float(radius * std::cos(a0)), float(radius * std::sin(a0)), 0},
            p1{float(radius * std::cos(a1)), float(radius * std::sin(a1)), 0};
        Poly wall;
        wall.vertices = {p0, p0 + Vector{0, 0, 256}, p1 + Vector{0, 0, 256}, p1};
        geometry::computeNormal(wall);
        wall.base = p0;
        walls.push_back(wall);
    }
    return walls;
}

// The tree a BSP build gives a convex room, made directly: each wall the front child of the one before,
// each with its own surface. As deep as the room has sides.
inline void prismChain(UModel& model, const std::vector<Poly>& walls) {
    int32_t parent = -1;
    for (const Poly& wall : walls) {
        Poly copy = wall;
        copy.link = int32_t(model.surfaces.size());
        parent = geometry::addNode(model, parent, parent < 0 ? geometry::RootNode : geometry::FrontChild, 0,
                                   copy);
    }
}

} // namespace vc::test
