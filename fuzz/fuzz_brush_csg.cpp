// Brush actors as a map package may hold them, applied by a level rebuild and then intersected with its
// result: polygon lists of any links (negative, past the list, ahead of the polygon), vertex counts,
// coordinates (not-a-number and infinity among them) and flags, and any scale, turn, place, CSG code and
// poly flags. Nothing may read outside a list, hang or grow without bound.

#include "editor/geometry/brush_actors.h"
#include "editor/geometry/level_rebuild.h"
#include "editor/geometry/poly.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "fuzz/byte_input.h"
#include "tools/kit/test_map.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace vc;

constexpr int kBrushes = 4;

// One level made once: the LevelInfo, the builder brush, then brush actors each with a model and a polygon
// object, reused by every input.
struct Pool {
    std::unique_ptr<test::TestMapBuilder> map;
    std::vector<UObject*> brushes;
    std::vector<UPolys*> polys;
};

Pool& pool() {
    static Pool made = [] {
        startEngine(KELVOX_FUZZ_GAME_DATA);
        Pool p;
        p.map = std::make_unique<test::TestMapBuilder>("FuzzBrushCsg");
        for (int i = 0; i < kBrushes; ++i) {
            UObject* outer = p.map->level()->outer;
            auto* model = dynamic_cast<UModel*>(
                objects::constructObject(objects::findClass("Engine.Model"), outer, Name(), 0));
            auto* polys = dynamic_cast<UPolys*>(
                objects::constructObject(objects::findClass("Engine.Polys"), outer, Name(), 0));
            model->polys = polys;
            UObject* brush = p.map->addActor("Engine.Brush");
            writeField(brush, offsets::Actor::Brush, static_cast<UObject*>(model));
            p.brushes.push_back(brush);
            p.polys.push_back(polys);
        }
        return p;
    }();
    return made;
}

// Mostly the input's small values on a 16-unit grid; now and then any float at all.
float coordinate(ByteInput& in) {
    if (in.byte() < 0xf0) return in.value();
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits = bits << 8 | in.byte();
    return std::bit_cast<float>(bits);
}

Vector vector(ByteInput& in) {
    const float x = coordinate(in), y = coordinate(in);
    return {x, y, coordinate(in)};
}

uint32_t word(ByteInput& in) {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i)
        w = w << 8 | in.byte();
    return w;
}

void readBrush(ByteInput& in, UObject* brush, UPolys& polys) {
    polys.polys.clear();
    for (int p = in.byte() % 12; p > 0; --p) {
        Poly poly;
        for (int v = in.byte() % 20; v > 0; --v)
            poly.vertices.push_back(vector(in));
        const uint8_t how = in.byte();
        if (how & 1) {
            poly.base = vector(in);
            poly.normal = vector(in);
        } else {
            geometry::finalize(poly);
        }
        poly.link = (how & 2) ? int32_t(int8_t(in.byte())) : -1;
        poly.polyFlags = (how & 4) ? word(in) : 0;
        polys.polys.push_back(std::move(poly));
    }
    const uint8_t scaleKind = in.byte();
    const Vector scale = scaleKind & 1 ? vector(in) : Vector{1, 1, 1};
    writeField(brush, offsets::Brush::MainScale, scale);
    writeField(brush, offsets::Brush::PostScale, scaleKind & 2 ? vector(in) : Vector{1, 1, 1});
    writeField(brush, offsets::Actor::Rotation,
               Rotator{int32_t(in.small()) * 512, int32_t(in.small()) * 512, int32_t(in.small()) * 512});
    writeField(brush, offsets::Actor::Location, vector(in));
    writeField(brush, offsets::Actor::PrePivot, scaleKind & 4 ? vector(in) : Vector{});
    writeField(brush, offsets::Brush::CsgOper, uint8_t(in.byte() % 6));
    writeField(brush, offsets::Brush::PolyFlags, int32_t(scaleKind & 8 ? word(in) : 0));
    writeBoolField(brush, offsets::Actor::bStatic, !(scaleKind & 16));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Pool& p = pool();
    ByteInput in{data, size, 16.0f};
    ULevel* level = p.map->level();
    const int count = in.byte() % (kBrushes + 1);
    level->actors.resize(2);
    for (int i = 0; i < count; ++i) {
        readBrush(in, p.brushes[size_t(i)], *p.polys[size_t(i)]);
        level->actors.push_back(p.brushes[size_t(i)]);
    }
    rebuildGeometry(level);
    const uint8_t after = in.byte();
    if (after & 1) rebuildBsp(level, in.byte() % 3, in.byte() % 101, after & 2, after & 4);
    if (count > 0 && (after & 8))
        csgBrush(p.brushes[0], *level->model, 0, after & 16 ? 3 : 4, false);
    geometry::pointInSolid(*level->model, vector(in));
    return 0;
}
