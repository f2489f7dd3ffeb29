/*
 * Sorts triangles by small integer ranks instead of by the records, and ends with the same order
 * as the template sort. sortTriangleOrder turns triangles into ranks, sortRankedOrder runs the
 * shared range loop over them, and a split finds its next exchange by searching a tree of minima
 * and maxima. Ranks, order and tree must change together while a range can still be split.
 * Changing which positions are exchanged changes where equal triangles land.
 */
#include "editor/assets/mesh_order.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

namespace vc::compiler {

namespace {

// The least and greatest rank of every run of positions, for the scans of a
// split: the first position past the pivot's rank, the last one below it.
class RankTree {
public:
    explicit RankTree(const std::vector<uint32_t>& ranks) {
        // A power of two, so node n has children 2n and 2n + 1 and position p is leaf size_ + p: 5
        // ranks give size_ 8, with position 0 at index 8.
        while (size_ < ranks.size())
            size_ *= 2;
        // Leaves past the last rank keep values that no search matches: UINT32_MAX is below
        // nothing, 0 is above nothing.
        min_.assign(2 * size_, UINT32_MAX);
        max_.assign(2 * size_, 0);
        for (size_t i = 0; i < ranks.size(); ++i)
            min_[size_ + i] = max_[size_ + i] = ranks[i];
        // Children are filled before their parents, ending at the root, node 1; index 0 is unused.
        for (size_t node = size_ - 1; node >= 1; --node)
            pull(node);
    }

    void set(ptrdiff_t at, uint32_t rank) {
        size_t node = size_ + size_t(at);
        min_[node] = max_[node] = rank;
        for (node /= 2; node >= 1; node /= 2)
            pull(node);
    }

    // The first position of from..to whose rank is above `rank`; to + 1 when none.
    ptrdiff_t firstAbove(ptrdiff_t from, ptrdiff_t to, uint32_t rank) const {
        if (from > to) return from;
        const ptrdiff_t found = firstAbove(1, 0, ptrdiff_t(size_) - 1, from, to, rank);
        return found < 0 ? to + 1 : found;
    }
    // The last position of from..to whose rank is below `rank`; from − 1 when none.
    ptrdiff_t lastBelow(ptrdiff_t from, ptrdiff_t to, uint32_t rank) const {
        if (from > to) return from - 1;
        const ptrdiff_t found = lastBelow(1, 0, ptrdiff_t(size_) - 1, from, to, rank);
        return found < 0 ? from - 1 : found;
    }

private:
    void pull(size_t node) {
        min_[node] = std::min(min_[2 * node], min_[2 * node + 1]);
        max_[node] = std::max(max_[2 * node], max_[2 * node + 1]);
    }
    ptrdiff_t firstAbove(size_t node, ptrdiff_t lo, ptrdiff_t hi, ptrdiff_t from, ptrdiff_t to, uint32_t rank) const {
        // The maximum may come from a position outside from..to, so a left half that passes this
        // test can still yield −1, and the right half is then tried.
        if (hi < from || lo > to || max_[node] <= rank) return -1;
        if (lo == hi) return lo;
        const ptrdiff_t mid = lo + (hi - lo) / 2;
        const ptrdiff_t left = firstAbove(2 * node, lo, mid, from, to, rank);
        return left >= 0 ? left : firstAbove(2 * node + 1, mid + 1, hi, from, to, rank);
    }
    ptrdiff_t lastBelow(size_t node, ptrdiff_t lo, ptrdiff_t hi, ptrdiff_t from, ptrdiff_t to, uint32_t rank) const {
        // Mirror of firstAbove: the minimum prunes, and the right half goes first so that the
        // greatest position wins.
        if (hi < from || lo > to || min_[node] >= rank) return -1;
        if (lo == hi) return lo;
        const ptrdiff_t mid = lo + (hi - lo) / 2;
        const ptrdiff_t right = lastBelow(2 * node + 1, mid + 1, hi, from, to, rank);
        return right >= 0 ? right : lastBelow(2 * node, lo, mid, from, to, rank);
    }

    size_t size_ = 1;
    std::vector<uint32_t> min_;
    std::vector<uint32_t> max_;
};

} // namespace

// Vertices and texture coordinates are not compared, so different triangles can tie; the sort's
// exchanges then decide their order.
int compareMeshTriangles(const MeshTriangle& a, const MeshTriangle& b) {
    const bool aTransparent = (a.flags & 0x4) != 0;
    const bool bTransparent = (b.flags & 0x4) != 0;
    if (aTransparent != bTransparent) return aTransparent ? 1 : -1;
    if (a.textureIndex != b.textureIndex) return a.textureIndex < b.textureIndex ? -1 : 1;
    if (a.flags != b.flags) return a.flags < b.flags ? -1 : 1;
    return 0;
}

std::vector<uint32_t> sortRankedOrder(std::vector<uint32_t> ranks) {
    std::vector<uint32_t> order(ranks.size());
    std::iota(order.begin(), order.end(), 0u);
    if (ranks.size() < 2) return order;
    RankTree tree(ranks);
    // The next search of a split reads the tree, so both leaves are refreshed along with the
    // ranks.
    auto exchange = [&](ptrdiff_t a, ptrdiff_t b) {
        std::swap(ranks[size_t(a)], ranks[size_t(b)]);
        std::swap(order[size_t(a)], order[size_t(b)]);
        tree.set(a, ranks[size_t(a)]);
        tree.set(b, ranks[size_t(b)]);
    };
    // The scans of sortMeshTriangles, each a search of the tree.
    auto partition = [&](ptrdiff_t lo, ptrdiff_t hi) {
        exchange(lo + (hi - lo + 1) / 2, lo);
        const uint32_t pivot = ranks[size_t(lo)];
        ptrdiff_t i = lo;
        ptrdiff_t j = hi + 1;
        ptrdiff_t candidate;
        for (;;) {
            // Both searches pass over ranks equal to the pivot. With nothing left to find, i
            // becomes hi + 1 and candidate lo.
            i = tree.firstAbove(i + 1, hi, pivot);
            candidate = tree.lastBelow(lo + 1, j - 1, pivot);
            if (candidate < i) break;
            exchange(i, candidate);
            j = candidate;
        }
        exchange(lo, candidate);
        // Positions candidate + 1 to i − 1 equal the pivot and join neither part. Nine equal ranks
        // finish in one split, yet the pivot exchange still leaves the order 4, 1, 2, 3, 0, 5, 6,
        // 7, 8.
        return std::pair{candidate, i};
    };
    // A small range is never searched again: its exchanges leave the tree alone.
    auto smallSort = [&](ptrdiff_t lo, ptrdiff_t hi) {
        for (; hi > lo; --hi) {
            ptrdiff_t largest = lo;
            // Strictly greater keeps the first of equal largest ranks, so ranks 2, 2 end in the
            // order 1, 0.
            for (ptrdiff_t p = lo + 1; p <= hi; ++p)
                if (ranks[size_t(p)] > ranks[size_t(largest)]) largest = p;
            std::swap(ranks[size_t(largest)], ranks[size_t(hi)]);
            std::swap(order[size_t(largest)], order[size_t(hi)]);
        }
    };
    detail::sortRanges(ranks.size(), partition, smallSort);
    return order;
}

void sortTriangleOrder(int32_t* numbers, size_t count, const std::vector<MeshTriangle>& triangles) {
    if (count < 2) return;
    std::vector<const MeshTriangle*> named(count);
    // A number outside the list throws std::out_of_range; a negative one becomes a huge index and
    // throws too.
    for (size_t k = 0; k < count; ++k)
        named[k] = &triangles.at(size_t(numbers[k]));
    auto less = [&named](uint32_t a, uint32_t b) { return compareMeshTriangles(*named[a], *named[b]) < 0; };
    std::vector<uint32_t> byOrder(count);
    std::iota(byOrder.begin(), byOrder.end(), 0u);
    // How std::sort leaves equal triangles does not matter, as the rank rises only between unequal
    // neighbours: A, B, A with A before B get ranks 0, 1, 0.
    std::sort(byOrder.begin(), byOrder.end(), less);
    std::vector<uint32_t> ranks(count);
    uint32_t rank = 0;
    for (size_t k = 0; k < count; ++k) {
        if (k > 0 && less(byOrder[k - 1], byOrder[k])) ++rank;
        ranks[byOrder[k]] = rank;
    }
    const std::vector<uint32_t> order = sortRankedOrder(std::move(ranks));
    std::vector<int32_t> sorted(count);
    for (size_t k = 0; k < count; ++k)
        sorted[k] = numbers[order[k]];
    std::copy(sorted.begin(), sorted.end(), numbers);
}

} // namespace vc::compiler
