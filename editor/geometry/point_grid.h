#pragma once

#include "engine/core/math_types.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace vc::geometry {

// A hash of points by grid cell, so "the first earlier point within a
// tolerance" is found by looking at the cells around a point instead of
// every point. Cells are many tolerances wide, so most lookups need one
// cell; buckets may mix cells, so every candidate is still tested exactly. Points that are not finite
// go into no cell: nothing is ever within a tolerance of them.
class PointGrid {
public:
    PointGrid(float tolerance, size_t expected);

    // Adds the next point; its index is the number of points added before it.
    void add(const Vector& point);
    size_t size() const { return entries_.size(); }

    // Calls visit(index, point) once for every point in the cells around p (and the others their buckets
    // hold); a visit that returns true ends the search.
    template <typename Visit> void visitNear(const Vector& p, Visit visit) const { visitWithin(p, reach_, visit); }
    // visitNear for a tolerance no wider than the grid's: the cells around p that reach (reachFor) covers.
    template <typename Visit> void visitWithin(const Vector& p, double reach, Visit visit) const {
        constexpr bool stops = std::is_same_v<std::invoke_result_t<Visit&, int32_t, const Vector&>, bool>;
        int64_t cells[3][2];
        int counts[3];
        if (!nearCells(p, reach, cells, counts)) return;
        size_t seen[8];
        size_t count = 0;
        for (int x = 0; x < counts[0]; ++x)
            for (int y = 0; y < counts[1]; ++y)
                for (int z = 0; z < counts[2]; ++z) {
                    const size_t b = bucket(cells[0][x], cells[1][y], cells[2][z]);
                    if (std::find(seen, seen + count, b) != seen + count) continue;
                    seen[count++] = b;
                    for (int32_t i = heads_[b]; i >= 0; i = entries_[size_t(i)].next) {
                        if constexpr (stops) {
                            if (visit(i, entries_[size_t(i)].point)) return;
                        } else {
                            visit(i, entries_[size_t(i)].point);
                        }
                    }
                }
    }

    // The lowest index among the points around p for which accept(index, point) holds, or -1.
    template <typename Accept> int32_t lowest(const Vector& p, Accept accept) const {
        int32_t best = -1;
        visitNear(p, [&](int32_t i, const Vector& q) {
            if ((best < 0 || i < best) && accept(i, q)) best = i;
        });
        return best;
    }

    // The reach in cells of a tolerance no wider than the grid's, with the same margin for rounding.
    double reachFor(float tolerance) const;

private:
    bool cellOf(const Vector& p, int64_t (&cell)[3]) const;
    // Per axis, the one or two cells that hold everything within the reach of p.
    bool nearCells(const Vector& p, double reach, int64_t (&cells)[3][2], int (&counts)[3]) const;
    size_t bucket(int64_t x, int64_t y, int64_t z) const;
    void link(int32_t index);

    double inverseCell_;
    // The tolerance in cells, with a margin for rounding.
    double reach_;
    // A point with the next one of its bucket side by side: a lookup reads one place per candidate.
    struct Entry {
        Vector point;
        int32_t next;
    };
    std::vector<int32_t> heads_;
    std::vector<Entry> entries_;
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
    // The first entry within the tolerance on every axis, or -1; count receives how many there are.
    int32_t find(const Vector& v, int* count = nullptr);
    // How many entries lie within the tolerance on every axis, counted up to the limit; when exactly one does
    // (and the limit is above one), `only` (if given) receives its index.
    int count(const Vector& v, int limit, int32_t* only = nullptr);
    // find and count for a tolerance no wider than the list's own (a wider one would miss entries), so one
    // grid serves both.
    int32_t findWithin(const Vector& v, float tolerance, int* count = nullptr);
    int countWithin(const Vector& v, float tolerance, int limit, int32_t* only = nullptr);
    // Appends the vector without searching; its index.
    int32_t add(const Vector& v);

private:
    // Takes in the entries others appended since the last call.
    void catchUp();

    std::vector<Vector>& list_;
    float tolerance_;
    PointGrid grid_;
};

} // namespace vc::geometry
