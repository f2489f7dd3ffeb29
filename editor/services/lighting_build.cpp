/*
 * Rebuilds the light maps of a level model and of its movers' models in one pass through
 * buildLighting. It empties the old data, stands the movers at their world raytrace keys, gives
 * surfaces and polygons their entries, and builds a shadow model of the level plus its movers.
 * Participating lights are then probed against the surfaces of that shadow model, and the
 * resulting per-surface light lists drive both the level's bitmaps and, through lightMover, those
 * of the movers. Mover positions are working state throughout: they change between the two
 * lighting stages and are set from KeyNum at the end.
 */
#include "editor/services/lighting_build.h"

#include "editor/geometry/brush_transform.h"
#include "editor/geometry/poly.h"
#include "editor/services/light_map_entries.h"
#include "editor/services/shadow_tests.h"
#include "engine/core/class_lookup.h"
#include "engine/core/linker.h"
#include "engine/core/vector_ops.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vc {

namespace {

using vector_ops::dot;
using vector_ops::operator+;
using vector_ops::operator-;
using vector_ops::operator*;

// The highest key index that is read from a mover's key arrays; larger keys are brought down to
// it.
constexpr uint8_t kLastKey = 7;
// As a world raytrace key this value leaves the mover where it stands. It has to be tested before
// clampKey, which would turn 255 into 7.
constexpr uint8_t kStayPut = 255;
// Added to the polygon flags that size the grid of a mover with bDynamicLightMover; such a mover
// gets entries but no light run.
constexpr uint32_t kDynamicMoverFlags = 0x8000;
// Lights farther behind a one-sided surface than this are ignored.
constexpr float kBehindSurface = 1.0f;

// Actor fields are read from the values block, so an actor without one is left out along with the
// null and the deleted.
bool live(const UObject* actor) {
    return actor && actor->values && !actor->pendingKill;
}

// The run of lights from `first` up to its null (or the array's end); none
// for an index outside the array.
std::vector<UObject*> lightRun(const std::vector<UObject*>& lights, int32_t first) {
    std::vector<UObject*> run;
    if (first < 0 || size_t(first) >= lights.size()) return run;
    for (size_t i = size_t(first); i < lights.size() && lights[i]; ++i)
        run.push_back(lights[i]);
    return run;
}

// Empties the light maps, bitmaps and lights of a model, keeping the leaves'
// two light lists: each is copied out and appended again with its null, so
// the renderer's per-leaf lights survive the build.
void clearLightMapsKeepingLeaves(UModel& model) {
    // The runs are copied before the light list is emptied, two per leaf in a fixed order: leaf 3
    // has its lights at index 6 and its volume lights at 7.
    std::vector<std::vector<UObject*>> runs;
    runs.reserve(model.leaves.size() * 2);
    for (const BspLeaf& leaf : model.leaves) {
        runs.push_back(lightRun(model.lights, leaf.firstLight));
        runs.push_back(lightRun(model.lights, leaf.firstVolumeLight));
    }
    // The old list is kept only so that append can test the leaves' old indices against its size.
    const std::vector<UObject*> old = std::move(model.lights);
    model.lights.clear();
    model.lightMaps.clear();
    model.lightBits.clear();
    auto append = [&](int32_t first, const std::vector<UObject*>& run) {
        // An index that was outside the old list becomes -1, while a valid index onto an empty run
        // still gets a null of its own. With old lights {A, B, null, null} and a leaf holding 0
        // and 3, the new list is the same and the leaf keeps 0 and 3.
        if (first < 0 || size_t(first) >= old.size()) return -1;
        const int32_t at = int32_t(model.lights.size());
        model.lights.insert(model.lights.end(), run.begin(), run.end());
        model.lights.push_back(nullptr);
        return at;
    };
    for (size_t i = 0; i < model.leaves.size(); ++i) {
        BspLeaf& leaf = model.leaves[i];
        leaf.firstLight = append(leaf.firstLight, runs[2 * i]);
        leaf.firstVolumeLight = append(leaf.firstVolumeLight, runs[2 * i + 1]);
    }
}

// The nodes of each surface, in node order, whose vertex runs are valid and
// that hold at least `fewestVertices` vertices.
std::vector<std::vector<int32_t>> nodesBySurface(const UModel& model, int fewestVertices) {
    // Sized by the surfaces, so a surface without a usable node has an empty list and can be
    // indexed like the others.
    std::vector<std::vector<int32_t>> bySurface(model.surfaces.size());
    for (size_t i = 0; i < model.nodes.size(); ++i) {
        const BspNode& node = model.nodes[i];
        if (node.surface < 0 || size_t(node.surface) >= model.surfaces.size()) continue;
        if (node.vertexCount < fewestVertices || !services::validVertexRun(model, node)) continue;
        bySurface[size_t(node.surface)].push_back(int32_t(i));
    }
    return bySurface;
}

// Indexes the vertex pool and the points without a check, so the node must have passed
// validVertexRun; nodesBySurface lets through only such nodes.
Vector nodePoint(const UModel& model, const BspNode& node, size_t k) {
    return model.points[size_t(model.vertexPool[size_t(node.firstVertex) + k].point)];
}

// Whether the light reaches some point just off one of the surface's polygons:
// each polygon's centre, then points near its vertices, 1 unit toward the light.
bool probeSurface(const LightBuild& build, const std::vector<int32_t>& nodes, const Vector& normal,
                  const Vector& light) {
    const UModel& model = build.model;
    for (int32_t index : nodes) {
        const BspNode& node = model.nodes[size_t(index)];
        Vector centre{};
        for (size_t k = 0; k < node.vertexCount; ++k)
            centre = centre + nodePoint(model, node, k);
        // Dividing by the vertex count needs at least one vertex; the node lists passed here were
        // gathered with a minimum of 3.
        centre = centre * (1.0f / float(node.vertexCount));
        // The offset is turned to the side the light is on, so a two-sided surface lit from behind
        // is probed from behind and its own plane does not lie between.
        const Vector n = dot(light - centre, normal) >= 0.0f ? normal : normal * -1.0f;
        if (services::castShadowRay(model, 4, light, centre + n)) return true;
        // Tried only when the centre is blocked. Each vertex is drawn 5% toward the centre, which
        // moves the probe off the polygon's edge: with the vertex at 0 and the centre at 100 on an
        // axis, it sits at 5 before the offset along the normal.
        for (size_t k = 0; k < node.vertexCount; ++k) {
            const Vector p = nodePoint(model, node, k);
            if (services::castShadowRay(model, 4, light, p + (centre - p) * 0.05f + n)) return true;
        }
    }
    return false;
}

// Without a selection every light takes part. Otherwise the light or its zone must be selected,
// but the zone does not count when it is the level's first actor, so selecting that actor does not
// draw in the lights whose zone it is.
bool takesPart(const UObject* light, const ULevel& level, const std::unordered_set<UObject*>* selection) {
    if (!selection) return true;
    if (selection->contains(const_cast<UObject*>(light))) return true;
    UObject* zone = readField<UObject*>(light, offsets::Actor::Region);
    return zone && !level.actors.empty() && zone != level.actors[0] && selection->contains(zone);
}

// The movers of the level in actor-list order: live actors of the mover class
// whose Brush is set.
std::vector<UObject*> findMovers(const ULevel& level) {
    // If the mover class is not found the list is empty, and the build goes on with the level
    // alone.
    std::vector<UObject*> movers;
    const UClass* moverClass = objects::findClass("Engine.Mover");
    if (!moverClass) return movers;
    for (UObject* actor : level.actors)
        if (live(actor) && actor->isA(moverClass) && readField<UObject*>(actor, offsets::Actor::Brush))
            movers.push_back(actor);
    return movers;
}

// The mover's model with its polygon object loaded, or null.
UModel* loadedMoverModel(UObject* mover) {
    // The model is loaded before its polygon pointer is read, and that pointer is tested again
    // after the queue has been flushed. A Brush that is no UModel gives null.
    auto* model = dynamic_cast<UModel*>(readField<UObject*>(mover, offsets::Actor::Brush));
    if (!model) return nullptr;
    objects::ensureLoaded(model);
    if (model->polys) objects::ensureLoaded(model->polys);
    objects::flushLoadQueue();
    return model->polys ? model : nullptr;
}

// The limited key is also stored back in the mover, so a key of 12 reads as 7 after the build.
uint8_t clampKey(UObject* mover, int64_t offset) {
    const uint8_t key = std::min(readField<uint8_t>(mover, offset), kLastKey);
    writeField<uint8_t>(mover, offset, key);
    return key;
}

// Lights every polygon entry of the mover M, standing at its brush key, with
// the lights that reached its surfaces in the level shadow model.
void lightMover(UObject* mover, UModel& moverModel, const std::vector<UObject*>& movers, const UModel& levelModel,
                const LightBuild& level, const std::vector<std::vector<UObject*>>& levelLights,
                LightingCounts& counts) {
    // The mover being lit is added as the one that casts no shadow, so its own polygons do not
    // block its lights. It still has to be added, because the loop below works from its surface
    // records.
    LightBuild build(levelModel);
    for (UObject* other : movers)
        build.addMover(other, other != mover);
    const bool dynamicMover = readBoolField(mover, offsets::Mover::bDynamicLightMover);
    const std::vector<Poly>& polys = moverModel.polys->polys;
    for (const LightBuild::MoverSurface& record : build.moverSurfaces) {
        // Records of the other movers are passed over; they are in this model only for their
        // shadows.
        if (record.mover != mover || record.iPoly < 0 || size_t(record.iPoly) >= polys.size()) continue;
        const Poly& poly = polys[size_t(record.iPoly)];
        // Polygons kept out of the lighting have brushPoly -1 and drop out here.
        if (poly.brushPoly < 0 || size_t(poly.brushPoly) >= moverModel.lightMaps.size()) continue;
        LightMapEntry& entry = moverModel.lightMaps[size_t(poly.brushPoly)];
        TextureExtent extent;
        for (const Vector& vertex : poly.vertices)
            extent.add(vertex, poly.base, poly.textureU, poly.textureV);
        const uint32_t flags = poly.polyFlags | (dynamicMover ? kDynamicMoverFlags : 0);
        initLightMapEntry(entry, flags, extent.uMin, extent.vMin, extent.uMax, extent.vMax);
        ++counts.lightMaps;
        if (dynamicMover) continue;
        // The lights found for this polygon in the level's shadow model.
        const std::vector<UObject*>* lights = nullptr;
        // The mover's surfaces may have other indices in the level's shadow model than in this
        // one, so they are matched by mover and polygon number. The light lists follow the level's
        // shadow model and must be indexed with seen.iSurf, not record.iSurf.
        for (const LightBuild::MoverSurface& seen : level.moverSurfaces)
            if (seen.mover == mover && seen.iPoly == record.iPoly) lights = &levelLights[size_t(seen.iSurf)];
        if (!lights || lights->empty()) continue;
        // The grid was measured with the polygon's own base and axes, but the rays need those of
        // the surface in the shadow model, where the mover stands at its brush key.
        const BspSurf& surface = build.model.surfaces[size_t(record.iSurf)];
        const std::vector<Vector>& v = build.model.vectors;
        lightSurface(build, moverModel, entry, surface.polyFlags, *lights, build.model.points[size_t(surface.base)],
                     v[size_t(surface.normal)], v[size_t(surface.textureU)], v[size_t(surface.textureV)]);
    }
}

} // namespace

// Both fields are computed from the base and the key, not from the current placement, so repeated
// calls do not add up.
void placeMoverAtKey(UObject* mover, uint8_t key) {
    const int32_t k = std::min(key, kLastKey);
    writeField<Vector>(mover, offsets::Actor::Location,
                       readField<Vector>(mover, offsets::Mover::BasePos) +
                           readField<Vector>(mover, offsets::Mover::KeyPos, k));
    writeField<Rotator>(mover, offsets::Actor::Rotation,
                        addRotators(readField<Rotator>(mover, offsets::Mover::BaseRot),
                                    readField<Rotator>(mover, offsets::Mover::KeyRot, k)));
}

LightingCounts buildLighting(ULevel* level, const std::unordered_set<UObject*>* selection) {
    LightingCounts counts;
    if (!level || !level->model) return counts;
    // Actors are loaded before findMovers and the light loop read their fields.
    for (UObject* actor : level->actors)
        if (actor && !actor->loaded) objects::ensureLoaded(actor);
    objects::flushLoadQueue();
    UModel& model = *level->model;
    if (model.nodes.empty()) return counts;

    const std::vector<UObject*> movers = findMovers(*level);
    // The surfaces' entry indices are reset along with the entries, since assignLightMaps passes
    // over a surface that already has one.
    clearLightMapsKeepingLeaves(model);
    for (BspSurf& surface : model.surfaces)
        surface.lightMap = -1;

    // Movers stand at their world raytrace keys and get their entries.
    std::vector<UModel*> moverModels;
    for (UObject* mover : movers) {
        if (readField<uint8_t>(mover, offsets::Mover::WorldRaytraceKey) != kStayPut)
            placeMoverAtKey(mover, clampKey(mover, offsets::Mover::WorldRaytraceKey));
        UModel* moverModel = loadedMoverModel(mover);
        // Null models are stored too, so that moverModels keeps the same indices as movers.
        moverModels.push_back(moverModel);
        if (!moverModel) continue;
        moverModel->lightMaps.clear();
        moverModel->lightBits.clear();
        moverModel->lights.clear();
        // brushPoly becomes the polygon's index into the model's entries, which lightMover relies
        // on. Of three polygons whose second has an excluded flag, the values are 0, -1 and 1.
        for (Poly& poly : moverModel->polys->polys) {
            if (poly.polyFlags & kNoLightMapFlags) {
                poly.brushPoly = -1;
                continue;
            }
            poly.brushPoly = int32_t(moverModel->lightMaps.size());
            moverModel->lightMaps.push_back(LightMapEntry{});
        }
    }

    // The level's shadow model, with every mover casting shadows.
    LightBuild shadows(model);
    for (UObject* mover : movers)
        shadows.addMover(mover, true);
    services::assignLightMaps(model, 0);
    // The shadow model was made before the entries were handed out, so they are copied over. This
    // relies on the level's surfaces having the same indices in both models.
    for (size_t i = 0; i < model.surfaces.size(); ++i)
        shadows.model.surfaces[i].lightMap = model.surfaces[i].lightMap;

    // Which lights reach which surface of the shadow model.
    const UModel& shadowModel = shadows.model;
    const std::vector<std::vector<int32_t>> probeNodes = nodesBySurface(shadowModel, 3);
    std::vector<std::vector<UObject*>> surfaceLights(shadowModel.surfaces.size());
    for (UObject* light : level->actors) {
        if (!light || !light->values) continue;
        // Cleared ahead of the tests below, so actors that are no lights, or do not take part, are
        // reset as well.
        writeBoolField(light, offsets::Actor::bLightChanged, false);
        if (light->pendingKill || readField<uint8_t>(light, offsets::Actor::LightType) == 0) continue;
        // One of the two flags is enough to count as a fixed light.
        if (!readBoolField(light, offsets::Actor::bStatic) && !readBoolField(light, offsets::Actor::bNoDelete))
            continue;
        if (!takesPart(light, *level, selection)) continue;
        writeBoolField(light, offsets::Actor::bNoDelete, true);
        ++counts.lights;
        const float reach = lightReach(light);
        const bool special = readBoolField(light, offsets::Actor::bSpecialLit);
        const Vector at = readField<Vector>(light, offsets::Actor::Location);
        for (size_t i = 0; i < shadowModel.surfaces.size(); ++i) {
            const BspSurf& surface = shadowModel.surfaces[i];
            // Special lights reach only SpecialLit surfaces, and ordinary lights only the others.
            if (surface.lightMap == -1 || ((surface.polyFlags & PolyFlag::SpecialLit) != 0) != special) continue;
            if (!services::validSurfaceFrame(shadowModel, surface)) continue;
            const Vector normal = shadowModel.vectors[size_t(surface.normal)];
            // The signed distance of the light from the surface's plane. With a reach of 40, a
            // light 50 units in front is dropped here before any ray is cast.
            const float d = dot(at - shadowModel.points[size_t(surface.base)], normal);
            // Written as a negated comparison so that a distance that is not a number is skipped
            // too.
            if (!(std::abs(d) <= reach)) continue;
            // A light 0.5 behind a one-sided surface is still probed, one 3 units behind is not.
            if (d < -kBehindSurface && !(surface.polyFlags & (PolyFlag::TwoSided | PolyFlag::ZonePortal))) continue;
            if (probeSurface(shadows, probeNodes[i], normal, at)) surfaceLights[i].push_back(light);
        }
    }

    // The level surfaces' grids and bitmaps.
    for (LightMapEntry& entry : model.lightMaps)
        entry.lightActors = -1;
    // No minimum of vertices here, unlike for the probes: every node with a valid run adds to the
    // extent.
    const std::vector<std::vector<int32_t>> levelNodes = nodesBySurface(model, 0);
    for (size_t i = 0; i < model.surfaces.size(); ++i) {
        const BspSurf& surface = model.surfaces[i];
        // The base and vector indices below are used unchecked, because assignLightMaps gives no
        // entry to a surface whose frame is incomplete.
        if (surface.lightMap < 0 || size_t(surface.lightMap) >= model.lightMaps.size()) continue;
        const Vector base = model.points[size_t(surface.base)];
        const Vector normal = model.vectors[size_t(surface.normal)];
        const Vector axisU = model.vectors[size_t(surface.textureU)];
        const Vector axisV = model.vectors[size_t(surface.textureV)];
        TextureExtent extent;
        for (int32_t index : levelNodes[i]) {
            const BspNode& node = model.nodes[size_t(index)];
            for (size_t k = 0; k < node.vertexCount; ++k)
                extent.add(nodePoint(model, node, k), base, axisU, axisV);
        }
        LightMapEntry& entry = model.lightMaps[size_t(surface.lightMap)];
        initLightMapEntry(entry, surface.polyFlags, extent.uMin, extent.vMin, extent.uMax, extent.vMax);
        entry.lightActors = -1;
        ++counts.lightMaps;
        // A surface no light reached keeps its filled grid with a light run of -1.
        if (!surfaceLights[i].empty())
            lightSurface(shadows, model, entry, surface.polyFlags, surfaceLights[i], base, normal, axisU, axisV);
    }

    // Each mover at its brush key, lit in a shadow model of its own; it stays
    // there while the later movers are lit.
    for (size_t m = 0; m < movers.size(); ++m) {
        // The brush key replaces the world key only now, after the level's surfaces have been lit
        // with the movers at their world keys.
        if (!moverModels[m]) continue;
        placeMoverAtKey(movers[m], clampKey(movers[m], offsets::Mover::BrushRaytraceKey));
        lightMover(movers[m], *moverModels[m], movers, model, shadows, surfaceLights, counts);
    }

    for (UObject* actor : level->actors)
        if (actor && actor->values) writeBoolField(actor, offsets::Actor::bDynamicLight, false);
    // Movers go to the key in KeyNum, not back to where they stood before the build, and this
    // includes those that stayed put or have no model.
    for (UObject* mover : movers) {
        placeMoverAtKey(mover, readField<uint8_t>(mover, offsets::Mover::KeyNum));
        writeField<Vector>(mover, offsets::Mover::SavedPos, Vector{});
        writeField<Rotator>(mover, offsets::Mover::SavedRot, Rotator{});
    }
    return counts;
}

} // namespace vc
