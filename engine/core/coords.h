#pragma once

#include "engine/core/math_types.h"

#include <array>
#include <cstdint>

namespace vc {

// A coordinate frame: an origin and three axes, the layout of the script
// struct Coords (twelve floats).
struct Coords {
    Vector origin;
    Vector xAxis;
    Vector yAxis;
    Vector zAxis;

    static constexpr Coords identity() { return {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}; }
};
static_assert(sizeof(Coords) == 48);

// Sines at 16384 steps per turn: entry i is sin(i * 2pi / 16384) as a float.
extern const std::array<float, 16384> sineTable;

// Sine and cosine of an angle in units of 65536 per turn; the two lowest bits
// are dropped and any int wraps.
float angleSine(int32_t angle);
float angleCosine(int32_t angle);

// The direction v through the frame's axes: (v.x, v.y, v.z); the origin is not used.
Vector transformVector(const Vector& v, const Coords& frame);
// The point p relative to the frame's origin, through its axes.
Vector transformPoint(const Vector& p, const Coords& frame);
// The frame undoing an orthonormal frame: the transposed axes, the origin taken back.
Coords inverse(const Coords& frame);
// Frame a expressed in frame b: a's origin as a point and its axes as directions through b.
Coords multiply(const Coords& a, const Coords& b);
// The frame turned by roll, then pitch, then yaw (sines at 16384 steps per
// turn); applied to the identity it gives the rotation's axes.
Coords rotate(const Coords& frame, const Rotator& rotation);
// The rotation whose axes the frame's are (orthonormal axes expected); axes
// holding NaN or infinities still give a defined rotator.
Rotator toRotator(const Coords& frame);

} // namespace vc
