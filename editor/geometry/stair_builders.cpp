#include "editor/geometry/stair_builders.h"

#include "editor/geometry/builder_faces.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace vc {
namespace {

// floor(a / b) for b > 0, in 64 bits so that no product of two parameters overflows.
int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// P(r, theta, z), the point on the circle of radius r at angle theta, height z.
constexpr auto polar = polarPoint;

// The curve angle as the single-precision value the stair is built from. NaN
// reads as 0 as every other parameter does; past the float range the largest
// float of its sign stands in, which the angle checks treat as infinity
// would be treated, but which keeps the step angle a finite number.
float curveAngle(const NativeBuilder& builder) {
    const double angle = findBuilderParam(builder, "CurveAngle");
    if (angle != angle) return 0;
    return float(std::clamp(angle, -double(FLT_MAX), double(FLT_MAX)));
}

} // namespace

bool buildLinearStair(const NativeBuilder& builder, UObject* brush, std::string* error) {
    const int64_t W = builderFloor(builder, "StepWidth");
    const int64_t L = builderFloor(builder, "StepLength");
    const int64_t Hs = builderFloor(builder, "StepHeight");
    const int64_t N = builderFloor(builder, "NumSteps");
    const int64_t F = builderFloor(builder, "FirstStep");
    if (builder.params.empty() || W < 1 || L < 1 || Hs < 1 || N < 1)
        return builderFails(
            error, "You must use positive, non-zero values for Length, Width, Height, and Number of Steps.");
    if (N == 1) return builderFails(error, "A 1-step Staircase is a cube. Use the cube brush.");
    if (N > 45) return builderFails(error, "Sorry, you must have 45 or fewer steps.");
    const int64_t faces = 4 * N + 2;
    if (!withinFaceLimit(faces, error)) return false;

    const int64_t H = Hs * N;
    const double x0 = double(floorDiv(-W, 2));
    const double x1 = x0 + double(W);
    const int64_t front = floorDiv(-L * N, 2);
    const double zb = double(floorDiv(-(H + F), 2));
    const int64_t firstTread = floorDiv(F - H, 2);
    auto y = [&](int64_t k) { return double(front + k * L); };
    auto t = [&](int64_t k) { return double(firstTread + k * Hs); };
    // The bottom of step k's rise and side strip: the base under step 1, else the tread below.
    auto lo = [&](int64_t k) { return k == 1 ? zb : t(k - 1); };

    BrushPolyWriter writer;
    reserveFaces(writer, faces, 4);
    for (int64_t k = 1; k <= N; ++k) {
        addPointFace(
            writer, "Rise",
            {{x1, y(k - 1), lo(k)}, {x1, y(k - 1), t(k)}, {x0, y(k - 1), t(k)}, {x0, y(k - 1), lo(k)}});
        addPointFace(writer, "Step",
                     {{x1, y(k - 1), t(k)}, {x1, y(k), t(k)}, {x0, y(k), t(k)}, {x0, y(k - 1), t(k)}});
    }
    addPointFace(writer, "Back", {{x0, y(N), zb}, {x0, y(N), t(N)}, {x1, y(N), t(N)}, {x1, y(N), zb}});
    addPointFace(writer, "Base", {{x0, y(N), zb}, {x1, y(N), zb}, {x1, y(0), zb}, {x0, y(0), zb}});
    for (int64_t k = 1; k <= N; ++k)
        addPointFace(writer, "Side",
                     {{x0, y(k - 1), lo(k)}, {x0, y(k - 1), t(k)}, {x0, y(N), t(k)}, {x0, y(N), lo(k)}});
    for (int64_t k = 1; k <= N; ++k)
        addPointFace(writer, "Side",
                     {{x1, y(N), lo(k)}, {x1, y(N), t(k)}, {x1, y(k - 1), t(k)}, {x1, y(k - 1), lo(k)}});
    return writer.writeToBrush(brush, "GROUP", false, error);
}

bool buildCurvedStair(const NativeBuilder& builder, UObject* brush, std::string* error) {
    const char* const allPositive = "All Values must be greater than 0.";
    const int64_t innerRadius = builderFloor(builder, "InnerRad");
    const int64_t outerRadius = innerRadius + builderFloor(builder, "StepWidth");
    const int64_t Hs = builderFloor(builder, "StepHeight");
    const int64_t N = builderFloor(builder, "NumSteps");
    const float alpha = curveAngle(builder);
    const int64_t F = builderNearest(builder, "FirstStep");
    if (builder.params.empty()) return builderFails(error, allPositive);
    if (alpha > 360.0f) return builderFails(error, "Use Spiral Staircase for 360 degree or greater angles.");
    if (F < 0) return builderFails(error, "FirstStep must be zero(0) or greater.");
    if (innerRadius < 1 || outerRadius < 1 || Hs < 1 || outerRadius <= innerRadius || N < 1)
        return builderFails(error, allPositive);
    if (alpha == 0.0f) return builderFails(error, "Division by zero");
    const int64_t faces = 5 * N + 1;
    if (!withinFaceLimit(faces, error)) return false;

    const float turns = 360.0f / alpha;
    double step = 2 * std::numbers::pi / double(turns) / double(N);
    if (builderFlag(builder, "CCWSelect")) step = -step;
    double Ri = double(innerRadius), Ro = double(outerRadius);
    if (builderFlag(builder, "AlignSide")) {
        // The edges, not the corners, then touch the circles of the given radii.
        const double c = std::cos(step / 2);
        Ri = std::nearbyint(Ri / c);
        Ro = std::nearbyint(Ro / c);
    }
    const int64_t zc = floorDiv(-(N * Hs + F), 2);
    const double B = double(zc - F);
    auto t = [&](int64_t k) { return double(zc + k * Hs); };
    // A stair turning clockwise seen from above is a mirror image: its faces
    // are listed backwards so that they still face outward.
    const bool reversed = step < 0;

    BrushPolyWriter writer;
    reserveFaces(writer, faces, 4);
    double theta = 0;
    for (int64_t k = 1; k <= N; ++k) {
        const double a = theta;
        theta += step;
        const double b = theta;
        const double tk = t(k);
        const double lo = k == 1 ? B : t(k - 1);
        addPointFace(writer, "Step", {polar(Ro, a, tk), polar(Ro, b, tk), polar(Ri, b, tk), polar(Ri, a, tk)},
                     reversed);
        addPointFace(writer, "Base", {polar(Ri, a, B), polar(Ri, b, B), polar(Ro, b, B), polar(Ro, a, B)},
                     reversed);
        addPointFace(writer, "Rise", {polar(Ri, a, tk), polar(Ri, a, lo), polar(Ro, a, lo), polar(Ro, a, tk)},
                     reversed);
        addPointFace(writer, "Side", {polar(Ri, a, tk), polar(Ri, b, tk), polar(Ri, b, B), polar(Ri, a, B)},
                     reversed);
        addPointFace(writer, "Side", {polar(Ro, a, B), polar(Ro, b, B), polar(Ro, b, tk), polar(Ro, a, tk)},
                     reversed);
    }
    const double tN = t(N);
    addPointFace(writer, "Back",
                 {polar(Ri, theta, tN), polar(Ro, theta, tN), polar(Ro, theta, B), polar(Ri, theta, B)},
                 reversed);
    return writer.writeToBrush(brush, "", false, error);
}

} // namespace vc
