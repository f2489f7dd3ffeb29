#pragma once

#include <cstdint>

namespace vc {

// The layout of the script struct Vector: three floats, 12 bytes.
struct Vector {
    float X = 0.0f;
    float Y = 0.0f;
    float Z = 0.0f;
};

// A vector's X, Y or Z by axis number (0, 1, 2).
inline float& axisOf(Vector& v, int axis) {
    return axis == 0 ? v.X : axis == 1 ? v.Y : v.Z;
}
inline float axisOf(const Vector& v, int axis) {
    return axis == 0 ? v.X : axis == 1 ? v.Y : v.Z;
}

// The layout of the script struct Rotator: angles in units of 65536 per full turn.
struct Rotator {
    int32_t Pitch = 0;
    int32_t Yaw = 0;
    int32_t Roll = 0;
};

static_assert(sizeof(Vector) == 12 && alignof(Vector) == 4);
static_assert(sizeof(Rotator) == 12 && alignof(Rotator) == 4);

} // namespace vc
