/*
 * Collects the distinct vertices and edges of polygon lists and moves chosen vertices, with
 * sameBrushVertex deciding each match. The collectors keep the first of several matching entries,
 * so their output follows the order of first appearance. The move works in place and returns how
 * many vertices it shifted.
 */
#pragma once
// The brush tools' vertex and edge rules as literal scans, one comparison per
// pair (no test framework needed): the reference the grid scans must agree with.

#include "editor/geometry/brush_edit.h"
#include "editor/geometry/vector_ops.h"

#include <cstdint>
#include <vector>

namespace vc::test {

inline std::vector<Vector> scanUniqueVertices(const std::vector<Poly>& polys) {
    std::vector<Vector> out;
    for (const Poly& poly : polys)
        for (const Vector& v : poly.vertices) {
            bool found = false;
            for (size_t i = 0; i < out.size() && !found; ++i)
                found = sameBrushVertex(out[i], v);
            if (!found) out.push_back(v);
        }
    return out;
}

inline std::vector<BrushEdge> scanUniqueEdges(const std::vector<Poly>& polys) {
    std::vector<BrushEdge> out;
    for (const Poly& poly : polys)
        for (size_t i = 0; i < poly.vertices.size(); ++i) {
            const Vector& s = poly.vertices[i];
            // The modulo closes the polygon: with four vertices the last edge runs from 3 to 0.
            const Vector& e = poly.vertices[(i + 1) % poly.vertices.size()];
            bool found = false;
            for (size_t j = 0; j < out.size() && !found; ++j) {
                const BrushEdge& q = out[j];
                // Neighbouring polygons can run along a shared edge in opposite directions, so
                // both count as one.
                found = (sameBrushVertex(q.first, s) && sameBrushVertex(q.second, e)) ||
                        (sameBrushVertex(q.first, e) && sameBrushVertex(q.second, s));
            }
            if (!found) out.emplace_back(s, e);
        }
    return out;
}

inline int32_t scanMove(std::vector<Poly>& polys, const std::vector<Vector>& positions, const Vector& offset) {
    int32_t count = 0;
    for (Poly& poly : polys)
        for (Vector& v : poly.vertices)
            for (const Vector& p : positions)
                if (sameBrushVertex(v, p)) {
                    v = vector_ops::operator+(v, offset);
                    ++count;
                    // A vertex moves once, even if it matches several positions or lands on a
                    // later one.
                    break;
                }
    return count;
}

} // namespace vc::test
