#include "engine/core/coords.h"

#include "engine/core/saturating.h"

#include <cmath>
#include <numbers>

namespace vc {

const std::array<float, 16384> sineTable = [] {
    std::array<float, 16384> table{};
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = float(std::sin(double(i) * 2.0 * std::numbers::pi / 16384.0));
    return table;
}();

float angleSine(int32_t angle) {
    return sineTable[size_t((angle >> 2) & 0x3fff)];
}

float angleCosine(int32_t angle) {
    // Wrapping add: a rotation near the top of the int range must not overflow.
    int32_t shifted = int32_t(uint32_t(angle) + 16384u);
    return sineTable[size_t((shifted >> 2) & 0x3fff)];
}

namespace {
float dot(const Vector& a, const Vector& b) {
    return a.X * b.X + a.Y * b.Y + a.Z * b.Z;
}
} // namespace

Vector transformVector(const Vector& v, const Coords& frame) {
    return {dot(v, frame.xAxis), dot(v, frame.yAxis), dot(v, frame.zAxis)};
}

Vector transformPoint(const Vector& p, const Coords& frame) {
    Vector d{p.X - frame.origin.X, p.Y - frame.origin.Y, p.Z - frame.origin.Z};
    return transformVector(d, frame);
}

Coords inverse(const Coords& frame) {
    Vector o = transformVector(frame.origin, frame);
    return {{-o.X, -o.Y, -o.Z},
            {frame.xAxis.X, frame.yAxis.X, frame.zAxis.X},
            {frame.xAxis.Y, frame.yAxis.Y, frame.zAxis.Y},
            {frame.xAxis.Z, frame.yAxis.Z, frame.zAxis.Z}};
}

Coords multiply(const Coords& a, const Coords& b) {
    return {transformPoint(a.origin, b), transformVector(a.xAxis, b), transformVector(a.yAxis, b),
            transformVector(a.zAxis, b)};
}

Coords rotate(const Coords& frame, const Rotator& rotation) {
    const float cr = angleCosine(rotation.Roll), sr = angleSine(rotation.Roll);
    const float cp = angleCosine(rotation.Pitch), sp = angleSine(rotation.Pitch);
    const float cy = angleCosine(rotation.Yaw), sy = angleSine(rotation.Yaw);
    Coords turned = multiply(frame, {{}, {1, 0, 0}, {0, cr, sr}, {0, -sr, cr}});
    turned = multiply(turned, {{}, {cp, 0, -sp}, {0, 1, 0}, {sp, 0, cp}});
    return multiply(turned, {{}, {cy, -sy, 0}, {sy, cy, 0}, {0, 0, 1}});
}

namespace {
// Radians to angle units; pi is taken at single precision. The frame comes
// from level data, so NaN must convert to something defined.
int32_t angleUnits(double radians) {
    return saturatingInt(radians * 32768.0 / double(3.1415927410125732));
}
} // namespace

Rotator toRotator(const Coords& frame) {
    const Vector& x = frame.xAxis;
    const float planar = x.X * x.X + x.Y * x.Y;
    Rotator rotation;
    rotation.Pitch = angleUnits(std::atan2(double(x.Z), std::sqrt(double(planar))));
    rotation.Yaw = angleUnits(std::atan2(double(x.Y), double(x.X)));
    // The Y axis of rotate(identity, (pitch, yaw, 0)): pitch leaves (0, 1, 0)
    // as it is and yaw turns it to (-sin yaw, cos yaw, 0), the same floats.
    const Vector unrolledY{-angleSine(rotation.Yaw), angleCosine(rotation.Yaw), 0};
    rotation.Roll = angleUnits(std::atan2(double(dot(frame.zAxis, unrolledY)), double(dot(frame.yAxis, unrolledY))));
    return rotation;
}

} // namespace vc
