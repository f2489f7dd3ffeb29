/*
 * Computes surface selections as ordered sets of indices into a model's surface list. The matching
 * rules collect keys from the selected surfaces, then scan the whole list for surfaces that share
 * them; the adjacency rule groups BSP nodes by surface and by vertex point and spreads outward
 * through shared points. Inversion and memory combination build a new set and swap it in, while
 * the other rules add to the one they are given. Small helpers turn indices outside their list
 * into null or empty results, so stale ones drop out.
 */
#include "editor/panels/surface_selection.h"

#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <span>
#include <vector>

namespace vc::editor {
namespace {

// The gate for stored indices: -1 and an index equal to the list's size both fail.
bool isSurface(const UModel& model, int32_t index) {
    return index >= 0 && size_t(index) < model.surfaces.size();
}

// The result points into the list and holds only until the list changes.
const Vector* vectorAt(const std::vector<Vector>& list, int32_t index) {
    return index >= 0 && size_t(index) < list.size() ? &list[size_t(index)] : nullptr;
}

// The node's run of the vertex pool; empty when the run leaves the pool or
// the node names no surface.
std::span<const BspVert> nodeRun(const UModel& model, const BspNode& node) {
    if (!isSurface(model, node.surface) || node.firstVertex < 0) return {};
    const size_t first = size_t(node.firstVertex);
    // Subtracting avoids a sum that could overflow, and the first test keeps the subtraction from
    // wrapping. With a pool of 10, a run of 3 from 8 is rejected because only 2 entries remain.
    if (first > model.vertexPool.size() || model.vertexPool.size() - first < node.vertexCount) return {};
    return {model.vertexPool.data() + first, node.vertexCount};
}

bool isPoint(const UModel& model, int32_t point) {
    return point >= 0 && size_t(point) < model.points.size();
}

UObject* brushActor(const UModel& model, int32_t surface) {
    return isSurface(model, surface) ? model.surfaces[size_t(surface)].actor : nullptr;
}

// The field is typed as a plain object, so a value that is not a model gives null, as does a null
// actor.
UModel* actorBrushModel(const UObject* actor) {
    return actor ? dynamic_cast<UModel*>(readField<UObject*>(actor, offsets::Actor::Brush)) : nullptr;
}

// Whether the surface passes the slope filter (walls, floors, slants); a
// surface without a readable normal passes none of them.
bool passesSlope(const UModel& model, int32_t surface, int filter) {
    // Indexes the surface list unchecked: the caller must pass a valid surface.
    const Vector* normal = vectorAt(model.vectors, model.surfaces[size_t(surface)].normal);
    if (!normal) return false;
    // Dropping the sign treats floors and ceilings alike. For unit normals the three bands cover
    // everything: (0, 0.6, -0.8) gives 0.8, a slant.
    const float z = std::fabs(normal->Z);
    switch (filter) {
    case AdjacentWalls:
        return z < 0.1f;
    case AdjacentFloors:
        return z > 0.85f;
    case AdjacentSlants:
        return z >= 0.1f && z <= 0.85f;
    default:
        return false;
    }
}

// Surfaces in a plane of one of the start surfaces (normal and base point).
std::vector<bool> coplanarCandidates(const UModel& model, const SurfaceSet& start) {
    struct Plane {
        Vector normal, base;
    };
    std::vector<Plane> planes;
    for (int32_t s : start) {
        if (!isSurface(model, s)) continue;
        const BspSurf& surf = model.surfaces[size_t(s)];
        const Vector* n = vectorAt(model.vectors, surf.normal);
        const Vector* p = vectorAt(model.points, surf.base);
        // A start surface lacking a readable normal or base point contributes no plane.
        if (n && p) planes.push_back({*n, *p});
    }
    std::vector<bool> candidate(model.surfaces.size(), false);
    for (size_t i = 0; i < model.surfaces.size(); ++i) {
        const Vector* n = vectorAt(model.vectors, model.surfaces[i].normal);
        const Vector* p = vectorAt(model.points, model.surfaces[i].base);
        if (!n || !p) continue;
        for (const Plane& plane : planes) {
            // For unit normals this is 1 when both face the same way and -1 when back to back, so
            // opposite sides of a plane do not match. The offset is the base point's distance from
            // the plane along its normal: with normal (0, 0, 1) and base Z 64, a point at Z 64.05
            // passes and one at 64.5 does not.
            const float facing = n->X * plane.normal.X + n->Y * plane.normal.Y + n->Z * plane.normal.Z;
            const float offset = (p->X - plane.base.X) * plane.normal.X + (p->Y - plane.base.Y) * plane.normal.Y +
                                 (p->Z - plane.base.Z) * plane.normal.Z;
            if (std::fabs(facing - 1.0f) <= 0.02f && std::fabs(offset) <= 0.1f) {
                candidate[i] = true;
                break;
            }
        }
    }
    return candidate;
}

// Lists of node indices keyed by a small index, in one array.
struct Buckets {
    // The items of key k run from start[k] up to, not including, start[k + 1]; equal values mean
    // an empty list. The array has one entry more than there are keys, which makes the last key
    // readable too.
    std::vector<uint32_t> start;
    std::vector<uint32_t> items;
    std::span<const uint32_t> of(size_t key) const {
        return {items.data() + start[key], items.data() + start[key + 1]};
    }
};

// A counting sort in two passes over the nodes: count, then place. `forEachKey` must report the
// same keys in both passes, each below `keys`, or the second pass writes outside its slots. A node
// may appear under several keys.
template <typename ForEachKey> Buckets bucketNodes(const UModel& model, size_t keys, ForEachKey forEachKey) {
    Buckets buckets;
    buckets.start.assign(keys + 1, 0);
    for (const BspNode& node : model.nodes)
        forEachKey(node, [&](size_t key) { ++buckets.start[key + 1]; });
    // Counts were stored one slot up, so the running sum turns them into starts: counts 2, 0, 3
    // are held as 0, 2, 0, 3 and become 0, 2, 2, 5.
    for (size_t k = 0; k < keys; ++k)
        buckets.start[k + 1] += buckets.start[k];
    buckets.items.resize(buckets.start[keys]);
    // Write positions are a copy, because advancing `start` itself would destroy the bounds that
    // lookups use.
    std::vector<uint32_t> fill(buckets.start.begin(), buckets.start.end() - 1);
    for (size_t n = 0; n < model.nodes.size(); ++n)
        forEachKey(model.nodes[n], [&](size_t key) { buckets.items[fill[key]++] = uint32_t(n); });
    return buckets;
}

} // namespace

void selectAllSurfaces(const UModel& model, SurfaceSet& selection) {
    for (size_t i = 0; i < model.surfaces.size(); ++i)
        selection.insert(selection.end(), int32_t(i));
}

void invertSurfaceSelection(const UModel& model, SurfaceSet& selection) {
    SurfaceSet inverted;
    // Only indices of existing surfaces are walked, so stale ones vanish from the result.
    for (size_t i = 0; i < model.surfaces.size(); ++i)
        if (!selection.count(int32_t(i))) inverted.insert(inverted.end(), int32_t(i));
    selection = std::move(inverted);
}

// A breadth-first search over the surfaces: the same set as repeated passes
// over all nodes, in time linear in the nodes and their vertices.
void selectAdjacentSurfaces(const UModel& model, SurfaceSet& selection, int filter) {
    const size_t surfaceCount = model.surfaces.size();
    std::vector<bool> candidate;
    // Planes come from the selection as it stands before the search, so surfaces found on the way
    // cannot bring in new planes.
    if (filter == AdjacentCoplanars) candidate = coplanarCandidates(model, selection);
    auto passes = [&](int32_t surface) {
        if (filter == AdjacentAll) return true;
        if (filter == AdjacentCoplanars) return bool(candidate[size_t(surface)]);
        return passesSlope(model, surface, filter);
    };
    // Nodes by surface, and nodes by the points of their vertices.
    const Buckets bySurface = bucketNodes(model, surfaceCount, [&](const BspNode& node, auto add) {
        // A node with an unusable run or surface enters neither grouping, so the search may use
        // the surface index of a listed node unchecked.
        if (!nodeRun(model, node).empty()) add(size_t(node.surface));
    });
    const Buckets byPoint = bucketNodes(model, model.points.size(), [&](const BspNode& node, auto add) {
        for (const BspVert& vertex : nodeRun(model, node))
            if (isPoint(model, vertex.point)) add(size_t(vertex.point));
    });
    std::vector<bool> selected(surfaceCount, false);
    std::vector<int32_t> queue;
    // The starting surfaces are not put through the filter; it applies only to those reached from
    // them.
    for (int32_t s : selection)
        if (isSurface(model, s)) {
            selected[size_t(s)] = true;
            queue.push_back(s);
        }
    // Each point is expanded once. A second visit could add nothing, since its surfaces were then
    // either selected or refused by a filter whose answer does not change.
    std::vector<bool> pointSeen(model.points.size(), false);
    // Loops by index because the queue grows inside the body, which would invalidate iterators.
    for (size_t at = 0; at < queue.size(); ++at) {
        for (uint32_t n : bySurface.of(size_t(queue[at]))) {
            for (const BspVert& vertex : nodeRun(model, model.nodes[n])) {
                if (!isPoint(model, vertex.point) || pointSeen[size_t(vertex.point)]) continue;
                pointSeen[size_t(vertex.point)] = true;
                for (uint32_t other : byPoint.of(size_t(vertex.point))) {
                    const int32_t surface = model.nodes[other].surface;
                    // A refused surface is not queued, so the search does not spread through it.
                    // With the wall filter, a wall reachable only across a floor stays unselected.
                    if (selected[size_t(surface)] || !passes(surface)) continue;
                    selected[size_t(surface)] = true;
                    queue.push_back(surface);
                    selection.insert(surface);
                }
            }
        }
    }
}

void selectMatchingGroups(const UModel& model, SurfaceSet& selection) {
    // Groups are compared by name index. Selected surfaces without an actor supply none, and if
    // none is found the selection stays as it is.
    std::vector<uint32_t> groups;
    for (int32_t s : selection)
        if (UObject* actor = brushActor(model, s)) groups.push_back(readField<Name>(actor, offsets::Actor::Group).index());
    if (groups.empty()) return;
    // The binary search below needs sorted input; duplicates do no harm.
    std::sort(groups.begin(), groups.end());
    for (size_t i = 0; i < model.surfaces.size(); ++i) {
        UObject* actor = model.surfaces[i].actor;
        if (actor &&
            std::binary_search(groups.begin(), groups.end(), readField<Name>(actor, offsets::Actor::Group).index()))
            selection.insert(int32_t(i));
    }
}

void selectMatchingItems(const UModel& model, SurfaceSet& selection) {
    // Brushes and item names are gathered separately, so any pairing of them matches: selecting
    // item "a" of one brush and "b" of another also takes "b" surfaces of the first.
    std::set<const UModel*> brushes;
    std::set<uint32_t> items;
    for (int32_t s : selection) {
        if (const UModel* brush = actorBrushModel(brushActor(model, s))) brushes.insert(brush);
        if (const Poly* poly = surfaceBrushPoly(model, s)) items.insert(poly->itemName.index());
    }
    if (brushes.empty() || items.empty()) return;
    for (size_t i = 0; i < model.surfaces.size(); ++i) {
        const Poly* poly = surfaceBrushPoly(model, int32_t(i));
        // A polygon is found only through a brush model, so the model looked up here is not null.
        if (poly && items.count(poly->itemName.index()) && brushes.count(actorBrushModel(model.surfaces[i].actor)))
            selection.insert(int32_t(i));
    }
}

void selectMatchingBrush(const UModel& model, SurfaceSet& selection) {
    // Matches by actor, not by brush model: two actors sharing a model stay apart. Null actors are
    // kept out, so surfaces without one do not match each other.
    std::set<const UObject*> actors;
    for (int32_t s : selection)
        if (UObject* actor = brushActor(model, s)) actors.insert(actor);
    if (actors.empty()) return;
    for (size_t i = 0; i < model.surfaces.size(); ++i)
        if (actors.count(model.surfaces[i].actor)) selection.insert(int32_t(i));
}

void selectMatchingTexture(const UModel& model, SurfaceSet& selection) {
    std::set<const UObject*> textures;
    for (int32_t s : selection)
        if (isSurface(model, s)) textures.insert(model.surfaces[size_t(s)].texture);
    if (textures.empty()) return;
    for (size_t i = 0; i < model.surfaces.size(); ++i)
        if (textures.count(model.surfaces[i].texture)) selection.insert(int32_t(i));
}

// Both sets must be in ascending order, as the merging algorithms require. For selection {1, 2, 5}
// and memory {2, 3}, "or" gives {1, 2, 3, 5}, "and" gives {2}, and "xor" gives {1, 3, 5}. An
// unknown operation leaves the selection alone.
void combineSurfaceMemory(SurfaceSet& selection, const SurfaceSet& memory, int operation) {
    SurfaceSet result;
    auto out = std::inserter(result, result.end());
    if (operation == MemoryOr)
        std::set_union(selection.begin(), selection.end(), memory.begin(), memory.end(), out);
    else if (operation == MemoryAnd)
        std::set_intersection(selection.begin(), selection.end(), memory.begin(), memory.end(), out);
    else if (operation == MemoryXor)
        std::set_symmetric_difference(selection.begin(), selection.end(), memory.begin(), memory.end(), out);
    else
        return;
    // Replaced only now, because the algorithms read the old selection while they write the
    // result.
    selection = std::move(result);
}

// A null texture finds the surfaces that have none.
SurfaceSet surfacesUsingTexture(const UModel& model, const UObject* texture) {
    SurfaceSet users;
    for (size_t i = 0; i < model.surfaces.size(); ++i)
        if (model.surfaces[i].texture == texture) users.insert(users.end(), int32_t(i));
    return users;
}

// Follows the surface to its actor, the actor's brush model and that model's polygon list, giving
// null if a link is absent or the index is out of range. The result points into the brush's list,
// so it must not be kept across a change to that list.
const Poly* surfaceBrushPoly(const UModel& model, int32_t surface) {
    if (!isSurface(model, surface)) return nullptr;
    const BspSurf& surf = model.surfaces[size_t(surface)];
    if (!surf.actor || surf.brushPoly < 0) return nullptr;
    const UModel* brush = actorBrushModel(surf.actor);
    if (!brush || !brush->polys || size_t(surf.brushPoly) >= brush->polys->polys.size()) return nullptr;
    return &brush->polys->polys[size_t(surf.brushPoly)];
}

// The indices arrive in ascending order, so inserting at the end is the right hint.
SurfaceSet surfacesOfModel(const UModel& model, const SurfaceSet& indices) {
    SurfaceSet kept;
    for (int32_t i : indices)
        if (isSurface(model, i)) kept.insert(kept.end(), i);
    return kept;
}

} // namespace vc::editor
