#pragma once

#include "engine/core/math_types.h"

// Single-precision vector arithmetic shared by the engine and the tools.
// Kept in its own namespace so it never meets the operators other files
// define locally; a subsystem brings it in with using-declarations.
namespace vc::vector_ops {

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
inline bool isZero(const Vector& v) {
    return v.X == 0.0f && v.Y == 0.0f && v.Z == 0.0f;
}

} // namespace vc::vector_ops
