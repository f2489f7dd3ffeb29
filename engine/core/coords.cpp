#include "engine/core/coords.h"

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

} // namespace vc
