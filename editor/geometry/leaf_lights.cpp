// Static lights spread to leaves through the openings they see; volumetric lights listed by their sphere.

#include "editor/geometry/leaf_lights.h"

#include "editor/geometry/model_build.h"
#include "editor/geometry/poly.h"
#include "editor/geometry/vector_ops.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace vc {

namespace {

using namespace geometry;

template <typename T> bool valid(const std::vector<T>& list, int32_t index) {
    return index >= 0 && size_t(index) < list.size();
}

float planeSide(const Plane& plane, const Vector& p) {
    return plane.X * p.X + plane.Y * p.Y + plane.Z * p.Z - plane.W;
}

// Openings of more vertices are passed on unclipped.
constexpr size_t ClipVertexLimit = 13;

bool takesPart(const UObject* actor) {
    return actor && !actor->pendingKill && actor->values;
}

bool staticLight(const UObject* actor) {
    return readField<uint8_t>(actor, offsets::Actor::LightType) != 0 &&
           (readBoolField(actor, offsets::Actor::bStatic) || readBoolField(actor, offsets::Actor::bNoDelete));
}

// Every non-empty working list becomes a run of the model's lights ended by null; the lists end empty.
void storeRuns(ZoneBuildState& state, int32_t BspLeaf::*first) {
    UModel& model = *state.Model;
    for (size_t leaf = 0; leaf < state.LeafActors.size() && leaf < model.leaves.size(); ++leaf) {
        std::vector<UObject*>& list = state.LeafActors[leaf];
        if (list.empty()) continue;
        model.leaves[leaf].*first = int32_t(model.lights.size());
        model.lights.insert(model.lights.end(), list.begin(), list.end());
        model.lights.push_back(nullptr);
    }
    for (std::vector<UObject*>& list : state.LeafActors)
        list.clear();
}

} // namespace

void ZoneBuildState::filterLightToLeaves(UObject* light, int32_t firstLeaf, const Poly* firstClip) {
    const UModel& model = *Model;
    const Vector at = readField<Vector>(light, offsets::Actor::Location);
    const float reach = (float(readField<uint8_t>(light, offsets::Actor::LightRadius)) + 1.0f) * 25.0f;
    // The calls through openings still to make; the leaves a light reaches do not depend on their order.
    struct Call {
        int32_t leaf;
        std::optional<Poly> clip;
        bool throughOpening;
    };
    std::vector<Call> pending;
    pending.push_back({firstLeaf, firstClip ? std::optional<Poly>(*firstClip) : std::nullopt, firstLeaf != -1});
    // Each opening must face away from the light and lie inside the view through the last one, which ends
    // the flow in a sound model; this bounds it in a damaged one.
    size_t budget = 256 * (Portals.size() + 1);
    // Calls deeper in the stack than the budget has calls left are never made:
    // they are dropped, so that a damaged model's stack stays within the
    // budget rather than growing to the budget times its openings.
    bool dropped = false;
    while (!pending.empty() || dropped) {
        if (budget-- == 0) {
            ++geometryProblemCount;
            return;
        }
        if (pending.size() > 2 * budget + 2) {
            pending.erase(pending.begin(), pending.end() - ptrdiff_t(budget + 1));
            dropped = true;
        }
        Call call = std::move(pending.back());
        pending.pop_back();
        ++LightFilterCalls;
        int32_t leaf = call.leaf;
        if (leaf == -1) {
            // The light's own leaf: a point on a plane goes behind it.
            int32_t node = 0;
            for (size_t steps = 0; valid(model.nodes, node) && steps <= model.nodes.size(); ++steps) {
                const BspNode& n = model.nodes[size_t(node)];
                const int slot = planeSide(n.plane, at) > 0.0f ? 1 : 0;
                const int32_t child = slot ? n.front : n.back;
                if (!valid(model.nodes, child)) {
                    leaf = n.leaf[slot];
                    break;
                }
                node = child;
            }
        }
        if (!valid(LeafActors, leaf) || !valid(LeafPortals, leaf)) continue;
        auto openings = [&](auto visit) {
            size_t steps = 0;
            for (int32_t k = LeafPortals[size_t(leaf)]; k >= 0 && size_t(k) < Portals.size() && steps <= Portals.size();
                 ++steps) {
                const PortalRecord& record = Portals[size_t(k)];
                const bool front = record.iFrontLeaf == leaf;
                if (!visit(record, front)) return;
                k = front ? record.NextOfFront : record.NextOfBack;
            }
        };
        if (call.throughOpening) {
            // Through an opening: some corner of the leaf's openings must lie within reach.
            bool reached = false;
            openings([&](const PortalRecord& record, bool) {
                for (const Vector& v : record.poly.vertices) {
                    const Vector d = v - at;
                    reached = reached || dot(d, d) < reach * reach;
                }
                return !reached;
            });
            if (!reached) continue;
        }
        std::vector<UObject*>& list = LeafActors[size_t(leaf)];
        if (std::find(list.begin(), list.end(), light) == list.end()) list.insert(list.begin(), light);

        openings([&](const PortalRecord& record, bool front) {
            Poly copy = record.poly;
            if (front) flip(copy); // its normal now points into the leaf beyond
            const float m = dot(at - copy.base, copy.normal);
            if (!(-reach < m && m < 0.0f)) return true;
            const int32_t beyond = front ? record.iBackLeaf : record.iFrontLeaf;
            if (call.clip && !call.clip->vertices.empty()) {
                const std::vector<Vector>& view = call.clip->vertices;
                for (size_t i = 0; i < view.size() && copy.vertices.size() <= ClipVertexLimit; ++i) {
                    const Vector& previous = view[i == 0 ? view.size() - 1 : i - 1];
                    const Vector normal = safeNormal(cross(view[i] - at, previous - at));
                    Poly inFront, behind;
                    const int side = classify(copy, {normal.X, normal.Y, normal.Z, dot(normal, at)}, &inFront, &behind);
                    if (side == Back) return true;
                    if (side == Spanning) copy = std::move(inFront);
                }
            }
            if (!copy.vertices.empty() && beyond != -1) pending.push_back({beyond, std::move(copy), true});
            return true;
        });
    }
}

void ZoneBuildState::filterVolumeToLeaves(UObject* actor, int32_t firstNode, int32_t firstParent, int firstSlot) {
    const UModel& model = *Model;
    const Vector centre = readField<Vector>(actor, offsets::Actor::Location);
    const float reach = (float(readField<uint8_t>(actor, offsets::Actor::VolumeRadius)) + 1.0f) * 25.0f;
    struct Visit {
        int32_t node;
        int32_t parent;
        int slot;
    };
    std::vector<Visit> pending{{firstNode, firstParent, firstSlot}};
    // A sound tree enters each node and slot once.
    size_t budget = 2 * model.nodes.size() + 2;
    while (!pending.empty() && budget-- > 0) {
        const Visit visit = pending.back();
        pending.pop_back();
        if (!valid(model.nodes, visit.node)) {
            if (!valid(model.nodes, visit.parent)) continue;
            const int32_t leaf = model.nodes[size_t(visit.parent)].leaf[visit.slot & 1];
            if (valid(LeafActors, leaf)) LeafActors[size_t(leaf)].insert(LeafActors[size_t(leaf)].begin(), actor);
            continue;
        }
        const BspNode& n = model.nodes[size_t(visit.node)];
        const float d = planeSide(n.plane, centre);
        if (d < reach) pending.push_back({n.back, visit.node, 0});
        if (d > -reach) pending.push_back({n.front, visit.node, 1});
    }
}

void buildLeafLists(UObject* levelObject, ZoneBuildState& state) {
    const auto* level = dynamic_cast<const ULevel*>(levelObject);
    if (!level || !state.Model) return;
    for (UObject* actor : level->actors)
        if (takesPart(actor) && staticLight(actor)) state.filterLightToLeaves(actor, -1, nullptr);
    storeRuns(state, &BspLeaf::firstLight);

    for (UObject* actor : level->actors) {
        if (!takesPart(actor) || !staticLight(actor)) continue;
        const UObject* zone = readField<PointRegion>(actor, offsets::Actor::Region).zone;
        if (zone && readBoolField(zone, offsets::ZoneInfo::bFogZone) &&
            readField<uint8_t>(actor, offsets::Actor::VolumeRadius) != 0 &&
            readField<uint8_t>(actor, offsets::Actor::VolumeBrightness) != 0)
            state.filterVolumeToLeaves(actor, 0, 0, 0);
    }
    storeRuns(state, &BspLeaf::firstVolumeLight);
}

} // namespace vc
