/*
 * Edits 2D outlines and prepares them for lofting. capPolys moves each outline into brush
 * coordinates, makes it counter-clockwise and has triangulate check it and cut it up by clipping
 * ears. The geometric tests rest on the sign of one cross product, with a shared tolerance
 * deciding what counts as zero.
 */
#include "editor/geometry/shape_set.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vc {
namespace {

// Compared with both coordinate differences and cross products, so it serves as a length in some
// tests and as an area in others.
constexpr double Tolerance = 1e-6;

bool fail(std::string* error, const char* message) {
    if (error) *error = message;
    return false;
}

// (q − p) × (r − p).
double cross(const ShapePoint& p, const ShapePoint& q, const ShapePoint& r) {
    // Twice the signed area of the triangle, positive for a left turn with Y up: (0, 0), (4, 0),
    // (0, 4) gives 16.
    return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
}

int orientation(const ShapePoint& p, const ShapePoint& q, const ShapePoint& r) {
    const double c = cross(p, q, r);
    return c > Tolerance ? 1 : c < -Tolerance ? -1 : 0;
}

// r inside the box of a and b, widened by the tolerance on every edge.
bool inBox(const ShapePoint& a, const ShapePoint& b, const ShapePoint& r) {
    return r.x >= std::min(a.x, b.x) - Tolerance && r.x <= std::max(a.x, b.x) + Tolerance &&
           r.y >= std::min(a.y, b.y) - Tolerance && r.y <= std::max(a.y, b.y) + Tolerance;
}

// Sides ab and cd cross, or one touches the other.
bool sidesCross(const ShapePoint& a, const ShapePoint& b, const ShapePoint& c, const ShapePoint& d) {
    const int abc = orientation(a, b, c), abd = orientation(a, b, d);
    const int cda = orientation(c, d, a), cdb = orientation(c, d, b);
    // A product of -1 means the two ends lie strictly on opposite sides. A zero orientation only
    // says that the point is on the endless line, so the box test then decides whether it is on
    // the side itself: (2, 0) touches the side (0, 0) to (4, 0), while (6, 0) does not.
    if (abc * abd == -1 && cda * cdb == -1) return true;
    return (abc == 0 && inBox(a, b, c)) || (abd == 0 && inBox(a, b, d)) || (cda == 0 && inBox(c, d, a)) ||
           (cdb == 0 && inBox(c, d, b));
}

// Positive for counter-clockwise points with Y up. The default square gives -65536 as stored, and
// 65536 once capPolys has turned Y over.
double signedArea(std::span<const ShapePoint> points) {
    double sum = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const ShapePoint &p = points[i], &q = points[(i + 1) % points.size()];
        sum += p.x * q.y - q.x * p.y;
    }
    return sum * 0.5;
}

} // namespace

Shape2D defaultShape() {
    return Shape2D{{{-128, -128}, {-128, 128}, {128, 128}, {128, -128}}};
}

ShapePoint snapToGrid2D(double x, double y, double grid) {
    if (!(grid > 0)) return {x, y};
    // With grid 16, 40 becomes 48 and -40 becomes -48.
    return {grid * std::round(x / grid), grid * std::round(y / grid)};
}

void Shape2D::splitSide(size_t n, double grid) {
    if (n >= points.size()) return;
    const ShapePoint &a = points[n], &b = points[(n + 1) % points.size()];
    ShapePoint middle{(a.x + b.x) * 0.5, (a.y + b.y) * 0.5};
    if (grid > 0) middle = snapToGrid2D(middle.x, middle.y, grid);
    // The midpoint is worked out before this insertion, which may move the storage a and b refer
    // to. Splitting the last side appends the point, which keeps the ring order.
    points.insert(points.begin() + std::ptrdiff_t(n + 1), middle);
}

bool Shape2D::deleteVertex(size_t n) {
    if (n >= points.size() || points.size() <= 3) return false;
    points.erase(points.begin() + std::ptrdiff_t(n));
    return true;
}

bool Shape2D::triangulate(std::span<const ShapePoint> points, std::vector<ShapeTriangle>& triangles,
                          std::string* error) {
    triangles.clear();
    const size_t n = points.size();
    if (n < 3) return fail(error, "A shape needs at least 3 vertices");
    // Compares each side with every later one that is not its neighbour, as neighbours always
    // share a point. The work grows with the square of the point count.
    for (size_t i = 0; i < n; ++i) {
        const ShapePoint &a = points[i], &b = points[(i + 1) % n];
        if (std::fabs(a.x - b.x) < Tolerance && std::fabs(a.y - b.y) < Tolerance)
            return fail(error, "Two neighbouring vertices of a shape are at the same place");
        // The last side shares point 0 with the first.
        for (size_t j = i + 2; j < n - (i == 0 ? 1 : 0); ++j)
            if (sidesCross(a, b, points[j], points[(j + 1) % n]))
                return fail(error, "The sides of a shape cross each other");
    }
    const double area = signedArea(points);
    // A point off the number line (from a file) leaves no area to measure: it
    // would otherwise pass, and a triangle of it would reach the brush.
    if (!(std::fabs(area) >= Tolerance)) return fail(error, "A shape has no area");

    // Holds indices rather than points, so reversing it for a clockwise outline still yields
    // triangles that index the caller's order.
    std::vector<int64_t> list(n);
    std::iota(list.begin(), list.end(), int64_t(0));
    if (area < 0) std::reverse(list.begin(), list.end());
    auto at = [&](int64_t index) -> const ShapePoint& { return points[size_t(index)]; };

    // Every pass removes one entry, so the loop ends.
    while (list.size() > 3) {
        bool cut = false;
        for (size_t k = 0; k < list.size() && !cut; ++k) {
            const int64_t ip = list[(k + list.size() - 1) % list.size()], ik = list[k],
                          iq = list[(k + 1) % list.size()];
            const ShapePoint &P = at(ip), &K = at(ik), &Q = at(iq);
            const double corner = cross(P, K, Q);
            // A vertex in line with its neighbours adds no area, so it goes without leaving a
            // triangle.
            if (std::fabs(corner) < Tolerance) {
                list.erase(list.begin() + std::ptrdiff_t(k));
                cut = true;
                break;
            }
            // A reflex corner cannot be an ear; cutting others may change that, so it is looked at
            // again in later passes.
            if (!(corner > 0)) continue;
            // Another remaining vertex inside the candidate triangle or on its edge blocks the
            // cut. For the default square's cap, corner 0 is free, giving triangle 3, 0, 1 and
            // leaving 1, 2, 3 for the end.
            const bool blocked = std::any_of(list.begin(), list.end(), [&](int64_t ir) {
                if (ir == ip || ir == ik || ir == iq) return false;
                const ShapePoint& R = at(ir);
                return cross(P, K, R) >= -Tolerance && cross(K, Q, R) >= -Tolerance &&
                       cross(Q, P, R) >= -Tolerance;
            });
            if (blocked) continue;
            triangles.push_back({ip, ik, iq});
            list.erase(list.begin() + std::ptrdiff_t(k));
            cut = true;
        }
        // Without this exit a pass that removes nothing would repeat forever.
        if (!cut) return fail(error, "A shape cannot be broken into triangles");
    }
    // The last three may be in line, in which case the earlier triangles already cover the
    // outline.
    if (std::fabs(cross(at(list[0]), at(list[1]), at(list[2]))) >= Tolerance)
        triangles.push_back({list[0], list[1], list[2]});
    return true;
}

ShapeSet::ShapeSet() : shapes{defaultShape()} {}

void ShapeSet::flip(bool horizontal) {
    for (Shape2D& shape : shapes) {
        for (ShapePoint& p : shape.points) {
            if (horizontal)
                p.x = 2 * originX - p.x;
            else
                p.y = 2 * originY - p.y;
        }
        // Mirroring turns the rotation around, and reversing the order turns it back.
        std::reverse(shape.points.begin(), shape.points.end());
    }
}

bool ShapeSet::capPolys(std::vector<ShapeCap>& caps, std::string* error) const {
    caps.clear();
    if (shapes.empty()) return fail(error, "There are no shapes to process");
    for (const Shape2D& shape : shapes) {
        ShapeCap cap;
        cap.points.reserve(shape.points.size());
        for (const ShapePoint& p : shape.points)
            cap.points.push_back({p.x - originX, originY - p.y});
        // The side faces of the lofts are built from this point order, so it has to be settled
        // here; triangulate turns only its own index list.
        if (signedArea(cap.points) < 0) std::reverse(cap.points.begin(), cap.points.end());
        // The first bad shape ends the work, leaving the caps of the shapes before it in the list.
        if (!Shape2D::triangulate(cap.points, cap.triangles, error)) return false;
        caps.push_back(std::move(cap));
    }
    return true;
}

} // namespace vc
