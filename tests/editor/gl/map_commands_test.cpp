// The dispatcher's own verbs on maps, actors and the builder brush, run on a
// new map in an initialised editor.

#include "editor/app/command_verbs.h"
#include "editor/geometry/poly_list_text.h"
#include "engine/core/class.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/core/temp_files.h"
#include "tests/editor/brush_faces.h"
#include "tests/editor/editor_kit.h"
#include "tests/fixtures/editor_checks.h"
#include "tests/support/sandbox.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace vc::test {
namespace {

// Reads the property from the actor's own storage, so a check sees what a verb stored there and
// not a value the editor shows.
Rotator rotationOf(const UObject* actor) {
    return readField<Rotator>(actor, offsets::Actor::Rotation);
}

// Every native list and value of the model, byte for byte.
std::string modelBytes(const UModel& m) {
    // Lists go in as their element count followed by their raw elements, so a list that changes
    // length changes the result even where the remaining bytes agree. Pointers go in as addresses:
    // an undo that put equal polygons into a different polygon list object would also show as a
    // difference.
    std::string out;
    auto add = [&out](const auto* values, size_t count) {
        out.append(reinterpret_cast<const char*>(&count), sizeof count);
        out.append(reinterpret_cast<const char*>(values), count * sizeof(*values));
    };
    auto list = [&add](const auto& values) { add(values.data(), values.size()); };
    list(m.vectors);
    list(m.points);
    list(m.nodes);
    list(m.surfaces);
    list(m.vertexPool);
    list(m.zones);
    list(m.lightMaps);
    list(m.lightBits);
    list(m.bounds);
    list(m.leafHulls);
    list(m.leaves);
    list(m.lights);
    // Single values pass through the same helper as a list of one, with a count of 1 in front.
    add(&m.sharedSideCount, 1);
    add(&m.polys, 1);
    add(&m.outside, 1);
    add(&m.polysLinked, 1);
    add(&m.boundingBox, 1);
    add(&m.boundingSphere, 1);
    return out;
}

// Fixture for verbs on a fresh map. The tests rely on its three actors and their order: the
// LevelInfo at index 0, the builder brush at 1 and a player start at 2. Further actors are
// appended behind these, so the first one a test adds makes the count 4.
class MapCommands : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        builder = startOnNewMap();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use builder
        // without checking it again.
        ASSERT_NE(builder, nullptr);
    }
    std::string name(const UObject* object) const { return object->name.toString(); }
    size_t undoCount() const { return editor->history.undoCount(); }

    UObject* builder = nullptr;
};

TEST_F(MapCommands, UndoAndRedoRefreshTheViewsWhetherOrNotAStepRan) {
    // The overlays and selections are filled by hand with values that belong to nothing. The undo
    // stack is still empty, so finding them empty after the command proves that the refresh runs
    // even when no step was undone.
    editor->levelEdges.push_back({});
    editor->selectedSurfaces = {1, 2};
    editor->componentSelection = {{Vector{}}};
    editor->statusText = "before";
    EXPECT_FALSE(command("undo"));
    EXPECT_EQ(editor->statusText, "nothing to undo");
    EXPECT_TRUE(editor->levelEdges.empty());
    EXPECT_TRUE(editor->selectedSurfaces.empty());
    EXPECT_TRUE(editor->componentSelection.empty());
    EXPECT_FALSE(command("redo"));
    EXPECT_EQ(editor->statusText, "nothing to redo");

    ASSERT_TRUE(command("add Light"));
    // Three actors of the new map plus the light. The undo below brings the count back to 3, the
    // redo to 4 again.
    EXPECT_EQ(editor->actors.size(), 4u);
    editor->componentSelection = {{Vector{}}};
    EXPECT_TRUE(command("undo"));
    EXPECT_EQ(editor->statusText, "undo done");
    EXPECT_EQ(editor->actors.size(), 3u);
    // The light was selected when its creation was undone, so the selection must let go of an
    // actor that has left the map.
    EXPECT_EQ(editor->selectedActor, nullptr);
    // Filled again so that the last check speaks for the redo and not for a clearing done by an
    // earlier command.
    editor->componentSelection = {{Vector{}}};
    EXPECT_TRUE(command("redo"));
    EXPECT_EQ(editor->statusText, "redo done");
    EXPECT_EQ(editor->actors.size(), 4u);
    EXPECT_TRUE(editor->componentSelection.empty());
}

TEST_F(MapCommands, SelectMatchesWholeNamesWithoutCase) {
    editor->statusText = "before";
    std::string upper = name(builder);
    // The cast matters: toupper is undefined for negative values, which a plain char can hold.
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(command("select " + upper));
    EXPECT_EQ(editor->selectedActor, builder);
    EXPECT_EQ(editor->selection.size(), 1u);
    // A select that succeeds leaves the status line alone; one that fails reports the name as
    // typed.
    EXPECT_EQ(editor->statusText, "before");
    // A leading part of a name is not enough to match, and the failed select keeps the earlier
    // selection.
    EXPECT_FALSE(command("select Brus"));
    EXPECT_EQ(editor->statusText, "no actor Brus");
    EXPECT_EQ(editor->selectedActor, builder);
    EXPECT_TRUE(command("builder"));
    EXPECT_EQ(editor->selectedActor, builder);
}

TEST_F(MapCommands, MoveMoveToAndRotateTheSelectionInOneStep) {
    editor->statusText = "before";
    // Nothing has been selected yet, so these verbs fail, leave the status as it was and record no
    // undo step.
    for (const char* line : {"move 1 0 0", "moveto 1 2 3", "rotate 1 0 0"}) {
        EXPECT_FALSE(command(line)) << line;
        EXPECT_EQ(editor->statusText, "before");
        EXPECT_EQ(undoCount(), 0u);
    }
    UObject* start = editor->actors[2];
    // The two actors stand 5 apart on each axis, so the checks below can tell a shift of the whole
    // selection from a placing of both actors on one spot.
    writeField(builder, offsets::Actor::Location, Vector{10, 20, 30});
    writeField(start, offsets::Actor::Location, Vector{15, 25, 35});
    // selectActor makes the builder the leading actor, the one that moveto places and that the
    // undo description names. The start joins through the selection set alone.
    editor->selectActor(builder);
    editor->selection.insert(start);

    // Numbers left out count as 0, so the target is (100, 0, 0). The builder goes there from (10,
    // 20, 30), a shift of (90, -20, -30), and the start takes the same shift from (15, 25, 35) to
    // (105, 5, 5).
    EXPECT_TRUE(command("moveto 100"));
    EXPECT_EQ(undoCount(), 1u);
    EXPECT_EQ(editor->history.undoDescription(), "Move " + name(builder));
    EXPECT_FLOAT_EQ(locationOf(builder).X, 100);
    EXPECT_FLOAT_EQ(locationOf(builder).Y, 0);
    EXPECT_FLOAT_EQ(locationOf(builder).Z, 0);
    EXPECT_FLOAT_EQ(locationOf(start).X, 105);
    EXPECT_FLOAT_EQ(locationOf(start).Y, 5);
    EXPECT_FLOAT_EQ(locationOf(start).Z, 5);

    // Reading stops at abc: X gets 1, while Y and Z stay 0 and the 7 is not used. The start
    // therefore goes from X 105 to 106 and keeps Z 5.
    EXPECT_TRUE(command("move 1 abc 7"));
    EXPECT_FLOAT_EQ(locationOf(start).X, 106);
    EXPECT_FLOAT_EQ(locationOf(start).Z, 5) << "numbers after a word that is none keep their default";
    EXPECT_EQ(undoCount(), 2u);

    // Fractions are cut towards zero: 100.9 becomes 100 and -3.7 becomes -3, where rounding down
    // would give -4. Both actors began at rotation 0, so they end with the same angles.
    EXPECT_TRUE(command("rotate 100.9 -3.7 0"));
    EXPECT_EQ(undoCount(), 3u);
    EXPECT_EQ(editor->history.undoDescription(), "Rotate " + name(builder));
    EXPECT_EQ(rotationOf(builder).Pitch, 100);
    EXPECT_EQ(rotationOf(builder).Yaw, -3);
    EXPECT_EQ(rotationOf(start).Pitch, 100);
    EXPECT_EQ(editor->statusText, "before");

    // One undo takes back the rotation of the selection and nothing before it: the start keeps X
    // 106 from the earlier move.
    ASSERT_TRUE(command("undo"));
    EXPECT_EQ(rotationOf(builder).Pitch, 0);
    EXPECT_FLOAT_EQ(locationOf(start).X, 106);
}

// Typed angles saturate, and sums wrap at 32 bits, so no number is undefined.
TEST_F(MapCommands, HugeAnglesSaturateAndWrap) {
    editor->selectActor(builder);
    // Typed values beyond the 32-bit range stop at its ends, so 1e20 becomes 2147483647, and nan
    // counts as 0.
    EXPECT_TRUE(command("rotate 1e20 nan -1e20"));
    EXPECT_EQ(rotationOf(builder).Pitch, 2147483647);
    EXPECT_EQ(rotationOf(builder).Yaw, 0);
    // Back to zero, because rotate adds to what is there. Without this the second -1e20 on Roll
    // would add -2147483648 to itself and wrap to 0, hiding the saturation checked at the end.
    writeField(builder, offsets::Actor::Rotation, Rotator{});
    EXPECT_TRUE(command("rotate 2147483647 0 0"));
    EXPECT_TRUE(command("rotate 2147483647 0 0"));
    // Twice 2147483647 is 4294967294; less 4294967296, the size of the 32-bit range, that is -2.
    EXPECT_EQ(rotationOf(builder).Pitch, -2);
    EXPECT_TRUE(command("rotate 0 0 -1e20"));
    // Written as a difference because 2147483648 does not fit an int, so the negated literal would
    // have a wider type.
    EXPECT_EQ(rotationOf(builder).Roll, -2147483647 - 1);
}

TEST_F(MapCommands, SetHandsTheValueToThePropertyEditor) {
    editor->statusText = "before";
    // Without a selected actor set fails and leaves the status line as it was.
    EXPECT_FALSE(command("set DrawScale 2.5"));
    EXPECT_EQ(editor->statusText, "before");
    UObject* start = editor->actors[2];
    editor->selectActor(start);
    EXPECT_TRUE(command("set DrawScale 2.5"));
    EXPECT_EQ(editor->statusText, "set DrawScale");
    EXPECT_FLOAT_EQ(readField<float>(start, offsets::Actor::DrawScale), 2.5f);
    EXPECT_EQ(editor->history.undoDescription(), "Set DrawScale");
    // The spaces between the property name and the value are skipped, but the value then runs to
    // the end of the line, so its inner and trailing spaces stay: the tag is "a b " with four
    // characters.
    EXPECT_TRUE(command("set Tag  a b "));
    EXPECT_EQ(readField<Name>(start, offsets::Actor::Tag).toString(), "a b ");
    // A property name without a value passes an empty value on, which for a name property means
    // None.
    EXPECT_TRUE(command("set Tag"));
    EXPECT_TRUE(readField<Name>(start, offsets::Actor::Tag).isNone());

    editor->statusText = "before";
    const size_t steps = undoCount();
    // An unknown property, no property at all and blanks alone: these fail without a status text
    // and must not leave an empty undo step behind.
    for (const char* line : {"set NoSuchPropertyAnywhere 1", "set", "set  "}) {
        EXPECT_FALSE(command(line)) << line;
        EXPECT_EQ(editor->statusText, "before");
    }
    EXPECT_EQ(undoCount(), steps);
}

TEST_F(MapCommands, AddStandsInFrontOfTheCamera) {
    // The expected positions below are worked out from this start: the camera at height 40,
    // looking along X.
    ASSERT_FLOAT_EQ(editor->cameraLocation.Z, 40);
    ASSERT_EQ(editor->cameraRotation.Yaw, 0);
    EXPECT_TRUE(command("add Light"));
    UObject* light = editor->selectedActor;
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(editor->statusText, "added " + name(light));
    EXPECT_EQ(light->objectClass->name.toString(), "Light");
    // The actor is placed 256 units along the view direction: (0, 0, 40) plus 256 along X gives
    // (256, 0, 40).
    EXPECT_FLOAT_EQ(locationOf(light).X, 256);
    EXPECT_FLOAT_EQ(locationOf(light).Y, 0);
    EXPECT_FLOAT_EQ(locationOf(light).Z, 40);
    EXPECT_EQ(rotationOf(light).Pitch, 0);
    EXPECT_EQ(rotationOf(light).Yaw, 0);
    EXPECT_EQ(editor->actors.size(), 4u);
    EXPECT_EQ(editor->selection.size(), 1u);
    EXPECT_EQ(undoCount(), 1u);
    EXPECT_EQ(editor->history.undoDescription(), "Add Light");

    // A yaw of 16384 is a quarter turn and swings the view from X to Y, so the light lands at (0,
    // 256, 40) and takes over the yaw. X is compared with a tolerance, since the computed cosine
    // of a quarter turn need not be exactly 0.
    editor->cameraRotation = {0, 16384, 0};
    EXPECT_TRUE(command("add Light"));
    light = editor->selectedActor;
    EXPECT_NEAR(locationOf(light).X, 0, 1e-3);
    EXPECT_FLOAT_EQ(locationOf(light).Y, 256);
    EXPECT_FLOAT_EQ(locationOf(light).Z, 40);
    EXPECT_EQ(rotationOf(light).Yaw, 16384);
    // A pitch of -16384 looks straight down, which puts the light 256 below the camera, at 40 -
    // 256 = -216.
    editor->cameraRotation = {-16384, 0, 0};
    EXPECT_TRUE(command("add Light"));
    EXPECT_NEAR(locationOf(editor->selectedActor).Z, 40 - 256, 1e-3);

    // Names that add refuses, the empty one included. The status repeats the word as typed, and
    // with the empty name it ends in the blank after "add".
    for (const char* added : {"NoSuch", "Texture", "Keypoint", ""}) {
        EXPECT_FALSE(command(std::string("add ") + added)) << added;
        EXPECT_EQ(editor->statusText, std::string("cannot add ") + added);
    }
    // Three actors of the new map and the three lights. The refused names added no actor and no
    // undo step.
    EXPECT_EQ(editor->actors.size(), 6u);
    EXPECT_EQ(undoCount(), 3u);
}

TEST_F(MapCommands, DuplicateCopiesTheSelectionAside) {
    UObject* info = editor->actors[0];
    UObject* start = editor->actors[2];
    ASSERT_TRUE(command("add Light"));
    UObject* light = editor->selectedActor;
    // Values unlike those of a new actor, so that finding them on the copies shows that properties
    // were carried over.
    writeField(light, offsets::Actor::DrawScale, 3.0f);
    writeField(start, offsets::Actor::Rotation, Rotator{1, 2, 3});

    // With the LevelInfo alone there is nothing left to copy, so the verb fails and says nothing.
    editor->selectActor(info);
    editor->statusText = "before";
    EXPECT_FALSE(command("duplicate"));
    EXPECT_EQ(editor->statusText, "before");

    // The LevelInfo in a selection is left out.
    editor->selectActor(light);
    editor->selection.insert(start);
    editor->selection.insert(info);
    // The add above has recorded a step already, so the check compares with this count: two copies
    // must cost one step together.
    const size_t steps = undoCount();
    EXPECT_TRUE(command("duplicate"));
    EXPECT_EQ(editor->statusText, "duplicated 2 actors");
    EXPECT_EQ(undoCount(), steps + 1);
    EXPECT_EQ(editor->history.undoDescription(), "Duplicate " + name(light));
    ASSERT_EQ(editor->actors.size(), 6u);
    // The copies follow the order of the actors in the level, not the order of selection: the
    // start stands before the light there, so its copy comes first although the light leads the
    // selection.
    UObject* startCopy = editor->actors[4];
    UObject* lightCopy = editor->actors[5];
    // The copies replace the originals as the selection, and the copy of the leading actor leads
    // again, so a following move acts on the copies.
    EXPECT_EQ(editor->selectedActor, lightCopy);
    EXPECT_EQ(editor->selection, (std::unordered_set<UObject*>{startCopy, lightCopy}));
    EXPECT_EQ(lightCopy->objectClass, light->objectClass);
    // Copies stand 32 aside on X and Y and keep their height: the light at (256, 0, 40) gives a
    // copy at (288, 32, 40).
    EXPECT_FLOAT_EQ(locationOf(lightCopy).X, 256 + 32);
    EXPECT_FLOAT_EQ(locationOf(lightCopy).Y, 32);
    EXPECT_FLOAT_EQ(locationOf(lightCopy).Z, 40);
    EXPECT_FLOAT_EQ(readField<float>(lightCopy, offsets::Actor::DrawScale), 3.0f);
    EXPECT_EQ(rotationOf(startCopy).Roll, 3);

    // With a single copy the status names the new actor instead of giving a count.
    editor->selectActor(start);
    EXPECT_TRUE(command("duplicate"));
    EXPECT_EQ(editor->statusText, "duplicated as " + name(editor->selectedActor));
    EXPECT_NE(editor->selectedActor, start);
}

TEST_F(MapCommands, DeleteSparesTheLevelInfoAndTheBuilderBrush) {
    UObject* info = editor->actors[0];
    UObject* start = editor->actors[2];
    // Alone in the selection, each of the two protected actors makes the verb fail with a message.
    for (UObject* only : {info, builder}) {
        editor->selectActor(only);
        EXPECT_FALSE(command("delete"));
        EXPECT_EQ(editor->statusText, "cannot delete this actor");
    }
    ASSERT_TRUE(command("add Light"));
    UObject* light = editor->selectedActor;
    // A mixed selection: the light and the start go, the builder is skipped. The count in the
    // status and in the undo description covers just the two that were deleted.
    editor->selection.insert(start);
    editor->selection.insert(builder);
    EXPECT_TRUE(command("delete"));
    EXPECT_EQ(editor->statusText, "deleted 2 actors");
    EXPECT_EQ(editor->history.undoDescription(), "Delete 2 actors");
    // Deleted actors are marked and taken out of the lists, but the objects remain, so the undo
    // below can bring the same pointers back.
    EXPECT_TRUE(light->pendingKill);
    EXPECT_TRUE(start->pendingKill);
    EXPECT_FALSE(builder->pendingKill);
    // The level's list closes up without empty slots, and the editor's own list follows it.
    EXPECT_EQ(editor->level->actors, (std::vector<UObject*>{info, builder}));
    EXPECT_EQ(editor->actors.size(), 2u);
    EXPECT_EQ(editor->selectedActor, nullptr);
    // The spared builder stays in the selection, but the leading actor was the deleted light, so
    // none is left.
    EXPECT_EQ(editor->selection, (std::unordered_set<UObject*>{builder}));

    EXPECT_TRUE(command("undo"));
    EXPECT_FALSE(light->pendingKill);
    // Undo restores the places in the list as well: the start comes before the light, as it did
    // before the delete.
    EXPECT_EQ(editor->level->actors, (std::vector<UObject*>{info, builder, start, light}));

    editor->selectActor(start);
    EXPECT_TRUE(command("delete"));
    EXPECT_EQ(editor->statusText, "deleted " + name(start));
}

TEST_F(MapCommands, BuilderShapes) {
    UModel* model = modelOf(builder);
    ASSERT_NE(model, nullptr);
    // Sizes are full extents around the centre, so the box ends at half of them: 256 on X and 128
    // on Z.
    EXPECT_TRUE(command("cube 512 512 256"));
    EXPECT_EQ(editor->statusText, "builder brush is a cube");
    ASSERT_EQ(model->polys->polys.size(), 6u);
    EXPECT_FLOAT_EQ(model->boundingBox.max.X, 256);
    EXPECT_FLOAT_EQ(model->boundingBox.max.Z, 128);

    // Sides: none given, typed far too many, too few, and no number at all.
    const std::pair<const char*, size_t> cylinders[] = {
        {"cylinder", 256}, {"cylinder 256 256 1e9", 1024}, {"cylinder 256 256 -5", 3}, {"cylinder 1 2 x", 3}};
    // The number of sides is held between 3, the fewest that enclose a space, and 1024. So 1e9
    // gives 1024 walls and -5 gives 3.
    for (const auto& [line, sides] : cylinders) {
        EXPECT_TRUE(command(line)) << line;
        size_t walls = 0;
        for (const Poly& poly : model->polys->polys) {
            // Polygons with other item names, such as the caps, are left out, so the test does not
            // depend on how those are split.
            if (poly.itemName != Name("Wall")) continue;
            ++walls;
            // Of the four lines just the bare "cylinder" has 256 sides, so this checks the default
            // size too: radius 256 and a height of 256, from -128 to 128.
            if (sides == 256)
                for (const Vector& v : poly.vertices) {
                    EXPECT_NEAR(std::hypot(v.X, v.Y), 256, 0.01);
                    EXPECT_FLOAT_EQ(std::abs(v.Z), 128);
                }
        }
        EXPECT_EQ(walls, sides) << line;
    }
    EXPECT_EQ(editor->statusText, "builder brush is a cylinder");

    // A sheet takes two sizes: 100 by 50 gives corners at 50 and 25 from the centre. The third
    // number has no effect, and the polygon lies flat at Z 0.
    EXPECT_TRUE(command("sheet 100 50 7"));
    ASSERT_EQ(model->polys->polys.size(), 1u);
    for (const Vector& v : model->polys->polys[0].vertices) {
        EXPECT_FLOAT_EQ(std::abs(v.X), 50);
        EXPECT_FLOAT_EQ(std::abs(v.Y), 25);
        EXPECT_FLOAT_EQ(v.Z, 0);
    }
    // Shaping the builder brush records no undo step, unlike the CSG verbs and the brush import.
    EXPECT_EQ(undoCount(), 0u);

    // A model without a polygon list gets one of its own.
    UPolys* old = model->polys;
    model->polys = nullptr;
    EXPECT_TRUE(command("cube"));
    ASSERT_NE(model->polys, nullptr);
    EXPECT_NE(model->polys, old);
    // The replacement must match the list of a fresh map: the same object flags, marked as loaded,
    // and inside the map's own package.
    EXPECT_EQ(model->polys->objectFlags, 0x70001u);
    EXPECT_TRUE(model->polys->loaded);
    EXPECT_EQ(model->polys->outermost(), editor->level->outermost());
    EXPECT_EQ(model->polys->polys.size(), 6u);

    // Without a builder brush.
    std::erase(editor->level->actors, builder);
    // The editor keeps its own list of actors, which does not notice a change made directly to the
    // level's list.
    editor->refreshActorList();
    for (const char* line : {"cube", "cylinder", "sheet"}) {
        EXPECT_FALSE(command(line));
        EXPECT_EQ(editor->statusText, "no builder brush");
    }
    editor->statusText = "before";
    // These verbs need the builder as well, but unlike the three shapes they fail without a
    // message.
    for (const char* line : {"csgadd", "csgsubtract", "intersect", "deintersect", "addmover"})
        EXPECT_FALSE(command(line)) << line;
    EXPECT_EQ(editor->statusText, "before");
    EXPECT_EQ(undoCount(), 0u);
}

// Undo and redo of CSG steps put a large level model back byte for byte,
// also where a step's before state differs from the last step's after state
// in a few pages only.
TEST_F(MapCommands, UndoAndRedoOfCsgRestoreALargeLevelModelByteForByte) {
    UModel& model = *editor->level->model;
    // Fills a list with a byte pattern that depends on the position. Since 7 * 4096 is a multiple
    // of 256, the first term alone would repeat exactly from one 4096-byte page to the next;
    // adding i / 4096 makes neighbouring pages differ, so a page restored to the wrong place is
    // noticed.
    auto fill = [](auto& values, size_t count, uint8_t seed) {
        values.resize(count);
        auto* bytes = reinterpret_cast<uint8_t*>(values.data());
        for (size_t i = 0; i < count * sizeof(values[0]); ++i)
            bytes[i] = uint8_t(i * 7 + seed + i / 4096);
    };
    // Lists nothing walks without nodes, which the new map has none of.
    ASSERT_TRUE(model.nodes.empty());
    fill(model.vectors, 20000, 1);
    fill(model.points, 30000, 2);
    fill(model.leafHulls, 60000, 3);
    fill(model.lightBits, 300000, 4);
    // 0 before the first step, 1 after it, 2 changed outside a step, 3 after the second.
    std::vector<std::string> states{modelBytes(model)};
    ASSERT_TRUE(command("csgadd"));
    states.push_back(modelBytes(model));
    // A few pages of two lists change, a third list gets shorter.
    model.points[12345].X = 99;
    // Flipping the bits with 0xff is sure to change the value, whatever the pattern put there.
    model.lightBits[200000] ^= 0xff;
    model.leafHulls.resize(59000);
    states.push_back(modelBytes(model));
    ASSERT_TRUE(command("csgadd"));
    states.push_back(modelBytes(model));
    // The change made outside a step belongs to no step, so the first undo leads to state 2 and
    // not 1, and the second straight to state 0; redo then gives 1 and 3. The second round shows
    // that going back and forth leaves the stored states intact.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(command("undo"));
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both strings on a failure,
        // hundreds of kilobytes each.
        EXPECT_TRUE(modelBytes(model) == states[2]) << round;
        ASSERT_TRUE(command("undo"));
        EXPECT_TRUE(modelBytes(model) == states[0]) << round;
        ASSERT_TRUE(command("redo"));
        EXPECT_TRUE(modelBytes(model) == states[1]) << round;
        ASSERT_TRUE(command("redo"));
        EXPECT_TRUE(modelBytes(model) == states[3]) << round;
    }
}

TEST_F(MapCommands, CsgAddsTheBuilderBrush) {
    // The flags are read with the prefix deciding the base: 0x20 is 32.
    EXPECT_TRUE(command("csgadd 0x20"));
    UObject* added = editor->selectedActor;
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(editor->statusText, "created " + name(added));
    EXPECT_EQ(added->objectClass->name.toString(), "Brush");
    EXPECT_EQ(readField<int32_t>(added, offsets::Brush::PolyFlags), 32);
    EXPECT_EQ(readField<uint8_t>(added, offsets::Brush::CsgOper), 1);
    EXPECT_EQ(editor->history.undoDescription(), "Add brush");
    EXPECT_EQ(editor->actors.size(), 4u);

    // A subtracting brush takes no flags: the same 0x20 ends as 0. The two operations are stored
    // as 1 for add and 2 for subtract.
    EXPECT_TRUE(command("csgsubtract 0x20"));
    added = editor->selectedActor;
    EXPECT_EQ(readField<int32_t>(added, offsets::Brush::PolyFlags), 0);
    EXPECT_EQ(readField<uint8_t>(added, offsets::Brush::CsgOper), 2);
    EXPECT_EQ(editor->history.undoDescription(), "Subtract brush");

    // A leading zero means octal, so 010 is 8 and not 10.
    EXPECT_TRUE(command("csgadd 010"));
    EXPECT_EQ(readField<int32_t>(editor->selectedActor, offsets::Brush::PolyFlags), 8);

    // Preset names match without regard to case but as a whole, so WATER is found while "Wat"
    // below is not.
    EXPECT_TRUE(command("addspecial WATER"));
    EXPECT_EQ(readField<int32_t>(editor->selectedActor, offsets::Brush::PolyFlags), 67109132);
    EXPECT_EQ(editor->statusText, "created " + name(editor->selectedActor));
    EXPECT_FALSE(command("addspecial nope"));
    EXPECT_EQ(editor->statusText, "no special brush preset nope");
    EXPECT_FALSE(command("addspecial Wat"));

    ASSERT_TRUE(command("undo"));
    // Three actors of the new map and four brushes make 7; the two refused presets added nothing,
    // and one undo leaves 6.
    EXPECT_EQ(editor->actors.size(), 6u);
}

TEST_F(MapCommands, IntersectAndMovers) {
    // A room of 1024 is cut first so that there is world geometry to work against, then the
    // builder becomes a smaller cube.
    ASSERT_TRUE(command("cube 1024 1024 1024"));
    ASSERT_TRUE(command("csgsubtract"));
    ASSERT_TRUE(command("cube 256 256 256"));
    UModel* model = modelOf(builder);
    // A copy and not a reference, since intersect replaces the polygons in the list itself.
    const std::vector<Poly> before = model->polys->polys;
    // With the room around the origin, its wall stands at X 512. The 256 cube moved there reaches
    // from 384 to 640, part inside and part in the solid, so both verbs have something to cut.
    writeField(builder, offsets::Actor::Location, Vector{512, 0, 0});
    EXPECT_TRUE(command("intersect"));
    EXPECT_EQ(editor->statusText, "intersect done");
    EXPECT_EQ(editor->history.undoDescription(), "Brush from intersection");
    EXPECT_NE(model->polys->polys.size(), 0u);
    EXPECT_TRUE(command("undo"));
    ASSERT_EQ(model->polys->polys.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        ASSERT_EQ(model->polys->polys[i].vertices.size(), before[i].vertices.size());
        // Bit for bit rather than within a tolerance: undo must restore stored data, not compute
        // it again. The sizes are compared first, as memcmp would otherwise read past the shorter
        // list.
        EXPECT_EQ(std::memcmp(model->polys->polys[i].vertices.data(), before[i].vertices.data(),
                              before[i].vertices.size() * sizeof(Vector)),
                  0);
    }
    EXPECT_TRUE(command("deintersect"));
    EXPECT_EQ(editor->statusText, "deintersect done");
    EXPECT_EQ(editor->history.undoDescription(), "Brush from deintersection");

    const size_t steps = undoCount();
    EXPECT_TRUE(command("addmover"));
    UObject* mover = editor->selectedActor;
    ASSERT_NE(mover, nullptr);
    EXPECT_EQ(editor->statusText, "created " + name(mover));
    EXPECT_EQ(mover->objectClass->name.toString(), "Mover");
    EXPECT_EQ(editor->history.undoDescription(), "Add mover");
    // The new actor, its brush and its place in the list must together form a single undo step.
    EXPECT_EQ(undoCount(), steps + 1);
    EXPECT_EQ(editor->actors.back(), mover);
}

TEST_F(MapCommands, BrushFilesRoundTrip) {
    const std::filesystem::path file = sandboxDir() / "cube.t3d";
    EXPECT_FALSE(command("brushexport"));
    EXPECT_EQ(editor->statusText, "brushexport needs a file");
    // Export does not create missing folders, so this path fails and the status repeats it.
    const std::string missing = (sandboxDir() / "no such dir" / "x.t3d").string();
    EXPECT_FALSE(command("brushexport " + missing));
    EXPECT_EQ(editor->statusText, "cannot write " + missing);
    ASSERT_TRUE(command("brushexport " + file.string()));
    EXPECT_EQ(editor->statusText, "exported brush to " + file.string());
    EXPECT_EQ(readFile(file), exportPolyList(*modelOf(builder)->polys));
    EXPECT_EQ(undoCount(), 0u);

    // The sheet has one polygon and the exported cube six, so the import and its undo can be told
    // apart by the count.
    ASSERT_TRUE(command("sheet"));
    // The two numbers after the file are the link choice and the flags to set on the polygons.
    // With 0 the polygons stay unlinked, which shows as a link to their own index.
    EXPECT_TRUE(command("brushimport " + file.string() + " 0 64"));
    EXPECT_EQ(editor->statusText, "imported 6 brush polygons");
    EXPECT_EQ(editor->history.undoDescription(), "Brush import");
    // A reference into the model, so the loop after the next import sees the newly read polygons.
    const std::vector<Poly>& polys = modelOf(builder)->polys->polys;
    ASSERT_EQ(polys.size(), 6u);
    for (size_t i = 0; i < polys.size(); ++i) {
        EXPECT_EQ(polys[i].link, int32_t(i));
        EXPECT_EQ(polys[i].polyFlags & 64u, 64u);
    }
    // FLAGS is read by stream extraction: "0x40" is 0.
    EXPECT_TRUE(command("brushimport " + file.string() + " 0 0x40"));
    for (const Poly& poly : polys)
        EXPECT_EQ(poly.polyFlags & 64u, 0u);
    // With 1 as the first number the model is marked as linked.
    EXPECT_TRUE(command("brushimport " + file.string() + " 1"));
    EXPECT_EQ(editor->statusText, "imported 6 brush polygons");
    EXPECT_EQ(modelOf(builder)->polysLinked, 1);
    // Three imports need three undos. The sheet command recorded no step, so the last undo ends at
    // the sheet and not at the cube before it.
    EXPECT_TRUE(command("undo"));
    EXPECT_TRUE(command("undo"));
    EXPECT_TRUE(command("undo"));
    EXPECT_EQ(modelOf(builder)->polys->polys.size(), 1u) << "undo brings the sheet back";

    const size_t steps = undoCount();
    // A missing file, a folder and an empty name. Reading fails before the brush is touched, so
    // its polygon and the undo count stay as they were.
    for (const std::string& bad : {std::string("nosuch"), sandboxDir().string(), std::string()}) {
        EXPECT_FALSE(command("brushimport " + bad));
        EXPECT_EQ(editor->statusText, "cannot read " + bad);
    }
    EXPECT_EQ(modelOf(builder)->polys->polys.size(), 1u);
    EXPECT_EQ(undoCount(), steps);
}

TEST_F(MapCommands, SaveCreatesTheMapsFolderAndSaveAsRenames) {
    const std::filesystem::path maps = editor::userMapsDir();
    // Without the folder, the save can succeed only by creating it.
    std::filesystem::remove_all(maps);
    EXPECT_TRUE(command("save"));
    EXPECT_EQ(editor->statusText, "saved T.vkm");
    EXPECT_TRUE(std::filesystem::is_regular_file(maps / "T.vkm"));

    // A bare name goes into the Maps folder with the extension added, and it becomes the map's
    // name for later saves.
    EXPECT_TRUE(command("saveas Foo"));
    EXPECT_EQ(editor->statusText, "saved Foo.vkm");
    EXPECT_EQ(editor->mapName, "Foo");
    // Removed so that its return proves that a plain save now writes under the new name.
    std::filesystem::remove(maps / "Foo.vkm");
    EXPECT_TRUE(command("save"));
    EXPECT_EQ(editor->statusText, "saved Foo.vkm");
    EXPECT_TRUE(std::filesystem::is_regular_file(maps / "Foo.vkm"));

    // A full path is used as given, its missing folder is created, and the map takes its name from
    // the file without the extension.
    const std::filesystem::path bar = sandboxDir() / "elsewhere" / "Bar.vkm";
    EXPECT_TRUE(command("saveas " + bar.string()));
    EXPECT_TRUE(std::filesystem::is_regular_file(bar));
    EXPECT_EQ(editor->mapName, "Bar");
    EXPECT_EQ(editor->mapPath, bar);

    EXPECT_FALSE(command("saveas"));
    EXPECT_EQ(editor->statusText, "saveas needs a name");
    // Without a name, new falls back to Untitled.
    EXPECT_TRUE(command("new"));
    EXPECT_EQ(editor->statusText, "opened Untitled");
    EXPECT_EQ(editor->mapName, "Untitled");
}

TEST_F(MapCommands, PlayStopsWhenTheSaveFails) {
    const std::filesystem::path ran = sandboxDir() / "stub ran";
    const std::filesystem::path stub = sandboxDir() / "stub game";
    // The stub leaves a file behind as proof that it ran. The quotes are needed because the path
    // contains a space.
    std::ofstream(stub) << "#!/bin/sh\ntouch '" << ran.string() << "'\n";
    // Without the right to execute, the stub could not be started at all.
    std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
    editor->gameProgramPath = stub;
    // A plain file where the Maps folder should be; permissions would not
    // stop a run as root.
    const std::filesystem::path maps = editor::userMapsDir();
    std::filesystem::remove_all(maps);
    std::ofstream(maps) << "in the way";

    EXPECT_FALSE(command("play"));
    // Finding the prefix at position 0 means the text starts with it; the reason that follows
    // comes from the system and is not compared.
    EXPECT_EQ(editor->statusText.rfind("save failed: ", 0), 0u) << editor->statusText;
    // A save that failed must not leave its target behind as the map's path.
    EXPECT_TRUE(editor->mapPath.empty());

    // With the way clear the same command saves the map first and then starts the game, so the
    // failure above came from the save.
    std::filesystem::remove(maps);
    EXPECT_TRUE(command("play"));
    EXPECT_EQ(editor->statusText, "playing T.vkm");
    // The game is a process of its own and finishes at an unknown time, so the test polls for its
    // file and gives up after 20 seconds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(ran) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(ran));
}

TEST_F(MapCommands, BuildsRecordNoStepAndLeaveRegionsWithoutZone) {
    // A hollow room to light. The light goes 256 in front of the camera at height 40, within the
    // half sizes of 512 and 256, so its rays find walls.
    ASSERT_TRUE(command("cube 1024 1024 512"));
    ASSERT_TRUE(command("csgsubtract"));
    ASSERT_TRUE(command("add Light"));
    // The kit's Light class has no defaults: this one is given a static light.
    for (const char* line : {"set LightType LT_Steady", "set bStatic True", "set LightRadius 64",
                             "set LightBrightness 200"})
        ASSERT_TRUE(command(line)) << line;
    // Taken after the setup, since both build verbs must leave the undo count at this value.
    const size_t steps = undoCount();
    EXPECT_TRUE(command("rebuild"));
    // The reply alternates words and numbers, so it is split that way: the words are compared
    // exactly and the numbers checked as bounds.
    std::istringstream reply(editor->statusText);
    std::string lead, brushes, nodes, surfaces, zones;
    uint64_t counts[4] = {};
    reply >> lead >> counts[0] >> brushes >> counts[1] >> nodes >> counts[2] >> surfaces >> counts[3] >> zones;
    EXPECT_EQ(lead + " " + brushes + " " + nodes + " " + surfaces + " " + zones,
              "geometry: brushes, nodes, surfaces, zones")
        << editor->statusText;
    EXPECT_EQ(counts[0], 1u);
    EXPECT_GT(counts[1], 0u);
    // The room has six walls, so at least six surfaces; a wall may be split into more.
    EXPECT_GE(counts[2], 6u);
    EXPECT_FALSE(editor->level->model->nodes.empty());

    EXPECT_TRUE(command("light"));
    EXPECT_EQ(editor->statusText.rfind("lighting: 1 lights, ", 0), 0u) << editor->statusText;
    // The light must also have produced lightmaps, or the prefix check above would pass on a build
    // that lit nothing.
    EXPECT_NE(editor->statusText, "lighting: 1 lights, 0 lightmaps");
    // With nothing selected, "light selected" has no light to use. The count of 0 against 1 before
    // shows that the argument is obeyed.
    editor->selectActor(nullptr);
    EXPECT_TRUE(command("light selected"));
    EXPECT_EQ(editor->statusText.rfind("lighting: 0 lights, ", 0), 0u) << editor->statusText;
    EXPECT_EQ(undoCount(), steps);
    // A build must not leave zone pointers in the actors' regions, even after it has worked out
    // zones.
    for (UObject* actor : editor->actors)
        EXPECT_EQ(readField<PointRegion>(actor, offsets::Actor::Region).zone, nullptr) << name(actor);

    EXPECT_TRUE(command("rebuildgeometry"));
    // This build reports 0 brushes although the level holds one, which sets it apart from the full
    // rebuild above.
    EXPECT_TRUE(command("rebuildbsp"));
    EXPECT_EQ(editor->statusText.rfind("geometry: 0 brushes, ", 0), 0u) << editor->statusText;
}

// Without a map every verb fails or does nothing, and none of them crashes.
class NoMapCommands : public EditorFixture {
protected:
    // Starts the editor without opening a map, so the level pointer stays null in the test.
    void SetUp() override {
        EditorFixture::SetUp();
        startEditor({});
    }
};

TEST_F(NoMapCommands, VerbsWithoutAMap) {
    ASSERT_EQ(editor->level, nullptr);
    EXPECT_FALSE(command("add Light"));
    EXPECT_EQ(editor->statusText, "cannot add Light");
    EXPECT_FALSE(command("undo"));
    EXPECT_FALSE(command("cube"));
    EXPECT_EQ(editor->statusText, "no builder brush");
    // These need an actor or the builder brush and fail for lack of one.
    for (const char* line : {"builder", "csgadd", "intersect", "addmover", "delete", "duplicate", "move 1 2 3"})
        EXPECT_FALSE(command(line)) << line;
    // The build verbs succeed without a level and report zero counts.
    EXPECT_TRUE(command("rebuild"));
    EXPECT_EQ(editor->statusText, "geometry: 0 brushes, 0 nodes, 0 surfaces, 0 zones");
    EXPECT_TRUE(command("light"));
    EXPECT_EQ(editor->statusText, "lighting: 0 lights, 0 lightmaps");
}

} // namespace
} // namespace vc::test
