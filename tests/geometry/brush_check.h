#pragma once
// The validator of brush polygon lists, as builders write them: every polygon
// well formed, and a solid brush closed with its faces outward.

#include "editor/geometry/poly.h"
#include "editor/geometry/vector_ops.h"
#include "engine/resources/resource_classes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace vc::test {

struct BrushShape {
    // Closed with outward faces: the enclosed volume is positive and does not
    // depend on the origin it is measured from.
    bool solid = true;
    // The volume the test knows the brush encloses.
    std::optional<double> volume = std::nullopt;
};

namespace brush_check_detail {

inline double dotD(const Vector& a, const Vector& b) {
    return double(a.X) * b.X + double(a.Y) * b.Y + double(a.Z) * b.Z;
}

// The enclosed volume measured from the origin o: a third of the sum of area
// times the distance of the polygon's centroid plane from o along its normal.
inline double volumeFrom(const std::vector<Poly>& polys, const Vector& o) {
    double sum = 0;
    for (const Poly& poly : polys) {
        const std::vector<Vector>& v = poly.vertices;
        double ax = 0, ay = 0, az = 0, cx = 0, cy = 0, cz = 0;
        for (size_t k = 0; k < v.size(); ++k) {
            const Vector& a = v[k];
            const Vector& b = v[(k + 1) % v.size()];
            ax += double(a.Y) * b.Z - double(a.Z) * b.Y;
            ay += double(a.Z) * b.X - double(a.X) * b.Z;
            az += double(a.X) * b.Y - double(a.Y) * b.X;
            cx += a.X;
            cy += a.Y;
            cz += a.Z;
        }
        const double area = 0.5 * std::sqrt(ax * ax + ay * ay + az * az);
        const double n = double(v.size());
        const Vector& N = poly.normal;
        sum += area * (N.X * (cx / n - o.X) + N.Y * (cy / n - o.Y) + N.Z * (cz / n - o.Z));
    }
    return sum / 3;
}

} // namespace brush_check_detail

// B1: 3 to 16 vertices, a unit normal that agrees with the normal of the
// vertices within 1e-3, every vertex within 0.01 of the plane through Base.
// B2 (solid): the volume is positive and the same within 0.1 % from two
// origins 10,000 units apart. B3: it equals the shape's volume within 0.1 %.
inline ::testing::AssertionResult checkBrush(const std::vector<Poly>& polys, const BrushShape& shape = {}) {
    using namespace brush_check_detail;
    if (polys.empty()) return ::testing::AssertionFailure() << "no polygon";
    for (size_t i = 0; i < polys.size(); ++i) {
        const Poly& poly = polys[i];
        if (poly.vertices.size() < 3 || poly.vertices.size() > 16)
            return ::testing::AssertionFailure()
                   << "polygon " << i << " has " << poly.vertices.size() << " vertices";
        Poly recomputed = poly;
        if (geometry::computeNormal(recomputed) == 0)
            return ::testing::AssertionFailure() << "polygon " << i << " has no area";
        const Vector &n = poly.normal, &r = recomputed.normal;
        if (std::fabs(dotD(n, n) - 1) > 1e-3 || std::fabs(n.X - r.X) > 1e-3 || std::fabs(n.Y - r.Y) > 1e-3 ||
            std::fabs(n.Z - r.Z) > 1e-3)
            return ::testing::AssertionFailure()
                   << "polygon " << i << " normal (" << n.X << ", " << n.Y << ", " << n.Z
                   << "), its vertices give (" << r.X << ", " << r.Y << ", " << r.Z << ")";
        for (size_t k = 0; k < poly.vertices.size(); ++k) {
            const Vector& p = poly.vertices[k];
            const double off = dotD({p.X - poly.base.X, p.Y - poly.base.Y, p.Z - poly.base.Z}, n);
            if (std::fabs(off) > 0.01)
                return ::testing::AssertionFailure()
                       << "polygon " << i << " vertex " << k << " lies " << off << " off its plane";
        }
    }
    if (!shape.solid && !shape.volume) return ::testing::AssertionSuccess();
    const double volume = volumeFrom(polys, {0, 0, 0});
    if (shape.solid) {
        const double moved = volumeFrom(polys, {6000, -8000, 0});
        if (!(volume > 0)) return ::testing::AssertionFailure() << "volume " << volume << " is not positive";
        if (std::fabs(moved - volume) > 1e-3 * volume)
            return ::testing::AssertionFailure() << "volume " << volume << " from the origin but " << moved
                                                 << " from 10,000 units away: not closed";
    }
    if (shape.volume && std::fabs(volume - *shape.volume) > 1e-3 * std::fabs(*shape.volume))
        return ::testing::AssertionFailure() << "volume " << volume << ", expected " << *shape.volume;
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult checkBrush(const UModel& model, const BrushShape& shape = {}) {
    if (!model.polys) return ::testing::AssertionFailure() << "the model has no polygon object";
    return checkBrush(model.polys->polys, shape);
}

} // namespace vc::test
