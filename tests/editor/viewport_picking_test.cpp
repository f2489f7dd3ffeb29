// Picking actors along a ray and in orthographic panes, and picking surfaces
// of levels built by the level rebuild.

#include "editor/app/viewport_camera.h"
#include "tests/editor/viewport_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vc::test {
namespace {

using editor::OrthoView;
using vector_ops::dot;

Vector unit(const Vector& v) {
    return vc::unitVector(v);
}

class ViewportPicking : public ViewportFixture {};

TEST_F(ViewportPicking, ActorsAlongARay) {
    const Vector origin{0, 0, 0}, along{1, 0, 0};
    UObject* far = place("Engine.Pawn", {300, 0, 0});
    UObject* nearer = place("Engine.Pawn", {200, 0, 0});
    UObject* twin = place("Engine.Pawn", {200, 0, 0});
    EXPECT_EQ(editor::pickActor({far, nearer, twin}, origin, along), nearer);
    // At equal distance the earlier one stays.
    EXPECT_EQ(editor::pickActor({far, twin, nearer}, origin, along), twin);
    EXPECT_EQ(editor::pickActor({}, origin, along), nullptr);

    // Seen from above: a ray that enters the cylinder through its top cap is
    // not a hit (only the side is tested); one that enters through the side is.
    UObject* pawn = place("Engine.Pawn", {200, 0, 0}, 20, 40);
    const Vector high{0, 0, 500};
    EXPECT_EQ(editor::pickActor({pawn}, high, unit({200, 0, -460})), nullptr);
    EXPECT_EQ(editor::pickActor({pawn}, {0, 0, 20}, unit({200, 0, -20})), pawn);
    // Passing just under the bottom misses.
    EXPECT_EQ(editor::pickActor({pawn}, {0, 0, -41}, along), nullptr);
    // Straight down onto it: no side to meet.
    EXPECT_EQ(editor::pickActor({pawn}, {200, 0, 500}, {0, 0, -1}), nullptr);
    // From inside the cylinder the exit counts.
    EXPECT_EQ(editor::pickActor({pawn}, {200, 0, 0}, along), pawn);
    // Behind the origin: no hit.
    EXPECT_EQ(editor::pickActor({pawn}, {400, 0, 0}, along), nullptr);
}

TEST_F(ViewportPicking, SkippedActorsAndTheSmallestCylinder) {
    const Vector origin{0, 0, 0}, along{1, 0, 0};
    UObject* behind = place("Engine.Pawn", {500, 0, 0});
    UObject* brush = place("Engine.Brush", {100, 0, 0});
    UObject* mover = place("Engine.Mover", {110, 0, 0});
    UObject* zone = place("Engine.ZoneInfo", {120, 0, 0});
    UObject* hidden = place("Engine.Pawn", {130, 0, 0});
    writeBoolField(hidden, offsets::Actor::bHiddenEd, true);
    EXPECT_EQ(editor::pickActor({brush, mover, zone, hidden, behind}, origin, along), behind);

    // A radius or height of 0 counts as 8.
    UObject* thin = place("Engine.Pawn", {200, 7.5f, 0}, 0, 0);
    UObject* aside = place("Engine.Pawn", {200, 8.5f, 0}, 0, 0);
    EXPECT_EQ(editor::pickActor({thin}, origin, along), thin);
    EXPECT_EQ(editor::pickActor({aside}, origin, along), nullptr);
    EXPECT_EQ(editor::pickActor({thin}, {0, 0, 7.5f}, along), thin);
    EXPECT_EQ(editor::pickActor({thin}, {0, 0, 8.5f}, along), nullptr);
}

TEST_F(ViewportPicking, OrthographicPicking) {
    // Zoom 1 with the centre at the origin: one unit a pixel from (100, 100).
    const OrthoView top{"Top", 0, 1, 1.0f, 0, 0, 1.0f};
    const ImVec2 corner{0, 0}, size{200, 200}, mouse{100, 100};
    UObject* five = place("Engine.Pawn", {0, 5, 0});
    UObject* three = place("Engine.Pawn", {3, 0, 0});
    UObject* alsoThree = place("Engine.Pawn", {0, -3, 999});
    UObject* eight = place("Engine.Pawn", {8, 0, 0});
    UObject* brush = place("Engine.Brush", {1, 0, 0});
    auto hiddenEd = [](UObject* actor) { return readBoolField(actor, offsets::Actor::bHiddenEd); };
    EXPECT_EQ(editor::pickActorOrtho(top, {five, three}, mouse, corner, size, hiddenEd), three);
    EXPECT_EQ(editor::pickActorOrtho(top, {five, three, alsoThree}, mouse, corner, size, hiddenEd), three);
    EXPECT_EQ(editor::pickActorOrtho(top, {alsoThree, three}, mouse, corner, size, hiddenEd), alsoThree);
    EXPECT_EQ(editor::pickActorOrtho(top, {eight}, mouse, corner, size, hiddenEd), nullptr);
    // Brushes take part by their Location.
    EXPECT_EQ(editor::pickActorOrtho(top, {three, brush}, mouse, corner, size, hiddenEd), brush);
    writeBoolField(three, offsets::Actor::bHiddenEd, true);
    EXPECT_EQ(editor::pickActorOrtho(top, {five, three}, mouse, corner, size, hiddenEd), five);
    // In the Front view the Y offset does not count, Z does.
    const OrthoView front{"Front", 0, 2, -1.0f, 0, 0, 1.0f};
    EXPECT_EQ(editor::pickActorOrtho(front, {eight, alsoThree, five}, mouse, corner, size, {}), five);
}

TEST_F(ViewportPicking, SurfacesOfARoom) {
    buildRoom();
    const Vector centre{0, 0, 256};
    // Every wall, the floor and the ceiling, straight on and at a slant.
    const Vector looks[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1},
                            {1, 0.5f, 0}, {0.3f, -1, 0.2f}, {-1, 0.9f, -0.45f}};
    for (const Vector& look : looks) {
        SCOPED_TRACE(testing::Message() << look.X << " " << look.Y << " " << look.Z);
        const Vector d = unit(look);
        const int32_t surface = editor::pickSurface(level(), centre, d);
        ASSERT_GE(surface, 0);
        // The wall faces the camera and is the one whose plane the ray reaches first.
        const Vector n = surfaceNormal(surface);
        const float reach[3] = {512, 512, 256}, along[3] = {d.X, d.Y, d.Z};
        int axis = 0;
        for (int a = 1; a < 3; ++a)
            if (reach[a] * std::fabs(along[axis]) < reach[axis] * std::fabs(along[a])) axis = a;
        Vector expected;
        (axis == 0 ? expected.X : axis == 1 ? expected.Y : expected.Z) = along[axis] > 0 ? -1.0f : 1.0f;
        EXPECT_GT(dot(n, expected), 0.999f);
    }
    // No level, or a level without model: nothing.
    EXPECT_EQ(editor::pickSurface(nullptr, centre, {1, 0, 0}), -1);
    UModel* built = level()->model;
    level()->model = nullptr;
    EXPECT_EQ(editor::pickSurface(level(), centre, {1, 0, 0}), -1);
    level()->model = built;
}

TEST_F(ViewportPicking, NodesFacingAwayAreNeverPicked) {
    buildRoom();
    // Outside, beyond the +X wall, looking back in: that wall turns away, so
    // the far wall is hit.
    const int32_t surface = editor::pickSurface(level(), {600, 0, 256}, {-1, 0, 0});
    ASSERT_GE(surface, 0);
    EXPECT_GT(dot(surfaceNormal(surface), {1, 0, 0}), 0.999f);
    EXPECT_EQ(editor::pickSurface(level(), {600, 0, 256}, {1, 0, 0}), -1);
}

TEST_F(ViewportPicking, ThroughACorridorIntoTheNextRoom) {
    buildTwoRooms();
    // The first room's +X wall has the corridor's mouth cut out of it.
    const int32_t far = editor::pickSurface(level(), {0, 0, 0}, {1, 0, 0});
    ASSERT_GE(far, 0);
    const UModel& m = *model();
    EXPECT_FLOAT_EQ(m.points[size_t(m.surfaces[size_t(far)].base)].X, 640);
    // Beside the mouth the first room's wall is met.
    const int32_t wall = editor::pickSurface(level(), {0, 64, 0}, {1, 0, 0});
    ASSERT_GE(wall, 0);
    bool onNearWall = false;
    for (const BspNode& node : m.nodes)
        if (node.surface == wall) onNearWall |= std::fabs(node.plane.W * node.plane.X - 128) < 0.01f;
    EXPECT_TRUE(onNearWall);
}

// A damaged node is left out, as if it were not there.
TEST_F(ViewportPicking, DamagedNodesAreSkipped) {
    buildRoom();
    const Vector centre{0, 0, 256};
    const int32_t wall = editor::pickSurface(level(), centre, {1, 0, 0});
    ASSERT_GE(wall, 0);
    withEachDamage(wall, [&](const Damage&) { EXPECT_EQ(editor::pickSurface(level(), centre, {1, 0, 0}), -1); });
    // The other walls are still found while one is damaged.
    withEachDamage(wall, [&](const Damage&) { EXPECT_GE(editor::pickSurface(level(), centre, {-1, 0, 0}), 0); });
    EXPECT_EQ(editor::pickSurface(level(), centre, {1, 0, 0}), wall);
}

} // namespace
} // namespace vc::test
