/*
 * Runs the whole lighting build on small levels and reads back what it leaves in the models and
 * actors. A surface's lightMap picks an entry in lightMaps; the entry's lightActors starts a
 * null-ended run in the model's lights, and its dataOffset starts the bitmaps of that run in
 * lightBits. For a mover the same lists sit in its own brush model, and a polygon's brushPoly
 * picks the entry. Loops that add a light or mover for each case set pendingKill on it at the end,
 * so that it takes no part in the next build of the same level.
 */
#include "editor/services/lighting_build.h"
#include "tests/services/light_fixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_set>
#include <vector>

namespace vc {
namespace {

using test::buildSlabModel;

// Helpers that follow the build's output from a surface to its lit bits. They index with lightMap
// unchecked, so a test may call them only after a build that gave the surface an entry.
class LightingBuild : public test::LightFixture {
public:
    // The lit samples of every bitmap of the entry.
    static size_t litSamples(const UModel& model, const LightMapEntry& entry) {
        // A negative lightActors means the entry has no run and so no bitmaps; without this return
        // the cast to size_t would give a huge index.
        if (entry.lightActors < 0) return 0;
        size_t lights = 0;
        // The run ends at its null; the size test also stops the count at the end of the list.
        for (size_t i = size_t(entry.lightActors); i < model.lights.size() && model.lights[i]; ++i)
            ++lights;
        // There is one bitmap per light of the run, one after another, and each row is padded to
        // whole bytes: 32 samples take 4 bytes, 33 take 5.
        const size_t bytes = lights * size_t(entry.vSize) * size_t((entry.uSize + 7) / 8);
        size_t lit = 0;
        for (size_t i = 0; i < bytes; ++i)
            lit += size_t(std::popcount(model.lightBits[size_t(entry.dataOffset) + i]));
        return lit;
    }
    // The level surface on the plane with this normal through a point with this coordinate.
    const BspSurf& surfaceFacing(const Vector& normal, float at) const {
        for (const BspSurf& surface : model()->surfaces) {
            const Vector n = model()->vectors[size_t(surface.normal)];
            const Vector p = model()->points[size_t(surface.base)];
            // The exact float comparison works because the fixtures use whole coordinates and
            // axis-aligned normals. The last term is the plane's signed distance along its normal,
            // not the bare coordinate.
            if (n.X == normal.X && n.Y == normal.Y && n.Z == normal.Z &&
                p.X * normal.X + p.Y * normal.Y + p.Z * normal.Z == at)
                return surface;
        }
        // ADD_FAILURE records the failure but does not leave the function, so a reference must
        // still be returned; surface 0 serves, which needs a model with at least one surface.
        ADD_FAILURE() << "no such surface";
        return model()->surfaces[0];
    }
    // Lit samples on the wall at x 512 of the box room.
    size_t wallLight() const {
        // The wall faces -X, so its distance along the normal is 512 × -1 = -512.
        const BspSurf& wall = surfaceFacing({-1, 0, 0}, -512);
        return litSamples(*model(), model()->lightMaps[size_t(wall.lightMap)]);
    }
    // The floor entry of the slab model (surface 0).
    const LightMapEntry& floorEntry() const { return model()->lightMaps[size_t(model()->surfaces[0].lightMap)]; }
};

// Which lights probe a surface: reach (LightRadius + 1) × 25, one unit behind a one-sided surface.
TEST_F(LightingBuild, LightReachAndSidesDecideWhichSurfacesAreProbed) {
    // With LightRadius 0 the reach is (0 + 1) × 25 = 25, so 25.0 is still in and 25.5 is out.
    // Behind the floor, 0.5 is within the one unit allowed and 1.5 is not, unless one of the two
    // flags is set; even then 25.5 is out of reach.
    const struct {
        uint32_t floorFlags;
        float height;
        bool probed;
    } cases[] = {{0, 25.0f, true},   {0, 25.5f, false},     {0, -0.5f, true},       {0, -1.5f, false},
                 {0x100, -1.5f, true}, {0x4000000, -1.5f, true}, {0x100, -25.5f, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.floorFlags << " height " << c.height);
        buildSlabModel(*model(), 1000, {}, c.floorFlags);
        UObject* light = addLight({500, 500, c.height}, 0);
        // The ray counter runs on across builds, so only its growth during this build tells
        // whether the floor was probed.
        const uint64_t before = services::shadowRaysCast();
        const LightingCounts counts = build();
        EXPECT_EQ(counts.lights, 1u);
        EXPECT_EQ(counts.lightMaps, 1u);
        EXPECT_EQ(services::shadowRaysCast() > before, c.probed);
        // Above the floor the probe reaches it and the entry gets its run.
        if (c.height > 0) {
            // Checked only for lights above the floor; for those below, the cast rays are the
            // whole test.
            EXPECT_EQ(floorEntry().lightActors >= 0, c.probed);
        }
        // The light stays in the level's actor list, so without this the next case would count two
        // lights instead of one.
        light->pendingKill = true;
    }
}

TEST_F(LightingBuild, SpecialLightsLightOnlySpecialSurfaces) {
    for (bool specialFloor : {false, true})
        for (bool specialLight : {false, true}) {
            // The slab model is built afresh for each of the four pairs, with 0x100000 as the
            // floor's special flag. The light stands 20 above it, well within its reach of (2 + 1)
            // × 25 = 75.
            buildSlabModel(*model(), 1000, {}, specialFloor ? 0x100000 : 0);
            UObject* light = addLight({500, 500, 20}, 2, specialLight);
            build();
            // A run must exist exactly when both are special or neither is; a mismatch in either
            // direction leaves the floor without one.
            EXPECT_EQ(floorEntry().lightActors >= 0, specialFloor == specialLight) << specialFloor << specialLight;
            light->pendingKill = true;
        }
}

TEST_F(LightingBuild, OnlyLiveStaticLightsTakePartAndActorsEndUnchangedAndUnlit) {
    buildSlabModel(*model(), 1000, {});
    UObject* unlit = addLight({500, 500, 20}, 2);
    // Each of the first three lights fails one condition only: no light type, not static, or about
    // to be destroyed. All five share place and radius, so distance cannot explain a difference.
    writeField<uint8_t>(unlit, offsets::Actor::LightType, 0);
    UObject* movable = addLight({500, 500, 20}, 2);
    writeBoolField(movable, offsets::Actor::bStatic, false);
    UObject* dying = addLight({500, 500, 20}, 2);
    dying->pendingKill = true;
    UObject* kept = addLight({500, 500, 20}, 2);
    // Not static but bNoDelete: this alone is enough to take part, which makes the expected count
    // 2 together with the plain static light.
    writeBoolField(kept, offsets::Actor::bStatic, false);
    writeBoolField(kept, offsets::Actor::bNoDelete, true);
    UObject* plain = addLight({500, 500, 20}, 2);
    // Both flags are raised on every actor, not just the lights, since the build has to clear them
    // for the whole level.
    for (UObject* actor : level()->actors) {
        writeBoolField(actor, offsets::Actor::bLightChanged, true);
        writeBoolField(actor, offsets::Actor::bDynamicLight, true);
    }
    const LightingCounts counts = build();
    EXPECT_EQ(counts.lights, 2u);
    for (UObject* actor : level()->actors) {
        EXPECT_FALSE(readBoolField(actor, offsets::Actor::bLightChanged));
        EXPECT_FALSE(readBoolField(actor, offsets::Actor::bDynamicLight));
    }
    // The plain light ends with bNoDelete set although the test never set it, while the two
    // rejected live lights end without it. Later tests use this flag as the sign that a light took
    // part.
    EXPECT_TRUE(readBoolField(plain, offsets::Actor::bNoDelete));
    EXPECT_TRUE(readBoolField(kept, offsets::Actor::bNoDelete));
    EXPECT_FALSE(readBoolField(unlit, offsets::Actor::bNoDelete));
    EXPECT_FALSE(readBoolField(movable, offsets::Actor::bNoDelete));
    // The run keeps the order of the actor list and closes with one null.
    EXPECT_EQ(model()->lights, (std::vector<UObject*>{kept, plain, nullptr}));
}

TEST_F(LightingBuild, WholeRoomGetsAnEntryPerDrawnSurfaceAndRebuildsInPlace) {
    useBoxRoom();
    UModel& room = *model();
    room.surfaces[3].polyFlags |= 0x400000;
    room.surfaces[7].polyFlags |= 0x10;
    // A set, because several nodes may share one surface and it still gets a single entry. The
    // mask 0x400091 joins the four flags that deny a light map: 0x400000, 0x80, 0x10 and 0x1.
    std::set<int32_t> drawn;
    for (const BspNode& node : room.nodes)
        if (node.vertexCount != 0 && !(room.surfaces[size_t(node.surface)].polyFlags & 0x400091))
            drawn.insert(node.surface);
    addLight({0, 0, 256}, 40);
    const LightingCounts first = build();
    EXPECT_EQ(first.lightMaps, drawn.size());
    EXPECT_EQ(first.lights, 1u);
    EXPECT_EQ(room.lightMaps.size(), drawn.size());
    EXPECT_EQ(room.surfaces[3].lightMap, -1);
    const size_t bits = room.lightBits.size(), lights = room.lights.size();
    EXPECT_GT(wallLight(), 0u);

    // Nothing has changed since the first build, so equal sizes show that the lists were replaced
    // and not appended to.
    const LightingCounts second = build();
    EXPECT_EQ(second.lightMaps, first.lightMaps);
    EXPECT_EQ(room.lightBits.size(), bits);
    EXPECT_EQ(room.lights.size(), lights);
    for (const LightMapEntry& entry : room.lightMaps) {
        EXPECT_LE(size_t(entry.dataOffset), room.lightBits.size());
        EXPECT_GE(entry.uSize, 2);
        EXPECT_GE(entry.vSize, 2);
        if (entry.lightActors < 0) continue;
        // ASSERT rather than EXPECT, since the loop below reads from this index and must not start
        // outside the list.
        ASSERT_LT(size_t(entry.lightActors), room.lights.size());
        size_t run = 0;
        while (room.lights[size_t(entry.lightActors) + run])
            ++run;
        // The last bitmap of the run must also end within lightBits, not just the first one start
        // there.
        EXPECT_LE(size_t(entry.dataOffset) + run * size_t(entry.vSize) * size_t((entry.uSize + 7) / 8),
                  room.lightBits.size());
    }
}

TEST_F(LightingBuild, NothingToLightLeavesEverythingAlone) {
    // A null level is accepted and gives zero counts.
    EXPECT_EQ(buildLighting(nullptr, nullptr).lightMaps, 0u);
    UObject* light = addLight({0, 0, 0}, 3);
    writeBoolField(light, offsets::Actor::bLightChanged, true);
    const LightingCounts counts = build();
    EXPECT_EQ(counts.lightMaps, 0u);
    EXPECT_EQ(counts.lights, 0u);
    // The model is still empty here, so the build must stop before it touches the actors. With a
    // floor to light it would clear bLightChanged and set bNoDelete.
    EXPECT_TRUE(readBoolField(light, offsets::Actor::bLightChanged));
    EXPECT_FALSE(readBoolField(light, offsets::Actor::bNoDelete));
}

// A mover standing between the light and the wall at x 512 shades it, from
// the key its WorldRaytraceKey names (clamped to 7) or where it stands (255).
TEST_F(LightingBuild, MoversCastShadowsFromTheirWorldRaytraceKey) {
    useBoxRoom();
    addLight({0, 0, 256}, 40);
    build();
    // The wall's light with no mover in the way is the measure for every case below.
    const size_t open = wallLight();
    ASSERT_GT(open, 0u);
    const Vector between{400, 0, 256}, aside{0, 400, 100};
    // Only key 7 stands between light and wall. World key 9 is clamped to 7 and shades, key 0
    // stands aside and does not, and 255 uses the actor's current Location.
    const struct {
        uint8_t worldKey;
        bool shaded;
    } cases[] = {{9, true}, {7, true}, {0, false}, {255, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.worldKey));
        UObject* mover = addMover({64, 256, 256}, {aside, aside, aside, aside, aside, aside, aside, between});
        writeField<uint8_t>(mover, offsets::Mover::WorldRaytraceKey, c.worldKey);
        // addMover leaves the actor at key 0, which is aside, so the 255 case must move it by hand
        // to shade the wall.
        if (c.worldKey == 255) writeField(mover, offsets::Actor::Location, between);
        build();
        EXPECT_EQ(wallLight() < open, c.shaded);
        // The clamped key is written back, so 9 reads as 7 afterwards, while 255 keeps its special
        // meaning.
        EXPECT_EQ(readField<uint8_t>(mover, offsets::Mover::WorldRaytraceKey),
                  c.worldKey == 255 ? 255 : std::min<uint8_t>(c.worldKey, 7));
        // The mover ends at its KeyNum.
        EXPECT_FLOAT_EQ(readField<Vector>(mover, offsets::Actor::Location).Y, aside.Y);
        // A mover left in place from the first two cases would still shade the wall in the key 0
        // case.
        mover->pendingKill = true;
    }
}

TEST_F(LightingBuild, MoversEndAtTheirKeyWithSavedPlacesCleared) {
    useBoxRoom();
    UObject* light = addLight({0, 0, 256}, 40);
    std::vector<Vector> keys;
    // Each key has its own X, so the final place tells which key was used: key 2 is at -220 and
    // key 7 at -20.
    for (int k = 0; k < 8; ++k)
        keys.push_back({float(-300 + 40 * k), 100, 200});
    UObject* mover = addMover({64, 64, 64}, keys);
    // Key positions are relative to BasePos, so key 2 must end at Z 200 + 10 = 210.
    writeField<Vector>(mover, offsets::Mover::BasePos, Vector{0, 0, 10});
    writeField<Rotator>(mover, offsets::Mover::KeyRot, Rotator{0, 4096, 0}, 7);
    writeField<uint8_t>(mover, offsets::Mover::KeyNum, 2);
    writeField<uint8_t>(mover, offsets::Mover::BrushRaytraceKey, 12);
    // Non-zero values, so that the zeros read after the build prove it cleared them.
    writeField<Vector>(mover, offsets::Mover::SavedPos, Vector{1, 2, 3});
    writeField<Rotator>(mover, offsets::Mover::SavedRot, Rotator{4, 5, 6});
    const LightingCounts counts = build();
    EXPECT_EQ(readField<uint8_t>(mover, offsets::Mover::BrushRaytraceKey), 7);
    const Vector at = readField<Vector>(mover, offsets::Actor::Location);
    EXPECT_FLOAT_EQ(at.X, keys[2].X);
    EXPECT_FLOAT_EQ(at.Z, keys[2].Z + 10);
    EXPECT_FLOAT_EQ(readField<Vector>(mover, offsets::Mover::SavedPos).X, 0.0f);
    EXPECT_EQ(readField<Rotator>(mover, offsets::Mover::SavedRot).Yaw, 0);
    EXPECT_EQ(readField<Rotator>(mover, offsets::Mover::SavedRot).Pitch, 0);
    // Six mover entries beside the level's, each lit by the light in the room.
    const UModel* brush = static_cast<UModel*>(readField<UObject*>(mover, offsets::Actor::Brush));
    EXPECT_EQ(brush->lightMaps.size(), 6u);
    EXPECT_EQ(counts.lightMaps, model()->lightMaps.size() + 6);
    // The faces turned to the light have runs; the others were never tried.
    const auto tried = std::count_if(brush->lightMaps.begin(), brush->lightMaps.end(),
                                     [](const LightMapEntry& entry) { return entry.lightActors >= 0; });
    EXPECT_GT(tried, 0);
    // Each entry with a run owns one closing null, so the nulls in the list must equal the number
    // of such entries.
    EXPECT_EQ(std::count(brush->lights.begin(), brush->lights.end(), nullptr), tried);
    EXPECT_NE(std::find(brush->lights.begin(), brush->lights.end(), light), brush->lights.end());
    EXPECT_FALSE(brush->lightBits.empty());

    // Called directly, without a build: key 12 is clamped to 7 here too, and the yaw of 4096 set
    // for that key is applied.
    placeMoverAtKey(mover, 12);
    EXPECT_FLOAT_EQ(readField<Vector>(mover, offsets::Actor::Location).X, keys[7].X);
    EXPECT_EQ(readField<Rotator>(mover, offsets::Actor::Rotation).Yaw, 4096);
}

TEST_F(LightingBuild, DynamicMoversGetCoarseEntriesAndNoLights) {
    useBoxRoom();
    addLight({0, 0, 256}, 40);
    for (bool dynamic : {false, true}) {
        UObject* mover = addMover({256, 256, 256}, {{-200, -200, 200}});
        writeBoolField(mover, offsets::Mover::bDynamicLightMover, dynamic);
        build();
        const UModel* brush = static_cast<UModel*>(readField<UObject*>(mover, offsets::Actor::Brush));
        ASSERT_EQ(brush->lightMaps.size(), 6u);
        for (const LightMapEntry& entry : brush->lightMaps) {
            // 256 units: 8 samples at spacing 32, 4 at the coarser 64.
            EXPECT_EQ(entry.uSize, dynamic ? 4 : 8);
            if (dynamic) {
                EXPECT_EQ(entry.lightActors, -1);
            }
        }
        // A dynamic mover still gets its six entries, but neither light runs nor bits; the
        // ordinary one must have both.
        EXPECT_EQ(brush->lights.empty(), dynamic);
        EXPECT_EQ(brush->lightBits.empty(), dynamic);
        mover->pendingKill = true;
    }
}

TEST_F(LightingBuild, UnlitMoverPolygonsGetNoEntry) {
    useBoxRoom();
    addLight({0, 0, 256}, 40);
    UObject* mover = addMover({64, 64, 64}, {{-200, -200, 200}});
    UModel* brush = static_cast<UModel*>(readField<UObject*>(mover, offsets::Actor::Brush));
    brush->polys->polys[1].polyFlags |= 0x80;
    brush->polys->polys[4].polyFlags |= 0x400000;
    const LightingCounts counts = build();
    // brushPoly holds the polygon's entry index. The two flagged polygons get -1 and use up no
    // number, so the rest count on from 0 to 3 without gaps.
    const int32_t expected[] = {0, -1, 1, 2, -1, 3};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(brush->polys->polys[i].brushPoly, expected[i]) << i;
    EXPECT_EQ(brush->lightMaps.size(), 4u);
    EXPECT_EQ(counts.lightMaps, model()->lightMaps.size() + 4);
}

// With a selection, the lights in it and those whose zone actor is in it take
// part; the level's first actor counts for no zone.
TEST_F(LightingBuild, SelectionTakesLightsByZone) {
    buildSlabModel(*model(), 1000, {});
    UObject* zone = addActor("Engine.ZoneInfo");
    UObject* inZone = addLight({500, 500, 20}, 2);
    UObject* elsewhere = addLight({500, 500, 20}, 2);
    UObject* inLevel = addLight({500, 500, 20}, 2);
    writeField<UObject*>(inZone, offsets::Actor::Region, zone);
    // Actor 0 is the LevelInfo. A light whose Region names it must not be picked through it, or
    // selecting that actor would take in every light outside a real zone.
    writeField<UObject*>(inLevel, offsets::Actor::Region, level()->actors[0]);
    std::unordered_set<UObject*> selection{zone};
    EXPECT_EQ(build(&selection).lights, 1u);
    EXPECT_TRUE(readBoolField(inZone, offsets::Actor::bNoDelete));
    // These bNoDelete checks have to come before the later builds, which let the remaining lights
    // take part.
    EXPECT_FALSE(readBoolField(elsewhere, offsets::Actor::bNoDelete));
    selection = {level()->actors[0]};
    EXPECT_EQ(build(&selection).lights, 0u);
    EXPECT_FALSE(readBoolField(inLevel, offsets::Actor::bNoDelete));
    // One light is selected itself and the other through its zone, which gives 2. A null selection
    // then takes all three, including the one in no real zone.
    selection = {elsewhere, zone};
    EXPECT_EQ(build(&selection).lights, 2u);
    EXPECT_EQ(build(nullptr).lights, 3u);
}

// The leaves' two light lists survive every build, ahead of the light-map runs.
TEST_F(LightingBuild, LeavesKeepTheirLightLists) {
    useBoxRoom();
    UModel& room = *model();
    ASSERT_GE(room.leaves.size(), 4u);
    UObject* a = addLight({0, 0, 256}, 40);
    UObject* b = addActor("Engine.Light");
    UObject* c = addActor("Engine.Light");
    // Leaf 0 owns {a} and leaf 1 {b, c}, while leaf 1's volume list starts inside that same run at
    // c. Index 999 lies past the list, and the last c has no null after it.
    room.lights = {a, nullptr, b, c, nullptr, c};
    room.leaves[0].firstLight = 0;
    room.leaves[1].firstLight = 2;
    room.leaves[1].firstVolumeLight = 3;
    room.leaves[2].firstLight = 999;
    room.leaves[3].firstVolumeLight = 5; // a run without its null
    // Reads a run up to its null or the end of the list; a negative start gives an empty result.
    auto run = [&](int32_t first) {
        std::vector<UObject*> out;
        for (size_t i = size_t(first); first >= 0 && i < room.lights.size() && room.lights[i]; ++i)
            out.push_back(room.lights[i]);
        return out;
    };
    // The second pass starts from the lists the first one wrote, so the copying must also hold for
    // its own output.
    for (int pass = 0; pass < 2; ++pass) {
        build();
        EXPECT_EQ(run(room.leaves[0].firstLight), std::vector<UObject*>{a});
        EXPECT_EQ(run(room.leaves[1].firstLight), (std::vector<UObject*>{b, c}));
        EXPECT_EQ(run(room.leaves[1].firstVolumeLight), std::vector<UObject*>{c});
        EXPECT_EQ(room.leaves[2].firstLight, -1);
        EXPECT_EQ(run(room.leaves[3].firstVolumeLight), std::vector<UObject*>{c});
        EXPECT_EQ(room.leaves[4].firstLight, -1);
        for (const LightMapEntry& entry : room.lightMaps)
            if (entry.lightActors >= 0) {
                // Each leaf list is written as a run of its own with a null: {a} takes 2 places,
                // {b, c} 3, and the two {c} 2 each. That is 9, so light-map runs start at 9 or
                // later.
                EXPECT_GE(entry.lightActors, 9);
            }
    }
}

// Damaged records of a loaded map: the build runs to its end without reading
// outside any list.
TEST_F(LightingBuild, DamagedModelsBuildCleanly) {
    useBoxRoom();
    UModel& room = *model();
    room.nodes[0].front = int32_t(room.nodes.size()) + 5;
    // Links back to nodes 0 and 1 can close a loop, so the walk has to stop at nodes it has
    // already seen.
    room.nodes[room.nodes.size() - 1].coplanar = 0;
    room.nodes[room.nodes.size() - 2].back = 1;
    room.surfaces[2].base = 1 << 30;
    room.surfaces[4].normal = -7;
    room.nodes[room.nodes.size() - 3].firstVertex = 1 << 29;
    room.nodes[room.nodes.size() - 4].surface = 1 << 28;
    room.leaves[0].firstLight = -5;
    addLight({0, 0, 256}, 40);
    addMover({64, 64, 64}, {{100, 100, 100}});
    const LightingCounts counts = build();
    EXPECT_EQ(counts.lights, 1u);
    EXPECT_EQ(room.surfaces[2].lightMap, -1);
    EXPECT_EQ(room.surfaces[4].lightMap, -1);
}

// A vertex at infinity gives its axis two samples; parallel texture axes an
// empty run; neither casts a ray through a non-finite point.
TEST_F(LightingBuild, NonFiniteSurfacesGetTwoSamplesOrAnEmptyRun) {
    buildSlabModel(*model(), 1000, {});
    UModel& floor = *model();
    addLight({500, 500, 20}, 2);
    // Vertex 2 is the floor's far corner. Only its X becomes infinite, so U falls back to two
    // samples while V keeps its 1000 units: 1000 / 32 = 31.25, rounded up to 32.
    floor.points[size_t(floor.vertexPool[2].point)].X = std::numeric_limits<float>::infinity();
    build();
    EXPECT_EQ(floorEntry().uSize, 2);
    EXPECT_EQ(floorEntry().vSize, 32);
    buildSlabModel(floor, 1000, {});
    // With both texture axes the same, U and V no longer span the floor, so a sample cannot be
    // turned back into a point.
    floor.surfaces[0].textureV = floor.surfaces[0].textureU;
    build();
    // The entry has a run at index 0 that holds only its null, unlike the -1 of an entry that was
    // never tried.
    EXPECT_EQ(floorEntry().lightActors, 0);
    EXPECT_EQ(floor.lights, std::vector<UObject*>{nullptr});
    EXPECT_TRUE(floor.lightBits.empty());
}

} // namespace
} // namespace vc
