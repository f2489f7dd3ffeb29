#pragma once

#include "editor/geometry/model_build.h"
#include "editor/geometry/poly.h"
#include "editor/geometry/vector_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

namespace vc::test {

// The process-wide state of the geometry build, as a process starts with it.
inline void resetGeometryState() {
    setCurrentTexture(nullptr);
    rebuildingGeometry = false;
    geometryProblemCount = 0;
}

// Resets the process-wide state of the geometry build around every test.
class GeometryTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() { resetGeometryState(); }
};

inline Poly polygon(std::initializer_list<Vector> vertices) {
    Poly poly;
    poly.vertices = vertices;
    return poly;
}

// A regular polygon of n vertices and radius 100 around the origin at z = 0, facing +z.
inline Poly regularPolygon(int n) {
    Poly poly;
    for (int i = 0; i < n; ++i) {
        float angle = float(i) * 6.2831853f / float(n);
        poly.vertices.push_back({100 * std::cos(angle), 100 * std::sin(angle), 0});
    }
    poly.normal = {0, 0, 1};
    poly.base = poly.vertices[0];
    return poly;
}

inline ::testing::AssertionResult near(const Vector& a, const Vector& b, float tolerance = 1e-5f) {
    if (std::fabs(a.X - b.X) <= tolerance && std::fabs(a.Y - b.Y) <= tolerance &&
        std::fabs(a.Z - b.Z) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.X << ", " << a.Y << ", " << a.Z << ") vs (" << b.X
                                         << ", " << b.Y << ", " << b.Z << ")";
}

} // namespace vc::test
