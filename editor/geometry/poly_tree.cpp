/*
 * Finds the nearest polygon a ray hits while skipping groups of polygons whose bounding box the
 * ray misses. The constructor gives each usable polygon a padded box, sets aside in loose_ those
 * it cannot bound, and has build() halve the index array order_ recursively into nodes_. pick()
 * tests the loose polygons first, then walks the nodes from the root, with the best distance so
 * far cutting off farther boxes. Nodes refer to polygons by index, so pick() must be given the
 * polygons the tree was built from, in the same order and unmoved.
 */
#include "editor/geometry/poly_tree.h"

#include "editor/geometry/brush_edit.h"
#include "editor/geometry/vector_ops.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vc {
namespace {

bool finite(const Vector& v) {
    return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z);
}

// The ray's parameter interval inside the box; false when it misses.
bool slab(const Vector& min, const Vector& max, const Vector& origin, const Vector& direction, float& near,
          float& far) {
    near = -std::numeric_limits<float>::infinity();
    far = std::numeric_limits<float>::infinity();
    for (int axis = 0; axis < 3; ++axis) {
        const float o = axisOf(origin, axis), d = axisOf(direction, axis);
        const float lo = axisOf(min, axis), hi = axisOf(max, axis);
        // A ray parallel to this pair of faces never crosses them, so only its origin decides;
        // dividing could give 0/0 when the origin lies on a face.
        if (d == 0.0f) {
            if (o < lo || o > hi) return false;
            continue;
        }
        float a = (lo - o) / d, b = (hi - o) / d;
        // A negative direction meets the high face first: lo 2, hi 4, o 0, d -1 gives a = -2, b =
        // -4, swapped to -4 and -2.
        if (a > b) std::swap(a, b);
        near = std::max(near, a);
        far = std::min(far, b);
    }
    return near <= far;
}

} // namespace

PolyTree::PolyTree(std::span<const Poly> polys) : polyCount_(polys.size()) {
    // Indexed by polygon number; the entries of skipped and loose polygons stay unused because
    // order_ never names them.
    boxMin_.resize(polys.size());
    boxMax_.resize(polys.size());
    std::vector<Vector> centres(polys.size());
    for (size_t i = 0; i < polys.size(); ++i) {
        const std::vector<Vector>& v = polys[i].vertices;
        // Fewer than three vertices: the scan never hits it.
        if (v.size() < 3) continue;
        Vector low = v[0], high = v[0];
        float shortest = std::numeric_limits<float>::infinity(), largest = 0;
        for (size_t j = 0; j < v.size(); ++j) {
            const Vector& p = v[j];
            const Vector& q = v[(j + 1) % v.size()];
            geometry::takeIn(low, high, p);
            const float dx = q.X - p.X, dy = q.Y - p.Y, dz = q.Z - p.Z;
            shortest = std::min(shortest, std::sqrt(dx * dx + dy * dy + dz * dz));
            largest = std::max({largest, std::fabs(p.X), std::fabs(p.Y), std::fabs(p.Z)});
        }
        const Vector& n = polys[i].normal;
        const float normal = std::sqrt(n.X * n.X + n.Y * n.Y + n.Z * n.Z);
        // The hit lies in the plane through the first vertex: a bent polygon's
        // other vertices may be off it.
        float bend = 0;
        for (const Vector& p : v)
            bend = std::max(bend, std::fabs((p.X - v[0].X) * n.X + (p.Y - v[0].Y) * n.Y + (p.Z - v[0].Z) * n.Z));
        // The scan's edge test lets a hit lie up to 0.01 / (edge length * normal
        // length) outside the polygon; the box takes that in with room for rounding.
        const float pad = (0.01f / shortest + bend) / normal + 0.01f + largest * 1e-5f;
        // With a shortest edge of 0.5, a unit normal, no bend and a largest coordinate of 1000,
        // pad is 0.02 + 0.01 + 0.01 = 0.04. A repeated vertex or a zero normal divides by zero and
        // makes it infinite, so that polygon is tested on every pick instead.
        if (!std::isfinite(pad) || pad > 1e6f || !finite(low) || !finite(high)) {
            loose_.push_back(uint32_t(i));
            continue;
        }
        boxMin_[i] = {low.X - pad, low.Y - pad, low.Z - pad};
        boxMax_[i] = {high.X + pad, high.Y + pad, high.Z + pad};
        order_.push_back(uint32_t(i));
        centres[i] = {(low.X + high.X) * 0.5f, (low.Y + high.Y) * 0.5f, (low.Z + high.Z) * 0.5f};
    }
    if (!order_.empty()) build(centres, 0, uint32_t(order_.size()));
}

uint32_t PolyTree::build(const std::vector<Vector>& centres, uint32_t begin, uint32_t end) {
    // Kept as an index, since the recursive calls grow nodes_ and would invalidate a reference.
    // The first call takes index 0, the root.
    const uint32_t index = uint32_t(nodes_.size());
    nodes_.emplace_back();
    Vector min = boxMin_[order_[begin]], max = boxMax_[order_[begin]];
    Vector cmin = centres[order_[begin]], cmax = cmin;
    for (uint32_t k = begin; k < end; ++k) {
        const uint32_t i = order_[k];
        geometry::takeIn(min, max, boxMin_[i]);
        geometry::takeIn(min, max, boxMax_[i]);
        geometry::takeIn(cmin, cmax, centres[i]);
    }
    nodes_[index].min = min;
    nodes_[index].max = max;
    if (end - begin <= 4) {
        nodes_[index].first = begin;
        nodes_[index].count = end - begin;
        return index;
    }
    const Vector extent{cmax.X - cmin.X, cmax.Y - cmin.Y, cmax.Z - cmin.Z};
    const int axis = extent.X >= extent.Y && extent.X >= extent.Z ? 0 : extent.Y >= extent.Z ? 1 : 2;
    // Splitting by count keeps both halves non-empty even when all centres coincide: 9 polygons
    // become 4 and 5, and the 5 become 2 and 3.
    const uint32_t middle = begin + (end - begin) / 2;
    std::nth_element(order_.begin() + begin, order_.begin() + middle, order_.begin() + end,
                     [&](uint32_t a, uint32_t b) { return axisOf(centres[a], axis) < axisOf(centres[b], axis); });
    const uint32_t left = build(centres, begin, middle);
    const uint32_t right = build(centres, middle, end);
    // In an inner node first is the left child; in a leaf it is a position in order_. pick() tells
    // them apart by count, which is above 0 only in a leaf.
    nodes_[index].first = left;
    nodes_[index].second = right;
    return index;
}

int32_t PolyTree::pick(std::span<const Poly> polys, const Vector& origin, const Vector& direction,
                       float& distance) const {
    distance = kPickPolyNoHit;
    int32_t result = -1;
    if (polys.size() != polyCount_) return pickPoly(polys, origin, direction, distance);
    if (!finite(origin) || !finite(direction)) return -1;
    const auto consider = [&](uint32_t i) {
        float t = 0;
        if (!rayHitsPoly(polys[i], origin, direction, kPickPolyNoHit, t)) return;
        // Leaves are not visited in index order, so equal distances go to the lower index
        // explicitly.
        if (t < distance || (t == distance && int32_t(i) < result)) {
            distance = t;
            result = int32_t(i);
        }
    };
    for (uint32_t i : loose_)
        consider(i);
    if (nodes_.empty()) return result;
    // Halving splits keep the depth below 64.
    uint32_t stack[128];
    size_t top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const Node& node = nodes_[stack[--top]];
        float near = 0, far = 0;
        // A box starting exactly at the best distance is still entered, as it may hold an equal
        // hit with a lower index. A negative far means the box lies wholly behind the origin.
        if (!slab(node.min, node.max, origin, direction, near, far) || far < 0.0f || near > distance) continue;
        if (node.count > 0) {
            for (uint32_t k = node.first; k < node.first + node.count; ++k)
                consider(order_[k]);
        } else {
            stack[top++] = node.second;
            stack[top++] = node.first;
        }
    }
    return result;
}

} // namespace vc
