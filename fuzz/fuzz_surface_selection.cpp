// The surface selection rules over a level model taken from the input: every
// index of a surface, node, vertex-pool entry and brush polygon may be out of
// range, as in a damaged level package. Nothing may read outside the model's
// arrays; the breadth-first growth must equal the pass loop for every filter,
// and every rule may only add indices of surfaces of the model.

#include "fuzz/byte_input.h"
#include "editor/panels/surface_selection.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "tests/editor/adjacent_pass_loop.h"
#include "tools/kit/test_map.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

namespace {

using vc::editor::SurfaceSet;

// Brush actors of two groups (models with item-named polygons), one whose
// Brush is not a model, one without a model and one whose model has no
// polygon list; and two textures. Surfaces pick among them or none.
struct Pool {
    std::vector<vc::UObject*> actors;
    std::vector<vc::UObject*> textures;
};

const Pool& pool() {
    static const Pool made = [] {
        vc::startEngine(KELVOX_FUZZ_GAME_DATA);
        static vc::test::TestMapBuilder map("FuzzSurfaces");
        Pool p;
        p.textures = {map.addUnlisted("Engine.Texture"), map.addUnlisted("Engine.Texture")};
        auto brush = [&](const char* group, int polys, bool withModel) {
            vc::UObject* actor = map.addActor("Engine.Brush");
            vc::writeField(actor, vc::offsets::Actor::Group, vc::Name(group));
            if (withModel) {
                auto* model = dynamic_cast<vc::UModel*>(vc::objects::constructObject(
                    vc::objects::findClass("Engine.Model"), map.level()->outer, vc::Name(), 0));
                vc::writeField(actor, vc::offsets::Actor::Brush, static_cast<vc::UObject*>(model));
                if (polys >= 0) {
                    model->polys = dynamic_cast<vc::UPolys*>(vc::objects::constructObject(
                        vc::objects::findClass("Engine.Polys"), map.level()->outer, vc::Name(), 0));
                    for (int i = 0; i < polys; ++i) {
                        vc::Poly poly;
                        poly.itemName = vc::Name(i % 2 ? "Step" : "Riser");
                        model->polys->polys.push_back(poly);
                    }
                }
            }
            p.actors.push_back(actor);
            return actor;
        };
        brush("Stairs", 4, true);
        brush("Stairs", 3, true);
        brush("Hall", 2, true);
        vc::writeField(brush("Hall", 0, false), vc::offsets::Actor::Brush, p.textures[0]);
        brush("Hall", 0, false);
        brush("Stairs", -1, true);
        return p;
    }();
    return made;
}

void readModel(ByteInput& in, vc::UModel& model, const Pool& p) {
    for (int i = in.byte() % 24; i > 0; --i)
        model.points.push_back(in.vector());
    for (int i = in.byte() % 12; i > 0; --i)
        model.vectors.push_back(in.vector());
    for (int i = in.byte() % 24; i > 0; --i) {
        vc::BspSurf surface;
        surface.normal = in.small();
        surface.base = in.small();
        const uint8_t actor = in.byte();
        surface.actor = actor < p.actors.size() * 2 ? p.actors[actor % p.actors.size()] : nullptr;
        surface.brushPoly = in.small();
        const uint8_t texture = in.byte() % 3;
        surface.texture = texture < 2 ? p.textures[texture] : nullptr;
        model.surfaces.push_back(surface);
    }
    for (int i = in.byte() % 64; i > 0; --i)
        model.vertexPool.push_back({in.small(), 0});
    for (int i = in.byte() % 32; i > 0; --i) {
        vc::BspNode node;
        node.surface = in.small();
        node.firstVertex = in.small();
        node.vertexCount = in.byte();
        model.nodes.push_back(node);
    }
}

SurfaceSet readSet(ByteInput& in) {
    SurfaceSet set;
    for (int i = in.byte() % 8; i > 0; --i)
        set.insert(in.small());
    return set;
}

// The rule only added indices, and only indices of the model.
void checkGrown(const vc::UModel& model, const SurfaceSet& before, const SurfaceSet& after) {
    if (!std::includes(after.begin(), after.end(), before.begin(), before.end())) std::abort();
    for (int32_t i : after)
        if (!before.count(i) && (i < 0 || size_t(i) >= model.surfaces.size())) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Pool& p = pool();
    // A coarse grid, so points coincide and slopes land on the filter bounds.
    ByteInput in{data, size, 0.05f};
    vc::UModel model;
    readModel(in, model, p);
    const SurfaceSet selection = readSet(in), memory = readSet(in);

    for (int filter = 0; filter <= 4; ++filter) {
        SurfaceSet grown = selection;
        vc::editor::selectAdjacentSurfaces(model, grown, filter);
        if (grown != vc::test::adjacentByPasses(model, selection, filter)) std::abort();
        checkGrown(model, selection, grown);
    }
    for (auto rule : {vc::editor::selectMatchingGroups, vc::editor::selectMatchingItems,
                      vc::editor::selectMatchingBrush, vc::editor::selectMatchingTexture,
                      vc::editor::selectAllSurfaces}) {
        SurfaceSet grown = selection;
        rule(model, grown);
        checkGrown(model, selection, grown);
    }
    SurfaceSet inverted = selection;
    vc::editor::invertSurfaceSelection(model, inverted);
    vc::editor::invertSurfaceSelection(model, inverted);
    if (inverted != vc::editor::surfacesOfModel(model, selection)) std::abort();
    for (int operation = 0; operation <= 2; ++operation) {
        SurfaceSet combined = selection;
        vc::editor::combineSurfaceMemory(combined, vc::editor::surfacesOfModel(model, memory), operation);
    }
    for (const vc::UObject* texture : {p.textures[0], p.textures[1], static_cast<vc::UObject*>(nullptr)})
        checkGrown(model, {}, vc::editor::surfacesUsingTexture(model, texture));
    for (int32_t s = -2; s <= int32_t(model.surfaces.size()) + 1; ++s)
        if (const vc::Poly* poly = vc::editor::surfaceBrushPoly(model, s)) (void)poly->itemName.index();
    return 0;
}
