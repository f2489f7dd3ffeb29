#pragma once
// Small helpers through which the built-in builders hand faces, given as lists
// of points, to their polygon writer.

#include "editor/geometry/brush_poly_writer.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace vc {

struct BuilderPoint {
    double x, y, z;
};

// The point on the circle of radius r at angle theta, height z: P(r, theta, z).
inline BuilderPoint polarPoint(double r, double theta, double z) {
    return {r * std::cos(theta), r * std::sin(theta), z};
}

// One face through the points, listed backwards when reversed (a mirrored
// brush lists its faces so to keep them facing outward).
void addPointFace(BrushPolyWriter& writer, const char* item, std::span<const BuilderPoint> points,
                  bool reversed = false);
void addPointFace(BrushPolyWriter& writer, const char* item, std::initializer_list<BuilderPoint> points,
                  bool reversed = false);

// Room for that many faces of up to perFace points, so that a large brush is
// not copied as it grows.
void reserveFaces(BrushPolyWriter& writer, int64_t faces, int perFace);

// The two caps of a prism of radius r whose corners stand at the angles
// corners[0 .. n-1] (corners[n] is corners[0] again): one "Base" at zb and
// one "Top" at zt. Up to 12 corners each cap is one polygon; past that it is
// cut into fans around the axis of at most five sides, all base pieces first.
void addPrismCaps(BrushPolyWriter& writer, std::span<const double> corners, double r, double zb, double zt,
                  bool reversed = false);

} // namespace vc
