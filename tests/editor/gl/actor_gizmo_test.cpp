// The actor gizmo on a new map, driven through whole editor frames with a
// scripted gizmo layer: moves, scales and turns of the selection as one undo
// step per drag, drags that change nothing, and a drag whose actor is
// deleted under it.

#include "editor/geometry/brush_transform.h"
#include "editor/panels/actor_gizmo.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/editor/gizmo_drag.h"
#include "tests/fixtures/editor_checks.h"

#include <cmath>
#include <string>
#include <utility>

namespace vc::test {
namespace {

using editor::GizmoKind;
using editor::GizmoMatrix;

class ActorGizmoDrag : public GizmoDragFixture {
protected:
    void SetUp() override {
        GizmoDragFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(command("grid 16 1"));
        ASSERT_TRUE(command("camera -512 0 64 0 0"));
        frame();
    }
    UObject* spawn(const Vector& at) {
        UObject* actor = editor->spawnActor(objects::findClass("Engine.Light"), at, {}, nullptr);
        editor->refreshActorList();
        return actor;
    }
    size_t steps() const { return editor->history.undoCount(); }
};

TEST_F(ActorGizmoDrag, MoveSnapsThePrimaryAndKeepsTheOthersOffsets) {
    UObject* a = spawn({5, 3, 0});
    UObject* b = spawn({40, 50, 8});
    editor->setSelection({a, b});
    frame();
    EXPECT_EQ(gizmo->lastOperation, editor::GizmoOperation::Translate);
    EXPECT_EQ(gizmo->lastSpace, editor::GizmoSpace::World);
    EXPECT_FLOAT_EQ(gizmo->fed[12], 5);

    const size_t before = steps();
    press();
    EXPECT_TRUE(editor->gizmoDragging);
    moveTo([](const GizmoMatrix& m) { return translated(m, {37, 0, 0}); });
    const Vector at = locationOf(a);
    EXPECT_FLOAT_EQ(at.X, 48);
    EXPECT_FLOAT_EQ(at.Y, 0);
    EXPECT_FLOAT_EQ(locationOf(b).X, 83);
    EXPECT_FLOAT_EQ(locationOf(b).Y, 47);
    EXPECT_FLOAT_EQ(locationOf(b).Z, 8);
    EXPECT_EQ(editor::actorGizmoHint(GizmoKind::Move, editor->gizmoStartLocation, at, {}, {}, {}),
              "\uF22F  43, -3, 0   \uF291 43.1");
    release();
    EXPECT_FALSE(editor->gizmoDragging);
    EXPECT_FALSE(editor->history.isOpen());
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(editor->history.undoDescription(), "Move " + a->name.toString());
    ASSERT_TRUE(command("undo"));
    EXPECT_FLOAT_EQ(locationOf(a).X, 5);
    EXPECT_FLOAT_EQ(locationOf(b).X, 40);

    // A drag that ends where it began leaves no step.
    writeField(a, offsets::Actor::Location, Vector{16, 0, 0});
    const size_t after = steps();
    press();
    moveTo([](const GizmoMatrix& m) { return translated(m, {37, 0, 0}); });
    EXPECT_FLOAT_EQ(locationOf(a).X, 48);
    moveTo([](GizmoMatrix m) {
        m[12] = 17;
        return m;
    });
    EXPECT_FLOAT_EQ(locationOf(a).X, 16);
    release();
    EXPECT_EQ(steps(), after);
    EXPECT_FALSE(editor->history.isOpen());

    // A selected mover's base follows it.
    ASSERT_TRUE(command("addmover"));
    UObject* mover = editor->primaryActor;
    ASSERT_NE(mover, nullptr);
    frame();
    drag([](const GizmoMatrix& m) { return translated(m, {0, 64, 0}); });
    const Vector base = readField<Vector>(mover, offsets::Mover::BasePos);
    EXPECT_FLOAT_EQ(base.Y, locationOf(mover).Y);
    EXPECT_FLOAT_EQ(locationOf(mover).Y, 64);
}

TEST_F(ActorGizmoDrag, ScaleBrushesPerAxisAndOthersByTheFarthestFactor) {
    ASSERT_TRUE(command("gizmo scale"));
    UObject* light = spawn({100, 0, 0});
    writeField(light, offsets::Actor::DrawScale, 0.5f);
    setBrushMainScale(builder, {1, 0, 2});
    editor->setSelection({builder, light});
    ASSERT_EQ(editor->primaryActor, builder);
    frame();
    EXPECT_EQ(gizmo->lastOperation, editor::GizmoOperation::Scale);
    EXPECT_EQ(gizmo->lastSpace, editor::GizmoSpace::Local);

    // X doubled; the Y axis, of scale 0, at 0.0001 long counts as unchanged.
    drag([](GizmoMatrix m) {
        for (size_t i = 0; i < 3; ++i)
            m[i] *= 2;
        m[5] = 0.0001f;
        return m;
    });
    const Vector scale = brushMainScale(builder);
    EXPECT_FLOAT_EQ(scale.X, 2);
    EXPECT_NEAR(scale.Y, 0, 1e-6f);
    EXPECT_FLOAT_EQ(scale.Z, 2);
    EXPECT_FLOAT_EQ(readField<float>(light, offsets::Actor::DrawScale), 1);
    EXPECT_EQ(editor->history.undoDescription(), "Scale " + builder->name.toString());
    EXPECT_EQ(editor::actorGizmoHint(GizmoKind::Scale, {}, {}, {}, {}, {2, 1, 1}), "\uEA27  2 x 1 x 1");
}

TEST_F(ActorGizmoDrag, RotateSnapsInTheGizmoAndShowsTheTurn) {
    ASSERT_TRUE(command("rotgrid 8192 1"));
    ASSERT_TRUE(command("gizmo rotate"));
    UObject* a = spawn({0, 0, 0});
    UObject* b = spawn({64, 0, 0});
    writeField(b, offsets::Actor::Rotation, Rotator{0, 100, 0});
    editor->setSelection({a, b});
    frame();
    EXPECT_EQ(gizmo->lastOperation, editor::GizmoOperation::Rotate);
    EXPECT_EQ(gizmo->lastSpace, editor::GizmoSpace::Local);
    EXPECT_FLOAT_EQ(gizmo->lastSnap, 45);

    press();
    moveTo([](const GizmoMatrix&) { return editor::actorModelMatrix({}, {0, 16384, 0}, GizmoKind::Rotate, {}); });
    const Rotator turned = readField<Rotator>(a, offsets::Actor::Rotation);
    EXPECT_EQ(turned.Yaw % 8192, 0);
    EXPECT_EQ(turned.Yaw, 16384);
    EXPECT_EQ(readField<Rotator>(b, offsets::Actor::Rotation).Yaw, 16484);
    EXPECT_EQ(editor::actorGizmoHint(GizmoKind::Rotate, {}, {}, editor->gizmoStartRotation, turned, {}),
              "\uEF20  pitch 0\u00B0  yaw 90\u00B0  roll 0\u00B0");
    release();
    EXPECT_EQ(editor->history.undoDescription(), "Rotate " + a->name.toString());
}

// A delete during a drag ends it; the next drag opens a step of its own, and
// no drag commits a step it did not open.
TEST_F(ActorGizmoDrag, DeleteDuringADragEndsIt) {
    UObject* a = spawn({0, 0, 0});
    UObject* b = spawn({64, 64, 0});
    editor->selectActor(a);
    frame();
    press();
    moveTo([](const GizmoMatrix& m) { return translated(m, {16, 0, 0}); });
    ASSERT_TRUE(editor->history.isOpen());
    ASSERT_TRUE(command("delete"));
    EXPECT_FALSE(editor->history.isOpen());
    const size_t afterDelete = steps();
    EXPECT_EQ(editor->history.undoDescription(), "Delete " + a->name.toString());
    frame();
    EXPECT_FALSE(editor->gizmoDragging);

    gizmo->using_ = false;
    frame();
    editor->selectActor(b);
    frame();
    drag([](const GizmoMatrix& m) { return translated(m, {0, 32, 0}); });
    EXPECT_EQ(steps(), afterDelete + 1);
    EXPECT_EQ(editor->history.undoDescription(), "Move " + b->name.toString());
    EXPECT_FLOAT_EQ(locationOf(b).Y, 96);

    // A step another tool holds open is neither taken over nor committed.
    editor->history.begin(editor->level, {b}, "Other");
    const size_t open = steps();
    drag([](const GizmoMatrix& m) { return translated(m, {0, 32, 0}); });
    EXPECT_TRUE(editor->history.isOpen());
    EXPECT_EQ(steps(), open);
    editor->history.commit();
    EXPECT_EQ(editor->history.undoDescription(), "Other");
}

// A drag whose selection or gizmo kind another command changed ends at once:
// its own step is cancelled and the actors stand where the press found them.
TEST_F(ActorGizmoDrag, InterruptedDragPutsTheActorsBack) {
    UObject* a = spawn({0, 0, 0});
    UObject* b = spawn({64, 64, 0});
    const std::pair<const char*, std::string> interruptions[] = {
        {"select", "select " + b->name.toString()},
        {"gizmo kind", "gizmo rotate"},
    };
    for (const auto& [name, line] : interruptions) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(command("gizmo move"));
        editor->selectActor(a);
        frame();
        const size_t before = steps();
        press();
        moveTo([](const GizmoMatrix& m) { return translated(m, {32, 0, 0}); });
        ASSERT_FLOAT_EQ(locationOf(a).X, 32);
        ASSERT_TRUE(command(line));
        // Were the drag still taken as intact, this release would commit it.
        release();
        EXPECT_FALSE(editor->gizmoDragging);
        EXPECT_FALSE(editor->history.isOpen());
        EXPECT_EQ(steps(), before);
        EXPECT_FLOAT_EQ(locationOf(a).X, 0);
    }
}

} // namespace
} // namespace vc::test
