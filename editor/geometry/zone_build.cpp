// Leaves, portals and zones of a level's empty space.

#include "editor/geometry/zone_build.h"

#include "editor/geometry/bsp_build.h"
#include "editor/geometry/cleanup_scope.h"
#include "editor/geometry/leaf_lights.h"
#include "editor/geometry/model_build.h"
#include "editor/geometry/model_nodes.h"
#include "editor/geometry/poly.h"
#include "editor/geometry/vector_ops.h"
#include "editor/geometry/zone_actors.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace vc {

ZoneBuildHook zoneActorsHook = bindZoneActors;
ZoneBuildHook leafListsHook = buildLeafLists;

namespace {

using namespace geometry;

constexpr int32_t BackMark = 0x40000000;
// Invisible faces and zone portals leave space open on both sides.
constexpr uint8_t NotBounding = NodeFlag::NotSolid | NodeFlag::Invisible | NodeFlag::New;

template <typename T> bool valid(const std::vector<T>& list, int32_t index) {
    return index >= 0 && size_t(index) < list.size();
}

bool boundsSpace(const BspNode& node) {
    return node.vertexCount > 0 && !(node.nodeFlags & NotBounding);
}

bool zonePortal(const UModel& model, int32_t node) {
    const int32_t surface = model.nodes[size_t(node)].surface;
    return valid(model.surfaces, surface) &&
           (model.surfaces[size_t(surface)].polyFlags & PolyFlag::ZonePortal);
}

// Depth first on the heap, each node entered once (state.enter): before(node), its front subtree, its
// back subtree, then after(node). down(node, toBack) and up() bracket the walk of each child's subtree.
// A convex room of n walls is a tree n deep.
template <typename Before, typename Down, typename Up, typename After>
void walkTree(ZoneBuildState& state, int32_t root, Before before, Down down, Up up, After after) {
    const UModel& model = *state.Model;
    struct Visit {
        int32_t node;
        int stage = 0;
        bool descended = false; // a child's subtree is open
    };
    std::vector<Visit> pending{{root, 0, false}};
    while (!pending.empty()) {
        Visit& visit = pending.back();
        const int32_t node = visit.node;
        if (visit.stage == 0) {
            if (!valid(model.nodes, node) || !state.enter(node)) {
                pending.pop_back();
                continue;
            }
            before(node);
        } else if (std::exchange(visit.descended, false)) {
            up();
        }
        if (visit.stage < 2) {
            const bool toBack = visit.stage++ == 1;
            const int32_t child = toBack ? model.nodes[size_t(node)].back : model.nodes[size_t(node)].front;
            if (child >= 0) {
                visit.descended = true;
                down(node, toBack);
                pending.push_back({child, 0, false});
            }
            continue;
        }
        pending.pop_back();
        after(node);
    }
}

} // namespace

bool ZoneBuildState::enter(int32_t node) {
    if (size_t(node) >= Entered.size()) Entered.resize(size_t(node) + 1, 0);
    if (Entered[size_t(node)]) return false;
    Entered[size_t(node)] = 1;
    return true;
}

void ZoneBuildState::buildLeaves(int32_t root, bool rootOutside) {
    UModel& model = *Model;
    // Depth first on the heap, in the order of the recursive definition: the back subtree, the leaves
    // of this node, the front subtree. A convex room of n walls is a tree n deep.
    struct Step {
        int32_t node;
        bool outside;
        int leafSlot; // -1 to visit the node, else the slot of its leaf to make
    };
    std::vector<Step> pending{{root, rootOutside, -1}};
    while (!pending.empty()) {
        const Step step = pending.back();
        pending.pop_back();
        const int32_t node = step.node;
        if (step.leafSlot >= 0) {
            const int32_t index = int32_t(model.leaves.size());
            model.leaves.push_back({index, -1, -1, ~uint64_t(0)});
            model.nodes[size_t(node)].leaf[step.leafSlot] = index;
            continue;
        }
        if (!valid(model.nodes, node) || !enter(node)) continue;
        const bool bounds = boundsSpace(model.nodes[size_t(node)]);
        const int32_t back = model.nodes[size_t(node)].back;
        const int32_t front = model.nodes[size_t(node)].front;
        // Pushed last first.
        if (!step.outside) {
            if (front >= 0)
                pending.push_back({front, bounds, -1});
            else if (bounds)
                pending.push_back({node, false, 1});
            if (back >= 0) pending.push_back({back, false, -1});
            continue;
        }
        pending.push_back(front >= 0 ? Step{front, true, -1} : Step{node, false, 1});
        if (bounds) {
            if (back >= 0) pending.push_back({back, false, -1});
        } else if (back >= 0) {
            pending.push_back({back, true, -1});
        } else {
            pending.push_back({node, false, 0});
        }
    }
}

void ZoneBuildState::buildPortals(int32_t root) {
    UModel& model = *Model;
    // The node's own portals, its subtrees with the NodeStack holding the way down, then the zone
    // portals of its chain.
    auto ownPortals = [&](int32_t node) { clipToRegion(node, nodePlanePoly(model, node)); };
    auto down = [&](int32_t node, bool toBack) { NodeStack.push_back(toBack ? node | BackMark : node); };
    auto up = [&] { NodeStack.pop_back(); };
    auto zonePortals = [&](int32_t node) {
        size_t steps = 0;
        for (int32_t at = node; valid(model.nodes, at) && steps <= model.nodes.size();
             at = model.nodes[size_t(at)].coplanar, ++steps) {
            if (!zonePortal(model, at)) continue;
            Poly poly;
            if (nodePoly(model, at, poly) == 0) continue;
            CurrentPortalSurf = model.nodes[size_t(at)].surface;
            filterPortalPoly(0, at, node, model.nodes[size_t(node)].leaf[0], model.nodes[size_t(node)].back,
                             std::move(poly), &ZoneBuildState::markPortalPair, -1);
        }
    };
    walkTree(*this, root, ownPortals, down, up, zonePortals);
}

void ZoneBuildState::clipToRegion(int32_t node, Poly whole, size_t start) {
    UModel& model = *Model;
    // A large polygon is halved first and each half clipped on its own from where the clip stood; the
    // halves go on the heap, the first one finished before the rest.
    struct Piece {
        Poly poly;
        size_t from;
    };
    std::vector<Piece> pending;
    pending.push_back({std::move(whole), start});
    // The outputs of the cuts; the piece kept changes places with the polygon, so both keep storage.
    Poly front, back;
    while (!pending.empty()) {
        Poly poly = std::move(pending.back().poly);
        size_t i = pending.back().from;
        pending.pop_back();
        bool kept = true;
        for (; i < NodeStack.size(); ++i) {
            if (poly.vertices.size() > 13) {
                Poly half;
                splitInHalf(poly, half);
                pending.push_back({std::move(poly), i});
                pending.push_back({std::move(half), i});
                kept = false;
                break;
            }
            const int32_t entry = NodeStack[i];
            const int32_t ancestor = entry & ~BackMark;
            const bool toBack = entry & BackMark;
            Vector base{}, normal{};
            surfacePlane(model, ancestor, base, normal);
            const int side = splitByPlane(poly, base, normal, &front, &back, true);
            if (side == Coplanar || (side == Front && toBack) || (side == Back && !toBack)) {
                kept = false;
                break;
            }
            if (side == Spanning) std::swap(poly, toBack ? back : front);
        }
        if (kept)
            filterPortalPoly(0, node, node, model.nodes[size_t(node)].leaf[0], model.nodes[size_t(node)].back,
                             std::move(poly), &ZoneBuildState::addPortal, -1);
    }
}

void ZoneBuildState::filterPortalPoly(int firstPass, int32_t polyNode, int32_t head, int32_t firstLeaf,
                                      int32_t firstChild, Poly whole, Callback callback, int32_t firstBackLeaf) {
    UModel& model = *Model;
    // Each task is one call of the recursive definition: depth counts the calls it is nested in, and a
    // task put aside for a piece split off continues with its own step count. Last in, first out keeps
    // the order of the recursion, so the fragments reach the callback as they always did.
    struct Task {
        int pass;
        int32_t leaf;
        int32_t child;
        Poly poly;
        int32_t backLeaf;
        size_t steps;
        size_t depth;
    };
    std::vector<Task> pending;
    pending.push_back({firstPass, firstLeaf, firstChild, std::move(whole), firstBackLeaf, 0, 1});
    // A damaged tree must still end: no call nests deeper than the tree, and the pieces, which a sound tree
    // sends to distinct leaves, may not grow past a multiple of it (spanning splits through a cycle double
    // them at every level); past that the piece is dropped as a problem.
    const size_t deepest = model.nodes.size() + 64;
    size_t budget = 64 * deepest;
    // The outputs of the cuts, kept from step to step with their storage.
    Poly front, back;
    while (!pending.empty()) {
        if (budget-- == 0) {
            ++geometryProblemCount;
            return;
        }
        Task task = std::move(pending.back());
        pending.pop_back();
        if (task.depth > deepest) continue;
        bool finished = false;
        for (; task.child >= 0; ++task.steps) {
            if (!valid(model.nodes, task.child) || task.steps > model.nodes.size()) {
                finished = true;
                break;
            }
            if (task.poly.vertices.size() > 14) {
                Poly half;
                splitInHalf(task.poly, half);
                const size_t depth = task.depth;
                Task first{task.pass, task.leaf, task.child, std::move(half), task.backLeaf, 0, depth + 1};
                pending.push_back(std::move(task));
                pending.push_back(std::move(first));
                finished = true;
                break;
            }
            Vector base{}, normal{};
            surfacePlane(model, task.child, base, normal);
            const int side = splitByPlane(task.poly, base, normal, &front, &back, true);
            const BspNode n = model.nodes[size_t(task.child)];
            if (side == Coplanar) {
                finished = true;
                break;
            }
            if (side == Front) {
                // The call that goes on in front, in place of this one.
                if (++task.depth > deepest) {
                    finished = true;
                    break;
                }
                task.leaf = n.leaf[1];
                task.child = n.front;
                task.steps = size_t(-1); // the increment makes it 0
                continue;
            }
            if (side == Spanning) {
                Task first{task.pass, n.leaf[1], n.front, std::move(front), task.backLeaf, 0, task.depth + 1};
                std::swap(task.poly, back);
                task.leaf = n.leaf[0];
                task.child = n.back;
                ++task.steps;
                pending.push_back(std::move(task));
                pending.push_back(std::move(first));
                finished = true;
                break;
            }
            task.leaf = n.leaf[0];
            task.child = n.back;
        }
        if (finished) continue;
        if (task.pass == 0) {
            const BspNode& h = model.nodes[size_t(head)];
            pending.push_back({1, h.leaf[1], h.front, std::move(task.poly), task.leaf, 0, task.depth + 1});
        } else {
            (this->*callback)(task.poly, task.leaf, task.backLeaf, polyNode, head);
        }
    }
}

void ZoneBuildState::addPortal(Poly& poly, int32_t frontLeaf, int32_t backLeaf, int32_t, int32_t) {
    if (frontLeaf < 0 || backLeaf < 0) return;
    const int32_t index = int32_t(Portals.size());
    PortalRecord record;
    record.poly = poly;
    record.iFrontLeaf = frontLeaf;
    record.iBackLeaf = backLeaf;
    record.NextAll = AllPortals;
    record.NextOfFront = LeafPortals[size_t(frontLeaf)];
    record.NextOfBack = LeafPortals[size_t(backLeaf)];
    Portals.push_back(std::move(record));
    AllPortals = index;
    LeafPortals[size_t(frontLeaf)] = index;
    LeafPortals[size_t(backLeaf)] = index;
}

void ZoneBuildState::markPortalPair(Poly&, int32_t frontLeaf, int32_t backLeaf, int32_t, int32_t) {
    if (frontLeaf < 0 || backLeaf < 0) return;
    for (int32_t at = AllPortals; at >= 0; at = Portals[size_t(at)].NextAll) {
        PortalRecord& record = Portals[size_t(at)];
        if ((record.iFrontLeaf == frontLeaf && record.iBackLeaf == backLeaf) ||
            (record.iFrontLeaf == backLeaf && record.iBackLeaf == frontLeaf))
            record.iPortalSurf = CurrentPortalSurf;
    }
}

void ZoneBuildState::addZonedFragment(Poly& poly, int32_t frontLeaf, int32_t backLeaf, int32_t polyNode,
                                      int32_t head) {
    UModel& model = *Model;
    const Plane plane = model.nodes[size_t(head)].plane;
    const bool away = poly.normal.X * plane.X + poly.normal.Y * plane.Y + poly.normal.Z * plane.Z < 0;
    auto zoneOf = [&](int32_t leaf) {
        return valid(model.leaves, leaf) ? uint8_t(model.leaves[size_t(leaf)].zone) : uint8_t(0);
    };
    const uint8_t flags = model.nodes[size_t(polyNode)].nodeFlags | NodeFlag::New;
    const size_t before = model.nodes.size();
    addNode(model, polyNode, CoplanarNode, flags, poly);
    for (size_t k = before; k < model.nodes.size(); ++k) {
        model.nodes[k].zone[away ? 1 : 0] = zoneOf(backLeaf);
        model.nodes[k].zone[away ? 0 : 1] = zoneOf(frontLeaf);
    }
}

void ZoneBuildState::assignNodeZones(int32_t root) {
    // After both subtrees: the front one, the back one, then the node's own chain.
    walkTree(*this, root, [](int32_t) {}, [](int32_t, bool) {}, [] {}, [&](int32_t node) { zoneChain(node); });
}

void ZoneBuildState::zoneChain(int32_t node) {
    UModel& model = *Model;
    const size_t limit = model.nodes.size();
    size_t steps = 0;
    // Indices only: the callbacks append nodes.
    for (int32_t f = node; valid(model.nodes, f) && steps <= limit;
         f = model.nodes[size_t(f)].coplanar, ++steps) {
        if (model.nodes[size_t(f)].nodeFlags & NodeFlag::New) continue;
        Poly poly;
        // Its zoned pieces only become nodes, which keep no item name.
        if (nodePoly(model, f, poly, false) == 0) continue;
        const size_t count = model.nodes.size();
        filterPortalPoly(0, f, node, model.nodes[size_t(node)].leaf[0], model.nodes[size_t(node)].back,
                         std::move(poly), &ZoneBuildState::addZonedFragment, -1);
        uint8_t z0 = 0, z1 = 0;
        for (size_t k = count; k < model.nodes.size(); ++k) {
            if (model.nodes[k].zone[0]) z0 = model.nodes[k].zone[0];
            if (model.nodes[k].zone[1]) z1 = model.nodes[k].zone[1];
        }
        bool agree = true;
        for (size_t k = count; k < model.nodes.size(); ++k)
            agree = agree && (model.nodes[k].zone[0] == 0 || model.nodes[k].zone[0] == z0) &&
                    (model.nodes[k].zone[1] == 0 || model.nodes[k].zone[1] == z1);
        if (count == model.nodes.size()) continue;
        if (agree) {
            for (size_t k = count; k < model.nodes.size(); ++k)
                model.nodes[k].vertexCount = 0;
            model.nodes[size_t(f)].zone[0] = z0;
            model.nodes[size_t(f)].zone[1] = z1;
        } else {
            model.nodes[size_t(f)].vertexCount = 0;
            for (size_t k = count; k < model.nodes.size(); ++k)
                if (model.nodes[k].zone[0] == 0 && model.nodes[k].zone[1] == 0)
                    model.nodes[k].vertexCount = 0;
        }
    }
}

void ZoneBuildState::groupZones() {
    std::vector<BspLeaf>& leaves = Model->leaves;
    // Union-find over the leaves; only the partition matters, the numbering follows the first leaf.
    std::vector<int32_t> parent(leaves.size());
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&](int32_t a) {
        while (parent[size_t(a)] != a)
            a = parent[size_t(a)] = parent[size_t(parent[size_t(a)])];
        return a;
    };
    for (int32_t at = AllPortals; at >= 0; at = Portals[size_t(at)].NextAll) {
        const PortalRecord& record = Portals[size_t(at)];
        if (record.iPortalSurf != -1) continue;
        const int32_t a = find(record.iFrontLeaf), b = find(record.iBackLeaf);
        if (a != b) parent[size_t(std::max(a, b))] = std::min(a, b);
    }
    std::vector<int32_t> group(leaves.size(), -1);
    int32_t groups = 0;
    for (size_t k = 0; k < leaves.size(); ++k) {
        const int32_t root = find(int32_t(k));
        if (group[size_t(root)] < 0) group[size_t(root)] = groups++;
        leaves[k].zone = group[size_t(root)] % 63 + 1;
    }
}

void buildZones(UObject* level, UModel& model, bool withBounds) {
    if (model.nodes.empty()) return;
    for (BspNode& node : model.nodes) {
        node.zone[0] = node.zone[1] = 0;
        node.leaf[0] = node.leaf[1] = -1;
    }
    for (BspSurf& surface : model.surfaces)
        surface.lightMap = -1;
    model.leaves.clear();
    model.lights.clear();

    ZoneBuildState state;
    state.Model = &model;
    auto fresh = [&] { state.Entered.assign(model.nodes.size(), 0); };
    fresh();
    state.buildLeaves(0, model.outside != 0);
    state.LeafPortals.assign(model.leaves.size(), -1);
    state.LeafActors.assign(model.leaves.size(), {});
    fresh();
    state.buildPortals(0);
    state.groupZones();
    fresh();
    {
        // The zoned fragments' points are only appended here.
        PointSearchScope points(model);
        state.assignNodeZones(0);
    }

    noteTreeChanged(model); // the zone pass emptied nodes
    cleanupFromRoot(model);
    compact(model, true);
    if (withBounds) buildBounds(model);
    if (!model.nodes.empty()) buildZoneMasks(model, 0);

    for (size_t i = 0; i < UModel::ZoneCount; ++i) {
        model.zones[i].connectivity = uint64_t(1) << i;
        model.zones[i].extraMask = 0;
        model.zones[i].workingValue = 0;
    }
    for (size_t n = 0; n < model.nodes.size(); ++n) {
        if (!zonePortal(model, int32_t(n))) continue;
        const unsigned a = model.nodes[n].zone[0] % 64u, b = model.nodes[n].zone[1] % 64u;
        model.zones[b].connectivity |= uint64_t(1) << a;
        model.zones[a].connectivity |= uint64_t(1) << b;
    }
    for (BspZone& zone : model.zones)
        zone.zoneActor = nullptr;

    if (zoneActorsHook) zoneActorsHook(level, state);
    if (leafListsHook) leafListsHook(level, state);

    int32_t highest = 0;
    for (const BspLeaf& leaf : model.leaves)
        highest = std::max(highest, leaf.zone);
    const size_t count = model.leaves.empty() ? 1 : std::min<size_t>(size_t(highest) + 1, UModel::ZoneCount);
    for (size_t i = count; i < UModel::ZoneCount; ++i)
        model.zones[i] = {};
}

} // namespace vc
