#pragma once

#include "engine/core/math_types.h"

#include <cmath>

// Float vector arithmetic for the world's collision and movement code.
namespace vc::vec {

inline Vector add(const Vector& a, const Vector& b) {
    return {a.X + b.X, a.Y + b.Y, a.Z + b.Z};
}
inline Vector sub(const Vector& a, const Vector& b) {
    return {a.X - b.X, a.Y - b.Y, a.Z - b.Z};
}
inline Vector scaled(const Vector& a, float s) {
    return {a.X * s, a.Y * s, a.Z * s};
}
inline float dot(const Vector& a, const Vector& b) {
    return a.X * b.X + a.Y * b.Y + a.Z * b.Z;
}
inline float length(const Vector& a) {
    return std::sqrt(dot(a, a));
}
inline Vector lerp(const Vector& a, const Vector& b, float t) {
    return add(a, scaled(sub(b, a), t));
}
inline Vector cross(const Vector& a, const Vector& b) {
    return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}
// The unit vector, or zero for a vector of squared length below 1e-8.
inline Vector normalized(const Vector& a) {
    const float squared = dot(a, a);
    return squared < 1e-8f ? Vector{} : scaled(a, 1.0f / std::sqrt(squared));
}

} // namespace vc::vec
