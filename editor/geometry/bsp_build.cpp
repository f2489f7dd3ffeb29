#include "editor/geometry/bsp_build.h"

#include "editor/geometry/cleanup_scope.h"
#include "editor/geometry/model_build.h"
#include "editor/geometry/model_nodes.h"
#include "editor/geometry/poly.h"
#include "editor/geometry/vector_ops.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <algorithm>
#include <cstdlib>

namespace vc::geometry {
namespace {

constexpr size_t kMaxPieceVertices = 13;

bool isSolid(const Poly& poly) {
    return (poly.polyFlags & (PolyFlag::NotSolid | PolyFlag::Semisolid)) == 0;
}

bool validNode(const UModel& model, int32_t index) {
    return index >= 0 && size_t(index) < model.nodes.size();
}

// One subtree waiting to be built.
struct PendingList {
    int32_t parent;
    int type;
    std::vector<Poly*> list;
    // The store's size when it was queued: later pieces belong to subtrees built since.
    size_t storeMark;
};

} // namespace

size_t chooseSplitter(const std::vector<Poly*>& list, int optimisation, int balance) {
    const size_t n = list.size();
    if (n <= 1) return 0;
    size_t step = 1;
    if (optimisation == 2)
        step = 1;
    else if (optimisation == 1)
        step = n > 39 ? n / 20 : 1;
    else
        step = n > 7 ? n / 4 : 1;
    const bool anySolid = std::any_of(list.begin(), list.end(), [](const Poly* p) { return isSolid(*p); });

    size_t best = 0;
    float bestScore = 0.0f;
    bool found = false;
    for (size_t j = 0; j < n; j += step) {
        const size_t end = std::min(n, j + step);
        size_t candidate = end;
        for (size_t k = j; k < end; ++k) {
            if (isSolid(*list[k])) {
                candidate = k;
                break;
            }
        }
        if (candidate == end) {
            if (anySolid) continue;
            candidate = j;
        }
        const Poly& c = *list[candidate];
        const Plane plane{c.normal.X, c.normal.Y, c.normal.Z, dot(c.normal, c.base)};
        const int splitWeight = (c.polyFlags & PolyFlag::ZonePortal) ? 16 : 1;
        int front = 0, back = 0, splits = 0;
        for (size_t s = 0; s < n; s += step) {
            if (s == candidate) continue;
            switch (classify(*list[s], plane, nullptr, nullptr)) {
            case Front:
                ++front;
                break;
            case Back:
                ++back;
                break;
            case Spanning:
                splits += splitWeight;
                break;
            default:
                break;
            }
        }
        const int score = balance * std::abs(front - back) + (100 - balance) * splits;
        if (!found || float(score) < bestScore) {
            found = true;
            best = candidate;
            bestScore = float(score);
        }
    }
    return best;
}

namespace {

// dropBuilt: a queued list refers to no piece cut after it was queued, so those pieces (of subtrees built
// since) are dropped when it is taken up; the store then stays as deep as the tree.
void buildNodes(UModel& model, int32_t parent, int type, std::vector<Poly*> list, int optimisation,
                int balance, bool links, PolyStore& store, bool dropBuilt) {
    // Depth first, front before back, kept on the heap: a convex room of n faces is a tree n deep.
    std::vector<PendingList> pending;
    pending.push_back({parent, type, std::move(list), store.size()});
    while (!pending.empty()) {
        PendingList work = std::move(pending.back());
        pending.pop_back();
        if (dropBuilt) store.resize(work.storeMark);
        if (work.list.empty()) continue;
        const size_t chosen = chooseSplitter(work.list, optimisation, balance);
        Poly& splitter = *work.list[chosen];
        if (links) splitter.link = int32_t(model.surfaces.size());
        const int32_t node = addNode(model, work.parent, work.type, 0, splitter);

        std::vector<Poly*> front, back;
        for (size_t i = 0; i < work.list.size(); ++i) {
            if (i == chosen) continue;
            Poly& p = *work.list[i];
            Poly frontPiece, backPiece;
            switch (split(p, splitter.base, splitter.normal, &frontPiece, &backPiece)) {
            case Coplanar:
                if (links) p.link = int32_t(model.surfaces.size()) - 1;
                addNode(model, node, CoplanarNode, 0, p);
                break;
            case Front:
                front.push_back(&p);
                break;
            case Back:
                back.push_back(&p);
                break;
            default:
                for (auto [piece, side] : {std::pair{&frontPiece, &front}, std::pair{&backPiece, &back}}) {
                    piece->polyFlags |= PolyFlag::Cut;
                    Poly& kept = store.emplace_back(std::move(*piece));
                    side->push_back(&kept);
                    if (kept.vertices.size() > kMaxPieceVertices) {
                        Poly& second = store.emplace_back();
                        splitInHalf(kept, second);
                        side->push_back(&second);
                    }
                }
                break;
            }
        }
        // The back list waits below the front one, so the front subtree is built first.
        if (!back.empty()) pending.push_back({node, BackChild, std::move(back), store.size()});
        if (!front.empty()) pending.push_back({node, FrontChild, std::move(front), store.size()});
    }
}

} // namespace

void buildNode(UModel& model, int32_t parent, int type, std::vector<Poly*> list, int optimisation,
               int balance, bool links, PolyStore& store) {
    buildNodes(model, parent, type, std::move(list), optimisation, balance, links, store, false);
}

void buildBsp(UModel& model, int optimisation, int balance, int mode, bool withBounds) {
    if (mode == 0) {
        for (BspNode& node : model.nodes)
            node.vertexCount = 0;
        compact(model, true);
        clear(model, false, false);
    } else if (mode == 1) {
        clear(model, true, false);
    }
    if (!model.polys) return;
    std::vector<Poly*> list;
    for (Poly& poly : model.polys->polys)
        if (!poly.vertices.empty()) list.push_back(&poly);
    if (list.empty()) return;
    {
        PointSearchScope search(model);
        PointReuseScope reuse(model); // the tree only grows by addNode here
        PolyStore store;
        buildNodes(model, -1, RootNode, std::move(list), optimisation, balance, mode != 0, store, true);
    }
    if (mode == 0) {
        compact(model, true);
        if (withBounds) buildBounds(model);
    }
}

void cleanupNodes(UModel& model, int32_t start, int32_t linking) {
    if (!validNode(model, start)) return;
    // Under a clean-up scope a clean-up from the root enters only the changed nodes and those above them:
    // every other node was left settled by the previous clean-up, and settling it again changes nothing.
    TreeChanges* changes = start == 0 && linking == -1 ? treeChanges(model) : nullptr;
    if (!changes) noteTreeChanged(model); // a clean-up of part of the tree records no links
    const bool partial = changes && changes->parentsKnown;
    // 0 not to enter, 1 to enter, 2 entered.
    std::vector<uint8_t> ownMarks;
    static thread_local std::vector<uint8_t> scopeMarks;
    std::vector<uint8_t>& entered = partial ? scopeMarks : ownMarks;
    std::vector<int32_t> marked;
    if (partial) {
        entered.resize(model.nodes.size(), 0);
        changes->parent.resize(model.nodes.size(), -1);
        changes->changed.push_back(0);
        for (int32_t changed : changes->changed)
            for (int32_t at = changed; validNode(model, at) && entered[size_t(at)] == 0;
                 at = changes->parent[size_t(at)]) {
                entered[size_t(at)] = 1;
                marked.push_back(at);
            }
        changes->changed.clear();
    } else {
        ownMarks.assign(model.nodes.size(), 1);
    }
    auto setParent = [&](int32_t child, int32_t parent) {
        if (partial && validNode(model, child)) changes->parent[size_t(child)] = parent;
    };
    // Post-order on the heap: a node is settled after its front, back and coplanar subtrees.
    struct Frame {
        int32_t node;
        int32_t linking;
        int stage;
    };
    std::vector<Frame> stack{{start, linking, 0}};
    entered[size_t(start)] = 2;
    bool damaged = false;
    // Replaces the linking node's reference to i (front, then back, then coplanar).
    auto relink = [&](int32_t p, int32_t i, int32_t to) {
        if (!validNode(model, p)) return; // a caller's linking node outside the tree names no link
        BspNode& parent = model.nodes[size_t(p)];
        if (parent.front == i)
            parent.front = to;
        else if (parent.back == i)
            parent.back = to;
        else if (parent.coplanar == i)
            parent.coplanar = to;
        else
            return;
        setParent(to, p);
    };
    // The root takes over node k's record, and so its children.
    auto becomeRoot = [&](int32_t k) {
        model.nodes[0] = model.nodes[size_t(k)];
        for (int32_t child : {model.nodes[0].front, model.nodes[0].back, model.nodes[0].coplanar})
            setParent(child, 0);
    };
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const int32_t i = frame.node;
        if (frame.stage == 0) model.nodes[size_t(i)].nodeFlags &= 0x1f;
        if (frame.stage < 3) {
            const BspNode& node = model.nodes[size_t(i)];
            const int32_t child = frame.stage == 0   ? node.front
                                  : frame.stage == 1 ? node.back
                                                     : node.coplanar;
            ++frame.stage;
            // A link past the end, or to a node entered already: the tree is damaged.
            if (child >= 0 && (!validNode(model, child) || entered[size_t(child)] == 2)) damaged = true;
            if (validNode(model, child) && entered[size_t(child)] == 1) {
                entered[size_t(child)] = 2;
                stack.push_back({child, i, 0});
            }
            continue;
        }
        const int32_t p = frame.linking;
        stack.pop_back();
        BspNode& node = model.nodes[size_t(i)];
        if (node.vertexCount > 0) continue;
        if (validNode(model, node.coplanar)) {
            const int32_t c = node.coplanar;
            BspNode& successor = model.nodes[size_t(c)];
            const bool same = node.plane.X * successor.plane.X + node.plane.Y * successor.plane.Y +
                                  node.plane.Z * successor.plane.Z >=
                              0.0f;
            successor.front = same ? node.front : node.back;
            successor.back = same ? node.back : node.front;
            setParent(successor.front, c);
            setParent(successor.back, c);
            if (p >= 0) {
                relink(p, i, c);
            } else {
                becomeRoot(c);
                model.nodes[size_t(c)].vertexCount = 0;
            }
            continue;
        }
        const bool hasFront = validNode(model, node.front), hasBack = validNode(model, node.back);
        if (hasFront && hasBack) continue;
        const int32_t k = hasFront ? node.front : hasBack ? node.back : -1;
        if (p >= 0)
            relink(p, i, k);
        else if (k >= 0)
            becomeRoot(k);
        else
            model.nodes.clear();
    }
    if (partial) {
        for (int32_t at : marked)
            if (size_t(at) < entered.size()) entered[size_t(at)] = 0;
        if (model.nodes.empty()) changes->parentsKnown = false;
    } else if (changes) {
        // The first clean-up of the scope walks everything and learns the tree's links. A damaged tree (a
        // node linked twice, or a link past the end that may name a node added later) has no one parent per
        // node, and its clean-up may leave nodes unsettled: its clean-ups keep walking everything.
        changes->changed.clear();
        changes->parent.assign(model.nodes.size(), -1);
        bool sound = !model.nodes.empty() && !damaged;
        std::vector<int32_t> pending;
        if (!model.nodes.empty()) pending.push_back(0);
        std::vector<uint8_t> seen(model.nodes.size(), 0);
        if (!pending.empty()) seen[0] = 1;
        while (!pending.empty()) {
            const int32_t at = pending.back();
            pending.pop_back();
            const BspNode& node = model.nodes[size_t(at)];
            for (int32_t child : {node.front, node.back, node.coplanar}) {
                if (child < 0) continue;
                if (!validNode(model, child) || seen[size_t(child)]) {
                    sound = false;
                    continue;
                }
                seen[size_t(child)] = 1;
                changes->parent[size_t(child)] = at;
                pending.push_back(child);
            }
        }
        changes->parentsKnown = sound;
    }
}

void cleanupFromRoot(UModel& model) {
    if (!model.nodes.empty()) cleanupNodes(model, 0, -1);
}

void nodePolysToList(const UModel& model, int32_t start, std::vector<Poly>& list) {
    // Node, front subtree, back subtree, coplanar chain; each node once, so a damaged tree ends.
    std::vector<uint8_t> entered(model.nodes.size(), 0);
    std::vector<int32_t> stack{start};
    Poly poly;
    // The item names by surface, each read from its brush once: a surface has many nodes.
    std::vector<Name> names(model.surfaces.size());
    std::vector<uint8_t> named(model.surfaces.size(), 0);
    while (!stack.empty()) {
        const int32_t at = stack.back();
        stack.pop_back();
        if (!validNode(model, at) || entered[size_t(at)]) continue;
        entered[size_t(at)] = 1;
        if (nodePoly(model, at, poly, false) > 2) {
            const int32_t s = model.nodes[size_t(at)].surface;
            if (s >= 0 && size_t(s) < model.surfaces.size()) {
                if (!named[size_t(s)]) {
                    names[size_t(s)] = surfaceItemName(model.surfaces[size_t(s)]);
                    named[size_t(s)] = 1;
                }
                poly.itemName = names[size_t(s)];
            }
            list.push_back(poly);
        }
        const BspNode& node = model.nodes[size_t(at)];
        for (int32_t next : {node.coplanar, node.back, node.front})
            if (next >= 0) stack.push_back(next);
    }
}

void bspToPolys(UModel& model, bool keepLinks, int32_t node) {
    UPolys* polys = ensurePolys(model);
    if (!polys) return;
    polys->polys.clear();
    if (!model.nodes.empty()) nodePolysToList(model, node, polys->polys);
    if (!keepLinks)
        for (size_t i = 0; i < polys->polys.size(); ++i)
            polys->polys[i].link = int32_t(i);
}

void rebuildFromPolys(UModel& model, int32_t node, int mode) {
    bspToPolys(model, true, node);
    mergeCoplanars(model, false, false);
    buildBsp(model, 1, 12, mode);
    compact(model, true);
}

} // namespace vc::geometry

namespace vc {

void rebuildBrushBsp(UObject* brushActor) {
    auto* model = dynamic_cast<UModel*>(readField<UObject*>(brushActor, offsets::Actor::Brush));
    if (!model) return;
    geometry::buildBound(*model);
    geometry::buildBsp(*model, 1, 15, 1);
    geometry::compact(*model, true);
    geometry::buildBounds(*model);
}

} // namespace vc
