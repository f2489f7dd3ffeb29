#include "editor/geometry/round_builders.h"

#include "editor/geometry/builder_faces.h"
#include "editor/geometry/poly.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace vc {
namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// A length read as it stands, not floored. NaN reads as 0 as every other
// parameter does, and lengths past the int range stop at its limits as the
// floored ones do, so that every corner stays a finite number.
double builderLength(const NativeBuilder& builder, const char* name) {
    const double value = findBuilderParam(builder, name);
    if (value != value) return 0;
    return std::clamp(value, -2147483648.0, 2147483647.0);
}

// One level of the sphere: height s·R on a ring of radius R·ring.
struct SphereLevel {
    double s, ring;
};

} // namespace

bool buildSphere(const NativeBuilder& builder, UObject* brush, std::string* error) {
    const int64_t Ro = builderFloor(builder, "OuterRadius");
    const int64_t Ri = builderFloor(builder, "InnerRadius");
    const int64_t nr = builderFloor(builder, "RadialStripes");
    const int64_t V = builderFloor(builder, "VerticalStripes");
    const bool hollow = builderFlag(builder, "IsHollow");
    if (builder.params.empty() || Ro == 0 || Ri == 0 || nr == 0 || V == 0)
        return builderFails(error, "You must give all numbers, and they all must be nonzero");
    if (hollow && Ro <= Ri + 10) return builderFails(error, "The shell must be more than 10 units thick");
    // Only a warning: a small sphere is still built.
    if (Ro < 48 && error) *error = "Outer radius must be at least 48, preferably larger";
    if (nr < 3) return builderFails(error, "You need at least 3 radial stripes");
    if (V < 2) return builderFails(error, "You need at least 2 vertical stripes");
    const int64_t faces = nr * V * (hollow ? 2 : 1);
    if (!withinFaceLimit(faces, error)) return false;

    // The stripes are of equal height: level j is at s = 2j/V − 1, the
    // quotient in single precision, on a ring of radius √(1 − s²) in single precision.
    std::vector<SphereLevel> levels;
    levels.reserve(size_t(V + 1));
    for (int64_t j = 0; j <= V; ++j) {
        const double s = double(float(2 * j) / float(V)) - 1;
        levels.push_back({s, double(float(std::sqrt(1 - s * s)))});
    }
    // The point of level j at angle theta on the sphere of radius R; the poles
    // at the first and last level.
    auto point = [&](int64_t j, double theta, double R) -> BuilderPoint {
        const SphereLevel& level = levels[size_t(j)];
        if (j == 0 || j == V) return {0, 0, level.s * R};
        return polarPoint(R * level.ring, theta, level.s * R);
    };

    BrushPolyWriter writer;
    reserveFaces(writer, faces, 4);
    const double step = kTwoPi / double(nr);
    double theta = 0;
    for (int64_t i = 1; i <= nr; ++i) {
        const double a = theta;
        theta = i == nr ? 0 : theta + step;
        const double b = theta;
        for (int64_t j = 1; j <= V; ++j) {
            // Level j − 1 is the stripe's lower ring, level j its upper one.
            for (int side = 0; side < (hollow ? 2 : 1); ++side) {
                const double R = double(side == 0 ? Ro : Ri);
                const char* item = side == 0 ? "OUTSIDE" : "INSIDE";
                const bool reversed = side == 1;
                if (j == 1)
                    addPointFace(writer, item, {point(0, a, R), point(1, b, R), point(1, a, R)}, reversed);
                else if (j == V)
                    addPointFace(writer, item, {point(j - 1, a, R), point(j - 1, b, R), point(j, b, R)},
                                 reversed);
                else
                    addPointFace(writer, item,
                                 {point(j - 1, a, R), point(j - 1, b, R), point(j, b, R), point(j, a, R)},
                                 reversed);
            }
        }
    }
    return writer.writeToBrush(brush, "DOME", false, error);
}

bool buildTube(const NativeBuilder& builder, UObject* brush, std::string* error) {
    double Ro = builderFloor(builder, "OuterRadius");
    double Ri = builderFloor(builder, "InnerRadius");
    const double H = builderFloor(builder, "Height");
    const int64_t S = builderFloor(builder, "Sides");
    const bool hollow = builderFlag(builder, "Hollow");
    const char* const tooFew = "You must have at least 3 Sides";
    if (builder.params.empty()) return builderFails(error, tooFew);
    if (!hollow && S > 100) return builderFails(error, "You must have less than 100 Sides for Solid Tube");
    if (hollow && S > 45) return builderFails(error, "You must have less than 45 Sides for Hollow Tube");
    if (hollow && Ri >= Ro)
        return builderFails(error, "The Inner Radius must be smaller than the Outer Radius");
    if (S < 3) return builderFails(error, tooFew);

    const double step = kTwoPi / double(S);
    const double theta0 = step / 2;
    // Corner j stands at A[j]; the last side ends at exactly the first corner.
    std::vector<double> A(size_t(S + 1));
    A[0] = theta0;
    for (int64_t j = 1; j < S; ++j)
        A[size_t(j)] = A[size_t(j - 1)] + step;
    A[size_t(S)] = theta0;
    if (builderFlag(builder, "AlignSide")) {
        // The flat sides, not the corners, then touch the circles of the given radii.
        const double c = std::cos(theta0);
        Ro /= c;
        if (Ri != 0) Ri /= c;
    }
    const double zb = double(float(-H / 2));
    const double zt = double(float(H / 2));

    BrushPolyWriter writer;
    reserveFaces(writer, hollow ? 4 * S : S + 2 * ((S + 4) / 5), 7);
    for (int64_t j = 0; j < S; ++j) {
        const double a = A[size_t(j)], b = A[size_t(j + 1)];
        addPointFace(
            writer, "Outer",
            {polarPoint(Ro, b, zb), polarPoint(Ro, b, zt), polarPoint(Ro, a, zt), polarPoint(Ro, a, zb)});
    }
    if (!hollow) {
        addPrismCaps(writer, A, Ro, zb, zt);
        return writer.writeToBrush(brush, "TUBE", false, error);
    }
    for (int64_t j = 0; j < S; ++j) {
        const double a = A[size_t(j)], b = A[size_t(j + 1)];
        addPointFace(
            writer, "Inner",
            {polarPoint(Ri, a, zb), polarPoint(Ri, a, zt), polarPoint(Ri, b, zt), polarPoint(Ri, b, zb)});
    }
    for (int64_t j = 0; j < S; ++j) {
        const double a = A[size_t(j)], b = A[size_t(j + 1)];
        addPointFace(
            writer, "Bottom",
            {polarPoint(Ro, a, zb), polarPoint(Ri, a, zb), polarPoint(Ri, b, zb), polarPoint(Ro, b, zb)});
    }
    for (int64_t j = 0; j < S; ++j) {
        const double a = A[size_t(j)], b = A[size_t(j + 1)];
        addPointFace(
            writer, "Top",
            {polarPoint(Ro, b, zt), polarPoint(Ri, b, zt), polarPoint(Ri, a, zt), polarPoint(Ro, a, zt)});
    }
    return writer.writeToBrush(brush, "TUBE", false, error);
}

bool buildVolumetric(const NativeBuilder& builder, UObject* brush, std::string* error) {
    const int64_t n = builderFloor(builder, "NumSheets");
    const double H = builderLength(builder, "Height");
    const double R = builderLength(builder, "Radius");
    if (builder.params.empty() || n < 2 || H <= 0 || R <= 0)
        return builderFails(error, "Bad parameters in brush builder");
    if (!withinFaceLimit(n, error)) return false;

    BrushPolyWriter writer;
    reserveFaces(writer, n, 4);
    for (int64_t i = 0; i < n; ++i) {
        const double phi = double(i) * std::numbers::pi / double(n);
        const double c = std::cos(phi), s = std::sin(phi);
        addPointFace(writer, "Sheet",
                     {{c * R, s * R, H / 2},
                      {c * R, s * R, -H / 2},
                      {-c * R, -s * R, -H / 2},
                      {-c * R, -s * R, H / 2}});
        // Two-sided and not solid: the sheets only mark a volume for effects.
        writer.setFaceFlags(int32_t(PolyFlag::TwoSided | PolyFlag::NotSolid));
    }
    return writer.writeToBrush(brush, "Volumetric", false, error);
}

} // namespace vc
