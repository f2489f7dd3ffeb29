// The built-in builders' parameter table, the dispatch by name, the parameter
// lookup and conversions, and the face limit.

#include "tests/geometry/builder_brush_fixture.h"
#include "tests/geometry/native_builder_params.h"

#include "editor/geometry/native_builders.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vc::test {
namespace {

TEST(NativeBuilderTable, SixBuildersWithTheirParametersInOrder) {
    enum Kind { D, I, B };
    struct Param {
        const char* name;
        double value;
        Kind kind;
    };
    struct Builder {
        const char* name;
        std::vector<Param> params;
    };
    // The order of builders and parameters is part of the check, because the loops below compare
    // by index.
    const Builder expected[] = {
        {"LinearStair",
         {{"StepWidth", 256, I},
          {"StepLength", 32, I},
          {"StepHeight", 16, I},
          {"NumSteps", 8, I},
          {"FirstStep", 0, I}}},
        {"CurvedStair",
         {{"InnerRad", 240, I},
          {"StepWidth", 256, I},
          {"StepHeight", 16, I},
          {"NumSteps", 4, I},
          {"CurveAngle", 90, D},
          {"FirstStep", 0, I},
          {"CCWSelect", 0, B},
          {"AlignSide", 1, B}}},
        {"SpiralStair",
         {{"OuterSRad", 240, I},
          {"InnerSRad", 64, I},
          {"StepHeight", 16, I},
          {"StepThickness", 32, I},
          {"OuterWallRadius", 256, I},
          {"NumSteps", 8, I},
          {"CycleNum", 8, I},
          {"AlignSide", 1, B},
          {"Clockwise", 1, B},
          {"IntFill", 0, B},
          {"ExtFill", 0, B},
          {"CeilingSloped", 0, B},
          {"SurfaceSloped", 0, B}}},
        {"Sphere",
         {{"OuterRadius", 512, I},
          {"InnerRadius", 496, I},
          {"RadialStripes", 8, I},
          {"VerticalStripes", 4, I},
          {"IsHollow", 0, B}}},
        {"Volumetric", {{"NumSheets", 2, I}, {"Height", 128, D}, {"Radius", 64, D}}},
        {"Tube",
         {{"OuterRadius", 512, I},
          {"InnerRadius", 496, I},
          {"Height", 256, I},
          {"Sides", 8, I},
          {"Hollow", 0, B},
          {"AlignSide", 1, B}}},
    };
    std::vector<NativeBuilder> table = builderParams();
    // This must stop the test on a mismatch, as the loop uses the table's size to index the
    // expected array. The parameter count is asserted for the same reason.
    ASSERT_EQ(table.size(), std::size(expected));
    for (size_t b = 0; b < table.size(); ++b) {
        SCOPED_TRACE(expected[b].name);
        EXPECT_EQ(table[b].name, expected[b].name);
        ASSERT_EQ(table[b].params.size(), expected[b].params.size());
        for (size_t p = 0; p < table[b].params.size(); ++p) {
            const BuilderParam& got = table[b].params[p];
            const Param& want = expected[b].params[p];
            EXPECT_EQ(got.name, want.name);
            EXPECT_EQ(got.value, want.value) << want.name;
            EXPECT_EQ(got.isInteger, want.kind == I) << want.name;
            EXPECT_EQ(got.isBoolean, want.kind == B) << want.name;
            EXPECT_FALSE(got.isInteger && got.isBoolean) << want.name;
        }
    }
    // Every call makes a new table: edits of one do not reach the next.
    table[0].params[0].value = 1;
    // The copy's first value is changed and then its whole list emptied, so a shared table would
    // show up as a wrong count or a value other than 256.
    table[0].params.clear();
    EXPECT_EQ(builderParams()[0].params.size(), 5u);
    EXPECT_EQ(builderParams()[0].params[0].value, 256);
}

TEST(NativeBuilderTable, ParametersAreFoundByTheirExactNameFirstMatchFirst) {
    // Height appears twice, with 5 and 9, and the lookup stops at the first. A name that differs
    // in case, is cut short or is empty finds nothing and gives 0, the same result as a parameter
    // whose value is 0.
    const NativeBuilder builder{
        "Test", {{"Height", 5, false, false}, {"Width", 7, true, false}, {"Height", 9, false, false}}};
    EXPECT_EQ(findBuilderParam(builder, "Height"), 5);
    EXPECT_EQ(findBuilderParam(builder, "Width"), 7);
    EXPECT_EQ(findBuilderParam(builder, "height"), 0);
    EXPECT_EQ(findBuilderParam(builder, "Heigh"), 0);
    EXPECT_EQ(findBuilderParam(builder, "Depth"), 0);
    EXPECT_EQ(findBuilderParam(builder, ""), 0);
    EXPECT_EQ(findBuilderParam(NativeBuilder{}, "Height"), 0);
}

TEST(NativeBuilderTable, ConversionsSaturateAndReadNotANumberAsZero) {
    constexpr int32_t top = std::numeric_limits<int32_t>::max();
    constexpr int32_t bottom = std::numeric_limits<int32_t>::min();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int32_t floored, nearest;
        bool flag;
    };
    // Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -0.5 gives 0, while the
    // floor of -0.5 is -1. Values beyond the int32 range stop at its ends. NaN converts to 0 but
    // still counts as a set flag, because it does not compare equal to zero. The last case lies
    // just below the upper end and must not saturate.
    const Case cases[] = {
        {2.6, 2, 3, true},
        {-0.5, -1, 0, true},
        {-0.6, -1, -1, true},
        {2.5, 2, 2, true},
        {3.5, 3, 4, true},
        {0, 0, 0, false},
        {-0.0, 0, 0, false},
        {NAN, 0, 0, true},
        {1e12, top, top, true},
        {-1e12, bottom, bottom, true},
        {inf, top, top, true},
        {-inf, bottom, bottom, true},
        {2147483646.5, 2147483646, 2147483646, true},
    };
    for (const Case& c : cases) {
        const NativeBuilder builder{"Test", {{"Value", c.value, false, false}}};
        EXPECT_EQ(builderFloor(builder, "Value"), c.floored) << c.value;
        EXPECT_EQ(builderNearest(builder, "Value"), c.nearest) << c.value;
        EXPECT_EQ(builderFlag(builder, "Value"), c.flag) << c.value;
    }
    // A missing parameter reads as 0, so its flag is off.
    EXPECT_FALSE(builderFlag(NativeBuilder{}, "Value"));

    std::string error = "kept";
    // The limit itself is allowed, and success leaves the caller's text alone; clearing a stale
    // message is the job of runNativeBuilder.
    EXPECT_TRUE(withinFaceLimit(100000, &error));
    EXPECT_EQ(error, "kept");
    EXPECT_FALSE(withinFaceLimit(100001, &error));
    EXPECT_EQ(error, "The brush would have more than 100000 faces");
    // The count is 64 bits wide. Cut to 32 bits, 2^40 would become 0 and pass the check. A null
    // error pointer must be accepted.
    EXPECT_FALSE(withinFaceLimit(int64_t(1) << 40, nullptr));
}

TEST_F(BuilderBrushTest, BuildersAreRunByTheirExactName) {
    // Wrong case, a prefix, an empty name, a trailing space and an added letter all have to fail.
    // The parameters remain the valid defaults of the straight stair, so the name is the one
    // reason for the failure.
    for (const char* name : {"linearstair", "Linear", "", "LinearStair ", "CurvedStairs"}) {
        NativeBuilder builder = builderDefaults("LinearStair");
        builder.name = name;
        std::string error = "stale";
        EXPECT_FALSE(runNativeBuilder(builder, brush, &error)) << name;
        EXPECT_EQ(error, "Unknown brush builder") << name;
        EXPECT_FALSE(runNativeBuilder(builder, brush, nullptr)) << name;
    }
    // None of the failed runs may have written faces to the brush.
    EXPECT_TRUE(written().empty());

    // The error text is emptied before the builder runs.
    std::string error = "stale";
    ASSERT_TRUE(runNativeBuilder(builderDefaults("LinearStair"), brush, &error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(written().size(), 34u);
    ASSERT_TRUE(runNativeBuilder(builderDefaults("CurvedStair"), brush, nullptr));
    // The second build replaces the first one's faces: 21 remain, where appending to the 34 would
    // give 55.
    EXPECT_EQ(written().size(), 21u);
    EXPECT_EQ(readField<Name>(brush, offsets::Actor::Group), Name());
}

} // namespace
} // namespace vc::test
