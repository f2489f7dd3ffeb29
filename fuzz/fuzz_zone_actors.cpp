// The zone build's actor and light steps on a level model and actors taken
// from the input, as a damaged or hostile map could hold them: any index may be
// out of range, links may form cycles, locations, radii and speeds of sound may
// be anything, the first actor may be no LevelInfo. Then the steps' pieces on
// an opening list from the input. Nothing may read or write outside a list,
// convert a float it cannot hold, or fail to end.
//
// Input: [model] [actors: 7 × (place, flags, numbers)] [first-actor byte]
// [openings] [calls].

#include "editor/geometry/leaf_lights.h"
#include "editor/geometry/zone_actors.h"
#include "editor/geometry/zone_build.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "fuzz/model_input.h"
#include "tools/kit/test_map.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace vc;
using Input = fuzz::ModelInput;

struct Scene {
    std::unique_ptr<test::TestMapBuilder> map;
    UObject* levelInfo = nullptr;
    UObject* stranger = nullptr; // a plain actor that may stand first
    std::vector<UObject*> actors;
};

Scene& scene() {
    static Scene made = [] {
        startEngine(KELVOX_FUZZ_GAME_DATA);
        Scene s;
        s.map = std::make_unique<test::TestMapBuilder>("FuzzZoneActors");
        s.levelInfo = s.map->levelInfo();
        s.stranger = s.map->addUnlisted("Engine.Actor");
        for (const char* cls : {"Engine.ZoneInfo", "Engine.ZoneInfo", "Engine.WarpZoneInfo", "Engine.Light",
                                "Engine.Light", "Engine.Light", "Engine.Actor"})
            s.actors.push_back(s.map->addActor(cls));
        return s;
    }();
    return made;
}

void readModel(Input& in, UModel& model) {
    fuzz::readTreeRecords(in, model);
    model.zones = {};
    model.outside = in.byte() & 1;
}

void readActor(Input& in, UObject* actor) {
    writeField(actor, offsets::Actor::Location, fuzz::gridPoint(in));
    const uint8_t flags = in.byte();
    writeBoolField(actor, offsets::ZoneInfo::bReverbZone, flags & 1);
    writeBoolField(actor, offsets::ZoneInfo::bRaytraceReverb, flags & 2);
    writeBoolField(actor, offsets::ZoneInfo::bFogZone, flags & 4);
    writeBoolField(actor, offsets::Actor::bStatic, flags & 8);
    writeBoolField(actor, offsets::Actor::bNoDelete, flags & 16);
    actor->pendingKill = (flags & 0xe0) == 0xe0;
    writeField(actor, offsets::ZoneInfo::SpeedOfSound, in.byte() < 64 ? in.real() : float(in.byte()) * 8.0f);
    writeField<uint8_t>(actor, offsets::Actor::LightType, in.byte() % 3);
    writeField<uint8_t>(actor, offsets::Actor::LightRadius, in.byte());
    writeField<uint8_t>(actor, offsets::Actor::VolumeRadius, in.byte());
    writeField<uint8_t>(actor, offsets::Actor::VolumeBrightness, in.byte());
}

Poly readOpening(Input& in) {
    Poly poly;
    for (int k = in.byte() % 16; k > 0; --k)
        poly.vertices.push_back(fuzz::gridPoint(in));
    poly.base = poly.vertices.empty() ? Vector{} : poly.vertices[0];
    poly.normal = in.smallVector();
    return poly;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Scene& s = scene();
    Input in(data, size);
    UModel& model = *s.map->model();
    readModel(in, model);
    for (UObject* actor : s.actors)
        readActor(in, actor);
    ULevel& level = *s.map->level();
    level.actors[0] = in.byte() & 1 ? s.stranger : s.levelInfo;
    // The rays draw from a generator seeded by the input, so a run repeats.
    std::mt19937 draws(in.byte());
    setGeometryRandomSource([&draws] { return uint32_t(draws() >> 1); });
    buildZones(&level, model);

    // The steps' pieces on openings from the input, with damaged lists and leaves.
    ZoneBuildState state;
    state.Model = &model;
    const size_t leaves = in.byte() % 6;
    state.LeafPortals.resize(leaves);
    state.LeafActors.resize(leaves);
    for (int32_t& head : state.LeafPortals)
        head = in.index() % 8;
    for (int i = in.byte() % 8; i > 0; --i) {
        PortalRecord record;
        record.poly = readOpening(in);
        record.iFrontLeaf = in.index() % 8;
        record.iBackLeaf = in.index() % 8;
        record.NextAll = in.index() % 8;
        record.NextOfFront = in.index() % 8;
        record.NextOfBack = in.index() % 8;
        record.iPortalSurf = in.index();
        state.Portals.push_back(record);
    }
    UObject* light = s.actors[3 + in.byte() % 3];
    const Poly clip = readOpening(in);
    state.filterLightToLeaves(light, in.index() % 8, in.byte() & 1 ? &clip : nullptr);
    state.filterVolumeToLeaves(light, in.index(), in.index(), in.byte());
    setWarpData(state, s.actors[2], in.index());
    Vector hit;
    state.traceSolid(in.index(), in.byte() & 1, fuzz::gridPoint(in), fuzz::gridPoint(in), hit);
    std::vector<ReverbEcho> echoes;
    for (int i = in.byte() % 12; i > 0; --i)
        echoes.push_back({in.real(), in.byte() < 128 ? in.real() : 1.0f});
    finishEchoes(echoes);
    setGeometryRandomSource({});
    return 0;
}
