#pragma once
// Printing of the 2D shape records, so that failed comparisons show the points.

#include "editor/geometry/shape_set.h"

#include <ostream>

namespace vc {

inline void PrintTo(const ShapePoint& p, std::ostream* out) {
    *out << "(" << p.x << ", " << p.y << ")";
}
inline void PrintTo(const ShapeTriangle& t, std::ostream* out) {
    *out << "(" << t.a << ", " << t.b << ", " << t.c << ")";
}
inline void PrintTo(const Shape2D& shape, std::ostream* out) {
    *out << "{";
    for (const ShapePoint& p : shape.points)
        PrintTo(p, out);
    *out << "}";
}

} // namespace vc
