// The editor's actor services on a new map: class lookup and the class tree,
// new actors from templates, the actor list and selection, and the camera
// jumps.

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/editor/editor_kit.h"

#include <algorithm>
#include <cmath>

namespace vc::test {
namespace {

// The zone of the actor's Region.
UObject* regionOf(const UObject* actor) {
    return readField<PointRegion>(actor, offsets::Actor::Region).zone;
}

// Starts each test on a new map whose level lists three actors: the level's own at index 0, the
// builder brush at 1 and the player start at 2. The tests rely on these positions and on the count
// of three. If a fatal assertion fails in SetUp, the test body does not run.
class LevelActors : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        startEditor({});
        ASSERT_TRUE(editor->newMap("T"));
    }
    // spawnActor appends to the level's own list; the refresh then brings editor->actors, a
    // separate list, up to date. Without a template the actor is built from its class alone.
    UObject* spawn(const char* cls, const Vector& at, UObject* from = nullptr) {
        UObject* actor = editor->spawnActor(objects::findClass(cls), at, {}, from);
        editor->refreshActorList();
        return actor;
    }
    // A class made in memory in the package, under the parent.
    static UClass* makeClass(UObject* package, const char* name, UClass* parent) {
        // The object is registered and not deleted here. It has no place in the editor's class
        // tree until buildClassList() runs, so callers make their classes first.
        auto* cls = new UClass();
        cls->name = Name(name);
        cls->outer = package;
        cls->objectClass = objects::classClass();
        cls->superField = parent;
        objects::registerObject(cls);
        return cls;
    }
};

TEST_F(LevelActors, FindClassAndClassTree) {
    UClass* light = objects::findClass("Engine.Light");
    ASSERT_NE(light, nullptr);
    // A qualified name with an unknown package finds nothing, although the bare name Light would
    // match.
    EXPECT_EQ(editor->findClass("NoPkg.Light"), nullptr);
    EXPECT_EQ(editor->findClass("Light"), light);
    EXPECT_EQ(editor->findClass("Engine.Light"), light);
    EXPECT_EQ(editor->findClass("NoSuchClassAnywhere"), nullptr);

    UObject* package = objects::findOrCreatePackage(Name("TreeTest"));
    UClass* parent = makeClass(package, "TreeParent", editor->findClass("Actor"));
    // Names ignore case in the name table, so siblings differ in more than
    // case; bytes compare case-sensitively, and a prefix comes first.
    UClass* lower = makeClass(package, "qxc", parent);
    UClass* mixed = makeClass(package, "Qxa", parent);
    UClass* upper = makeClass(package, "QxB", parent);
    UClass* prefix = makeClass(package, "Qx", parent);
    UClass* gone = makeClass(package, "Gone", parent);
    // Gone is registered under the same parent, so only this mark keeps it out of the children
    // compared below.
    gone->pendingKill = true;
    editor->buildClassList();
    // Byte order gives Qx, QxB, Qxa, qxc: the prefix is shortest, B (0x42) sorts before a (0x61),
    // and Q (0x51) before q (0x71). The classes were made in another order, so creation order
    // would fail here.
    EXPECT_EQ(editor->classChildren[parent], (std::vector<UClass*>{prefix, upper, mixed, lower}));
    ASSERT_NE(editor->actorClass, nullptr);
    EXPECT_EQ(editor->actorClass->pathName(), "Engine.Actor");
    const std::vector<UClass*>& underActor = editor->classChildren[editor->actorClass];
    EXPECT_NE(std::find(underActor.begin(), underActor.end(), parent), underActor.end());
    EXPECT_NE(std::find(underActor.begin(), underActor.end(), editor->findClass("Brush")), underActor.end());
}

TEST_F(LevelActors, SpawnFromBrushTemplateCopiesItsModel) {
    UObject* builder = editor->level->actors[1];
    // This flag and the region below are set on the template to show that neither reaches the
    // copy.
    builder->objectFlags |= 0x02000000;
    writeField(builder, offsets::Actor::Region, PointRegion{editor->level->actors[0], 2, 5});
    UObject* copy = editor->spawnActor(builder->objectClass, {10, 20, 30}, {0, 16384, 0}, builder);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(editor->level->actors.back(), copy);
    // With a template the flags are the plain 0x70001 plus 0x300000; the 0x02000000 set on the
    // builder is absent.
    EXPECT_EQ(copy->objectFlags, 0x370001u);
    EXPECT_EQ(copy->outer, editor->level->outer);
    EXPECT_NE(copy->name, builder->name);
    EXPECT_EQ(readField<UObject*>(copy, offsets::Actor::Level), editor->level->actors[0]);
    EXPECT_EQ(regionOf(copy), nullptr);
    EXPECT_FLOAT_EQ(readField<Vector>(copy, offsets::Actor::Location).Y, 20.0f);
    EXPECT_EQ(readField<Rotator>(copy, offsets::Actor::Rotation).Yaw, 16384);

    // The casts give null for an empty Brush field or an object of another type, so the assertion
    // has to come before the pointers are used.
    auto* from = dynamic_cast<UModel*>(readField<UObject*>(builder, offsets::Actor::Brush));
    auto* model = dynamic_cast<UModel*>(readField<UObject*>(copy, offsets::Actor::Brush));
    ASSERT_TRUE(from && model && model->polys);
    EXPECT_NE(model, from);
    EXPECT_NE(model->polys, from->polys);
    EXPECT_EQ(model->objectFlags, from->objectFlags);
    EXPECT_EQ(model->polys->objectFlags, 0x70001u);
    ASSERT_EQ(model->polys->polys.size(), 6u);
    EXPECT_FLOAT_EQ(model->boundingBox.max.Z, 128.0f);
    // Changing a vertex of the copy must leave the source at 128 units from the origin, which
    // shows that the polygons are not shared. The absolute value makes the check independent of
    // which corner comes first.
    model->polys->polys[0].vertices[0].X = 999;
    EXPECT_FLOAT_EQ(std::abs(from->polys->polys[0].vertices[0].X), 128.0f);

    // Without a template: the plain flags, no model.
    UObject* light = editor->spawnActor(editor->findClass("Light"), {}, {}, nullptr);
    EXPECT_EQ(light->objectFlags, 0x70001u);
    EXPECT_EQ(readField<UObject*>(light, offsets::Actor::Brush), nullptr);
}

TEST_F(LevelActors, ActorListDropsVanishedActorsFromTheSelection) {
    UObject* a = spawn("Engine.Light", {1, 0, 0});
    UObject* b = spawn("Engine.Light", {2, 0, 0});
    // The three actors of the new map and the two lights.
    EXPECT_EQ(editor->actors.size(), 5u);
    editor->selectActor(a);
    editor->selection.insert(b);
    // Cleared here so the check after the refresh can show that dropping vanished actors does not
    // raise it again.
    editor->selectionChanged = false;
    objects::markPendingKill(a);
    // An actor that left the level's list also leaves the selection.
    editor->level->actors.pop_back();
    // The two lights vanish in different ways: a is still in the level's list but killed, while b,
    // spawned last, was popped from it. Both must go, which leaves the first three actors.
    editor->refreshActorList();
    EXPECT_EQ(editor->selectedActor, nullptr);
    EXPECT_TRUE(editor->selection.empty());
    EXPECT_FALSE(editor->selectionChanged);
    EXPECT_EQ(editor->actors.size(), 3u);

    // A level that lists an actor twice cannot hide a killed selected one.
    UObject* c = spawn("Engine.Light", {3, 0, 0});
    UObject* d = spawn("Engine.Light", {4, 0, 0});
    // Listing c twice makes up for the loss of d: the live entries are the first three actors and
    // c twice, five in all, as many as if c and d were both alive and listed once. Comparing
    // counts would therefore miss that d is gone.
    editor->level->actors.push_back(c);
    editor->selection = {c, d};
    objects::markPendingKill(d);
    editor->refreshActorList();
    EXPECT_EQ(editor->selection, (std::unordered_set<UObject*>{c}));
    EXPECT_EQ(editor->actors.size(), 5u);
}

TEST_F(LevelActors, SelectActorKeepsComponentsOnlyForTheSameActor) {
    UObject* builder = editor->actors[1];
    UObject* start = editor->actors[2];
    editor->selectActor(builder);
    editor->componentSelection = {{{1, 2, 3}}};
    editor->selectionChanged = false;
    editor->selectActor(builder);
    // Selecting the same actor again still reports a change, though its components stay selected.
    EXPECT_TRUE(editor->selectionChanged);
    EXPECT_EQ(editor->componentSelection.size(), 1u);
    editor->selectActor(start);
    EXPECT_TRUE(editor->componentSelection.empty());
    EXPECT_EQ(editor->selection, (std::unordered_set<UObject*>{start}));
    editor->selectActor(nullptr);
    EXPECT_TRUE(editor->selection.empty());
    EXPECT_EQ(editor->selectedActor, nullptr);
}

TEST_F(LevelActors, CameraJumps) {
    // No player start: the origin, the views centred there.
    UObject* start = editor->level->actors[2];
    editor->level->actors.pop_back();
    editor->refreshActorList();
    editor->cameraLocation = {5, 5, 5};
    editor->cameraRotation = {1, 2, 3};
    // Moved off the default so the check for 0.08 below proves that the jump resets the zoom.
    editor->orthoViews[0].zoom = 1;
    // A pane with a private camera follows the jump.
    editor->setPaneKind(0, editor::kPanePerspective);
    editor->cameraToPlayerStart();
    EXPECT_FLOAT_EQ(editor->cameraLocation.Z, 0.0f);
    EXPECT_EQ(editor->cameraRotation.Yaw, 0);
    for (const editor::OrthoView& view : editor->orthoViews) {
        EXPECT_FLOAT_EQ(view.centreU, 0.0f);
        EXPECT_FLOAT_EQ(view.centreV, 0.0f);
        EXPECT_FLOAT_EQ(view.zoom, 0.08f);
    }
    EXPECT_FLOAT_EQ(editor->panes[0].cameraLocation.Z, 0.0f);
    EXPECT_EQ(editor->panes[0].cameraRotation.Yaw, 0);
    editor->level->actors.push_back(start);
    editor->refreshActorList();

    // Focus: 256 units back along the view direction, orthographic centres on the actor.
    UObject* far = spawn("Engine.Light", {1000, 0, 0});
    // The actor is at X 1000 and a zero rotation looks along +X, so focusing puts the camera at
    // 1000 - 256 = 744.
    editor->selectActor(far);
    editor->cameraRotation = {0, 0, 0};
    // Focusing, unlike the jump to the player start, must keep a view's zoom.
    editor->orthoViews[1].zoom = 0.5f;
    editor->focusSelection();
    EXPECT_FLOAT_EQ(editor->cameraLocation.X, 744.0f);
    EXPECT_NEAR(editor->cameraLocation.Y, 0.0f, 1e-3);
    EXPECT_NEAR(editor->cameraLocation.Z, 0.0f, 1e-3);
    EXPECT_FLOAT_EQ(editor->orthoViews[0].centreU, 1000.0f);
    EXPECT_FLOAT_EQ(editor->orthoViews[1].centreU, 1000.0f);
    // The third view does not have X as its horizontal axis, so the actor's 1000 does not show up
    // in its centre.
    EXPECT_FLOAT_EQ(editor->orthoViews[2].centreU, 0.0f);
    EXPECT_FLOAT_EQ(editor->orthoViews[1].zoom, 0.5f);
    // A quarter turn of yaw, read modulo a turn: the camera stands on -Y.
    editor->cameraRotation = {65536, 16384 + 65536, 0};
    editor->focusSelection();
    EXPECT_NEAR(editor->cameraLocation.X, 1000.0f, 1e-2);
    EXPECT_NEAR(editor->cameraLocation.Y, -256.0f, 1e-2);
    EXPECT_FLOAT_EQ(editor->panes[0].cameraLocation.X, editor->cameraLocation.X);
    EXPECT_FLOAT_EQ(editor->panes[0].cameraLocation.Y, editor->cameraLocation.Y);
}

TEST_F(LevelActors, RegionsRestoreAndStore) {
    UObject* light = spawn("Engine.Light", {});
    UObject* zone = editor->level->actors[0];
    writeField(light, offsets::Actor::Region, PointRegion{zone, 7, 2});
    // Storing moves the zone into savedRegions and clears it on the actor; restoring with true
    // writes it back, and with false clears it again.
    editor->storeActorRegions();
    EXPECT_EQ(regionOf(light), nullptr);
    EXPECT_EQ(editor->savedRegions.at(light).zone, zone);
    editor->restoreActorRegions(true);
    EXPECT_EQ(regionOf(light), zone);
    editor->restoreActorRegions(false);
    EXPECT_EQ(regionOf(light), nullptr);
    // Only the zone is cleared; the leaf number stays in the actor's region.
    EXPECT_EQ(readField<PointRegion>(light, offsets::Actor::Region).leaf, 7);
    // A killed actor is left alone.
    objects::markPendingKill(light);
    editor->restoreActorRegions(true);
    // The zone was already null before the kill, so a restore that did not skip killed actors
    // would show here as a non-null zone.
    EXPECT_EQ(regionOf(light), nullptr);
}

TEST_F(LevelActors, RefreshAfterGeometryChange) {
    UObject* builder = editor->actors[1];
    // Fills the polygon cache, as the next lines fill the surface selection and the edges, so that
    // each check for emptiness has something to lose.
    editor->cachedBrushPolygons(builder);
    editor->selectedSurfaces = {1, 2};
    editor->levelEdges.push_back({});
    editor->level->actors.pop_back();
    editor->refreshAfterGeometryChange();
    EXPECT_EQ(editor->brushPolygonCache.size(), 0u);
    EXPECT_TRUE(editor->selectedSurfaces.empty());
    EXPECT_TRUE(editor->levelEdges.empty());
    // The actor list is rebuilt as well: one of the three actors was popped from the level above.
    EXPECT_EQ(editor->actors.size(), 2u);
}

} // namespace
} // namespace vc::test
