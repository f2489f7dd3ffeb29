#pragma once

// A bounding-volume tree over a polygon list for casting many rays at it:
// each ray gives exactly what the plain scan (pickPoly) gives, the same
// polygon and distance, the lowest index among equal distances.

#include "engine/resources/resource_classes.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vc {

class PolyTree {
public:
    PolyTree() = default;
    explicit PolyTree(std::span<const Poly> polys);

    // pickPoly over `polys`, which must be the list the tree was built from.
    int32_t pick(std::span<const Poly> polys, const Vector& origin, const Vector& direction, float& distance) const;
    size_t size() const { return polyCount_; }

private:
    struct Node {
        Vector min;
        Vector max;
        // A leaf holds order_[first, first + count); an inner node (count 0)
        // has its children at `first` and `second`.
        uint32_t first = 0;
        uint32_t second = 0;
        uint32_t count = 0;
    };
    uint32_t build(const std::vector<Vector>& centres, uint32_t begin, uint32_t end);

    std::vector<Node> nodes_;
    std::vector<uint32_t> order_;
    std::vector<Vector> boxMin_;
    std::vector<Vector> boxMax_;
    // Polygons too thin to bound safely: tested by every ray.
    std::vector<uint32_t> loose_;
    size_t polyCount_ = 0;
};

} // namespace vc
