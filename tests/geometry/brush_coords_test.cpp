// The frames of a brush: scale, sheer and rotation, forward and back.

#include "tests/geometry/geometry_fixture.h"

#include <climits>
#include <cmath>
#include <vector>

namespace vc::test {
namespace {

using namespace vc::geometry;

// Checks the two frames that brushCoords builds from a main scale, a rotation and a post scale:
// coords carries a point forward, uncoords carries it back, and the return value is the sign of
// the orientation. The tests start with the sine table and the sheer snapping and then move to
// whole frames. The last one sends the six faces of a cube through 144 combinations of scale,
// sheer and rotation and checks that normals and windings still agree.
const BrushScale kUnit{{1, 1, 1}, 0, 0};

// An infinity or a NaN in one component is enough to fail, which is what dividing by a zero scale
// would leave behind.
bool finite(const Coords& c) {
    for (const Vector* v : {&c.origin, &c.xAxis, &c.yAxis, &c.zAxis})
        if (!std::isfinite(v->X) || !std::isfinite(v->Y) || !std::isfinite(v->Z)) return false;
    return true;
}

TEST_F(GeometryTest, SineTableAndWrappingAngles) {
    for (size_t i : {size_t(0), size_t(1), size_t(1000), size_t(4096), size_t(9999), size_t(16383)})
        EXPECT_NEAR(sineTable[i], std::sin(double(i) * 2 * M_PI / 16384), 1e-6) << i;
    // A full turn is 65536 units spread over 16384 table entries, so four neighbouring angles
    // share an entry and angles wrap at 16 bits. Both -16384 and 49152 land on entry 12288, and
    // angle 3 still gives exactly 0.
    EXPECT_EQ(angleSine(-16384), angleSine(49152));
    EXPECT_EQ(angleCosine(-16384), angleCosine(49152));
    EXPECT_EQ(angleSine(INT_MAX), angleSine(65535));
    EXPECT_EQ(angleCosine(INT_MAX), angleCosine(65535));
    EXPECT_EQ(angleCosine(INT_MIN), angleCosine(0));
    EXPECT_EQ(angleSine(3), 0.0f);
    EXPECT_EQ(angleSine(-4), angleSine(65532));
}

TEST_F(GeometryTest, SnapSheer) {
    // The amount taken off grows with the rate: 0.3 loses 0.05, 0.7 and 0.9 lose 0.15, and 0.04
    // falls to 0. Negative rates mirror the positive ones.
    const float cases[][2] = {{0.6f, 0.5f}, {0.7f, 0.55f}, {0.3f, 0.25f}, {0.04f, 0.0f}, {0.9f, 0.75f}};
    for (auto [rate, snapped] : cases) {
        EXPECT_NEAR(snapSheer(rate), snapped, 1e-6f) << rate;
        EXPECT_NEAR(snapSheer(-rate), -snapped, 1e-6f) << -rate;
    }
}

TEST_F(GeometryTest, QuarterYawAndOrientation) {
    ModelCoords coords, uncoords;
    EXPECT_EQ(brushCoords(kUnit, {0, 16384, 0}, kUnit, &coords, &uncoords), 1.0f);
    EXPECT_TRUE(near(transformByCoords({1, 0, 0}, coords.point), {0, 1, 0}, 1e-6f));
    EXPECT_TRUE(near(transformByCoords({0, 1, 0}, uncoords.point), {1, 0, 0}, 1e-6f));

    struct Case {
        Vector main;
        float orientation;
    };
    // The orientation is a sign and not a product: two negative axes cancel to 1, (2, 3, 4) gives
    // 1 and not 24, and a zero axis gives 0.
    const Case cases[] = {{{-1, 1, 1}, -1}, {{-1, -1, 1}, 1}, {{0, 1, 1}, 0}, {{2, 3, 4}, 1}};
    for (const Case& entry : cases) {
        BrushScale main{entry.main, 0.3f, 1};
        EXPECT_EQ(brushCoords(main, {100, 200, 300}, kUnit, &coords, &uncoords), entry.orientation);
        // With X scaled by 0 no true inverse exists, yet both frames must still hold finite
        // numbers.
        EXPECT_TRUE(finite(coords.point) && finite(coords.direction));
        EXPECT_TRUE(finite(uncoords.point) && finite(uncoords.direction));
    }
    // A zero post scale as well, with a sheer on the zero axis.
    EXPECT_EQ(brushCoords(kUnit, {}, {{1, 0, 1}, 0.7f, 3}, &coords, &uncoords), 0.0f);
    EXPECT_TRUE(finite(coords.point) && finite(uncoords.point) && finite(uncoords.direction));
}

// The six faces of the cube [-1, 1]^3, wound so that their normals point out.
std::vector<Poly> cubeFaces() {
    std::vector<Poly> faces;
    for (int axis = 0; axis < 3; ++axis) {
        for (float sign : {1.0f, -1.0f}) {
            // Multiplying v by the sign reverses the winding on the negative side. For axis 0 the
            // corners run (1, -1, -1), (1, 1, -1) on one face and (-1, -1, 1), (-1, 1, 1) on the
            // other, so both normals point away from the centre.
            auto corner = [&](float u, float v) {
                float c[3];
                c[axis] = sign;
                c[(axis + 1) % 3] = u;
                c[(axis + 2) % 3] = v * sign;
                return Vector{c[0], c[1], c[2]};
            };
            Poly face = polygon({corner(-1, -1), corner(1, -1), corner(1, 1), corner(-1, 1)});
            computeNormal(face);
            face.base = face.vertices[0];
            faces.push_back(face);
        }
    }
    return faces;
}

TEST_F(GeometryTest, FramesInvertAndKeepNormalsOutward) {
    const Vector mainScales[] = {{1, 1, 1},      {2, 0.5f, 3}, {-1, 1, 1},
                                 {-2, -1, 0.5f}, {1, -3, -2},  {-1, -1, -1}};
    const Vector postScales[] = {{1, 1, 1}, {-1, 2, 1}, {0.5f, 0.5f, 4}};
    const float rates[] = {-0.8f, -0.6f, -0.3f, 0.3f, 0.6f, 0.8f};
    const Rotator rotations[] = {{0, 0, 0}, {0, 16384, 0}, {3000, -12000, 7000}, {INT_MAX, INT_MIN, 49152}};
    const Vector pre{0.5f, -0.25f, 0.1f}, post{100, 50, -20};
    const std::vector<Poly> faces = cubeFaces();
    for (const Poly& face : faces)
        ASSERT_GT(geometry::dot(face.normal, face.vertices[0]), 0.0f);

    int index = 0;
    for (const Vector& mainScale : mainScales) {
        for (const Vector& postScale : postScales) {
            for (uint8_t axis = 0; axis < 8; ++axis) {
                const float rate = rates[index % 6];
                const Rotator rotation = rotations[index % 4];
                ++index;
                BrushScale main{mainScale, rate, axis};
                // The index has already been advanced here, so the post rate is the negated entry
                // three places after the main one: -0.8 is paired with -0.3, and 0.3 with 0.8.
                BrushScale postBrush{postScale, -rates[(index + 2) % 6], uint8_t(7 - axis)};
                SCOPED_TRACE(testing::Message()
                             << "case " << index << " axis " << int(axis) << " rate " << rate);
                ModelCoords coords, uncoords;
                float orientation = brushCoords(main, rotation, postBrush, &coords, &uncoords);
                // G after F gives every point back.
                for (Vector p : {Vector{1, 0, 0}, Vector{0, 1, 0}, Vector{0, 0, 1}, Vector{3, -2, 5}})
                    EXPECT_TRUE(near(transformByCoords(transformByCoords(p, coords.point), uncoords.point), p,
                                     1e-4f));

                // The cube's centre is the origin, so it moves as any vertex does: pre is
                // subtracted, the frame applied, post added. It stays inside the moved cube, which
                // makes the dot product below a test for outward normals.
                const Vector centre = transformByCoords(-pre, coords.point) + post;
                for (const Poly& source : faces) {
                    Poly moved = source;
                    transform(moved, coords, pre, post, orientation);
                    EXPECT_GT(geometry::dot(moved.normal, moved.vertices[0] - centre), 0.0f);
                    // The normal is worked out again from the vertex order. A mirror that turned
                    // the normal without reversing the winding, or the reverse, would show up
                    // here.
                    Poly check = moved;
                    ASSERT_EQ(computeNormal(check), 1);
                    EXPECT_TRUE(near(check.normal, moved.normal, 1e-4f));
                }
            }
        }
    }
}

} // namespace
} // namespace vc::test
