#pragma once

#include "engine/core/math_types.h"

// Double-precision vectors for the geometry that single precision would
// round too much; the operators are found through the type, so they never
// meet the ones other files define for Vector.
namespace vc::double_vector {

struct Vec3 {
    double x = 0.0, y = 0.0, z = 0.0;
};

inline Vec3 toDouble(const Vector& v) {
    return {v.X, v.Y, v.Z};
}
inline Vec3 operator+(Vec3 a, Vec3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3 operator-(Vec3 a, Vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3 operator*(Vec3 a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
inline double dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

} // namespace vc::double_vector
