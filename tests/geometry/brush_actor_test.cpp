// The actor form of the brush frames on a Brush actor of the sample game data.

#include "tests/geometry/geometry_fixture.h"
#include "tests/support/sandbox.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/property.h"
#include "engine/core/struct.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"

namespace vc::test {
namespace {

// Writes one scale record: three floats of scale, the sheer rate at byte 12 and the axis at byte
// 16. A failed ASSERT here leaves only this helper; the test itself goes on.
void writeScale(UObject* brush, int64_t offset, const BrushScale& value) {
    ASSERT_TRUE(writeField(brush, offset, value.scale));
    ASSERT_TRUE(writeField(brush, offset + 12, value.sheerRate));
    ASSERT_TRUE(writeField(brush, offset + 16, value.sheerAxis));
}

TEST_F(GeometryTest, BrushActorFramesMatchThePureForm) {
    ASSERT_FALSE(kitGameDataDir().empty()) << "KELVOX_GAME_DATA is not set";
    ::testing::internal::CaptureStderr();
    // The engine must be started before the class lookup and before the offsets are used; what it
    // prints meanwhile is dropped.
    startEngine(kitGameDataDir().string());
    ::testing::internal::GetCapturedStderr();
    UClass* cls = objects::findClass("Engine.Brush");
    ASSERT_NE(cls, nullptr);

    // The script struct Scale holds the vector, the float and the byte where the frames read them.
    UProperty* mainScale = cls->findProperty(Name("MainScale"));
    ASSERT_NE(mainScale, nullptr);
    ASSERT_NE(mainScale->structType, nullptr);
    // The frames read these members by fixed offsets, so a script struct laid out differently
    // would feed them wrong values without any error.
    const std::pair<const char*, int64_t> members[] = {{"Scale", 0}, {"SheerRate", 12}, {"SheerAxis", 16}};
    for (auto [name, offset] : members) {
        UProperty* member = mainScale->structType->findProperty(Name(name));
        ASSERT_NE(member, nullptr) << name;
        EXPECT_EQ(member->offset, offset) << name;
    }
    ASSERT_EQ(offsets::Brush::MainScale, mainScale->offset);

    UObject* brush = objects::constructObject(cls, nullptr, Name(), 0);
    ASSERT_NE(brush, nullptr);
    // The class defaults: unit scales, no rotation.
    ModelCoords coords;
    // A null pointer is accepted for a frame that the caller doesn't want.
    EXPECT_EQ(brushCoords(brush, &coords, nullptr), 1.0f);
    EXPECT_TRUE(near(transformByCoords({1, 2, 3}, coords.point), {1, 2, 3}, 0));

    // One negative factor mirrors the brush: the scales multiply to -2 * 1 * 3 * 0.5 = -3, hence
    // the orientation of -1 below. Sheer and rotation don't change that sign.
    const BrushScale main{{-2, 1, 3}, 0.6f, 4}, post{{1, 0.5f, 1}, -0.3f, 1};
    const Rotator rotation{1000, 16384, -3000};
    writeScale(brush, offsets::Brush::MainScale, main);
    writeScale(brush, offsets::Brush::PostScale, post);
    ASSERT_TRUE(writeField(brush, offsets::Actor::Rotation, rotation));

    ModelCoords expected, expectedBack, actual, actualBack;
    // The form taking plain values gives the reference; the actor form must read the same values
    // from the fields and reach the same frames.
    float orientation = brushCoords(main, rotation, post, &expected, &expectedBack);
    EXPECT_EQ(brushCoords(brush, &actual, &actualBack), orientation);
    EXPECT_EQ(orientation, -1.0f);
    // Each axis goes through the frames by itself, so an error along one can't hide behind
    // another. The tolerance is zero because both forms start from identical values.
    for (Vector p : {Vector{1, 0, 0}, Vector{0, 1, 0}, Vector{0, 0, 1}}) {
        EXPECT_TRUE(near(transformByCoords(p, actual.point), transformByCoords(p, expected.point), 0));
        EXPECT_TRUE(
            near(transformByCoords(p, actual.direction), transformByCoords(p, expected.direction), 0));
        EXPECT_TRUE(
            near(transformByCoords(p, actualBack.point), transformByCoords(p, expectedBack.point), 0));
    }
}

} // namespace
} // namespace vc::test
