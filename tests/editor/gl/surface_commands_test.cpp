// The surface, texture and view-setting verbs on a new map holding a
// subtracted 1024 x 1024 x 512 room (floor at z 0), and a texture package
// written by the test.

#include "editor/geometry/builder_brush.h"
#include "editor/geometry/surface_tools.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "tests/editor/surface_room.h"

#include <cmath>
#include <functional>
#include <numbers>

namespace vc::test {
namespace {

// The length of a texture axis shows its scale, whichever way the axis points.
float length(const Xyz& v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// For axes computed with scaling or rotation in float, where exact equality would fail on
// rounding.
void expectNear(const Xyz& actual, const Xyz& expected) {
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-4f) << "component " << i;
}

// What a surface edit can change, for one surface and its brush polygon.
struct SurfaceState {
    // The members up to base come from the surface of the level model. Those starting with poly
    // come from the polygon of the brush that the surface was built from.
    UObject* texture = nullptr;
    uint32_t flags = 0;
    int16_t panU = 0, panV = 0;
    Xyz u, v, base;
    UObject* polyTexture = nullptr;
    uint32_t polyFlags = 0;
    int16_t polyPanU = 0, polyPanV = 0;
    Xyz polyU, polyV;
    // Compares every member, floats included, without a tolerance. The unchanged check and the
    // comparison with the direct operation rely on this.
    bool operator==(const SurfaceState&) const = default;
};

class SurfaceCommands : public SurfaceRoomFixture {};

// The rows of the table run in order on the same two surfaces, and each starts from what the
// previous one left. A row inserted or moved can therefore change the values expected further
// down.
TEST_F(SurfaceCommands, SurfaceEditsAreOneStepEachOverSurfacesAndBrushPolygons) {
    // Surfaces of a subtracted room face into it, so the floor points up and the wall on the far
    // +X side points along -X. A negative index means that none was found.
    const int32_t floor = surfaceFacing({0, 0, 1}), wall = surfaceFacing({-1, 0, 0});
    ASSERT_GE(floor, 0);
    ASSERT_GE(wall, 0);
    editor->selectedSurfaces = {floor, wall};

    // Takes a copy of the values, so a state read before a command stays as it was. The surface
    // holds its axes and base as indices into the model's vectors and points, which are looked up
    // anew on each call.
    auto state = [&](int32_t index) {
        const UModel& m = *model();
        const BspSurf& s = m.surfaces[size_t(index)];
        const Poly& p = polyOf(index);
        return SurfaceState{s.texture,
                            s.polyFlags,
                            s.panU,
                            s.panV,
                            xyz(m.vectors[size_t(s.textureU)]),
                            xyz(m.vectors[size_t(s.textureV)]),
                            xyz(m.points[size_t(s.base)]),
                            p.texture,
                            p.polyFlags,
                            p.panU,
                            p.panV,
                            xyz(p.textureU),
                            xyz(p.textureV)};
    };
    // The cosine of 90 degrees does not come out as exactly 0 here. The direct rotation is
    // compared with the verb's without a tolerance, so both must use the same values, rounded the
    // same way.
    const float c = float(std::cos(std::numbers::pi / 2)), s = float(std::sin(std::numbers::pi / 2));
    using Check = std::function<void(const SurfaceState& before, const SurfaceState& after)>;
    // Checks the pan reached and not the distance moved, which is why the second "surfpan 4 8"
    // expects 8 and 16.
    auto pans = [](int16_t u, int16_t v) -> Check {
        return [=](const SurfaceState&, const SurfaceState& after) {
            EXPECT_EQ(after.panU, u);
            EXPECT_EQ(after.panV, v);
        };
    };
    auto axisLengths = [](float expected) -> Check {
        return [=](const SurfaceState&, const SurfaceState& after) {
            EXPECT_NEAR(length(after.u), expected, 1e-4f);
            EXPECT_NEAR(length(after.v), expected, 1e-4f);
        };
    };
    // Compares the whole flag word, so each row must account for the bits that earlier rows left
    // set.
    auto flags = [](uint32_t expected) -> Check {
        return [=](const SurfaceState&, const SurfaceState& after) { EXPECT_EQ(after.flags, expected); };
    };
    auto unchanged = [](const SurfaceState& before, const SurfaceState& after) { EXPECT_EQ(before, after); };
    // The same change as the surface operation given, made directly.
    using Op = std::function<void(UModel&, const std::set<int32_t>&)>;
    // The modes are floor 1, wall 2, wallpan 3 and onetile 4. Any other word gives 0, and so do
    // "FLOOR" in capitals and a missing word.
    auto align = [](int32_t mode) -> Op {
        return [=](UModel& m, const std::set<int32_t>& sel) { geometry::alignSurfaces(m, sel, mode); };
    };
    struct Row {
        const char* line;
        const char* label;
        // Null where the row is not repeated by a direct call.
        Op direct;
        // Null where only the checks common to all rows and the direct call apply.
        Check check;
    };
    // An argument that is missing or no number still records a step, as "surfpan x 8" does while
    // changing nothing. The two numbers of surfflags are the bits to set and the bits to clear,
    // and 010 is read as octal, so it sets 8. The levels of surfdetail replace each other: low
    // after lowest leaves only 0x8000.
    const Row rows[] = {
        {"surfpan 4 8", "Pan surface", [](UModel& m, auto& sel) { geometry::panSurfaces(m, sel, 4, 8, false); },
         pans(4, 8)},
        {"surfpan 4 8", "Pan surface", [](UModel& m, auto& sel) { geometry::panSurfaces(m, sel, 4, 8, false); },
         pans(8, 16)},
        {"surfpanabs 4 8", "Pan surface", [](UModel& m, auto& sel) { geometry::panSurfaces(m, sel, 4, 8, true); },
         pans(4, 8)},
        {"surfpan x 8", "Pan surface", nullptr, unchanged},
        {"surfscale 2 0 0 2", "Scale surface",
         [](UModel& m, auto& sel) { geometry::scaleSurfaceTextures(m, sel, true, 2, 0, 0, 2); }, axisLengths(2)},
        {"surfscale", "Scale surface",
         [](UModel& m, auto& sel) { geometry::scaleSurfaceTextures(m, sel, true, 1, 0, 0, 1); }, axisLengths(1)},
        {"surfscale 2 0 0 2 relative", "Scale surface",
         [](UModel& m, auto& sel) { geometry::scaleSurfaceTextures(m, sel, false, 2, 0, 0, 2); },
         [](const SurfaceState& before, const SurfaceState& after) {
             // The relative form multiplies the current axes, while the rows above set their
             // length outright. The axes had length 1 from the row before and now get 2.
             expectNear(after.u, {before.u[0] * 2, before.u[1] * 2, before.u[2] * 2});
             expectNear(after.v, {before.v[0] * 2, before.v[1] * 2, before.v[2] * 2});
         }},
        {"surfrotate 90", "Rotate surface",
         [=](UModel& m, auto& sel) { geometry::scaleSurfaceTextures(m, sel, false, c, s, -s, c); },
         [=](const SurfaceState& before, const SurfaceState& after) {
             // The axes turn within their own plane. At 90 degrees, with c near 0 and s at 1, the
             // new U is the old V and the new V is the old U reversed.
             const Xyz u = before.u, v = before.v;
             expectNear(after.u, {u[0] * c + v[0] * s, u[1] * c + v[1] * s, u[2] * c + v[2] * s});
             expectNear(after.v, {u[0] * -s + v[0] * c, u[1] * -s + v[1] * c, u[2] * -s + v[2] * c});
         }},
        {"surfrotate", "Rotate surface", nullptr, unchanged},
        {"surfalign floor", "Align surface", align(1), nullptr},
        {"surfalign wall", "Align surface", align(2), nullptr},
        {"surfalign wallpan", "Align surface", align(3), nullptr},
        {"surfalign onetile", "Align surface", align(4), nullptr},
        {"surfalign FLOOR", "Align surface", align(0), nullptr},
        {"surfalign", "Align surface", align(0), nullptr},
        {"surfflags 0x1 0", "Surface flags", nullptr, flags(0x1)},
        {"surfflags 0 0x1", "Surface flags", nullptr, flags(0)},
        {"surfflags 010 0", "Surface flags", nullptr, flags(8)},
        {"surfflags", "Surface flags", nullptr, unchanged},
        {"surfflags 0 8", "Surface flags", nullptr, flags(0)},
        {"surfdetail lowest", "Light map detail", nullptr, flags(0x808000)},
        {"surfdetail low", "Light map detail", nullptr, flags(0x8000)},
        {"surfdetail high", "Light map detail", nullptr, flags(0x800000)},
        {"surfdetail", "Light map detail", nullptr, flags(0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const SurfaceState before[2] = {state(floor), state(wall)};
        // Read again for each row, because the undo further down takes the count back.
        const size_t steps = editor->history.undoCount();
        editor->statusText = "before";
        ASSERT_TRUE(command(row.line));
        EXPECT_EQ(editor->statusText, std::string(row.label) + " on 2 surfaces");
        // One step covers both surfaces and their polygons, and it is recorded even when the
        // values stay the same.
        EXPECT_EQ(editor->history.undoCount(), steps + 1);
        EXPECT_EQ(editor->history.undoDescription(), row.label);
        const SurfaceState after[2] = {state(floor), state(wall)};
        for (int i = 0; i < 2; ++i) {
            // The brush polygon follows its surface.
            EXPECT_EQ(after[i].polyTexture, after[i].texture);
            // The polygon keeps only the flags within the mask, so the two flag words can differ
            // where the surface has other bits.
            EXPECT_EQ(after[i].polyFlags, after[i].flags & geometry::kBrushPolyFlagMask);
            EXPECT_EQ(after[i].polyPanU, after[i].panU);
            EXPECT_EQ(after[i].polyPanV, after[i].panV);
            EXPECT_EQ(after[i].polyU, after[i].u);
            EXPECT_EQ(after[i].polyV, after[i].v);
            if (row.check) row.check(before[i], after[i]);
        }
        // Rows without a direct operation end here and keep the result of the verb.
        if (!row.direct) continue;
        // Undone, the same operation made directly gives the same surfaces.
        ASSERT_TRUE(editor->history.undo());
        // Undo must restore the surface and its polygon exactly, or the direct operation would
        // start from something else.
        EXPECT_EQ(state(floor), before[0]);
        EXPECT_EQ(state(wall), before[1]);
        // Brings the surfaces back to the state after the verb, so the next row starts from the
        // same values whether or not this part ran.
        row.direct(*model(), editor->selectedSurfaces);
        EXPECT_EQ(state(floor), after[0]);
        EXPECT_EQ(state(wall), after[1]);
    }

    // Flags and pans reach the polygon list as a copy kept through a rebuild.
    ASSERT_TRUE(command("surfflags 0x1 0"));
    EXPECT_EQ(polyOf(wall).polyFlags & 0x1u, 0x1u);
}

// Each of these verbs must fail before it opens a step, so the history stays empty over the whole
// loop.
TEST_F(SurfaceCommands, SurfaceEditsWithoutSelectionRecordNothing) {
    for (const char* line : {"surfpan 4 8", "surfpanabs 1 1", "surfscale", "surfrotate 90", "surfalign floor",
                             "surfflags 1 0", "surfdetail low"}) {
        SCOPED_TRACE(line);
        editor->statusText = "before";
        EXPECT_FALSE(command(line));
        EXPECT_EQ(editor->statusText, "no surfaces selected");
        EXPECT_EQ(editor->history.undoCount(), 0u);
    }
}

TEST_F(SurfaceCommands, SurfacePickingAddsToTheSelection) {
    const int32_t floor = surfaceFacing({0, 0, 1}), wall = surfaceFacing({-1, 0, 0});
    editor->selectedSurfaces = {floor};
    editor->cameraLocation = {0, 0, 256};
    editor->cameraRotation = {};
    // The pane starts at 100, 50 and is 400 by 300, so its centre is 100 + 200 = 300 and 50 + 150
    // = 200, the point given to the verb.
    editor->perspectiveViewRect = {{100, 50}, {400, 300}};
    editor->statusText = "before";
    // The centre of the pane looks along +X at the far wall.
    EXPECT_TRUE(command("surface 300 200"));
    EXPECT_EQ(editor->selectedSurfaces, (std::set<int32_t>{floor, wall}));
    // Picking the same wall again keeps it selected, so the verb adds and does not toggle.
    EXPECT_TRUE(command("surface 300 200"));
    EXPECT_EQ(editor->selectedSurfaces.size(), 2u);
    EXPECT_EQ(editor->statusText, "before");

    // Outside the room, looking away from it.
    editor->cameraLocation = {5000, 0, 256};
    // A pick that hits nothing fails, but it neither clears the selection nor writes a status.
    EXPECT_FALSE(command("surface 300 200"));
    EXPECT_EQ(editor->selectedSurfaces.size(), 2u);
    EXPECT_EQ(editor->statusText, "before");
}

TEST_F(SurfaceCommands, TexturesAreChosenAndApplied) {
    // The package must be written before the first command that names Test.Grid.
    writeGridTexture();
    const int32_t floor = surfaceFacing({0, 0, 1}), wall = surfaceFacing({-1, 0, 0});

    // No current texture yet.
    editor->statusText = "before";
    // Without a name the verb uses the current texture. There is none yet, so it fails without a
    // message.
    EXPECT_FALSE(command("applytexture"));
    EXPECT_EQ(editor->statusText, "before");

    EXPECT_TRUE(command("texture Test.Grid"));
    ASSERT_NE(editor->currentTexture, nullptr);
    // The name in the command is package and object, so both the texture and its outermost object
    // are checked.
    EXPECT_EQ(editor->currentTexture->name, Name("Grid"));
    EXPECT_EQ(editor->currentTexture->outermost()->name, Name("Test"));
    EXPECT_EQ(editor->currentTexture->mips.at(0).USize, 64u);
    EXPECT_EQ(editor->statusText, "before");
    // Kept to show that a failed lookup leaves the current texture in place.
    UTexture* grid = editor->currentTexture;

    // Engine.Light names a class and Nope.X names nothing. Both get the same reply.
    for (const char* name : {"Engine.Light", "Nope.X"}) {
        EXPECT_FALSE(command(std::string("texture ") + name));
        EXPECT_EQ(editor->statusText, std::string("no texture ") + name);
        EXPECT_EQ(editor->currentTexture, grid);
    }

    EXPECT_TRUE(command("applytexture Test.Grid"));
    // Unlike the surface edits above, applying to an empty selection succeeds and reports 0
    // surfaces.
    EXPECT_EQ(editor->statusText, "applied Grid to 0 surfaces");
    editor->selectedSurfaces = {floor, wall};
    EXPECT_TRUE(command("applytexture Test.Grid"));
    EXPECT_EQ(editor->statusText, "applied Grid to 2 surfaces");
    for (int32_t surface : {floor, wall}) {
        EXPECT_EQ(model()->surfaces[size_t(surface)].texture, grid);
        EXPECT_EQ(polyOf(surface).texture, grid);
    }
    // Applying a texture records no undo step, although it changes surfaces and polygons.
    EXPECT_EQ(editor->history.undoCount(), 0u);

    EXPECT_FALSE(command("applytexture Nope.X"));
    EXPECT_EQ(editor->statusText, "no texture Nope.X");
    // Without a level model nothing is applied.
    editor->statusText = "before";
    editor->level->model = nullptr;
    // Grid is still the current texture, so this failure comes from the null model and not from a
    // missing texture.
    EXPECT_FALSE(command("applytexture"));
    EXPECT_EQ(editor->statusText, "before");
}

TEST_F(SurfaceCommands, ViewSettings) {
    // The reference leads to the grid that the verbs change, so the checks read it after each
    // command without fetching it again.
    GridSettings& grid = editorGrid();
    const editor::Editor& e = *editor;
    struct Row {
        const char* line;
        std::function<void()> check;
    };
    // The expected values are captured by copy because the returned check runs after this call has
    // ended. The grid is captured by reference, to be read at the time of the check.
    auto gridIs = [&](float size, bool snap) {
        return [&grid, size, snap] {
            EXPECT_EQ(xyz(grid.gridSize), (Xyz{size, size, size}));
            EXPECT_EQ(grid.snapLocation, snap);
        };
    };
    // One angle from the command must reach pitch, yaw and roll alike.
    auto rotationGridIs = [&](int32_t angle, bool snap) {
        return [&grid, angle, snap] {
            EXPECT_EQ(grid.rotationGrid.Pitch, angle);
            EXPECT_EQ(grid.rotationGrid.Yaw, angle);
            EXPECT_EQ(grid.rotationGrid.Roll, angle);
            EXPECT_EQ(grid.snapRotation, snap);
        };
    };
    auto optionsAre = [&e](int32_t level, int32_t balance, bool zones, bool optimise) {
        return [&e, level, balance, zones, optimise] {
            EXPECT_EQ(e.rebuildOptions.optimisation, level);
            EXPECT_EQ(e.rebuildOptions.balance, balance);
            EXPECT_EQ(e.rebuildOptions.buildZones, zones);
            EXPECT_EQ(e.rebuildOptions.optimiseGeometry, optimise);
            // Never touched by the verb.
            EXPECT_FALSE(e.rebuildOptions.rebuildGeometry);
            EXPECT_TRUE(e.rebuildOptions.rebuildBsp);
        };
    };
    // Set before the rows so that a verb that replaced the options as a whole, and not just its
    // own four, could be noticed.
    editor->rebuildOptions.rebuildGeometry = false;
    // A verb without arguments goes back to its defaults, whatever the row before had set: grid 16
    // with snapping, rotgrid 1024 with snapping, bspoptions 2 and 15 with both switches on. The
    // balance is held within 0 to 100, so 150 gives 100 and -5 gives 0. Numbers are read as far as
    // they go: "abc" is 0 and "-3x" is -3.
    const Row rows[] = {
        {"grid 32 0", gridIs(32, false)},
        {"grid", gridIs(16, true)},
        {"grid abc", gridIs(0, true)},
        {"rotgrid 2048 0", rotationGridIs(2048, false)},
        {"rotgrid", rotationGridIs(1024, true)},
        {"bspoptions good 150", optionsAre(1, 100, true, true)},
        {"bspoptions lame -5 0 0", optionsAre(0, 0, false, false)},
        {"bspoptions", optionsAre(2, 15, true, true)},
        {"camera 10 20 30 100 200",
         [&e] {
             EXPECT_EQ(xyz(e.cameraLocation), (Xyz{10, 20, 30}));
             EXPECT_EQ(e.cameraRotation.Pitch, 100);
             EXPECT_EQ(e.cameraRotation.Yaw, 200);
             EXPECT_EQ(e.cameraRotation.Roll, 0);
             // Each flat view is centred on the two camera coordinates it shows: X and Y, X and Z,
             // then Y and Z. For the camera at 10, 20, 30 the second view gets 10 and 30.
             const float centres[3][2] = {{10, 20}, {10, 30}, {20, 30}};
             for (size_t i = 0; i < 3; ++i) {
                 EXPECT_EQ(e.orthoViews[i].centreU, centres[i][0]) << e.orthoViews[i].name;
                 EXPECT_EQ(e.orthoViews[i].centreV, centres[i][1]) << e.orthoViews[i].name;
             }
         }},
        {"zoom 0.5",
         [&e] {
             for (const editor::OrthoView& view : e.orthoViews)
                 EXPECT_EQ(view.zoom, 0.5f) << view.name;
         }},
        {"zoom -3x", [&e] { EXPECT_EQ(e.orthoViews[2].zoom, -3.0f); }},
        {"tab textures", [&e] { EXPECT_EQ(e.browserTabRequest, "textures"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        editor->statusText = "before";
        EXPECT_TRUE(command(row.line));
        // These verbs succeed silently, so the status stays as it was set before the command.
        EXPECT_EQ(editor->statusText, "before");
        row.check();
    }
}

} // namespace
} // namespace vc::test
