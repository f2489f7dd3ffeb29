// Brushes applied to a model by CSG, and the whole level's geometry rebuilt from its brushes.

#include "editor/geometry/level_rebuild.h"

#include "editor/geometry/brush_coords.h"
#include "editor/geometry/bsp_build.h"
#include "editor/geometry/cleanup_scope.h"
#include "editor/geometry/csg_filter.h"
#include "editor/geometry/model_build.h"
#include "editor/geometry/model_nodes.h"
#include "editor/geometry/poly.h"
#include "editor/geometry/vector_ops.h"
#include "editor/geometry/zone_build.h"
#include "engine/core/class_lookup.h"
#include "engine/core/linker.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <vector>

namespace vc {

namespace {

using namespace geometry;

// The bits a brush's flags keep in every operation but add.
constexpr uint32_t kSolidityBits = PolyFlag::NotSolid | PolyFlag::Semisolid;

// The brush's polygons through the target's tree: each link group becomes one new surface of the target.
void filterBrushPolys(std::vector<Poly>& scratch, UModel& target, FilterCallback callback) {
    // The add and subtract callbacks only add nodes.
    PointReuseScope reuse(target);
    for (size_t k = 0; k < scratch.size(); ++k) {
        Poly copy = scratch[k];
        copy.polyFlags &= ~PolyFlag::Cut;
        // Links were made to point at or before their own polygon, so the one named is already numbered;
        // a member takes its head's number too, so a chain of links ends on the head's surface.
        const int32_t link = scratch[k].link;
        if (link == int32_t(k))
            copy.link = int32_t(target.surfaces.size());
        else
            copy.link = scratch[size_t(link)].link;
        scratch[k].link = copy.link;
        filterPolyFromRoot(callback, target, copy);
    }
}

// The level's polygons the brush reaches through the brush's own tree, unless the brush may not cut them.
void filterTargetThroughBrush(UModel& scratch, UModel& brushModel, UModel& target, int32_t flags,
                              int operation) {
    if (target.nodes.empty() || (uint32_t(flags) & kSolidityBits)) return;
    buildBsp(scratch, 0, 0, 1);
    CsgTarget.Model = &brushModel;
    buildBound(scratch);
    const Sphere& s = scratch.boundingSphere;
    filterWorldThroughBrush(target, scratch, operation, 0, {s.X, s.Y, s.Z}, s.W);
}

// Each polygon's link becomes the index of the first polygon of its range [from, to) with the same link.
void renumberLinks(std::vector<Poly>& list, size_t from, size_t to) {
    std::unordered_map<int32_t, int32_t> first;
    for (size_t i = from; i < to; ++i)
        list[i].link = first.try_emplace(list[i].link, int32_t(i)).first->second;
}

bool applicableBrush(UObject* actor, UObject* builder, UClass* brushClass) {
    return actor && !actor->pendingKill && actor->values && actor != builder && brushClass &&
           actor->isA(brushClass) && readField<UObject*>(actor, offsets::Actor::Brush) &&
           readBoolField(actor, offsets::Actor::bStatic);
}

uint64_t zoneCount(const UModel& model) {
    if (model.leaves.empty()) return 0;
    int32_t highest = 0;
    for (const BspLeaf& leaf : model.leaves)
        highest = std::max(highest, leaf.zone);
    return uint64_t(highest) + 1;
}

void fillCounts(BuildStats& stats, const UModel& model) {
    stats.nodes = model.nodes.size();
    stats.surfaces = model.surfaces.size();
    stats.leaves = model.leaves.size();
    stats.zones = zoneCount(model);
}

// Clears the flag on every way out of a rebuild (making a polygon object may throw).
struct RebuildingFlag {
    RebuildingFlag() { rebuildingGeometry = true; }
    ~RebuildingFlag() { rebuildingGeometry = false; }
};

} // namespace

int32_t csgBrush(UObject* brush, UModel& target, int32_t flags, uint8_t operation, bool buildBounds) {
    geometryProblemCount = 0;
    auto* brushModel = dynamic_cast<UModel*>(readField<UObject*>(brush, offsets::Actor::Brush));
    if (!brushModel) return 0;
    objects::ensureLoaded(brushModel);
    objects::ensureLoaded(brushModel->polys);
    objects::flushLoadQueue();
    const bool keepsPolys = operation == 3 || operation == 4;
    // Nothing may change when an intersect has no list to write its result to.
    if (keepsPolys && !brushModel->polys) return 0;
    const uint32_t mask = operation == 1 ? ~uint32_t(0) : ~kSolidityBits;

    ModelCoords coords, uncoords;
    const float orientation = brushCoords(brush, &coords, &uncoords);
    // A scale with a zero component flattens the brush: nothing of it can be applied.
    if (orientation == 0.0f) {
        geometryProblemCount = 1;
        return 0;
    }
    const Vector prePivot = readField<Vector>(brush, offsets::Actor::PrePivot);
    const Vector location = readField<Vector>(brush, offsets::Actor::Location);

    UModel scratch;
    UPolys scratchPolys;
    scratch.polys = &scratchPolys;
    clear(scratch, true, true);
    scratch.outside = 1;
    std::vector<Poly>& list = scratchPolys.polys;
    if (brushModel->polys) list.reserve(brushModel->polys->polys.size());
    const std::vector<Poly> source = brushModel->polys ? brushModel->polys->polys : std::vector<Poly>{};
    for (size_t i = 0; i < source.size(); ++i) {
        const Poly& from = source[i];
        Poly poly;
        poly.base = from.base;
        poly.normal = from.normal;
        poly.textureU = from.textureU;
        poly.textureV = from.textureV;
        poly.vertices = from.vertices;
        poly.actor = brush;
        poly.texture = from.texture;
        poly.itemName = from.itemName;
        poly.panU = from.panU;
        poly.panV = from.panV;
        poly.brushPoly = int32_t(i);
        poly.polyFlags = (uint32_t(flags) | from.polyFlags) & mask;
        // A link names an earlier polygon of the group or the polygon itself; any other value (below -1,
        // past the list, or ahead, not numbered yet) would read outside the list or name a raw surface.
        poly.link = from.link == -1 ? int32_t(i) : from.link;
        if (poly.link < 0 || poly.link > int32_t(i)) poly.link = int32_t(i);
        transform(poly, coords, prePivot, location, orientation);
        if (!poly.vertices.empty()) {
            const float d = dot(poly.vertices[0] - poly.base, poly.normal);
            if (std::fabs(d) > 0.0001f) poly.base = poly.base + poly.normal * d;
        }
        if (!poly.texture) poly.texture = currentTexture();
        list.push_back(std::move(poly));
    }

    if (!keepsPolys) {
        filterBrushPolys(list, target, operation == 1 ? csgAddFragment : csgSubtractFragment);
        filterTargetThroughBrush(scratch, *brushModel, target, flags, operation);
        if (operation == 1 || operation == 2) {
            if (!target.nodes.empty()) {
                cleanupFromRoot(target);
                if (buildBounds) geometry::buildBounds(target);
            }
        }
        return geometryProblemCount + 1;
    }

    // Intersect and deintersect: the brush's own list receives what is kept of it and of the target.
    clear(*brushModel, true, true);
    std::vector<Poly>& result = brushModel->polys->polys;
    for (const Poly& poly : list) {
        Poly copy = poly;
        CsgTarget.Model = brushModel;
        filterPolyFromRoot(operation == 3 ? csgIntersectFragment : csgDeintersectFragment, target, copy);
    }
    const size_t firstRange = result.size();
    filterTargetThroughBrush(scratch, *brushModel, target, flags, operation);
    renumberLinks(result, 0, firstRange);
    renumberLinks(result, firstRange, result.size());
    brushModel->polysLinked = 1;
    for (size_t k = 0; k < result.size(); ++k) {
        Poly& poly = result[k];
        transform(poly, uncoords, location, prePivot, orientation);
        removeDuplicateVertices(poly);
        poly.brushPoly = int32_t(k);
        poly.actor = nullptr;
    }
    mergeCoplanars(*brushModel, true, false);
    buildBound(*brushModel);
    return geometryProblemCount + 1;
}

namespace geometry {

void collectOpenLeaves(const UModel& model, std::vector<int32_t>& noFront, std::vector<int32_t>& noBack,
                       int32_t node) {
    // A node n on the stack is to be entered, ~n has its front side done and waits for its back side. Each
    // node is entered once, so a damaged tree ends.
    if (node < 0) return;
    std::vector<uint8_t> entered(model.nodes.size(), 0);
    std::vector<int32_t> stack{node};
    while (!stack.empty()) {
        const int32_t item = stack.back();
        stack.pop_back();
        const int32_t at = item >= 0 ? item : ~item;
        if (size_t(at) >= model.nodes.size()) continue;
        const BspNode& n = model.nodes[size_t(at)];
        if (item < 0) {
            if (n.back < 0)
                noBack.push_back(at);
            else
                stack.push_back(n.back);
            continue;
        }
        if (entered[size_t(at)]) continue;
        entered[size_t(at)] = 1;
        stack.push_back(~at);
        if (n.front < 0)
            noFront.push_back(at);
        else
            stack.push_back(n.front);
    }
}

} // namespace geometry

BuildStats rebuildGeometry(ULevel* level) {
    BuildStats stats;
    if (!level || !level->model) return stats;
    UModel& model = *level->model;
    objects::ensureLoaded(&model);
    objects::flushLoadQueue();
    RebuildingFlag rebuilding;
    ensurePolys(model);
    clear(model, true, true);

    UClass* brushClass = objects::findClass("Engine.Brush");
    UObject* builder = level->actors.size() > 1 ? level->actors[1] : nullptr;
    std::vector<UObject*> brushes;
    for (UObject* actor : level->actors)
        if (applicableBrush(actor, builder, brushClass)) brushes.push_back(actor);

    uint64_t problems = 0;
    auto apply = [&](UObject* brush, int32_t flags, uint8_t operation) {
        csgBrush(brush, model, flags, operation, false);
        ++stats.brushes;
        problems += uint64_t(geometryProblemCount);
    };
    {
        // Points are only appended and the tree only grows by CSG while the brushes are applied.
        PointSearchScope points(model);
        CleanupScope cleanups(model);
        for (UObject* brush : brushes) {
            int32_t flags = readField<int32_t>(brush, offsets::Brush::PolyFlags);
            const uint8_t operation = readField<uint8_t>(brush, offsets::Brush::CsgOper);
            if (uint32_t(flags) & PolyFlag::ZonePortal) {
                flags = int32_t((uint32_t(flags) & ~PolyFlag::Semisolid) | PolyFlag::NotSolid);
                writeField<int32_t>(brush, offsets::Brush::PolyFlags, flags);
            } else if ((uint32_t(flags) & PolyFlag::Semisolid) && operation == 1) {
                continue; // applied to the finished tree below
            }
            apply(brush, flags, operation);
        }
    }

    bspToPolys(model, true, 0);
    mergeCoplanars(model, false, false);
    // The bounds are built once, last: each build makes them afresh from the tree, and nothing before reads them.
    buildBsp(model, 1, 12, 0, false);
    compact(model, true);
    buildZones(level, model, false);

    std::vector<int32_t> noFront, noBack;
    if (!model.nodes.empty()) collectOpenLeaves(model, noFront, noBack, 0);

    // Semisolid additions go into the finished tree without cutting any of its polygons.
    for (UObject* brush : brushes) {
        const uint32_t flags = readField<uint32_t>(brush, offsets::Brush::PolyFlags);
        if ((flags & PolyFlag::Semisolid) && !(flags & PolyFlag::ZonePortal) &&
            readField<uint8_t>(brush, offsets::Brush::CsgOper) == 1)
            apply(brush, int32_t(flags), 1);
    }
    for (int32_t node : noFront)
        if (size_t(node) < model.nodes.size() && model.nodes[size_t(node)].front >= 0)
            rebuildFromPolys(model, model.nodes[size_t(node)].front, 2);
    for (int32_t node : noBack)
        if (size_t(node) < model.nodes.size() && model.nodes[size_t(node)].back >= 0)
            rebuildFromPolys(model, model.nodes[size_t(node)].back, 2);

    optimizeGeometry(model);
    geometry::buildBounds(model);

    stats.problems = problems;
    fillCounts(stats, model);
    geometryProblemCount = int32_t(std::min<uint64_t>(problems, uint64_t(std::numeric_limits<int32_t>::max())));
    ++model.revision;
    return stats;
}

BuildStats rebuildBsp(ULevel* level, int32_t optimisation, int32_t balance, bool buildZones,
                      bool optimiseGeometry) {
    BuildStats stats;
    if (!level || !level->model) return stats;
    UModel& model = *level->model;
    geometryProblemCount = 0;
    bspToPolys(model, true, 0);
    mergeCoplanars(model, false, false);
    buildBsp(model, optimisation, balance, 0);
    if (buildZones) vc::buildZones(level, model);
    if (optimiseGeometry) optimizeGeometry(model);
    if (model.polys) model.polys->polys.clear();
    fillCounts(stats, model);
    stats.problems = uint64_t(std::max(geometryProblemCount, 0));
    ++model.revision;
    return stats;
}

} // namespace vc
