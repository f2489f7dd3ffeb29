/*
 * Connects a builder's name to the function that makes its brush, and supplies the default
 * parameters and the shared ways of reading them. A caller takes an entry from the parameter
 * table, may change its values, and passes it to the dispatcher, which hands the whole entry to
 * the matching function. Parameters are looked up by name, so their order does not affect a
 * lookup.
 */
#include "editor/geometry/native_builders.h"

#include "editor/geometry/round_builders.h"
#include "editor/geometry/spiral_stair.h"
#include "editor/geometry/stair_builders.h"
#include "engine/core/saturating.h"

#include <cmath>
#include <string>

namespace vc {
namespace {

struct Dispatch {
    const char* name;
    NativeBuilderFunction build;
};

// The builders runNativeBuilder knows, by exact name.
const Dispatch kBuilders[] = {
    {"LinearStair", buildLinearStair},
    {"CurvedStair", buildCurvedStair},
    {"SpiralStair", buildSpiralStair},
    {"Sphere", buildSphere},
    {"Volumetric", buildVolumetric},
    {"Tube", buildTube},
};

BuilderParam integer(const char* name, double value) {
    return {name, value, true, false};
}
BuilderParam decimal(const char* name, double value) {
    return {name, value, false, false};
}
BuilderParam boolean(const char* name, double value) {
    return {name, value, false, true};
}

} // namespace

// Each builder name here must also stand in kBuilders, or running the entry fails as unknown. A
// misspelt parameter name gives no error: its lookup just yields 0.
std::vector<NativeBuilder> builderParams() {
    return {
        {"LinearStair",
         {integer("StepWidth", 256), integer("StepLength", 32), integer("StepHeight", 16),
          integer("NumSteps", 8), integer("FirstStep", 0)}},
        {"CurvedStair",
         {integer("InnerRad", 240), integer("StepWidth", 256), integer("StepHeight", 16),
          integer("NumSteps", 4), decimal("CurveAngle", 90), integer("FirstStep", 0), boolean("CCWSelect", 0),
          boolean("AlignSide", 1)}},
        {"SpiralStair",
         {integer("OuterSRad", 240), integer("InnerSRad", 64), integer("StepHeight", 16),
          integer("StepThickness", 32), integer("OuterWallRadius", 256), integer("NumSteps", 8),
          integer("CycleNum", 8), boolean("AlignSide", 1), boolean("Clockwise", 1), boolean("IntFill", 0),
          boolean("ExtFill", 0), boolean("CeilingSloped", 0), boolean("SurfaceSloped", 0)}},
        {"Sphere",
         {integer("OuterRadius", 512), integer("InnerRadius", 496), integer("RadialStripes", 8),
          integer("VerticalStripes", 4), boolean("IsHollow", 0)}},
        {"Volumetric", {integer("NumSheets", 2), decimal("Height", 128), decimal("Radius", 64)}},
        {"Tube",
         {integer("OuterRadius", 512), integer("InnerRadius", 496), integer("Height", 256),
          integer("Sides", 8), boolean("Hollow", 0), boolean("AlignSide", 1)}},
    };
}

bool runNativeBuilder(const NativeBuilder& builder, UObject* brush, std::string* error) {
    if (error) error->clear();
    // The name is a std::string, so this compares characters, case included, not pointers.
    for (const Dispatch& entry : kBuilders)
        if (builder.name == entry.name) return entry.build(builder, brush, error);
    return builderFails(error, "Unknown brush builder");
}

double findBuilderParam(const NativeBuilder& builder, std::string_view name) {
    for (const BuilderParam& param : builder.params)
        if (param.name == name) return param.value;
    return 0;
}

int32_t builderFloor(const NativeBuilder& builder, std::string_view name) {
    // Flooring comes before the conversion so negative fractions go down: -2.5 gives -3, where a
    // plain cast would give -2.
    return saturatingInt(std::floor(findBuilderParam(builder, name)));
}

int32_t builderNearest(const NativeBuilder& builder, std::string_view name) {
    // In the default rounding mode 2.5 gives 2 and 3.5 gives 4.
    return saturatingInt(std::nearbyint(findBuilderParam(builder, name)));
}

bool builderFlag(const NativeBuilder& builder, std::string_view name) {
    // The value is tested unrounded, so 0.5 counts as on although builderFloor would give 0.
    return findBuilderParam(builder, name) != 0;
}

// The count is 64-bit so that a product of two 32-bit parameters fits, provided the caller widens
// before multiplying.
bool withinFaceLimit(int64_t faces, std::string* error) {
    if (faces <= kMaxBuilderFaces) return true;
    // The number in this text is written by hand and must follow kMaxBuilderFaces.
    return builderFails(error, "The brush would have more than 100000 faces");
}

bool builderFails(std::string* error, const char* message) {
    if (error) *error = message;
    return false;
}

} // namespace vc
