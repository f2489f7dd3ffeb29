// The straight and curved stair builders: their checks in order, their faces
// and corners, closure and volume, and hostile parameter values.

#include "tests/geometry/brush_check.h"
#include "tests/geometry/native_builder_checks.h"

#include "editor/geometry/native_builders.h"
#include "editor/geometry/stair_builders.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace vc::test {
namespace {

// Builds straight and curved stairs through runNativeBuilder and compares the faces left in the
// fixture's brush with hand-worked corners, counts and volumes. Two helpers work out the volume
// from the parameters alone, so the closure tests don't depend on the builders' own sums. Builds
// in a test share one brush, so a test that compares two of them copies the first result before
// the second build. Failed builds are checked as well, for their message and for leaving the brush
// as it was. This constant is the infinite parameter value used for that.
constexpr double stairInf = std::numeric_limits<double>::infinity();

class StairBuilderTest : public NativeBuilderTest {};

// W·L·Σ(t_k − zb), with the base and treads as the straight stair places them.
double linearVolume(double W, double L, double Hs, int N, double F) {
    // The floors put the stair on whole units while keeping the first step F taller than the rest.
    // With Hs 16, N 3 and F 8, H is 48, zb is -28 and t0 is -20, so the first tread lies at -4, 24
    // above the base, and the last at 28.
    const double H = Hs * N, zb = std::floor(-(H + F) / 2), t0 = std::floor((F - H) / 2);
    double sum = 0;
    for (int k = 1; k <= N; ++k)
        sum += t0 + k * Hs - zb;
    return W * L * sum;
}

// Σ ½(Ro² − Ri²)·|sin dθ|·(t_k − B), with the radii the side alignment gives.
double curvedVolume(double innerRad, double width, double Hs, int N, float angle, double F, bool align) {
    // The angle of one step in radians, with the division done in float first. It is negative for
    // a negative curve angle. 90 degrees in 4 steps gives 22.5 degrees a step.
    const double step = 2 * std::numbers::pi / double(360.0f / angle) / N;
    double Ri = innerRad, Ro = innerRad + width;
    if (align) {
        // Alignment pushes the corners out so that the middle of each flat side, not its corners,
        // lies at the given radius, then rounds to whole units. For 240 and 496 at 22.5 degrees a
        // step, the division by cos 11.25° gives 244.7 and 505.7, so 245 and 506.
        Ri = std::nearbyint(Ri / std::cos(step / 2));
        Ro = std::nearbyint(Ro / std::cos(step / 2));
    }
    // B lies F below zc, so column k is k·Hs + F high. With 5 steps of 7 and F 3, zc is -19 and B
    // is -22, and the first tread at -12 stands 10 above the base.
    const double zc = std::floor(-(N * Hs + F) / 2), B = zc - F;
    double sum = 0;
    for (int k = 1; k <= N; ++k)
        sum += zc + k * Hs - B;
    // The area between the two chords of one step, not between arcs. The absolute value keeps the
    // volume positive when the stair turns the other way.
    return 0.5 * (Ro * Ro - Ri * Ri) * std::fabs(std::sin(step)) * sum;
}

TEST_F(StairBuilderTest, LinearStairChecksInOrder) {
    const std::string positive =
        "You must use positive, non-zero values for Length, Width, Height, and Number of Steps.";
    const std::string cube = "A 1-step Staircase is a cube. Use the cube brush.";
    const std::string many = "Sorry, you must have 45 or fewer steps.";
    // An empty message means the build must succeed. Fractions are cut off here: a length of 0.9
    // fails as not positive, and 1.99 steps count as 1. With one step and a width of 0 the
    // positive check wins over the cube check.
    expectChecks({
        {{"LinearStair", {}}, positive},
        {builderWith("LinearStair", {{"StepWidth", 0}}), positive},
        {builderWith("LinearStair", {{"StepLength", 0.9}}), positive},
        {builderWith("LinearStair", {{"StepHeight", -16}}), positive},
        {builderWith("LinearStair", {{"NumSteps", 0}}), positive},
        {builderWithout(builderDefaults("LinearStair"), "StepLength"), positive},
        {builderWith("LinearStair", {{"NumSteps", 1}, {"StepWidth", 0}}), positive},
        {builderWith("LinearStair", {{"NumSteps", 1}}), cube},
        {builderWith("LinearStair", {{"NumSteps", 1.99}}), cube},
        {builderWith("LinearStair", {{"NumSteps", 46}}), many},
        {builderWith("LinearStair", {{"NumSteps", 45}, {"FirstStep", -8}}), ""},
        {builderWithout(builderDefaults("LinearStair"), "FirstStep"), ""},
    });
    ASSERT_TRUE(runNativeBuilder(builderWith("LinearStair", {{"NumSteps", 45}}), brush, nullptr));
    // Four faces a step (rise, tread and a strip on either side) plus the back and the base: 4·45
    // + 2 = 182.
    EXPECT_EQ(written().size(), 182u);
}

TEST_F(StairBuilderTest, LinearStairSpansAndSteps) {
    struct Case {
        NativeBuilder builder;
        Vector lo, hi;
    };
    // The second case has odd sizes, to show which way halves go. A width of 255 runs from -128 to
    // 127, and 3 steps of 31 are 93 long, from -47 to 46. The tolerance of 0 below demands exact
    // corners.
    const Case cases[] = {
        {builderDefaults("LinearStair"), {-128, -128, -64}, {128, 128, 64}},
        {builderWith("LinearStair",
                     {{"StepWidth", 255}, {"StepLength", 31}, {"NumSteps", 3}, {"FirstStep", 8}}),
         {-128, -47, -28},
         {127, 46, 28}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(runNativeBuilder(c.builder, brush, nullptr));
        const Extent e = extent(written());
        EXPECT_TRUE(near(e.lo, c.lo, 0));
        EXPECT_TRUE(near(e.hi, c.hi, 0));
    }
    // The last case's first rise stands from the base at -28 to its tread at -4.
    EXPECT_EQ(extent({written()[0]}).lo.Z, -28);
    EXPECT_EQ(extent({written()[0]}).hi.Z, -4);

    // Step 1 of the defaults is the box X -128..128, Y -128..-96, Z -64..-48.
    ASSERT_TRUE(runNativeBuilder(builderDefaults("LinearStair"), brush, nullptr));
    const Extent rise = extent({written()[0]}), tread = extent({written()[1]});
    EXPECT_TRUE(near(rise.lo, {-128, -128, -64}, 0));
    EXPECT_TRUE(near(rise.hi, {128, -128, -48}, 0));
    EXPECT_TRUE(near(tread.lo, {-128, -128, -48}, 0));
    EXPECT_TRUE(near(tread.hi, {128, -96, -48}, 0));
}

TEST_F(StairBuilderTest, LinearStairFaceOrderAndGroup) {
    // 2.6 steps are 2: two rises and steps, two side strips a side, and a base
    // from the back to the front of step 1.
    ASSERT_TRUE(runNativeBuilder(builderWith("LinearStair", {{"NumSteps", 2.6}}), brush, nullptr));
    EXPECT_EQ(itemNames(written()), (std::vector<std::string>{"Rise", "Step", "Rise", "Step", "Back", "Base",
                                                              "Side", "Side", "Side", "Side"}));
    EXPECT_EQ(readField<Name>(brush, offsets::Actor::Group), Name("GROUP"));
    // Two steps of 32 are 64 long and two of 16 are 32 high, which puts the base at Z -16 between
    // Y -32 and 32. The corners are compared by index, so the order around the face matters too.
    const Vector base[] = {{-128, 32, -16}, {128, 32, -16}, {128, -32, -16}, {-128, -32, -16}};
    ASSERT_EQ(written()[5].vertices.size(), 4u);
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(near(written()[5].vertices[k], base[k], 0)) << k;
    // The strips of the side at x0 come first, each from its step's front to the back.
    for (size_t i = 6; i < 10; ++i) {
        const Extent side = extent({written()[i]});
        EXPECT_EQ(side.lo.X, side.hi.X) << i;
        EXPECT_EQ(side.lo.X, i < 8 ? -128 : 128) << i;
        EXPECT_EQ(side.hi.Y, 32) << i;
        // Even indices are the strips of step 1, which start at the front of the stair; odd ones
        // belong to step 2, one step length further back.
        EXPECT_EQ(side.lo.Y, i % 2 == 0 ? -32 : 0) << i;
    }
}

TEST_F(StairBuilderTest, CurvedStairChecksInOrder) {
    const std::string spiral = "Use Spiral Staircase for 360 degree or greater angles.";
    const std::string first = "FirstStep must be zero(0) or greater.";
    const std::string positive = "All Values must be greater than 0.";
    const std::string division = "Division by zero";
    auto with = [](std::initializer_list<std::pair<const char*, double>> values) {
        return builderWith("CurvedStair", values);
    };
    // Unlike the straight stair, values here go to the nearest whole number with halves to even: a
    // FirstStep of -0.5 passes as 0 while -0.6 fails, and a StepHeight of 0.5 fails as 0. The
    // angle is compared unrounded, as 360.5 is turned down. A zero or NaN angle is reported last,
    // after the positive check.
    expectChecks({
        {with({{"CurveAngle", 360}}), ""},
        {with({{"CurveAngle", 360.5}}), spiral},
        {with({{"CurveAngle", stairInf}}), spiral},
        {with({{"CurveAngle", 0}}), division},
        {with({{"CurveAngle", NAN}}), division},
        {with({{"CurveAngle", -90}}), ""},
        {with({{"FirstStep", -0.5}}), ""},
        {with({{"FirstStep", -0.6}}), first},
        {{"CurvedStair", {}}, positive},
        {with({{"InnerRad", 0}}), positive},
        {with({{"StepWidth", 0}}), positive},
        {builderWithout(builderDefaults("CurvedStair"), "StepWidth"), positive},
        {with({{"StepHeight", 0.5}}), positive},
        {with({{"NumSteps", 0}}), positive},
        // In order: each of these fails the earlier of its two checks.
        {with({{"CurveAngle", 400}, {"FirstStep", -1}}), spiral},
        {with({{"FirstStep", -1}, {"InnerRad", 0}}), first},
        {with({{"InnerRad", 0}, {"CurveAngle", 0}}), positive},
    });
}

TEST_F(StairBuilderTest, CurvedStairDefaults) {
    ASSERT_TRUE(runNativeBuilder(builderDefaults("CurvedStair"), brush, nullptr));
    // The curved stair leaves the group at the empty name, where the straight one sets GROUP.
    EXPECT_EQ(readField<Name>(brush, offsets::Actor::Group), Name());
    // Five faces a step and one back for the whole stair: 5·4 + 1 = 21. Each step's tread
    // therefore sits at index 5·k, which the loop below relies on.
    ASSERT_EQ(written().size(), 21u);
    std::vector<std::string> order;
    for (int k = 0; k < 4; ++k)
        order.insert(order.end(), {"Step", "Base", "Rise", "Side", "Side"});
    order.push_back("Back");
    EXPECT_EQ(itemNames(written()), order);

    const Extent e = extent(written());
    EXPECT_EQ(e.lo.Z, -32);
    EXPECT_EQ(e.hi.Z, 32);
    for (int k = 0; k < 4; ++k) {
        const Extent tread = extent({written()[5 * k]});
        EXPECT_EQ(tread.lo.Z, -16 + 16 * k);
        EXPECT_EQ(tread.hi.Z, -16 + 16 * k);
    }
    // The aligned radii 506 and 245, at 0 and at 22.5 degrees: 506·cos 22.5° is 467.483 and
    // 506·sin 22.5° is 193.6378.
    const Vector firstTread[] = {
        {506, 0, -16}, {467.483f, 193.6378f, -16}, {226.3504f, 93.7574f, -16}, {245, 0, -16}};
    ASSERT_EQ(written()[0].vertices.size(), 4u);
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(near(written()[0].vertices[k], firstTread[k], 1e-4f)) << k;

    ASSERT_TRUE(runNativeBuilder(builderWith("CurvedStair", {{"NumSteps", 7}}), brush, nullptr));
    EXPECT_EQ(written().size(), 36u);
}

TEST_F(StairBuilderTest, CurvedStairTurningTheOtherWayIsTheMirrorImage) {
    struct Case {
        const char* param;
        double value;
    };
    // Counter-clockwise selected, or a negative angle: the same stair mirrored in Y.
    for (const Case& c : {Case{"CCWSelect", 1}, Case{"CurveAngle", -90}}) {
        SCOPED_TRACE(c.param);
        ASSERT_TRUE(runNativeBuilder(builderDefaults("CurvedStair"), brush, nullptr));
        // A copy, because the next build writes into the same brush.
        const std::vector<Poly> plain = written();
        ASSERT_TRUE(runNativeBuilder(builderWith("CurvedStair", {{c.param, c.value}}), brush, nullptr));
        expectMirrored(plain);
        // Mirroring keeps the volume, so the plain stair's angle of 90 serves for both cases.
        EXPECT_TRUE(checkBrush(written(), {.volume = curvedVolume(240, 256, 16, 4, 90, 0, true)}));
    }
}

TEST_F(StairBuilderTest, StairsAreClosedWithTheirVolumes) {
    struct Linear {
        double W, L, Hs;
        int N;
        double F;
    };
    // The third case has the maximum of 45 steps and a negative FirstStep: H is 225, the base lies
    // at -111 and the first tread at -109, so the first step is 2 high instead of 5. The last case
    // has a total height of 35, which makes both floors round.
    for (const Linear& c : {Linear{256, 32, 16, 8, 0}, Linear{255, 31, 16, 3, 8}, Linear{100, 7, 5, 45, -3},
                            Linear{33, 65, 17, 2, 1}}) {
        SCOPED_TRACE(testing::Message() << "linear " << c.W << " " << c.L << " " << c.Hs << " " << c.N);
        ASSERT_TRUE(runNativeBuilder(builderWith("LinearStair", {{"StepWidth", c.W},
                                                                 {"StepLength", c.L},
                                                                 {"StepHeight", c.Hs},
                                                                 {"NumSteps", c.N},
                                                                 {"FirstStep", c.F}}),
                                     brush, nullptr));
        EXPECT_TRUE(checkBrush(written(), {.volume = linearVolume(c.W, c.L, c.Hs, c.N, c.F)}));
    }
    struct Curved {
        double Ri, W, Hs;
        int N;
        float angle;
        double F;
        bool ccw, align;
    };
    // Among these are a full turn, a single step, and a negative angle with and without the
    // counter-clockwise switch, where the two reversals meet.
    for (const Curved& c :
         {Curved{240, 256, 16, 4, 90, 0, false, true}, Curved{240, 256, 16, 4, 90, 0, true, true},
          Curved{100, 50, 7, 5, 360, 3, false, true}, Curved{64, 33, 9, 1, 90, 0, false, false},
          Curved{300, 128, 16, 12, 270, 8, true, false}, Curved{240, 256, 16, 4, -45, 0, false, true},
          Curved{240, 256, 16, 4, -45, 0, true, true}}) {
        SCOPED_TRACE(testing::Message() << "curved " << c.N << " steps of " << c.angle << " ccw " << c.ccw);
        ASSERT_TRUE(runNativeBuilder(builderWith("CurvedStair", {{"InnerRad", c.Ri},
                                                                 {"StepWidth", c.W},
                                                                 {"StepHeight", c.Hs},
                                                                 {"NumSteps", c.N},
                                                                 {"CurveAngle", c.angle},
                                                                 {"FirstStep", c.F},
                                                                 {"CCWSelect", c.ccw},
                                                                 {"AlignSide", c.align}}),
                                     brush, nullptr));
        // Holds for the full turn as well, which has 26 faces for its 5 steps.
        EXPECT_EQ(written().size(), size_t(5 * c.N + 1));
        EXPECT_TRUE(
            checkBrush(written(), {.volume = curvedVolume(c.Ri, c.W, c.Hs, c.N, c.angle, c.F, c.align)}));
    }
}

TEST_F(StairBuilderTest, ABrushWithoutModelIsReported) {
    for (const char* name : {"LinearStair", "CurvedStair"}) {
        std::string error;
        EXPECT_FALSE(runNativeBuilder(builderDefaults(name), noModelBrush, &error)) << name;
        EXPECT_EQ(error, "The builder brush has no model") << name;
        // The error pointer is optional: a failure without one must still return false.
        EXPECT_FALSE(runNativeBuilder(builderDefaults(name), noPolysBrush, nullptr)) << name;
        EXPECT_FALSE(runNativeBuilder(builderDefaults(name), nullptr, &error)) << name;
        // The group must not be set before the brush is found to be unusable.
        EXPECT_EQ(readField<Name>(noModelBrush, offsets::Actor::Group), Name()) << name;
    }
}

TEST_F(StairBuilderTest, HostileValuesGiveAMessageOrAFiniteBrush) {
    for (const char* name : {"LinearStair", "CurvedStair"})
        for (const char* param : {"NumSteps", "StepWidth", "StepHeight"})
            for (double value : {1e12, -1e12, double(NAN), stairInf, -stairInf}) {
                SCOPED_TRACE(testing::Message() << name << " " << param << " " << value);
                expectMessageOrFiniteBrush(builderWith(name, {{param, value}}));
            }
    // An angle past the float range still gives finite corners.
    ASSERT_TRUE(runNativeBuilder(builderWith("CurvedStair", {{"CurveAngle", -stairInf}}), brush, nullptr));
    EXPECT_TRUE(allFinite(written()));
}

TEST_F(StairBuilderTest, CurvedStairFaceLimit) {
    // A straight stair comes first because its group is GROUP: a failed curved build that reset
    // the group would be noticed.
    ASSERT_TRUE(runNativeBuilder(builderDefaults("LinearStair"), brush, nullptr));
    const std::vector<Poly> before = written();
    // 20000 steps need 5·20000 + 1 = 100001 faces, the first count of steps past the limit. With
    // 2e9 steps the face count no longer fits in 32 bits, and the same message must still come
    // out.
    for (double steps : {20000.0, 2e9}) {
        std::string error;
        EXPECT_FALSE(runNativeBuilder(builderWith("CurvedStair", {{"NumSteps", steps}}), brush, &error));
        EXPECT_EQ(error, "The brush would have more than 100000 faces");
        expectUnchanged(before, Name("GROUP"));
    }
    ASSERT_TRUE(runNativeBuilder(builderWith("CurvedStair", {{"NumSteps", 1000}}), brush, nullptr));
    EXPECT_EQ(written().size(), 5001u);
}

} // namespace
} // namespace vc::test
