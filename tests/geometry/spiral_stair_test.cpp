// The spiral stair builder: its checks in order and the headroom warning, the
// faces of its three kinds of step with and without fills, the mirror image,
// and closure with the volumes of the unfilled stairs.

#include "tests/geometry/brush_check.h"
#include "tests/geometry/native_builder_checks.h"

#include "editor/geometry/native_builders.h"

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vc::test {
namespace {

class SpiralStairTest : public NativeBuilderTest {};

NativeBuilder spiral(std::initializer_list<std::pair<const char*, double>> values) {
    return builderWith("SpiralStair", values);
}

// The kinds of step: A stepped underside, B sloped underside, C sloped underside and tread.
enum StepKind { A, B, C };

struct Variant {
    StepKind kind;
    bool fi = false, fe = false;
    double N = 8, C = 8, Hs = 16, T = 32, Ro = 240, Ri = 64, Rw = 256;
    bool cw = true, align = true;
};

NativeBuilder spiral(const Variant& v) {
    return spiral({{"OuterSRad", v.Ro},
                   {"InnerSRad", v.Ri},
                   {"StepHeight", v.Hs},
                   {"StepThickness", v.T},
                   {"OuterWallRadius", v.Rw},
                   {"NumSteps", v.N},
                   {"CycleNum", v.C},
                   {"AlignSide", v.align},
                   {"Clockwise", v.cw},
                   {"IntFill", v.fi},
                   {"ExtFill", v.fe},
                   {"CeilingSloped", v.kind != A},
                   {"SurfaceSloped", v.kind == C}});
}

// The volume of an unfilled stair: N slabs of the sector's area and the
// step thickness. A sloped underside under a flat tread (kind B, all steps
// but the flat last one) cuts its ramp along the diagonal from the outer
// corner at a to the inner one at b, which removes the prisms under the two
// triangles: ½(Ro − Ri)·sin dθ·Hs·(2·Ro + Ri)/3.
double spiralVolume(const Variant& v) {
    const double step = 2 * std::numbers::pi / v.C;
    double Ro = v.Ro, Ri = v.Ri;
    if (v.align) {
        Ro /= std::cos(step / 2);
        Ri /= std::cos(step / 2);
    }
    const double sector = 0.5 * (Ro * Ro - Ri * Ri) * std::sin(step);
    const double ramp = 0.5 * (Ro - Ri) * std::sin(step) * v.Hs * (2 * Ro + Ri) / 3;
    return v.N * sector * v.T - (v.kind == B ? (v.N - 1) * ramp : 0);
}

TEST_F(SpiralStairTest, ChecksInOrderAndTheHeadroomWarning) {
    const std::string sloped =
        "Step Thickness must be Equal to or Greater than the Step Height for Sloped Ceiling.";
    const std::string stepped = "You Cannot have a Sloped Step with a Stepped Ceiling.";
    const std::string radius = "The Inner Stair Radius must be Less than the Outer Stair Radius.";
    const std::string wall = "The Outer Wall Radius must be Greater than the Outer Stair Radius.";
    const std::string positive = "You must use Positive non-zero values.";
    const std::string cycle = "You must have at least 3 Steps per 360 degrees.";
    const std::string bump = "Normal People will BUMP their heads on the steps above!";
    expectChecks({
        {spiral({{"CeilingSloped", 1}, {"StepThickness", 8}}), sloped},
        {spiral({{"CeilingSloped", 1}, {"StepThickness", 16}}), ""},
        {spiral({{"SurfaceSloped", 1}}), stepped},
        {spiral({{"InnerSRad", 240}, {"OuterSRad", 240}}), radius},
        {spiral({{"ExtFill", 1}, {"OuterWallRadius", 240}}), wall},
        {spiral({{"ExtFill", 1}, {"OuterWallRadius", 241}}), ""},
        {spiral({{"OuterWallRadius", 240}}), ""},
        {spiral({{"StepThickness", 0}}), positive},
        {spiral({{"OuterWallRadius", 0}}), positive},
        {spiral({{"OuterWallRadius", 0.9}}), positive},
        {spiral({{"InnerSRad", -1}}), positive},
        {spiral({{"StepHeight", 0}}), positive},
        {spiral({{"NumSteps", 0}}), positive},
        {builderWithout(builderDefaults("SpiralStair"), "NumSteps"), positive},
        {spiral({{"CycleNum", 2}}), cycle},
        {{"SpiralStair", {}}, radius},
        // In order: each of these fails the earliest of its checks.
        {spiral({{"CeilingSloped", 1}, {"StepThickness", 8}, {"SurfaceSloped", 1}, {"InnerSRad", 300}}),
         sloped},
        {spiral({{"SurfaceSloped", 1}, {"InnerSRad", 300}}), stepped},
        {spiral({{"InnerSRad", 300}, {"ExtFill", 1}, {"OuterWallRadius", 100}}), radius},
        {spiral({{"ExtFill", 1}, {"OuterWallRadius", 100}, {"StepThickness", 0}}), wall},
        {spiral({{"StepThickness", 0}, {"CycleNum", 2}}), positive},
        {spiral({{"CycleNum", 2}, {"NumSteps", 1e9}}), cycle},
        // Less than 48 units of headroom under a full turn: built, with a warning.
        {spiral({{"NumSteps", 3}, {"CycleNum", 3}, {"StepHeight", 15}}), bump, true},
        {spiral({{"NumSteps", 3}, {"CycleNum", 3}, {"StepHeight", 16}}), ""},
        {spiral({{"NumSteps", 2}, {"CycleNum", 3}, {"StepHeight", 15}}), ""},
    });
}

TEST_F(SpiralStairTest, FacesOfEachKindAndFill) {
    struct Case {
        Variant variant;
        size_t faces;
    };
    const Case cases[] = {
        {{A}, 48},
        {{A, false, true}, 78},
        {{A, true, false}, 56},
        {{A, true, true}, 86},
        {{B}, 49},
        {{B, true, true}, 89},
        {{C}, 66},
        {{C, true, true}, 90},
        {{A, true, true, 20, 13}, 6 * 20 - 40 + 2 * (20 + 13 - 2) + 6 + 3 * 13},
        {{C, true, false, 3, 14}, 8 * 3 + 2 - 6 + (3 + 14 - 1) + 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.variant.kind << " fills " << c.variant.fi
                                        << c.variant.fe << " N " << c.variant.N << " C " << c.variant.C);
        ASSERT_TRUE(runNativeBuilder(spiral(c.variant), brush, nullptr));
        EXPECT_EQ(written().size(), c.faces);
        EXPECT_EQ(readField<Name>(brush, offsets::Actor::Group), Name("SPIRAL"));
    }

    // The faces' item names in order, as runs of equal names.
    using Runs = std::vector<std::pair<std::string, int>>;
    auto runs = [&] {
        Runs found;
        for (const std::string& name : itemNames(written()))
            if (!found.empty() && found.back().first == name)
                ++found.back().second;
            else
                found.push_back({name, 1});
        return found;
    };
    Runs walls;
    for (int k = 0; k < 8; ++k)
        walls.insert(walls.end(), {{"Outer", 1}, {"Inner", 1}});
    Runs b = {{"Step", 8}, {"Rise", 9}};
    b.insert(b.end(), walls.begin(), walls.end());
    b.push_back({"Ceiling", 16});
    const Runs fills = {{"CenterPost", 15}, {"OuterInt", 15}, {"Base", 1}, {"Top", 1},
                        {"Outer", 8},       {"Base", 8},      {"Top", 8}};
    Runs bFilled = {{"Step", 8}, {"Rise", 9}, {"Ceiling", 16}};
    bFilled.insert(bFilled.end(), fills.begin(), fills.end());
    Runs cFilled = {{"Rise", 2}, {"Ceiling", 16}, {"Step", 16}};
    cFilled.insert(cFilled.end(), fills.begin(), fills.end());
    ASSERT_TRUE(runNativeBuilder(spiral(Variant{B}), brush, nullptr));
    EXPECT_EQ(runs(), b);
    ASSERT_TRUE(runNativeBuilder(spiral(Variant{B, true, true}), brush, nullptr));
    EXPECT_EQ(runs(), bFilled);
    ASSERT_TRUE(runNativeBuilder(spiral(Variant{C, true, true}), brush, nullptr));
    EXPECT_EQ(runs(), cFilled);

    ASSERT_TRUE(runNativeBuilder(builderDefaults("SpiralStair"), brush, nullptr));
    std::vector<std::string> order(16, "Step");
    order.insert(order.end(), 16, "Rise");
    for (int k = 0; k < 8; ++k)
        order.insert(order.end(), {"Inner", "Outer"});
    EXPECT_EQ(itemNames(written()), order);
    // The stair rises by a step height a step, from the base at −N·Hs/2.
    const Extent e = extent(written());
    EXPECT_EQ(e.lo.Z, -64);
    EXPECT_EQ(e.hi.Z, 80);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(extent({written()[k]}).hi.Z, -64 + 16 * k) << k;
        EXPECT_EQ(extent({written()[8 + k]}).lo.Z, -32 + 16 * k) << k;
    }
    // The snapping floors, so mirror-image corners differ in the last digit.
    bool right = false, left = false;
    for (const Poly& poly : written())
        for (const Vector& v : poly.vertices) {
            right = right || (v.X == 26.5096f && v.Y == 64);
            left = left || (v.X == -26.5097f && v.Y == 64);
        }
    EXPECT_TRUE(right);
    EXPECT_TRUE(left);
}

TEST_F(SpiralStairTest, CentrePostCaps) {
    std::vector<size_t> base, top;
    auto caps = [&](double cycle) {
        base.clear();
        top.clear();
        ASSERT_TRUE(runNativeBuilder(spiral({{"IntFill", 1}, {"CycleNum", cycle}}), brush, nullptr));
        for (const Poly& poly : written()) {
            if (poly.itemName == Name("Base")) base.push_back(poly.vertices.size());
            if (poly.itemName == Name("Top")) top.push_back(poly.vertices.size());
        }
    };
    caps(14);
    EXPECT_EQ(base, (std::vector<size_t>{7, 7, 6}));
    EXPECT_EQ(top, (std::vector<size_t>{7, 7, 6}));
    caps(13);
    EXPECT_EQ(base, (std::vector<size_t>{7, 7, 5}));
    caps(12);
    EXPECT_EQ(base, std::vector<size_t>{12});
    EXPECT_EQ(top, std::vector<size_t>{12});
    // The caps close the post at the top and the base, its flat sides
    // touching the circle of the inner radius.
    const Extent top12 = extent({written().back()}), base12 = extent({written()[written().size() - 2]});
    EXPECT_EQ(top12.lo.Z, 80);
    EXPECT_EQ(top12.hi.Z, 80);
    EXPECT_EQ(base12.hi.Z, -64);
    EXPECT_NEAR(top12.hi.X, 64, 2e-4);
}

TEST_F(SpiralStairTest, CounterClockwiseIsTheMirrorImage) {
    for (const Variant& v :
         {Variant{A}, Variant{B, true, false}, Variant{C, true, true}, Variant{A, true, true, 20, 13}}) {
        SCOPED_TRACE(testing::Message() << "kind " << v.kind << " fills " << v.fi << v.fe);
        ASSERT_TRUE(runNativeBuilder(spiral(v), brush, nullptr));
        const std::vector<Poly> plain = written();
        Variant mirrored = v;
        mirrored.cw = false;
        ASSERT_TRUE(runNativeBuilder(spiral(mirrored), brush, nullptr));
        expectMirrored(plain);
    }
    // An absent Clockwise reads as off.
    ASSERT_TRUE(runNativeBuilder(spiral(Variant{A, false, false, 8, 8, 16, 32, 240, 64, 256, false}), brush,
                                 nullptr));
    const std::vector<Poly> counter = written();
    ASSERT_TRUE(
        runNativeBuilder(builderWithout(builderDefaults("SpiralStair"), "Clockwise"), brush, nullptr));
    expectUnchanged(counter, Name("SPIRAL"));
}

TEST_F(SpiralStairTest, StairsAreClosed) {
    struct Case {
        Variant variant;
        bool volume; // unfilled: the volume is known
    };
    std::vector<Case> cases;
    for (StepKind kind : {A, B, C})
        for (int fills = 0; fills < 4; ++fills) {
            cases.push_back({{kind, bool(fills & 1), bool(fills & 2)}, fills == 0});
            cases.push_back({{kind, bool(fills & 1), bool(fills & 2), 20, 13}, fills == 0});
            cases.push_back({{kind, bool(fills & 1), bool(fills & 2), 16, 14, 12, 40}, fills == 0});
        }
    for (StepKind kind : {A, B, C}) {
        // Fewer steps than a turn, where the fills leave the post open; one step.
        cases.push_back({{kind, false, false, 5}, true});
        cases.push_back({{kind, false, false, 1, 3}, true});
        // Counter-clockwise, and without aligned sides.
        cases.push_back({{kind, true, true, 9, 8, 16, 32, 240, 64, 256, false}, false});
        cases.push_back({{kind, true, true, 9, 8, 16, 32, 240, 64, 256, true, false}, false});
        cases.push_back({{kind, false, false, 9, 8, 16, 32, 240, 64, 256, false, false}, true});
    }
    // Sloped undersides where thickness and step height are equal (triangular walls).
    cases.push_back({{B, false, false, 8, 8, 16, 16}, true});
    cases.push_back({{B, true, true, 8, 8, 16, 16}, false});
    cases.push_back({{C, true, true, 8, 8, 16, 16}, false});
    // Slabs thinner than a step, standing apart.
    cases.push_back({{A, false, false, 8, 8, 16, 8}, true});
    cases.push_back({{A, true, true, 12, 6, 24, 8, 300, 20, 400}, false});
    for (const Case& c : cases) {
        const Variant& v = c.variant;
        SCOPED_TRACE(testing::Message()
                     << "kind " << v.kind << " fills " << v.fi << v.fe << " N " << v.N << " C " << v.C
                     << " Hs " << v.Hs << " T " << v.T << " cw " << v.cw << " align " << v.align);
        ASSERT_TRUE(runNativeBuilder(spiral(v), brush, nullptr));
        const std::optional<double> volume = c.volume ? std::optional(spiralVolume(v)) : std::nullopt;
        EXPECT_TRUE(checkBrush(written(), {.volume = volume}));
    }
}

} // namespace
} // namespace vc::test
