/*
 * Grows a set of selected surfaces through nodes that share a point index and returns the grown
 * set once a pass adds nothing. The coplanar candidates are worked out once, from the selection as
 * passed in, before the growth starts. An index out of range makes its node, point or surface drop
 * out instead of failing.
 */
#pragma once

// The adjacent-surface growth as repeated passes over every node, each pass
// reading the point indices collected before it, with every index checked:
// the slow form the breadth-first search must equal.

#include "engine/resources/resource_classes.h"

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

namespace vc::test {

inline std::set<int32_t> adjacentByPasses(const UModel& m, std::set<int32_t> selection, int filter) {
    auto inRange = [](const auto& list, int32_t i) { return i >= 0 && size_t(i) < list.size(); };
    auto run = [&](const BspNode& node) -> std::vector<int32_t> {
        std::vector<int32_t> points;
        // A node with a bad surface or vertex run yields no points, so it neither spreads the
        // selection nor joins it.
        if (!inRange(m.surfaces, node.surface) || node.firstVertex < 0 ||
            size_t(node.firstVertex) + node.vertexCount > m.vertexPool.size())
            return points;
        for (int v = 0; v < node.vertexCount; ++v) {
            const int32_t p = m.vertexPool[size_t(node.firstVertex) + v].point;
            if (inRange(m.points, p)) points.push_back(p);
        }
        return points;
    };
    std::vector<bool> candidate(m.surfaces.size());
    for (size_t i = 0; i < m.surfaces.size(); ++i)
        for (int32_t s : selection) {
            if (!inRange(m.surfaces, s)) continue;
            const BspSurf &a = m.surfaces[i], &b = m.surfaces[size_t(s)];
            if (!inRange(m.vectors, a.normal) || !inRange(m.points, a.base) || !inRange(m.vectors, b.normal) ||
                !inRange(m.points, b.base))
                continue;
            const Vector &ni = m.vectors[size_t(a.normal)], &ns = m.vectors[size_t(b.normal)];
            const Vector &pi = m.points[size_t(a.base)], &ps = m.points[size_t(b.base)];
            // Coplanar means normals facing the same way and base points at most 0.1 apart along
            // the selected normal. With both normals (0, 0, 1), bases at heights 0 and 0.05 match
            // and 0 and 0.2 do not; opposite normals give |-1 - 1| = 2 and fail.
            if (std::fabs(ni.X * ns.X + ni.Y * ns.Y + ni.Z * ns.Z - 1) <= 0.02f &&
                std::fabs((pi.X - ps.X) * ns.X + (pi.Y - ps.Y) * ns.Y + (pi.Z - ps.Z) * ns.Z) <= 0.1f)
                candidate[i] = true;
        }
    // Indexes the surfaces unchecked, so the caller tests the range first. Filters from 2 up go by
    // |Z| of the normal: 0.05 passes 2, 0.9 passes 3, and 0.8 passes only the remaining case.
    auto passes = [&](int32_t s) {
        if (filter == 0) return true;
        if (filter == 1) return bool(candidate[size_t(s)]);
        const int32_t n = m.surfaces[size_t(s)].normal;
        if (!inRange(m.vectors, n)) return false;
        const float z = std::fabs(m.vectors[size_t(n)].Z);
        return filter == 2 ? z < 0.1f : filter == 3 ? z > 0.85f : z >= 0.1f && z <= 0.85f;
    };
    for (bool added = true; added;) {
        added = false;
        // Fixed before the second loop, so a surface added in this pass spreads only in the next.
        // The loop ends because the selection only grows and each addition is a valid surface
        // index.
        std::set<int32_t> collected;
        for (const BspNode& node : m.nodes)
            if (selection.count(node.surface))
                for (int32_t p : run(node))
                    collected.insert(p);
        for (const BspNode& node : m.nodes) {
            if (!inRange(m.surfaces, node.surface) || selection.count(node.surface) || !passes(node.surface))
                continue;
            for (int32_t p : run(node))
                if (collected.count(p)) {
                    selection.insert(node.surface);
                    added = true;
                    break;
                }
        }
    }
    return selection;
}

} // namespace vc::test
