// The sphere, tube and volumetric builders: their checks in order, their faces
// and corners, closure and the tube's volume, and hostile parameter values.

#include "tests/geometry/brush_check.h"
#include "tests/geometry/native_builder_checks.h"

#include "editor/geometry/native_builders.h"
#include "editor/geometry/poly.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <set>
#include <string>
#include <vector>

namespace vc::test {
namespace {

// Runs the built-in brush builders by name with changed parameters and checks either the message
// they give or the faces they write. The check tables pair a builder with its expected message,
// where an empty one stands for acceptance. The other tests reuse one brush: a successful run
// replaces its faces and a refused one leaves them, so faces needed later are copied before the
// next run. Face order counts, because faces are found by index, and tube volumes are compared
// with a formula worked out apart from the builder.
constexpr double inf = std::numeric_limits<double>::infinity();

class RoundBuilderTest : public NativeBuilderTest {
protected:
    // The order and the starting corner both count, and the tolerance is 0. The fatal size check
    // guards the indexing below, but it only leaves this helper: the calling test goes on.
    void expectCorners(const Poly& poly, const std::vector<Vector>& corners) {
        ASSERT_EQ(poly.vertices.size(), corners.size());
        for (size_t k = 0; k < corners.size(); ++k)
            EXPECT_TRUE(near(poly.vertices[k], corners[k], 0)) << k;
    }
    // The vertex counts of the written faces of that item name, in order.
    std::vector<size_t> sizesOf(const char* item) {
        std::vector<size_t> sizes;
        for (const Poly& poly : written())
            if (poly.itemName == Name(item)) sizes.push_back(poly.vertices.size());
        return sizes;
    }
};

// Values are doubles even for counts and flags, so a test can pass 3.7 stripes or NaN where a
// whole number is expected.
NativeBuilder with(const char* name, std::initializer_list<std::pair<const char*, double>> values) {
    return builderWith(name, values);
}

// S·½Ro²·sin dθ·H, less the inner prism when hollow, with the radii the side alignment gives.
double tubeVolume(double Ro, double Ri, double H, int S, bool hollow, bool align) {
    const double step = 2 * std::numbers::pi / S;
    // Side alignment puts the middle of each flat side, not the corners, at the given radius. With
    // 8 sides a radius of 512 becomes 512 / cos(22.5°), about 554.18.
    if (align) {
        Ro /= std::cos(step / 2);
        if (Ri != 0) Ri /= std::cos(step / 2);
    }
    // The volume for a radius of 1, which the squared radii then scale. A solid tube ignores its
    // inner radius, whatever it is.
    const double prism = S * 0.5 * std::sin(step) * H;
    return prism * (Ro * Ro - (hollow ? Ri * Ri : 0));
}

TEST_F(RoundBuilderTest, SphereChecksInOrder) {
    // Declared in the order in which the builder checks them.
    const std::string all = "You must give all numbers, and they all must be nonzero";
    const std::string shell = "The shell must be more than 10 units thick";
    const std::string small = "Outer radius must be at least 48, preferably larger";
    const std::string radial = "You need at least 3 radial stripes";
    const std::string vertical = "You need at least 2 vertical stripes";
    // A missing parameter counts as zero, and so does a radius of 0.5, which loses its fraction.
    // An inner radius of zero is refused even for a solid sphere, but the shell is measured only
    // for a hollow one: 512 - 501 = 11 passes and 512 - 502 = 10 does not. A radius below 48 gives
    // its message without stopping the build, as the sphere of radius 47 further down shows, so a
    // later check that fails replaces that message.
    expectChecks({
        {{"Sphere", {}}, all},
        {with("Sphere", {{"InnerRadius", 0}}), all},
        {with("Sphere", {{"InnerRadius", 0}, {"IsHollow", 1}}), all},
        {with("Sphere", {{"OuterRadius", 0.5}}), all},
        {with("Sphere", {{"RadialStripes", 0}}), all},
        {builderWithout(builderDefaults("Sphere"), "VerticalStripes"), all},
        {with("Sphere", {{"IsHollow", 1}, {"InnerRadius", 501}}), ""},
        {with("Sphere", {{"IsHollow", 1}, {"InnerRadius", 502}}), shell},
        {with("Sphere", {{"InnerRadius", 502}}), ""},
        {with("Sphere", {{"OuterRadius", 47}}), small, true},
        {with("Sphere", {{"OuterRadius", -100}}), small, true},
        {with("Sphere", {{"OuterRadius", 48}}), ""},
        {with("Sphere", {{"OuterRadius", 47}, {"RadialStripes", 2}}), radial},
        {with("Sphere", {{"VerticalStripes", 1}}), vertical},
        // In order: each of these fails the earlier of its checks.
        {with("Sphere", {{"IsHollow", 1}, {"InnerRadius", 600}, {"VerticalStripes", 0}}), all},
        {with("Sphere", {{"IsHollow", 1}, {"OuterRadius", 40}, {"InnerRadius", 35}, {"RadialStripes", 2}}),
         shell},
        {with("Sphere", {{"RadialStripes", 2}, {"VerticalStripes", 1}}), radial},
    });
}

TEST_F(RoundBuilderTest, SphereOfEqualHeightStripes) {
    ASSERT_TRUE(runNativeBuilder(builderDefaults("Sphere"), brush, nullptr));
    EXPECT_EQ(readField<Name>(brush, offsets::Actor::Group), Name("DOME"));
    // 8 radial by 4 vertical stripes.
    ASSERT_EQ(written().size(), 32u);
    std::set<float> levels;
    for (const Poly& poly : written()) {
        EXPECT_EQ(poly.itemName, Name("OUTSIDE"));
        for (const Vector& v : poly.vertices) {
            levels.insert(v.Z);
            if (std::fabs(v.Z) == 256) {
                // √(512² - 256²), the radius of the sphere's circle at that height.
                EXPECT_NEAR(std::hypot(v.X, v.Y), 443.4049, 2e-4);
            }
        }
    }
    // The set compares floats exactly, so a corner that misses its level by one rounding step
    // would add a sixth entry.
    EXPECT_EQ(levels, (std::set<float>{-512, -256, 0, 256, 512}));
    expectCorners(written()[0], {{0, 0, -512}, {313.5346f, 313.5346f, -256}, {443.4049f, 0, -256}});
    // Each radial stripe runs from the south pole's triangle to the north pole's.
    for (size_t i = 0; i < written().size(); ++i)
        EXPECT_EQ(written()[i].vertices.size(), i % 4 == 0 || i % 4 == 3 ? 3u : 4u) << i;

    // 3.7 is cut to 3, and with two vertical stripes each face touches a pole, so all 3 * 2 faces
    // are triangles.
    ASSERT_TRUE(
        runNativeBuilder(with("Sphere", {{"RadialStripes", 3.7}, {"VerticalStripes", 2}}), brush, nullptr));
    ASSERT_EQ(written().size(), 6u);
    for (const Poly& poly : written())
        EXPECT_EQ(poly.vertices.size(), 3u);
}

TEST_F(RoundBuilderTest, HollowSphereLinesItsShellWithTheInnerSphereReversed) {
    ASSERT_TRUE(runNativeBuilder(with("Sphere", {{"OuterRadius", 400}}), brush, nullptr));
    // A copy, since the next run overwrites the brush. A solid sphere of radius 400 serves as the
    // model for the hollow one's inner surface.
    const std::vector<Poly> inner = written();
    ASSERT_TRUE(runNativeBuilder(builderDefaults("Sphere"), brush, nullptr));
    const std::vector<Poly> outer = written();
    ASSERT_TRUE(runNativeBuilder(with("Sphere", {{"IsHollow", 1}, {"InnerRadius", 400}}), brush, nullptr));
    ASSERT_EQ(written().size(), 2 * 8 * 4u);
    for (size_t i = 0; i < outer.size(); ++i) {
        SCOPED_TRACE(i);
        // Outer and inner faces alternate, so solid face i is found at 2i and 2i + 1.
        const Poly& out = written()[2 * i];
        const Poly& in = written()[2 * i + 1];
        EXPECT_EQ(out.itemName, Name("OUTSIDE"));
        EXPECT_EQ(in.itemName, Name("INSIDE"));
        ASSERT_EQ(in.vertices.size(), inner[i].vertices.size());
        for (size_t k = 0; k < in.vertices.size(); ++k) {
            EXPECT_TRUE(near(out.vertices[k], outer[i].vertices[k], 0)) << k;
            // The reversed corners turn the inner faces toward the hollow: in a triangle, corner 0
            // matches corner 2 of the solid sphere.
            EXPECT_TRUE(near(in.vertices[k], inner[i].vertices[in.vertices.size() - 1 - k], 0)) << k;
        }
    }
}

TEST_F(RoundBuilderTest, TubeChecksInOrder) {
    const std::string tooFew = "You must have at least 3 Sides";
    const std::string solid = "You must have less than 100 Sides for Solid Tube";
    const std::string hollow = "You must have less than 45 Sides for Hollow Tube";
    const std::string inner = "The Inner Radius must be smaller than the Outer Radius";
    // The limits include their own number: 100 sides pass for a solid tube and 45 for a hollow
    // one. Sides lose their fraction, so 2.9 is too few, and a missing Hollow means solid. The
    // inner radius matters only when hollow. The last two rows fix the order: the upper side limit
    // comes first, then the inner radius, then the minimum of three sides.
    expectChecks({
        {{"Tube", {}}, tooFew},
        {with("Tube", {{"Sides", 100}}), ""},
        {with("Tube", {{"Sides", 101}}), solid},
        {with("Tube", {{"Sides", 45}, {"Hollow", 1}}), ""},
        {with("Tube", {{"Sides", 46}, {"Hollow", 1}}), hollow},
        {with("Tube", {{"Hollow", 1}, {"InnerRadius", 512}}), inner},
        {with("Tube", {{"Hollow", 1}, {"InnerRadius", 600}}), inner},
        {with("Tube", {{"InnerRadius", 600}}), ""},
        {builderWithout(builderDefaults("Tube"), "Sides"), tooFew},
        {with("Tube", {{"Sides", 2.9}}), tooFew},
        {builderWithout(with("Tube", {{"Sides", 101}}), "Hollow"), solid},
        {with("Tube", {{"Height", 0}}), ""},
        // In order: each of these fails the earlier of its checks.
        {with("Tube", {{"Sides", 46}, {"Hollow", 1}, {"InnerRadius", 600}}), hollow},
        {with("Tube", {{"Sides", 2}, {"Hollow", 1}, {"InnerRadius", 600}}), inner},
    });
    ASSERT_TRUE(runNativeBuilder(with("Tube", {{"Sides", 100}}), brush, nullptr));
    // 100 sides, and two caps cut into 100 / 5 = 20 fans each.
    EXPECT_EQ(written().size(), 140u);
    ASSERT_TRUE(runNativeBuilder(with("Tube", {{"Sides", 45}, {"Hollow", 1}}), brush, nullptr));
    // Four faces per side: outer, inner, bottom and top.
    EXPECT_EQ(written().size(), 180u);
}

TEST_F(RoundBuilderTest, TubeSidesAndCaps) {
    ASSERT_TRUE(runNativeBuilder(builderDefaults("Tube"), brush, nullptr));
    EXPECT_EQ(readField<Name>(brush, offsets::Actor::Group), Name("TUBE"));
    std::vector<std::string> order(8, "Outer");
    order.insert(order.end(), {"Base", "Top"});
    EXPECT_EQ(itemNames(written()), order);
    // The sides are aligned by default, so this one runs between the corners at 67.5° and 22.5°,
    // where 512 * tan(22.5°) = 212.0773.
    expectCorners(
        written()[0],
        {{212.0773f, 512, -128}, {212.0773f, 512, 128}, {512, 212.0773f, 128}, {512, 212.0773f, -128}});
    EXPECT_EQ(sizesOf("Base"), std::vector<size_t>{8});
    EXPECT_EQ(sizesOf("Top"), std::vector<size_t>{8});

    // Past 12 sides each cap is cut into fans of at most five sides.
    struct Fans {
        int sides;
        std::vector<size_t> pieces;
    };
    // A fan over s sides has s + 2 vertices. 13 sides split into 5 + 5 + 3, giving 7, 7 and 5; 16
    // leave a last fan of one side, a triangle.
    for (const Fans& c : {Fans{12, {12}}, Fans{13, {7, 7, 5}}, Fans{14, {7, 7, 6}}, Fans{16, {7, 7, 7, 3}}}) {
        ASSERT_TRUE(runNativeBuilder(with("Tube", {{"Sides", c.sides}}), brush, nullptr));
        EXPECT_EQ(sizesOf("Base"), c.pieces) << c.sides;
        EXPECT_EQ(sizesOf("Top"), c.pieces) << c.sides;
    }

    ASSERT_TRUE(runNativeBuilder(with("Tube", {{"Hollow", 1}}), brush, nullptr));
    order.clear();
    // A hollow tube's ends are one face per side instead of a whole cap, and the lower end is
    // named Bottom, not Base.
    for (const char* item : {"Outer", "Inner", "Bottom", "Top"})
        order.insert(order.end(), 8, item);
    EXPECT_EQ(itemNames(written()), order);

    // With no inner radius the inner prism collapses onto the axis.
    ASSERT_TRUE(runNativeBuilder(with("Tube", {{"Hollow", 1}, {"InnerRadius", 0}}), brush, nullptr));
    ASSERT_EQ(written().size(), 32u);
    // Faces 8 to 15 are the inner ones, which follow the 8 outer ones.
    for (size_t i = 8; i < 16; ++i)
        for (const Vector& v : written()[i].vertices) {
            EXPECT_EQ(v.X, 0) << i;
            EXPECT_EQ(v.Y, 0) << i;
        }
}

TEST_F(RoundBuilderTest, VolumetricSheets) {
    ASSERT_TRUE(runNativeBuilder(builderDefaults("Volumetric"), brush, nullptr));
    EXPECT_EQ(readField<Name>(brush, offsets::Actor::Group), Name("Volumetric"));
    ASSERT_EQ(written().size(), 2u);
    expectCorners(written()[0], {{64, 0, 64}, {64, 0, -64}, {-64, 0, -64}, {-64, 0, 64}});
    expectCorners(written()[1], {{0, 64, 64}, {0, 64, -64}, {-0.0001f, -64, -64}, {-0.0001f, -64, 64}});
    for (const Poly& poly : written()) {
        EXPECT_EQ(poly.itemName, Name("Sheet"));
        EXPECT_EQ(poly.polyFlags, 0x108u);
        // The number and the named flags are both pinned, so a changed constant shows up here too.
        EXPECT_EQ(poly.polyFlags, PolyFlag::TwoSided | PolyFlag::NotSolid);
    }
    ASSERT_TRUE(runNativeBuilder(with("Volumetric", {{"NumSheets", 2.7}}), brush, nullptr));
    EXPECT_EQ(written().size(), 2u);

    const std::string bad = "Bad parameters in brush builder";
    // One message covers all the checks. NumSheets loses its fraction, but Height and Radius keep
    // theirs, so 0.5 and 0.25 are accepted. NaN has to be refused although it compares false with
    // any number.
    expectChecks({
        {{"Volumetric", {}}, bad},
        {with("Volumetric", {{"NumSheets", 1}}), bad},
        {with("Volumetric", {{"Height", 0}}), bad},
        {with("Volumetric", {{"Radius", 0}}), bad},
        {with("Volumetric", {{"Radius", -1}}), bad},
        {with("Volumetric", {{"Height", NAN}}), bad},
        {builderWithout(builderDefaults("Volumetric"), "Radius"), bad},
        {with("Volumetric", {{"NumSheets", 3}, {"Height", 0.5}, {"Radius", 0.25}}), ""},
    });
}

TEST_F(RoundBuilderTest, BrushesAreClosedWithTheirVolumes) {
    // Every built-in builder's defaults; the volumetric sheets are only well formed.
    for (const NativeBuilder& builder : builderParams()) {
        ASSERT_TRUE(runNativeBuilder(builder, brush, nullptr)) << builder.name;
        EXPECT_TRUE(checkBrush(written(), {.solid = builder.name != "Volumetric"})) << builder.name;
    }
    struct Sphere {
        double Ro, Ri, nr, V;
        bool hollow;
    };
    // The cases take in the smallest stripe counts, odd counts, a radius under the advised 48 and
    // the thinnest whole-unit shell, 11. The solid ones carry an inner radius that must not show.
    for (const Sphere& c : {Sphere{512, 496, 3, 2, false}, Sphere{300, 100, 16, 9, true},
                            Sphere{47, 30, 5, 3, false}, Sphere{512, 501, 8, 4, true}}) {
        SCOPED_TRACE(testing::Message() << "sphere " << c.Ro << " " << c.nr << " " << c.V << " " << c.hollow);
        ASSERT_TRUE(runNativeBuilder(with("Sphere", {{"OuterRadius", c.Ro},
                                                     {"InnerRadius", c.Ri},
                                                     {"RadialStripes", c.nr},
                                                     {"VerticalStripes", c.V},
                                                     {"IsHollow", c.hollow}}),
                                     brush, nullptr));
        EXPECT_TRUE(checkBrush(written()));
    }
    struct Tube {
        double Ro, Ri, H;
        int S;
        bool hollow, align;
    };
    // These cover both sides of the 12-side cap limit, the largest side counts, and a shell one
    // unit thick. For that last tube cos(60°) doubles the radii to 200 and 198, so the volume is 3
    // * ½ * sin(120°) * 8 * (200² - 198²), about 8272.
    for (const Tube& c : {Tube{512, 496, 256, 8, false, true}, Tube{512, 496, 256, 8, true, true},
                          Tube{512, 496, 256, 8, true, false}, Tube{300, 0, 255, 13, false, true},
                          Tube{300, 0, 100, 14, false, false}, Tube{64, 32, 17, 100, false, true},
                          Tube{640, 200, 90, 45, true, true}, Tube{100, 99, 8, 3, true, true}}) {
        SCOPED_TRACE(testing::Message()
                     << "tube " << c.S << " sides, hollow " << c.hollow << " align " << c.align);
        ASSERT_TRUE(runNativeBuilder(with("Tube", {{"OuterRadius", c.Ro},
                                                   {"InnerRadius", c.Ri},
                                                   {"Height", c.H},
                                                   {"Sides", c.S},
                                                   {"Hollow", c.hollow},
                                                   {"AlignSide", c.align}}),
                                     brush, nullptr));
        EXPECT_TRUE(checkBrush(written(), {.volume = tubeVolume(c.Ro, c.Ri, c.H, c.S, c.hollow, c.align)}));
    }
    for (double sheets : {3.0, 7.0, 64.0}) {
        ASSERT_TRUE(
            runNativeBuilder(with("Volumetric", {{"NumSheets", sheets}, {"Height", 40.5}}), brush, nullptr));
        EXPECT_EQ(written().size(), size_t(sheets));
        EXPECT_TRUE(checkBrush(written(), {.solid = false})) << sheets;
    }
}

TEST_F(RoundBuilderTest, FaceLimitAndHostileValues) {
    ASSERT_TRUE(runNativeBuilder(builderDefaults("LinearStair"), brush, nullptr));
    // Taken from a successful build, so that a refused one has faces it could spoil.
    const std::vector<Poly> before = written();
    // Neither stripe count of the sphere passes the limit alone; their product, a million, does.
    for (const NativeBuilder& builder :
         {with("Sphere", {{"RadialStripes", 1000}, {"VerticalStripes", 1000}}),
          with("Volumetric", {{"NumSheets", 1e9}}), with("SpiralStair", {{"NumSteps", 1e6}})}) {
        SCOPED_TRACE(builder.name);
        std::string error;
        EXPECT_FALSE(runNativeBuilder(builder, brush, &error));
        EXPECT_EQ(error, "The brush would have more than 100000 faces");
        expectUnchanged(before, Name("GROUP"));
    }
    // Each parameter in turn gets values beyond the range of int32_t or not finite, for which C++
    // leaves a plain cast to an integer undefined.
    for (const char* name : {"Sphere", "Tube", "Volumetric", "SpiralStair"})
        for (const BuilderParam& param : builderDefaults(name).params)
            for (double value : {1e12, -1e12, double(NAN), inf, -inf}) {
                SCOPED_TRACE(testing::Message() << name << " " << param.name << " " << value);
                // Either outcome will do, since the same value may be refused for one parameter
                // and harmless for another.
                expectMessageOrFiniteBrush(builderWith(name, {{param.name.c_str(), value}}));
            }
}

TEST_F(RoundBuilderTest, ABrushWithoutModelIsReported) {
    for (const char* name : {"Sphere", "Tube", "Volumetric", "SpiralStair"}) {
        std::string error;
        EXPECT_FALSE(runNativeBuilder(builderDefaults(name), noModelBrush, &error)) << name;
        EXPECT_EQ(error, "The builder brush has no model") << name;
        // The caller may pass no error string; the result alone then reports the failure.
        EXPECT_FALSE(runNativeBuilder(builderDefaults(name), noPolysBrush, nullptr)) << name;
        // The group is still unset, so a refused build must not have named it first.
        EXPECT_EQ(readField<Name>(noModelBrush, offsets::Actor::Group), Name()) << name;
    }
}

} // namespace
} // namespace vc::test
