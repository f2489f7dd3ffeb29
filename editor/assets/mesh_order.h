#pragma once

// The records mesh import, payload, level-of-detail build and export share,
// and the one sort that puts them in order. The sort is not stable and the
// exporter foresees the importer's triangle order by running it on the same
// sequence, so its exact procedure (and with it where equal records land) is
// part of the data format.

#include "engine/resources/resource_classes.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vc::compiler {

// One vertex in the integer form of the mesh source files. A vertex list
// holds every frame, frame after frame: vertex i of frame f at f × n + i.
struct SourceVertex {
    int16_t X = 0;
    int16_t Y = 0;
    int16_t Z = 0;
    uint16_t zero = 0;
    bool operator==(const SourceVertex&) const = default;
};

// −1, 0 or 1: opaque before transparent (flag 0x4), then the smaller texture
// number, then the smaller flags.
int compareMeshTriangles(const MeshTriangle& a, const MeshTriangle& b);

namespace detail {

// The ranges of the sort: a range above 8 records is split by
// `partition(lo, hi)`, which returns the last record of the left part plus one
// (the pivot's place) and the first of the right part; the shorter part is
// sorted first, the other kept on a stack of 64 ranges; a smaller range goes
// to `smallSort(lo, hi)`.
template <typename Partition, typename SmallSort>
void sortRanges(size_t count, Partition partition, SmallSort smallSort) {
    if (count < 2) return;
    struct Range {
        ptrdiff_t lo;
        ptrdiff_t hi;
    };
    Range stack[64];
    int depth = 0;
    ptrdiff_t lo = 0;
    ptrdiff_t hi = ptrdiff_t(count) - 1;
    for (;;) {
        if (hi - lo + 1 > 8) {
            const auto [candidate, i] = partition(lo, hi);
            const Range left{lo, candidate - 1};
            const Range right{i, hi};
            const bool leftWork = left.hi - left.lo >= 1;
            const bool rightWork = right.hi - right.lo >= 1;
            const bool leftFirst = left.hi - left.lo < right.hi - right.lo;
            const Range& first = leftFirst ? left : right;
            const Range& second = leftFirst ? right : left;
            const bool firstWork = leftFirst ? leftWork : rightWork;
            const bool secondWork = leftFirst ? rightWork : leftWork;
            // Shorter part first keeps the stack below log2(count) ranges.
            if (firstWork && secondWork) stack[depth++] = second;
            if (firstWork) {
                lo = first.lo;
                hi = first.hi;
                continue;
            }
            if (secondWork) {
                lo = second.lo;
                hi = second.hi;
                continue;
            }
        } else {
            smallSort(lo, hi);
        }
        if (depth == 0) return;
        --depth;
        lo = stack[depth].lo;
        hi = stack[depth].hi;
    }
}

} // namespace detail

// Sorts `count` records in place with `compare(a, b)` (an int whose sign
// orders them): ranges above 8 records are split around their middle record,
// the shorter part first with the other kept on a stack of 64 ranges; smaller
// ranges are sorted by moving the first largest record to the end. Crafted
// orders can make this cost the square of `count`: records that a consistent
// order ranks go through sortRankedOrder instead, which ends the same.
template <typename Record, typename Compare> void sortMeshTriangles(Record* records, size_t count, Compare compare) {
    auto partition = [&](ptrdiff_t lo, ptrdiff_t hi) {
        std::swap(records[lo + (hi - lo + 1) / 2], records[lo]);
        ptrdiff_t i = lo;
        ptrdiff_t j = hi + 1;
        ptrdiff_t candidate;
        for (;;) {
            ++i;
            while (i <= hi && compare(records[i], records[lo]) <= 0)
                ++i;
            candidate = j - 1;
            while (candidate > lo && compare(records[candidate], records[lo]) >= 0) {
                j = candidate;
                --candidate;
            }
            if (candidate < i) break;
            std::swap(records[i], records[candidate]);
            j = candidate;
        }
        std::swap(records[lo], records[candidate]);
        return std::pair{candidate, i};
    };
    auto smallSort = [&](ptrdiff_t lo, ptrdiff_t hi) {
        for (; hi > lo; --hi) {
            ptrdiff_t largest = lo;
            for (ptrdiff_t p = lo + 1; p <= hi; ++p)
                if (compare(records[p], records[largest]) > 0) largest = p;
            std::swap(records[largest], records[hi]);
        }
    };
    detail::sortRanges(count, partition, smallSort);
}

// Where sortMeshTriangles puts the records whose order is that of `ranks`
// (equal ranks compare equal): entry k is the input position of the record
// that ends at k. Each scan of a split is one search of a tree of range
// minima and maxima, and a split's exchanges are at most its shorter part, so
// any order costs count × log² count at most.
std::vector<uint32_t> sortRankedOrder(std::vector<uint32_t> ranks);

// Sorts triangle numbers by the triangles they name, moving only the
// numbers: equal triangles end as sortMeshTriangles would leave them.
void sortTriangleOrder(int32_t* numbers, size_t count, const std::vector<MeshTriangle>& triangles);

} // namespace vc::compiler
