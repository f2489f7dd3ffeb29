#pragma once

#include "engine/core/math_types.h"
#include "engine/core/vector_ops.h"

#include <cmath>

// Vector arithmetic for the physics routines; `using namespace
// vc::physics_vector;` in a source file brings the operators in.
namespace vc::physics_vector {

using vector_ops::operator+;
using vector_ops::operator-;
using vector_ops::operator*;
using vector_ops::cross;
using vector_ops::dot;
using vector_ops::isZero;

inline Vector operator*(float s, const Vector& a) {
    return a * s;
}
inline Vector operator/(const Vector& a, float s) {
    return {a.X / s, a.Y / s, a.Z / s};
}
inline Vector& operator+=(Vector& a, const Vector& b) {
    return a = a + b;
}
inline Vector& operator-=(Vector& a, const Vector& b) {
    return a = a - b;
}
inline Vector& operator*=(Vector& a, float s) {
    return a = a * s;
}
inline bool operator==(const Vector& a, const Vector& b) {
    return a.X == b.X && a.Y == b.Y && a.Z == b.Z;
}
inline bool operator!=(const Vector& a, const Vector& b) {
    return !(a == b);
}
inline float sizeSquared(const Vector& a) {
    return dot(a, a);
}
inline float size(const Vector& a) {
    return std::sqrt(sizeSquared(a));
}
// False for any NaN or infinite component.
inline bool isFinite(const Vector& a) {
    return std::isfinite(a.X) && std::isfinite(a.Y) && std::isfinite(a.Z);
}
inline Vector horizontal(const Vector& a) {
    return {a.X, a.Y, 0.0f};
}
// Divided by its length (computed in doubles); the zero vector below a
// squared length of 1e-8.
inline Vector normalised(const Vector& a) {
    const double squared = double(a.X) * a.X + double(a.Y) * a.Y + double(a.Z) * a.Z;
    if (!(squared >= 1e-8)) return {};
    const double length = std::sqrt(squared);
    return {float(a.X / length), float(a.Y / length), float(a.Z / length)};
}

inline bool operator==(const Rotator& a, const Rotator& b) {
    return a.Pitch == b.Pitch && a.Yaw == b.Yaw && a.Roll == b.Roll;
}
inline bool operator!=(const Rotator& a, const Rotator& b) {
    return !(a == b);
}

} // namespace vc::physics_vector
