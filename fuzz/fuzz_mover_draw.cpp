#include "engine/core/object.h"
#include "engine/render/scene_renderer.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"
#include "fuzz/draw_scene.h"
#include "fuzz/model_input.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

// A Mover drawn with a brush decoded from the bytes: polygons of any vertex
// count, flags, textures (or other objects) and pans, with or without
// lightmap entries, whose sizes, spacings and data offsets, the polygons'
// entry indices and the light list come from the bytes; the mover's
// location, rotation, pre-pivot, MainScale, leaf and light kind too, in a
// level whose leaves name light runs of the bytes. Drawn, drawn unchanged,
// moved and drawn in a new frame; now and then with more movers of the brush
// and a large block of light bits. Whatever a map's movers hold, nothing may
// crash, hang or allocate without bound, the movers of the brush share its
// copy and no mover atlas passes its page cap.

namespace {

namespace A = vc::offsets::Actor;

using Input = vc::fuzz::ModelInput;

struct Scene : vc::fuzz::DrawScene {
    vc::UObject* mover = nullptr;
    // More movers of the same brush, for the bulk inputs.
    std::vector<vc::UObject*> twins;
    vc::UModel* brush = nullptr;
    vc::UPolys* polys = nullptr;
};

Scene& scene() {
    static Scene made = [] {
        Scene s;
        s.start(3, 1);
        // Candidates for polygon textures: textures, an actor, none.
        s.addSlotObjects(vc::fuzz::makeTextures(2), s.lights[0]);
        s.mover = vc::fuzz::makeObject("Engine.Mover");
        for (int i = 0; i < 3; ++i)
            s.twins.push_back(vc::fuzz::makeObject("Engine.Mover"));
        s.brush = static_cast<vc::UModel*>(vc::fuzz::makeObject("Engine.Model"));
        s.polys = static_cast<vc::UPolys*>(vc::fuzz::makeObject("Engine.Polys"));
        s.brush->polys = s.polys;
        s.openRenderer(false);
        return s;
    }();
    return made;
}

vc::UObject* pickLight(Scene& s, Input& in) {
    const uint8_t b = in.byte() % 5;
    return b < s.lights.size() ? s.lights[b] : nullptr;
}

void readBrush(Scene& s, Input& in) {
    std::vector<vc::Poly>& polys = s.polys->polys;
    polys.clear();
    for (int i = in.byte() % 12; i > 0; --i) {
        vc::Poly poly;
        poly.base = vc::fuzz::gridPoint(in);
        poly.normal = in.smallVector();
        poly.textureU = in.smallVector();
        poly.textureV = in.smallVector();
        for (int k = in.byte() % 9; k > 0; --k)
            poly.vertices.push_back(vc::fuzz::gridPoint(in));
        poly.polyFlags = uint32_t(in.int32());
        poly.texture = s.pick(in);
        poly.brushPoly = in.index();
        poly.panU = int16_t(in.int32());
        poly.panV = int16_t(in.int32());
        polys.push_back(std::move(poly));
    }
    vc::UModel& brush = *s.brush;
    brush.lightMaps.clear();
    brush.lightBits.clear();
    brush.lights.clear();
    for (int i = in.byte() % 6; i > 0; --i) {
        vc::LightMapEntry entry;
        entry.dataOffset = in.index();
        entry.uSize = in.index();
        entry.vSize = in.index();
        entry.uScale = in.byte() & 1 ? in.real() : float(in.byte() % 32);
        entry.vScale = in.byte() & 1 ? in.real() : float(in.byte() % 32);
        entry.pan = in.smallVector();
        entry.lightActors = in.index();
        brush.lightMaps.push_back(entry);
    }
    for (int i = in.byte() % 64; i > 0; --i)
        brush.lightBits.push_back(in.byte());
    for (int i = in.byte() % 8; i > 0; --i)
        brush.lights.push_back(pickLight(s, in));
}

void placeMover(vc::UObject* mover, Input& in) {
    vc::writeField(mover, A::Location, in.anyVector());
    vc::writeField(mover, A::PrePivot, in.smallVector());
    vc::writeField(mover, A::Rotation, vc::Rotator{in.int32(), in.int32(), in.int32()});
    const uint8_t scale = in.byte();
    vc::writeField(mover, vc::offsets::Brush::MainScale,
                   scale & 1 ? in.anyVector() : vc::Vector{float(scale & 2), 1, float(scale & 4)});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Scene& s = scene();
    Input in(data, size);
    readBrush(s, in);
    vc::writeField<vc::UObject*>(s.mover, A::Brush, s.brush);
    vc::writeField<uint8_t>(s.mover, A::DrawType, 3);
    placeMover(s.mover, in);
    const uint8_t kind = in.byte();
    vc::writeBoolField(s.mover, vc::offsets::Mover::bDynamicLightMover, kind & 1);
    vc::writeBoolField(s.mover, A::bSpecialLit, kind & 2);
    vc::PointRegion region;
    region.leaf = in.index();
    vc::writeField(s.mover, A::Region, region);

    vc::SceneRenderer& r = *s.renderer;
    vc::UModel level;
    level.leaves.resize(in.byte() % 3);
    for (vc::BspLeaf& leaf : level.leaves)
        leaf.firstLight = in.index();
    for (int i = in.byte() % 8; i > 0; --i)
        level.lights.push_back(pickLight(s, in));
    r.levelCache.levelModel = kind & 4 ? nullptr : &level;
    s.placeLights(in, true);
    r.setClock(double(in.byte()) / 16.0);
    r.beginFrame(64, 64);

    r.drawMover(s.mover);
    r.drawMover(s.mover);
    placeMover(s.mover, in);
    r.drawMover(s.mover);
    r.beginFrame(64, 64);
    r.drawMover(s.mover);

    // Bulk: up to three more movers of the brush, with up to a megabyte of
    // light bits. They share the mover's copy, and each atlas keeps to its
    // page cap (4) whatever the brush names. Each mover lights its own atlas,
    // up to the cap, so more movers would only repeat that work.
    const uint8_t bulk = in.byte();
    if (bulk & 8) s.brush->lightBits.resize(size_t(in.byte()) * 4096, 0xFF);
    if (bulk != 0) {
        // Copies made anew, of the brush as it now is.
        r.moverCache.clear();
        r.drawMover(s.mover);
    }
    const vc::Vector at = vc::readField<vc::Vector>(s.mover, A::Location);
    for (size_t i = 0; i < std::min<size_t>(bulk % 8, 3); ++i) {
        vc::UObject* twin = s.twins[i];
        vc::writeField<vc::UObject*>(twin, A::Brush, s.brush);
        vc::writeField<uint8_t>(twin, A::DrawType, 3);
        vc::writeField(twin, A::Location, vc::Vector{at.X + 8.0f * float(i + 1), at.Y, at.Z});
        vc::writeBoolField(twin, vc::offsets::Mover::bDynamicLightMover, kind & 1);
        vc::writeBoolField(twin, A::bSpecialLit, kind & 2);
        r.drawMover(twin);
    }
    const std::shared_ptr<vc::UModel> copy =
        r.moverCache.count(s.mover) ? r.moverCache[s.mover].modelCopy : nullptr;
    for (const auto& [mover, entry] : r.moverCache) {
        if (entry.atlas && entry.atlas->pageTextures.size() > 4) std::abort();
        if (copy && entry.modelCopy && entry.copySource == s.brush && entry.modelCopy != copy) std::abort();
    }
    r.flushBatches(r.moverBatches);

    r.moverCache.clear();
    s.endRun();
    return 0;
}
