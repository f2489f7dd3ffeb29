#pragma once

#include "engine/core/math_types.h"
#include "engine/core/vector_ops.h"

#include <algorithm>
#include <cmath>

// Single-precision vector arithmetic for the geometry build. Kept in its own
// namespace so it never meets the operators other engine files define locally.
namespace vc::geometry {

using vector_ops::operator+;
using vector_ops::operator-;
using vector_ops::operator*;
using vector_ops::cross;
using vector_ops::dot;
using vector_ops::isZero;

// a and b differ by strictly less than the tolerance on every axis.
inline bool withinOnEveryAxis(const Vector& a, const Vector& b, float tolerance) {
    return std::fabs(a.X - b.X) < tolerance && std::fabs(a.Y - b.Y) < tolerance &&
           std::fabs(a.Z - b.Z) < tolerance;
}
// Grows the box [min, max] to take in p.
inline void takeIn(Vector& min, Vector& max, const Vector& p) {
    min = {std::min(min.X, p.X), std::min(min.Y, p.Y), std::min(min.Z, p.Z)};
    max = {std::max(max.X, p.X), std::max(max.Y, p.Y), std::max(max.Z, p.Z)};
}

} // namespace vc::geometry
