// The lighting build on a level model taken from the input, as a damaged or
// hostile map package could hold it: any index may be out of range, links may
// form cycles, points and texture axes may be huge, zero or not finite. Three
// lights and two movers, whose polygons, keys and flags come from the input
// too. Nothing may read or write outside a list, fail to end, or allocate
// without bound.
//
// Input: [model] [lights: 3 × (place, radius, flags)] [movers: 2 × (polygons,
// keys, flags)] [selection byte] [a free ray and a free extent].

#include "editor/services/light_map_entries.h"
#include "editor/services/lighting_build.h"
#include "editor/services/shadow_tests.h"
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
#include <unordered_set>
#include <vector>

namespace {

using namespace vc;
using Input = fuzz::ModelInput;

Vector point(Input& in) {
    return fuzz::gridPoint(in);
}

// Built once and reused for every input. movers and moverPolys run in parallel: moverPolys[i] is
// the polygon list of the brush model held by movers[i], so the polygons can be rewritten without
// going through the Brush field.
struct Scene {
    std::unique_ptr<test::TestMapBuilder> map;
    std::vector<UObject*> lights;
    std::vector<UObject*> movers;
    std::vector<UPolys*> moverPolys;
};

UObject* make(const char* cls, UObject* outer) {
    UObject* object = objects::constructObject(objects::findClass(cls), outer, Name(), 0);
    object->loaded = true;
    return object;
}

// The function-local static starts the engine and adds the actors on the first call only; later
// calls return the same scene. Whatever one input writes into these objects is still there for the
// next one, so fields are written again in both of their states, not only when set.
Scene& scene() {
    static Scene made = [] {
        startEngine(KELVOX_FUZZ_GAME_DATA);
        Scene s;
        s.map = std::make_unique<test::TestMapBuilder>("FuzzLighting");
        UObject* outer = s.map->level()->outer;
        // Later code indexes these lists directly: lights[0] fills the model's light list,
        // lights[1] and movers[0] form the selection, so at least two lights and one mover are
        // needed.
        for (int i = 0; i < 3; ++i) {
            s.lights.push_back(s.map->addActor("Engine.Light"));
            s.lights.back()->loaded = true;
        }
        for (int i = 0; i < 2; ++i) {
            UObject* mover = s.map->addActor("Engine.Mover");
            mover->loaded = true;
            auto* model = static_cast<UModel*>(make("Engine.Model", outer));
            auto* polys = static_cast<UPolys*>(make("Engine.Polys", outer));
            model->polys = polys;
            // The cast makes the written field type UObject*, the type used for object references,
            // rather than UModel*.
            writeField(mover, offsets::Actor::Brush, static_cast<UObject*>(model));
            s.movers.push_back(mover);
            s.moverPolys.push_back(polys);
        }
        return s;
    }();
    return made;
}

void readModel(Input& in, UModel& model) {
    fuzz::readTreeRecords(in, model);
    // Each count below is a byte reduced by a modulo, read once when its loop starts, which bounds
    // the work: 0 to 3 leaves and 0 to 5 light entries, some of them null.
    for (int i = in.byte() % 4; i > 0; --i)
        model.leaves.push_back({.zone = 0, .firstLight = in.index(), .firstVolumeLight = in.index(), .mask = 0});
    for (int i = in.byte() % 6; i > 0; --i)
        model.lights.push_back(in.byte() & 1 ? scene().lights[0] : nullptr);
    model.outside = in.byte() & 1;
}

void readMover(Input& in, UObject* mover, UPolys& polys) {
    // The list outlives the input, so without this the polygons of earlier inputs would pile up.
    polys.polys.clear();
    for (int i = in.byte() % 4; i > 0; --i) {
        Poly poly;
        for (int k = in.byte() % 24; k > 0; --k)
            poly.vertices.push_back(point(in));
        // A polygon may have no vertices, and then there is no first one to take as base.
        poly.base = poly.vertices.empty() ? Vector{} : poly.vertices[0];
        poly.normal = in.smallVector();
        // Byte values 0 to 199 choose a small axis and the other 56 an unrestricted one, so most
        // polygons keep ordinary texture axes.
        poly.textureU = in.byte() < 200 ? in.smallVector() : in.vector();
        poly.textureV = in.byte() < 200 ? in.smallVector() : in.vector();
        // Three bytes fill the low 24 bits; the top eight stay zero.
        poly.polyFlags = uint32_t(in.byte()) << 16 | uint32_t(in.byte()) << 8 | in.byte();
        poly.brushPoly = in.index();
        polys.polys.push_back(poly);
    }
    writeField(mover, offsets::Brush::MainScale, in.byte() < 240 ? Vector{1, 1, 1} : in.vector());
    writeField(mover, offsets::Brush::PostScale, Vector{1, 1, 1});
    writeField(mover, offsets::Actor::Rotation, Rotator{in.int32(), in.int32(), in.int32()});
    writeField(mover, offsets::Actor::Location, point(in));
    writeField(mover, offsets::Mover::BasePos, point(in));
    // Writes one element of the KeyPos array, at index 0 to 7.
    writeField(mover, offsets::Mover::KeyPos, point(in), in.byte() % 8);
    // The three key bytes are stored unreduced, so they can name keys beyond those indices.
    writeField<uint8_t>(mover, offsets::Mover::KeyNum, in.byte());
    writeField<uint8_t>(mover, offsets::Mover::WorldRaytraceKey, in.byte());
    writeField<uint8_t>(mover, offsets::Mover::BrushRaytraceKey, in.byte());
    // A value of 5 sets bDynamicLightMover and pendingKill and clears bSpecialLit.
    const uint8_t flags = in.byte();
    writeBoolField(mover, offsets::Mover::bDynamicLightMover, flags & 1);
    writeBoolField(mover, offsets::Actor::bSpecialLit, flags & 2);
    mover->pendingKill = flags & 4;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Scene& s = scene();
    Input in(data, size);
    readModel(in, *s.map->model());
    for (UObject* light : s.lights) {
        writeField(light, offsets::Actor::Location, point(in));
        writeField<uint8_t>(light, offsets::Actor::LightRadius, in.byte());
        // The low two bits give a LightType of 0 to 3 and the rest are switches: 36 gives type 0,
        // bStatic on and the first mover in Region.
        const uint8_t flags = in.byte();
        writeField<uint8_t>(light, offsets::Actor::LightType, flags & 3);
        writeBoolField(light, offsets::Actor::bStatic, flags & 4);
        writeBoolField(light, offsets::Actor::bNoDelete, flags & 8);
        writeBoolField(light, offsets::Actor::bSpecialLit, flags & 16);
        writeField<UObject*>(light, offsets::Actor::Region, flags & 32 ? s.movers[0] : nullptr);
    }
    for (size_t i = 0; i < s.movers.size(); ++i)
        readMover(in, s.movers[i], *s.moverPolys[i]);
    const uint8_t select = in.byte();
    // One mover of two and one light of three, so a build with a selection meets chosen and
    // unchosen actors of both kinds. An even select byte passes null instead.
    std::unordered_set<UObject*> selection{s.movers[0], s.lights[1]};
    buildLighting(s.map->level(), select & 1 ? &selection : nullptr);

    // One free ray through the model and one free extent.
    const Vector from = point(in), to = point(in);
    services::ShadowRay query;
    const UModel& model = *s.map->model();
    // Runs on the model as the build left it, with the start index taken from the input.
    services::shadowRayClear(model, query, in.index(), in.byte() & 1, in.byte(), from, to);
    LightMapEntry entry;
    initLightMapEntry(entry, uint32_t(in.int32()), in.real(), in.real(), in.real(), in.real());
    // Whatever extents were given, both sizes must land within 2 to 256 inclusive; 1 or 257 traps.
    if (entry.uSize < 2 || entry.uSize > 256 || entry.vSize < 2 || entry.vSize > 256) __builtin_trap();
    return 0;
}
