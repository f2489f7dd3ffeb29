// The verb "polyselect" and the surface edit step in an editor holding the
// subtracted room of the surface fixture: replies and failures, the rules on
// the room, the remembered set across a rebuild, what one edit step captures,
// the surface verbs' values, and a model with damaged records.

#include "editor/geometry/brush_transform.h"
#include "editor/geometry/surface_tools.h"
#include "editor/panels/surface_selection.h"
#include "engine/render/scene_renderer.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/editor/surface_model.h"
#include "tests/editor/surface_room.h"
#include "tests/render/recording_render_device.h"

#include <functional>
#include <memory>
#include <string>

namespace vc::test {
namespace {

using editor::SurfaceSet;

// The reply uses the plural for every count, so a single surface reads "selected 1 surfaces".
std::string selected(size_t count) {
    return "selected " + std::to_string(count) + " surfaces";
}

// The indices 0 to count - 1, which is every surface of a model of that size. A count of 0 gives
// the empty set.
SurfaceSet range(size_t count) {
    SurfaceSet all;
    for (size_t i = 0; i < count; ++i)
        all.insert(int32_t(i));
    return all;
}

class SurfaceSelectCommand : public SurfaceRoomFixture {
protected:
    // A second, smaller room subtracted apart from the first and rebuilt; returns its brush.
    UObject* addSecondRoom() {
        // The order matters: the builder brush is moved and shaped before it is subtracted, and
        // the rebuild then makes the surfaces of the new room. A failing line is reported with its
        // status, but the loop goes on.
        for (const char* line : {"builder", "moveto 2048 0 256", "cube 256 256 256", "csgsubtract", "rebuild"})
            EXPECT_TRUE(command(line)) << line << ": " << editor->statusText;
        // The subtraction leaves its new brush selected. It must be read here, before the
        // selection is cleared.
        UObject* brush = editor->selectedActor;
        editor->selectActor(nullptr);
        // Lets the tests count undo steps from zero after the setup.
        editor->history.clear();
        return brush;
    }
    // The surfaces built from the brush, ascending.
    std::vector<int32_t> surfacesOf(const UObject* brush) const {
        std::vector<int32_t> found;
        // Going through the indices upwards gives the ascending order, so element 0 is the lowest
        // surface of the brush. The edit step test depends on that.
        for (size_t s = 0; s < model()->surfaces.size(); ++s)
            if (model()->surfaces[s].actor == brush) found.push_back(int32_t(s));
        return found;
    }
};

TEST_F(SurfaceSelectCommand, RepliesCountTheSelectionAndFailuresChangeNothing) {
    const size_t count = model()->surfaces.size();
    // The word is matched without regard to case, and words after it are ignored.
    for (const char* line : {"polyselect all", "polyselect ALL", "polyselect all of them"}) {
        editor->selectedSurfaces.clear();
        EXPECT_TRUE(command(line)) << line;
        EXPECT_EQ(editor->statusText, selected(count)) << line;
        EXPECT_EQ(editor->selectedSurfaces, range(count)) << line;
    }

    const int32_t floor = surfaceFacing({0, 0, 1});
    ASSERT_GE(floor, 0);
    // Both sets are given known contents so that a failing command that touched either would show.
    const SurfaceSet selection{floor}, memory{1, 2};
    editor->surfaceMemory = memory;
    // A group word alone is not enough, and neither is a wrong second word: "adjacent Floor" fails
    // where "adjacent floors" works. The reply repeats the words as they were typed.
    for (const char* rest : {"", "matching", "Matching Foo", "adjacent Floor", "memory", "nothing at all"}) {
        editor->selectedSurfaces = selection;
        EXPECT_FALSE(command(std::string("polyselect ") + rest)) << rest;
        EXPECT_EQ(editor->statusText, std::string("unknown surface selection ") + rest);
        EXPECT_EQ(editor->selectedSurfaces, selection) << rest;
        EXPECT_EQ(editor->surfaceMemory, memory) << rest;
    }
    // With no words at all the reply is the same as for an empty rest, down to the space at its
    // end.
    EXPECT_FALSE(command("polyselect"));
    EXPECT_EQ(editor->statusText, "unknown surface selection ");

    // The floor's neighbours are walls; the ceiling shares no point with it.
    EXPECT_TRUE(command("polyselect adjacent floors"));
    // The selection is still the floor alone from the loop above, and the rule adds nothing to it.
    EXPECT_EQ(editor->statusText, "selected 1 surfaces");
    EXPECT_TRUE(command("polyselect none"));
    EXPECT_EQ(editor->statusText, "selected 0 surfaces");

    // Without a model or a level: failure, the status as it was.
    editor->selectedSurfaces = selection;
    editor->statusText = "before";
    // The exchange puts in null and hands back the old pointer. The model is put back before the
    // level is taken away, because it is reached through the level.
    UModel* kept = std::exchange(editor->level->model, nullptr);
    EXPECT_FALSE(command("polyselect all"));
    editor->level->model = kept;
    ULevel* level = std::exchange(editor->level, nullptr);
    EXPECT_FALSE(command("polyselect all"));
    editor->level = level;
    // One check covers both failures, as neither may write a status.
    EXPECT_EQ(editor->statusText, "before");
    EXPECT_EQ(editor->selectedSurfaces, selection);
}

TEST_F(SurfaceSelectCommand, RulesFollowTheRoomsGeometryAndBrush) {
    // The room is a box with six surfaces, so range(6) stands for all of them in the rows below.
    ASSERT_EQ(model()->surfaces.size(), 6u);
    const int32_t floor = surfaceFacing({0, 0, 1}), ceiling = surfaceFacing({0, 0, -1});
    const int32_t wall = surfaceFacing({-1, 0, 0});
    ASSERT_GE(floor, 0);
    ASSERT_GE(ceiling, 0);
    ASSERT_GE(wall, 0);
    const SurfaceSet all = range(6);
    // The floor and the four walls, which is as far as a search limited to walls can get from the
    // floor.
    SurfaceSet noCeiling = all;
    noCeiling.erase(ceiling);
    struct Row {
        SurfaceSet start;
        const char* rest;
        SurfaceSet expected;
    };
    // Adjacency spreads from each surface it adds: the ceiling shares no point with the floor, yet
    // "adjacent all" reaches it through the walls. From a wall, both "floors" and "ceilings" take
    // the floor and the ceiling. The box has no slants, and an empty start stays empty but still
    // succeeds.
    const Row rows[] = {
        {{floor}, "adjacent all", all},
        {{floor}, "adjacent walls", noCeiling},
        {{wall}, "adjacent floors", {wall, floor, ceiling}},
        {{wall}, "adjacent ceilings", {wall, floor, ceiling}},
        {{floor}, "adjacent slants", {floor}},
        {{floor}, "adjacent coplanars", {floor}},
        {{floor}, "matching brush", all},
        {{floor}, "matching groups", all},
        {{floor}, "matching texture", all},
        {{}, "matching brush", {}},
        {{}, "adjacent all", {}},
    };
    for (const Row& row : rows) {
        editor->selectedSurfaces = row.start;
        EXPECT_TRUE(command(std::string("polyselect ") + row.rest)) << row.rest;
        EXPECT_EQ(editor->selectedSurfaces, row.expected) << row.rest;
        EXPECT_EQ(editor->statusText, selected(row.expected.size())) << row.rest;
    }
}

TEST_F(SurfaceSelectCommand, RememberedSetOutlivesARebuildButRecallsOnlySurfacesOfTheModel) {
    // Reversing an empty selection gives every surface. Reversing {1, 4} gives the other four, and
    // doing it again brings {1, 4} back.
    editor->selectedSurfaces.clear();
    EXPECT_TRUE(command("polyselect reverse"));
    EXPECT_EQ(editor->selectedSurfaces, range(6));
    editor->selectedSurfaces = {1, 4};
    EXPECT_TRUE(command("polyselect reverse"));
    EXPECT_EQ(editor->selectedSurfaces, (SurfaceSet{0, 2, 3, 5}));
    EXPECT_TRUE(command("polyselect reverse"));
    EXPECT_EQ(editor->selectedSurfaces, (SurfaceSet{1, 4}));

    // Nothing has been remembered yet, and the common part with an empty memory is empty.
    EXPECT_TRUE(command("polyselect memory and"));
    EXPECT_TRUE(editor->selectedSurfaces.empty()) << "an empty memory";
    editor->selectedSurfaces = {1, 4};
    EXPECT_TRUE(command("polyselect memory set"));
    struct Row {
        SurfaceSet start;
        const char* rest;
        SurfaceSet expected;
    };
    // The memory is {1, 4}. From {4, 5}, "or" joins the sets to {1, 4, 5} and "and" keeps the
    // shared 4. From {1, 4}, "xor" cancels all, and "recall" replaces the selection whatever it
    // was.
    const Row rows[] = {
        {{4, 5}, "memory or", {1, 4, 5}},
        {{4, 5}, "memory and", {4}},
        {{1, 4}, "memory xor", {}},
        {{0}, "memory recall", {1, 4}},
    };
    for (const Row& row : rows) {
        editor->selectedSurfaces = row.start;
        EXPECT_TRUE(command(std::string("polyselect ") + row.rest));
        EXPECT_EQ(editor->selectedSurfaces, row.expected) << row.rest;
        EXPECT_EQ(editor->statusText, selected(row.expected.size())) << row.rest;
        // Combining only reads the memory; of these verbs just "memory set" writes it.
        EXPECT_EQ(editor->surfaceMemory, (SurfaceSet{1, 4})) << row.rest;
    }

    // Remember every surface of two rooms, then rebuild with one room.
    UObject* second = addSecondRoom();
    const size_t many = model()->surfaces.size();
    // The remembered set must hold indices above 5, or the smaller model below would have nothing
    // to filter out.
    ASSERT_GT(many, 6u);
    EXPECT_TRUE(command("polyselect all"));
    EXPECT_TRUE(command("polyselect memory set"));
    // The delete verb works on the selected actor, and the second room's brush was deselected when
    // it was built.
    editor->selectActor(second);
    ASSERT_TRUE(command("delete")) << editor->statusText;
    ASSERT_TRUE(command("rebuild")) << editor->statusText;
    ASSERT_EQ(model()->surfaces.size(), 6u);
    // The rebuild empties the selection, unlike the memory.
    EXPECT_TRUE(editor->selectedSurfaces.empty());
    // Only the indices 0 to 5 exist now, so the higher ones in the memory must not appear. Without
    // that filter "xor" from {0} would return them along with 1 to 5.
    const Row afterRebuild[] = {
        {{}, "memory recall", range(6)},
        {{}, "memory or", range(6)},
        {{0}, "memory xor", {1, 2, 3, 4, 5}},
        {{0, 1}, "memory and", {0, 1}},
    };
    for (const Row& row : afterRebuild) {
        editor->selectedSurfaces = row.start;
        EXPECT_TRUE(command(std::string("polyselect ") + row.rest));
        EXPECT_EQ(editor->selectedSurfaces, row.expected) << row.rest;
        // The filter applies to the result alone. The memory keeps its high indices.
        EXPECT_EQ(editor->surfaceMemory, range(many)) << row.rest;
    }

    // A stale index put in the selection never reaches an edit.
    editor->selectedSurfaces = {0, int32_t(many - 1), -1};
    // The edit first drops the indices outside the model, so 0 is left of the three. The reply
    // counts 1 surface, and the selection itself is cut down too.
    EXPECT_TRUE(command("surfpan 1 0"));
    EXPECT_EQ(editor->statusText, "Pan surface on 1 surfaces");
    EXPECT_EQ(editor->selectedSurfaces, (SurfaceSet{0}));
    const size_t steps = editor->history.undoCount();
    editor->selectedSurfaces = {int32_t(many - 1)};
    // Once the stale index is dropped nothing is left, so this ends like an edit without a
    // selection and records no step.
    EXPECT_FALSE(command("surfpan 1 0"));
    EXPECT_EQ(editor->statusText, "no surfaces selected");
    EXPECT_TRUE(editor->selectedSurfaces.empty());
    EXPECT_EQ(editor->history.undoCount(), steps);
}

TEST_F(SurfaceSelectCommand, EditStepCapturesTheModelThenEachPolygonListOnce) {
    // The device moves into the renderer, so the test shares its log to go on reading the calls.
    auto log = std::make_shared<DeviceLog>();
    editor->sceneRenderer = std::make_unique<SceneRenderer>(std::make_unique<RecordingRenderDevice>(log));
    // Counts how often the texture cache has been cleared so far. Only differences between two
    // readings are used.
    auto invalidations = [&] { return log->named("clearTextureCache").size(); };
    int edits = 0;
    // Counts its calls, to show that the edit runs once for the whole selection and not once per
    // surface.
    auto pan = [&](UModel& m) {
        ++edits;
        geometry::panSurfaces(m, editor->selectedSurfaces, 16, 0, false);
    };

    editor->selectedSurfaces.clear();
    size_t dropped = invalidations();
    // With an empty selection the callback must not run, the cache must stay, and no step may be
    // opened.
    EXPECT_FALSE(editor->editSelectedSurfaces("Pan surface", pan));
    EXPECT_EQ(editor->statusText, "no surfaces selected");
    EXPECT_EQ(edits, 0);
    EXPECT_EQ(editor->history.undoCount(), 0u);
    EXPECT_EQ(invalidations(), dropped);

    UObject* second = addSecondRoom();
    const std::vector<int32_t> ofRoom = surfacesOf(room), ofSecond = surfacesOf(second);
    ASSERT_GE(ofRoom.size(), 2u);
    ASSERT_GE(ofSecond.size(), 2u);
    // Two surfaces of the first room share one polygon list and the third has another. That makes
    // three entries, the model and two lists, and not one entry per surface.
    editor->selectedSurfaces = {ofRoom[0], ofRoom[1], ofSecond[0]};
    // The set is walked from the lowest index, so the brush owning the lowest selected surface has
    // its polygon list captured first. The test works this out instead of assuming how the rebuild
    // numbers the rooms.
    const UObject* firstBrush = ofRoom[0] < ofSecond[0] ? room : second;
    const UObject* otherBrush = firstBrush == room ? second : room;
    // Gives the pan of each surface followed by that of its polygon, so three surfaces make six
    // values and one comparison covers both places.
    auto pans = [&] {
        std::vector<int16_t> all;
        for (int32_t s : editor->selectedSurfaces)
            all.insert(all.end(), {model()->surfaces[size_t(s)].panU, polyOf(s).panU});
        return all;
    };
    const std::vector<int16_t> before = pans();
    // Read again, because building the second room may have cleared the cache as well.
    dropped = invalidations();
    ASSERT_TRUE(editor->editSelectedSurfaces("Pan surface", pan));
    EXPECT_EQ(editor->statusText, "Pan surface on 3 surfaces");
    EXPECT_EQ(edits, 1);
    EXPECT_EQ(invalidations(), dropped + 1);
    ASSERT_EQ(editor->history.undoCount(), 1u);
    // The entry order is part of what is tested: the level model comes first, then the polygon
    // lists.
    const auto& entries = editor->history.undoSteps().back().entries;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].object, model());
    EXPECT_EQ(entries[1].object, geometry::brushModel(firstBrush)->polys);
    EXPECT_EQ(entries[2].object, geometry::brushModel(otherBrush)->polys);
    std::vector<int16_t> moved = before;
    for (int16_t& p : moved)
        p = int16_t(p + 16);
    EXPECT_EQ(pans(), moved);
    // A single undo must bring back the model and both polygon lists together.
    ASSERT_TRUE(editor->history.undo());
    EXPECT_EQ(pans(), before);

    // Surfaces of a brush without a model are edited in the level model only.
    writeField(second, offsets::Actor::Brush, static_cast<UObject*>(nullptr));
    // Both surfaces belong to the brush that has just lost its model, so no polygon list can be
    // found for this edit.
    editor->selectedSurfaces = {ofSecond[0], ofSecond[1]};
    // Only the surface is read from here on, because the brush no longer leads to a polygon.
    const int16_t pan0 = model()->surfaces[size_t(ofSecond[0])].panU;
    ASSERT_TRUE(editor->editSelectedSurfaces("Pan surface", pan));
    EXPECT_EQ(editor->statusText, "Pan surface on 2 surfaces");
    EXPECT_EQ(model()->surfaces[size_t(ofSecond[0])].panU, int16_t(pan0 + 16));
    // The level model is the only object captured, where two brushes with models gave three
    // entries above.
    ASSERT_EQ(editor->history.undoSteps().back().entries.size(), 1u);
    EXPECT_EQ(editor->history.undoSteps().back().entries[0].object, model());
}

TEST_F(SurfaceSelectCommand, SurfaceVerbsSetPansAndFlagBits) {
    const int32_t floor = surfaceFacing({0, 0, 1}), wall = surfaceFacing({-1, 0, 0});
    editor->selectedSurfaces = {floor, wall};
    struct Row {
        const char* line;
        const char* label;
        // The pans are 16 bits wide, as in the surface, so the table can state the wrapped value.
        int16_t panU, panV;
        uint32_t flags; // of the bits 0x808101
    };
    // Each row builds on the last. Adding 16 to a pan of 32767 gives 32783, which wraps to 32783 -
    // 65536 = -32753. The flag rows leave the pans alone, and surfdetail changes only its own two
    // bits: lowest turns 0x8001 into 0x808001, and normal leaves 0x1.
    const Row rows[] = {
        {"surfpanabs 0 0", "Pan surface", 0, 0, 0},
        {"surfpan 16 0", "Pan surface", 16, 0, 0},
        {"surfpan 16 -3", "Pan surface", 32, -3, 0},
        {"surfpanabs 32767 5", "Pan surface", 32767, 5, 0},
        {"surfpan 16 0", "Pan surface", -32753, 5, 0},
        {"surfflags 0x8001 0", "Surface flags", -32753, 5, 0x8001},
        {"surfflags 0x100 0", "Surface flags", -32753, 5, 0x8101},
        {"surfflags 0 0x100", "Surface flags", -32753, 5, 0x8001},
        {"surfdetail lowest", "Light map detail", -32753, 5, 0x808001},
        {"surfdetail high", "Light map detail", -32753, 5, 0x800001},
        {"surfdetail normal", "Light map detail", -32753, 5, 0x1},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(command(row.line)) << row.line;
        EXPECT_EQ(editor->statusText, std::string(row.label) + " on 2 surfaces");
        for (int32_t s : {floor, wall}) {
            const BspSurf& surface = model()->surfaces[size_t(s)];
            EXPECT_EQ(surface.panU, row.panU) << row.line;
            EXPECT_EQ(surface.panV, row.panV) << row.line;
            // The polygon's pan must wrap in the same way as the surface's.
            EXPECT_EQ(polyOf(s).panU, row.panU) << row.line;
            // Only the bits these rows change are compared, so other flags of the surface do not
            // matter.
            EXPECT_EQ(surface.polyFlags & 0x808101u, row.flags) << row.line;
        }
    }
}

// Builds four damaged copies of the floor and one stray node in the model, then runs the rules
// over them. Each copy breaks one link, so which rules still find it shows which records a rule
// reads.
TEST_F(SurfaceSelectCommand, DamagedRecordsAreSkippedByEveryRule) {
    UModel& m = *model();
    ASSERT_EQ(m.surfaces.size(), 6u);
    const int32_t floor = surfaceFacing({0, 0, 1}), ceiling = surfaceFacing({0, 0, -1});
    int32_t floorPoint = -1;
    // Any corner of the floor will do. The loop keeps the first point of the last floor node that
    // has vertices.
    for (const BspNode& node : m.nodes)
        if (node.surface == floor && node.vertexCount > 0) floorPoint = m.vertexPool.at(size_t(node.firstVertex)).point;
    ASSERT_GE(floorPoint, 0);
    // Used further down as a polygon index one past the end of the list.
    const size_t polyCount = geometry::brushModel(room)->polys->polys.size();

    // Copies of the floor (same plane, brush, polygon and texture), each with one damaged record.
    auto copyOfFloor = [&](const std::vector<int32_t>& points) {
        m.surfaces.push_back(m.surfaces[size_t(floor)]);
        const int32_t index = int32_t(m.surfaces.size() - 1);
        if (!points.empty()) addNode(m, index, points);
        return index;
    };
    // The copy shares a point with the floor but its normal lies past the vectors. "adjacent all"
    // can reach it, while the rules that look at the slope have to leave it out.
    const int32_t noNormal = copyOfFloor({floorPoint});
    m.surfaces.back().normal = int32_t(m.vectors.size() + 3);
    // One point index is negative and the other is one past the end, so neither may be looked up.
    const int32_t badPoints = copyOfFloor({-5, int32_t(m.points.size())});
    // The node starts at the floor's point, but its run is made longer than the pool. The whole
    // run is skipped, since reading its first point would have made this copy adjacent to the
    // floor.
    const int32_t pastPool = copyOfFloor({floorPoint});
    m.nodes.back().vertexCount = 2; // its run leaves the pool after the floor's point
    // Given no points, so it adds nothing to the vertex pool. Added vertices would put the run of
    // the copy before it back inside the pool.
    const int32_t badPoly = copyOfFloor({});
    m.surfaces.back().brushPoly = int32_t(polyCount);
    // Its one vertex is the last in the pool, the floor's point, so a search from the floor meets
    // this node. Its surface index is past the end and must not be followed.
    BspNode stray; // names no surface, over the floor's point
    stray.surface = int32_t(m.surfaces.size() + 7);
    stray.firstVertex = int32_t(m.vertexPool.size() - 1);
    stray.vertexCount = 1;
    m.nodes.push_back(stray);

    // With the four copies the model has ten surfaces, of which the first six are the real room.
    const SurfaceSet room6 = range(6), all = range(m.surfaces.size());
    SurfaceSet walls = room6;
    walls.erase(ceiling);
    SurfaceSet roomAndNoNormal = room6;
    roomAndNoNormal.insert(noNormal);
    // Item names come from the brush polygon. The three copies with a valid polygon index match
    // the floor, and the one with the bad index cannot.
    SurfaceSet sameItem;
    for (int32_t s = 0; s < 6; ++s)
        if (polyOf(s).itemName == polyOf(floor).itemName) sameItem.insert(s);
    sameItem.insert({noNormal, badPoints, pastPool});
    SurfaceSet allButFloor = all;
    allButFloor.erase(floor);
    struct Row {
        const char* rest;
        SurfaceSet expected;
    };
    // The rules on brush, groups and texture still take all ten surfaces, since the copies kept
    // those links. The memory rows work with just the floor, because the other two remembered
    // indices are outside the model, so "xor" with the selected floor leaves nothing.
    const Row rows[] = {
        {"adjacent all", roomAndNoNormal},
        {"adjacent walls", walls},
        {"adjacent floors", {floor}},
        {"adjacent ceilings", {floor}},
        {"adjacent slants", {floor}},
        {"adjacent coplanars", {floor}},
        {"matching brush", all},
        {"matching groups", all},
        {"matching texture", all},
        {"matching items", sameItem},
        {"all", all},
        {"reverse", allButFloor},
        {"none", {}},
        {"memory recall", {floor}},
        {"memory or", {floor}},
        {"memory and", {floor}},
        {"memory xor", {}},
        {"memory set", {floor}},
    };
    for (const Row& row : rows) {
        editor->selectedSurfaces = {floor};
        // Set anew for each row, with one index below and one above the valid range around the
        // floor.
        editor->surfaceMemory = {-5, floor, 1000};
        EXPECT_TRUE(command(std::string("polyselect ") + row.rest)) << row.rest;
        EXPECT_EQ(editor->selectedSurfaces, row.expected) << row.rest;
    }
    // This relies on "memory set" being the last row, which has replaced the three indices with
    // the selected floor.
    EXPECT_EQ(editor->surfaceMemory, (SurfaceSet{floor}));
    // An index equal to the polygon count gives null, so callers have to check before they use the
    // polygon.
    EXPECT_EQ(editor::surfaceBrushPoly(m, badPoly), nullptr);

    // The surface tools skip what they cannot read as well.
    editor->selectedSurfaces = all;
    // The selection holds the intact and the damaged surfaces together, and the edit must still
    // succeed as a whole.
    EXPECT_TRUE(command("surfpan 1 0"));
    EXPECT_TRUE(command("surfalign floor"));
}

} // namespace
} // namespace vc::test
