/*
 * Pins down how a model is placed in the world and how points and normals go through that
 * placement. makeModelTransform takes location, rotation, scale and pre-pivot; transformPoint
 * removes the pre-pivot, scales, rotates and adds the location, and inverseTransformPoint undoes
 * those steps. Normals take the inverse scale and are renormalised instead. A set identity flag
 * bypasses the rest, and zero or non-finite scale components have rules of their own.
 */
#include "engine/render/model_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vc {
namespace {

void expectNear(const Vector& a, const Vector& b, float tolerance) {
    EXPECT_NEAR(a.X, b.X, tolerance);
    EXPECT_NEAR(a.Y, b.Y, tolerance);
    EXPECT_NEAR(a.Z, b.Z, tolerance);
}

bool finite(const Vector& v) {
    return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z);
}

TEST(ModelTransform, IdentityIgnoresEveryOtherField) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ModelTransform t = makeModelTransform({1, 2, 3}, {1000, 2000, 3000}, {0, nan, 5}, {7, 8, 9});
    // The flag has to be tested before any field is used: the scale holds 0 and NaN here, and
    // identityModelTransform leaves xAxis.X at 0, so ordinary arithmetic would not return the
    // input exactly.
    t.identity = true;
    const ModelTransform plain = identityModelTransform();
    EXPECT_TRUE(plain.identity);
    EXPECT_EQ(plain.scale.X, 1.0f);
    EXPECT_EQ(plain.xAxis.X, 0.0f);
    for (const ModelTransform& transform : {t, plain})
        for (Vector v : {Vector{0, 0, 0}, Vector{-3.5f, 1e20f, 7}, Vector{0.0001f, 0, 0}}) {
            expectNear(transformPoint(transform, v), v, 0);
            expectNear(transformNormal(transform, v), v, 0);
            expectNear(inverseTransformPoint(transform, v), v, 0);
        }
}

TEST(ModelTransform, AxesFromTheRotator) {
    const ModelTransform zero = makeModelTransform({100, 200, 300}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0});
    expectNear(zero.xAxis, {1, 0, 0}, 0);
    expectNear(zero.yAxis, {0, 1, 0}, 0);
    expectNear(zero.zAxis, {0, 0, 1}, 0);
    expectNear(transformPoint(zero, {1, -2, 3}), {101, 198, 303}, 0);
    // Only the low 16 bits of each component count.
    const ModelTransform a = makeModelTransform({}, {0, 16384, 0}, {1, 1, 1}, {});
    // -65536 and 131072 reduce to 0 and 81920 to 16384, so b has to match a exactly.
    const ModelTransform b = makeModelTransform({}, {-65536, 65536 + 16384, 131072}, {1, 1, 1}, {});
    for (auto axis : {&ModelTransform::xAxis, &ModelTransform::yAxis, &ModelTransform::zAxis})
        expectNear(a.*axis, b.*axis, 0);
    // Yaw a quarter turn: forward is +Y.
    expectNear(transformPoint(a, {1, 0, 0}), {0, 1, 0}, 1e-6f);
}

TEST(ModelTransform, InverseUndoesThePlacement) {
    const ModelTransform t =
        makeModelTransform({100, 200, 300}, {1000, 20000, 3000}, {2, 1, 0.5f}, {10, -5, 3});
    for (Vector v : {Vector{0, 0, 0}, Vector{10, -5, 3}, Vector{123, -45, 67}, Vector{-500, 250, 1000}}) {
        SCOPED_TRACE(::testing::Message() << v.X << " " << v.Y << " " << v.Z);
        expectNear(inverseTransformPoint(t, transformPoint(t, v)), v, 1e-3f);
    }
    // The pre-pivot lands on the location.
    expectNear(transformPoint(t, {10, -5, 3}), {100, 200, 300}, 1e-4f);
}

TEST(ModelTransform, NormalsCarryTheInverseScale) {
    const ModelTransform t = makeModelTransform({5, 5, 5}, {0, 0, 0}, {2, 1, 1}, {1, 1, 1});
    const float h = std::sqrt(0.5f);
    // Divided by the scale, (h, h, 0) becomes (h/2, h, 0), which has the direction (1, 2, 0) / √5.
    // Location and pre-pivot play no part.
    expectNear(transformNormal(t, {h, h, 0}), {0.4472136f, 0.8944272f, 0}, 1e-6f);
    // Turned with the model, unit length.
    const ModelTransform turned = makeModelTransform({}, {1000, 20000, 3000}, {3, 1, 0.25f}, {});
    const Vector n = transformNormal(turned, {0.6f, 0, 0.8f});
    EXPECT_NEAR(n.X * n.X + n.Y * n.Y + n.Z * n.Z, 1.0f, 1e-6f);
    // A carried normal shorter than 1e-4 is no direction.
    expectNear(transformNormal(t, {1e-5f, 0, 0}), {0, 0, 0}, 0);
    expectNear(transformNormal(t, {0, 0, 0}), {0, 0, 0}, 0);
    // 2e-4 / 1 is still above the limit and is stretched to unit length, while 1e-5 / 2 above fell
    // below it.
    EXPECT_GT(transformNormal(t, {0, 2e-4f, 0}).Y, 0.99f);
}

TEST(ModelTransform, FlatOrBrokenScaleStaysFinite) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (float bad : {0.0f, -0.0f, inf, nan}) {
        SCOPED_TRACE(bad);
        const ModelTransform t =
            makeModelTransform({100, 200, 300}, {1000, 20000, 3000}, {bad, 1, 1}, {10, -5, 3});
        for (Vector v : {Vector{0, 0, 0}, Vector{1, 2, 3}, Vector{-50, 0, 7}}) {
            // -0.0f compares equal to 0.0f, so both zeros enter here. An infinite or NaN scale may
            // make the placed point non-finite; the inverse and the normal must stay finite for
            // these too, with the broken axis's inverse scale counting as 0.
            if (bad == 0.0f) {
                EXPECT_TRUE(finite(transformPoint(t, v)));
            }
            EXPECT_TRUE(finite(transformNormal(t, v)));
            EXPECT_TRUE(finite(inverseTransformPoint(t, v)));
            // The flattened axis maps back to the pre-pivot's component.
            EXPECT_EQ(inverseTransformPoint(t, v).X, 10.0f);
        }
        // A normal along the flattened axis only carries nothing.
        expectNear(transformNormal(t, {1, 0, 0}), {0, 0, 0}, 0);
        // The other axes are still carried whole.
        const Vector n = transformNormal(t, {0, 0.6f, 0.8f});
        EXPECT_NEAR(n.X * n.X + n.Y * n.Y + n.Z * n.Z, 1.0f, 1e-6f);
    }
    // Scale (0, 1, 1) places every point in the model's YZ plane through L.
    const ModelTransform flat = makeModelTransform({100, 200, 300}, {0, 0, 0}, {0, 1, 1}, {});
    expectNear(transformPoint(flat, {7, 2, 3}), {100, 202, 303}, 0);
}

} // namespace
} // namespace vc
