#pragma once

#include "engine/core/math_types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vc::geometry {

// A hash of points by grid cell, so "the first earlier point within a
// tolerance" is found by looking at the 8 cells around a point instead of
// every point. Cells are twice as wide as the tolerance; buckets may mix
// cells, so every candidate is still tested exactly. Points that are not finite
// go into no cell: nothing is ever within a tolerance of them.
class PointGrid {
public:
    PointGrid(float tolerance, size_t expected);

    // Adds the next point; its index is the number of points added before it.
    void add(const Vector& point);
    size_t size() const { return points_.size(); }

    // The lowest index among the points around p for which accept(index, point) holds, or -1.
    template <typename Accept> int32_t lowest(const Vector& p, Accept accept) const {
        int64_t cells[3][2];
        if (!nearCells(p, cells)) return -1;
        int32_t best = -1;
        for (int64_t x : cells[0])
            for (int64_t y : cells[1])
                for (int64_t z : cells[2])
                    for (int32_t i = heads_[bucket(x, y, z)]; i >= 0; i = next_[size_t(i)])
                        if ((best < 0 || i < best) && accept(i, points_[size_t(i)])) best = i;
        return best;
    }

private:
    bool cellOf(const Vector& p, int64_t (&cell)[3]) const;
    // Per axis, the two cells that hold everything within the tolerance of p.
    bool nearCells(const Vector& p, int64_t (&cells)[3][2]) const;
    size_t bucket(int64_t x, int64_t y, int64_t z) const;
    void link(int32_t index);

    double inverseCell_;
    std::vector<int32_t> heads_;
    std::vector<int32_t> next_;
    std::vector<Vector> points_;
};

// The new number of every point after welding: the lowest earlier point closer
// than 0.25, else the point itself. Welds do not chain.
std::vector<int32_t> weldPoints(const std::vector<Vector>& points);

// addUniqueVector with search on, for a build step that makes many lookups in
// one list: the first entry within the tolerance on every axis, else the vector
// appended. Entries appended to the list by others are taken in on the next
// lookup; the list must not shrink or change in place while this is used.
class SharedVectors {
public:
    SharedVectors(std::vector<Vector>& list, float tolerance);
    int32_t findOrAdd(const Vector& v);
    // The first entry within the tolerance on every axis, or -1.
    int32_t find(const Vector& v);
    // Appends the vector without searching; its index.
    int32_t add(const Vector& v);

private:
    std::vector<Vector>& list_;
    float tolerance_;
    PointGrid grid_;
};

} // namespace vc::geometry
