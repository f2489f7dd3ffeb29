#pragma once

#include "engine/core/math_types.h"

#include <algorithm>
#include <cmath>

// Single-precision vector arithmetic for the geometry build. Kept in its own
// namespace so it never meets the operators other engine files define locally.
namespace vc::geometry {

inline Vector operator+(const Vector& a, const Vector& b) {
    return {a.X + b.X, a.Y + b.Y, a.Z + b.Z};
}
inline Vector operator-(const Vector& a, const Vector& b) {
    return {a.X - b.X, a.Y - b.Y, a.Z - b.Z};
}
inline Vector operator-(const Vector& a) {
    return {-a.X, -a.Y, -a.Z};
}
inline Vector operator*(const Vector& a, float f) {
    return {a.X * f, a.Y * f, a.Z * f};
}
inline float dot(const Vector& a, const Vector& b) {
    return a.X * b.X + a.Y * b.Y + a.Z * b.Z;
}
inline Vector cross(const Vector& a, const Vector& b) {
    return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}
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
inline bool isZero(const Vector& v) {
    return v.X == 0.0f && v.Y == 0.0f && v.Z == 0.0f;
}

} // namespace vc::geometry
