#pragma once

#include "editor/geometry/model_build.h"
#include "editor/geometry/poly.h"
#include "editor/geometry/vector_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

namespace vc::test {

// Resets the process-wide state of the geometry build around every test.
class GeometryTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        setCurrentTexture(nullptr);
        rebuildingGeometry = false;
        geometryProblemCount = 0;
    }
};

inline Poly polygon(std::initializer_list<Vector> vertices) {
    Poly poly;
    poly.vertices = vertices;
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
