// The zone build's actor and light steps on a grid of 16 x 16 rooms of 128 cubed, 256 apart, joined by
// 64 x 64 corridors, with 100 static lights of the largest radius, 20 volumetric ones and one reverb fog
// zone: the zone build with the actors against the same build without them, and the rays of one reverb zone.
// No peer builds these lists, so no peer is measured.

#include "bench/bench_engine.h"
#include "editor/geometry/leaf_lights.h"
#include "editor/geometry/level_rebuild.h"
#include "editor/geometry/primitive_brushes.h"
#include "editor/geometry/vector_ops.h"
#include "editor/geometry/zone_actors.h"
#include "editor/geometry/zone_build.h"
#include "engine/core/class_lookup.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tools/kit/test_map.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

using namespace vc;
using geometry::operator+;

constexpr int Rooms = 16;
// Rooms are 128 wide, which leaves 128 between neighbours: just the length of a corridor.
constexpr float Spacing = 256.0f;

// The map is owned here, while the zone is a plain pointer to an actor added to that map and must
// not be used after it.
struct GridLevel {
    std::unique_ptr<test::TestMapBuilder> map;
    UObject* zone = nullptr;
};

// Creates the object in the level's own outer and aborts on failure, so callers need to check only
// the result of their cast.
UObject* make(test::TestMapBuilder& map, const char* classPath) {
    UObject* object = objects::constructObject(objects::findClass(classPath), map.level()->outer, Name(), 0);
    if (!object) std::abort();
    return object;
}

// Adds a brush actor whose model holds a box of polygons. This only describes the cut; the space
// is carved when rebuildGeometry runs over the finished list of brushes.
void subtractBox(test::TestMapBuilder& map, const Vector& centre, const Vector& size) {
    UObject* brush = map.addActor("Engine.Brush");
    auto* model = dynamic_cast<UModel*>(make(map, "Engine.Model"));
    auto* polys = dynamic_cast<UPolys*>(make(map, "Engine.Polys"));
    if (!model || !polys) std::abort();
    model->polys = polys;
    buildCubeBrush(*polys, nullptr, size.X, size.Y, size.Z);
    writeField<UObject*>(brush, offsets::Actor::Brush, model);
    writeField<uint8_t>(brush, offsets::Brush::CsgOper, CsgOperation::Subtract);
    writeField(brush, offsets::Actor::Location, centre);
    writeField(brush, offsets::Brush::MainScale, Vector{1, 1, 1});
}

// Returns the light so that the caller can add the volume fields. The radius of 255 is the largest
// value its byte can hold.
UObject* lightAt(test::TestMapBuilder& map, const Vector& at) {
    UObject* light = map.addActor("Engine.Light");
    writeField(light, offsets::Actor::Location, at);
    writeField<uint8_t>(light, offsets::Actor::LightType, 1);
    writeField<uint8_t>(light, offsets::Actor::LightRadius, 255);
    writeBoolField(light, offsets::Actor::bStatic, true);
    return light;
}

// Built on the first call and then shared by the benchmarks of this program run. What one of them
// leaves in the level's model is still there for the next, so each has to rebuild or reset what it
// depends on.
GridLevel& gridLevel() {
    static GridLevel level = [] {
        startBenchEngine();
        GridLevel made;
        made.map = std::make_unique<test::TestMapBuilder>("ZoneActorsBench");
        test::TestMapBuilder& map = *made.map;
        map.level()->model->polys = dynamic_cast<UPolys*>(make(map, "Engine.Polys"));
        map.addActor("Engine.Brush"); // the builder brush, which a rebuild leaves out
        for (int i = 0; i < Rooms; ++i)
            for (int j = 0; j < Rooms; ++j) {
                const Vector centre{float(i) * Spacing, float(j) * Spacing, 0};
                subtractBox(map, centre, {128, 128, 128});
                // From the room at x = 0 the corridor is centred on 128 and spans 64 to 192, from
                // one room's wall to the next. The last row and column get none, which makes 2 ×
                // 16 × 15 = 480 corridors.
                if (i + 1 < Rooms) subtractBox(map, centre + Vector{Spacing / 2, 0, 0}, {128, 64, 64});
                if (j + 1 < Rooms) subtractBox(map, centre + Vector{0, Spacing / 2, 0}, {64, 128, 64});
            }
        for (int k = 0; k < 100; ++k) {
            // 37 shares no factor with 256, so the 100 lights fall in 100 different rooms. For k =
            // 7, 259 wraps to room 3 and the light stands at (20, 738, 40).
            const int room = (k * 37) % (Rooms * Rooms);
            lightAt(map, {float(room / Rooms) * Spacing + 20, float(room % Rooms) * Spacing - 30, 40});
        }
        for (int k = 0; k < 20; ++k) {
            // The same spreading with another step: k = 5 gives 272, which wraps to room 16,
            // centred on (256, 0, 0). The room may already hold one of the lights above, but that
            // one is off centre.
            const int room = (k * 53 + 7) % (Rooms * Rooms);
            UObject* light = lightAt(map, {float(room / Rooms) * Spacing, float(room % Rooms) * Spacing, 0});
            writeField<uint8_t>(light, offsets::Actor::VolumeRadius, 8);
            writeField<uint8_t>(light, offsets::Actor::VolumeBrightness, 64);
        }
        made.zone = map.addActor("Engine.ZoneInfo");
        writeField(made.zone, offsets::Actor::Location, Vector{0, 0, 0});
        writeBoolField(made.zone, offsets::ZoneInfo::bFogZone, true);
        writeBoolField(made.zone, offsets::ZoneInfo::bReverbZone, true);
        writeBoolField(made.zone, offsets::ZoneInfo::bRaytraceReverb, true);
        writeField(made.zone, offsets::ZoneInfo::SpeedOfSound, 1000.0f);
        // Has to follow the loops above, since it works from the brushes already in the level.
        rebuildGeometry(map.level());
        return made;
    }();
    return level;
}

uint64_t lightFilterCalls = 0;
// The call count lives in the build state, which buildZones does not hand back, so this hook
// copies it out after the real step has filled it in.
void countedLeafLists(UObject* level, ZoneBuildState& state) {
    buildLeafLists(level, state);
    lightFilterCalls = state.LightFilterCalls;
}

// The zone build with (1) or without (0) the level, whose actors the last two steps bind and list.
void BM_ZoneBuildOfTheRoomGrid(benchmark::State& state) {
    GridLevel& grid = gridLevel();
    ULevel* level = grid.map->level();
    // The hook is global, so it is put back after the loop; otherwise later zone builds would go
    // on writing the counter.
    leafListsHook = countedLeafLists;
    for (auto _ : state)
        buildZones(state.range(0) ? level : nullptr, *level->model);
    leafListsHook = buildLeafLists;
    const UModel& model = *level->model;
    state.counters["leaves"] = double(model.leaves.size());
    state.counters["lightEntries"] = double(model.lights.size());
    // Left out of the run without actors, where the global could still hold the count of an
    // earlier run.
    if (state.range(0)) state.counters["lightFilterCalls"] = double(lightFilterCalls);
}
BENCHMARK(BM_ZoneBuildOfTheRoomGrid)->ArgName("actors")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The actor and light steps alone, on the state a zone build of the grid leaves them.
ZoneBuildState keptState;
// Takes the place of the actor step and copies the state as that step would have received it. The
// copy still refers to the same model, not to one of its own.
void keepState(UObject*, ZoneBuildState& state) {
    keptState = state;
}
void BM_ActorAndLightStepsOfTheRoomGrid(benchmark::State& state) {
    GridLevel& grid = gridLevel();
    ULevel* level = grid.map->level();
    UModel& model = *level->model;
    // One untimed build fills keptState, and the real step is restored before the loop.
    zoneActorsHook = keepState;
    buildZones(level, model);
    zoneActorsHook = bindZoneActors;
    uint64_t calls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration starts from a fresh copy, so nothing the steps write to the state carries
        // over. The copy is made while the timer is paused.
        ZoneBuildState steps = keptState;
        // The model is shared by all the copies, so its results are cleared by hand: no light
        // entries, -1 for a leaf without a list, and no actor bound to a zone.
        model.lights.clear();
        for (BspLeaf& leaf : model.leaves)
            leaf.firstLight = leaf.firstVolumeLight = -1;
        for (BspZone& zone : model.zones)
            zone.zoneActor = nullptr;
        state.ResumeTiming();
        // Same order as in the zone build: actors are bound first, then the lists are built on the
        // same state.
        bindZoneActors(level, steps);
        buildLeafLists(level, steps);
        // Every iteration starts from the same state, so the last count serves for the whole run.
        calls = steps.LightFilterCalls;
    }
    state.counters["lightFilterCalls"] = double(calls);
    state.counters["lightEntries"] = double(model.lights.size());
}
BENCHMARK(BM_ActorAndLightStepsOfTheRoomGrid)->Unit(benchmark::kMillisecond);

// The 256 rays of the reverb zone and their six echoes.
void BM_ReverbRaysOfOneZone(benchmark::State& state) {
    GridLevel& grid = gridLevel();
    ZoneBuildState zoneState;
    // Only the model is filled in, as the rays are traced straight through the level's geometry.
    // They start at the origin, the centre of the first room, with the same speed of sound that
    // the zone actor was given.
    zoneState.Model = grid.map->level()->model;
    EchoBytes bytes;
    for (auto _ : state) {
        bytes = finishEchoes(traceEchoes(zoneState, {0, 0, 0}, 1000.0f));
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["firstDelay"] = bytes.delay[0];
    state.counters["lastDelay"] = bytes.delay[5];
}
BENCHMARK(BM_ReverbRaysOfOneZone)->Unit(benchmark::kMicrosecond);

} // namespace
