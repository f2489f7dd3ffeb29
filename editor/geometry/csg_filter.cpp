// The CSG filter: polygons pushed down a model's tree and classified against its solid and empty space.

#include "editor/geometry/csg_filter.h"

#include "editor/geometry/cleanup_scope.h"
#include "editor/geometry/model_build.h"
#include "editor/geometry/model_nodes.h"
#include "editor/geometry/poly.h"
#include "editor/geometry/vector_ops.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace vc {

CsgTargetRecord CsgTarget;

namespace {

using namespace geometry;

template <typename T> bool valid(const std::vector<T>& list, int32_t index) {
    return index >= 0 && size_t(index) < list.size();
}

bool solidFace(const UModel& model, int32_t node) {
    return isSolidFace(model.nodes[size_t(node)], 0);
}

// One call of the recursive filter: a piece at a node, or (placement >= 0) a piece that reached an empty
// child slot of the node and goes to the leaf step. depth counts the calls it is nested in; steps the
// nodes this call has walked.
struct FilterTask {
    int32_t node;
    Poly work;
    CoplanarState state;
    bool outside;
    size_t depth;
    size_t steps = 0;
    int placement = -1;
};

// Depth first on the heap: a piece split off is finished, to its leaves, before the rest goes on, which
// is the order of the recursion, so fragments reach the callback as they always did. A convex room of n
// faces is a tree n deep.
// Polygons that finished pieces left behind, kept with their vertex storage for the pieces of later cuts:
// a level's rebuild cuts hundreds of thousands of them. Taken and given back whole, so a filter started
// inside a callback shares them safely.
std::vector<Poly>& sparePieces() {
    static thread_local std::vector<Poly> spare;
    return spare;
}

Poly takeSpare() {
    std::vector<Poly>& spare = sparePieces();
    if (spare.empty()) return Poly{};
    Poly piece = std::move(spare.back());
    spare.pop_back();
    return piece;
}

void giveBack(Poly&& piece) {
    constexpr size_t kKept = 64;
    std::vector<Poly>& spare = sparePieces();
    if (piece.vertices.capacity() == 0 || spare.size() >= kKept) return;
    spare.push_back(std::move(piece));
}

void filterFrom(FilterCallback callback, UModel& model, int32_t first, const Poly& whole,
                CoplanarState firstState, bool firstOutside) {
    std::vector<FilterTask> pending;
    pending.reserve(16);
    pending.push_back({first, takeSpare(), firstState, firstOutside, 0});
    pending.back().work = whole;
    // The two outputs of every cut, holding storage between cuts.
    Poly front = takeSpare(), back = takeSpare();
    // A piece that goes to a child: the leaf step at an empty slot, else its own filter.
    auto toChild = [&](int32_t node, int32_t child, Poly&& piece, const CoplanarState& state, bool outside,
                       int placement, size_t depth) {
        if (child < 0)
            pending.push_back({node, std::move(piece), state, outside, depth, 0, placement});
        else
            pending.push_back({child, std::move(piece), state, outside, depth + 1});
    };
    while (!pending.empty()) {
        FilterTask task = std::move(pending.back());
        pending.pop_back();
        if (task.placement >= 0) {
            filterPolyLeaf(callback, model, task.node, task.work, task.state, task.outside, task.placement);
            giveBack(std::move(task.work));
            continue;
        }
        // A damaged tree (cycles, children out of range) must still end.
        if (task.depth > model.nodes.size() + 64) {
            giveBack(std::move(task.work));
            continue;
        }
        int32_t& node = task.node;
        Poly& work = task.work;
        CoplanarState& state = task.state;
        bool& outside = task.outside;
        for (; task.steps <= model.nodes.size(); ++task.steps) {
            if (!valid(model.nodes, node)) break;
            if (work.vertices.size() > 13) {
                Poly half;
                splitInHalf(work, half);
                FilterTask piece{node, std::move(half), state, outside, task.depth + 1};
                pending.push_back(std::move(task));
                pending.push_back(std::move(piece));
                break;
            }
            Vector base{}, normal{};
            surfacePlane(model, node, base, normal);
            int side = split(work, base, normal, &front, &back);
            const BspNode& n = model.nodes[size_t(node)];
            const bool solid = solidFace(model, node);
            if (side == Coplanar && state.iCoplanarNode >= 0) {
                ++geometryProblemCount;
                side = Front;
            }
            if (side == Front) {
                if (solid) outside = true;
                if (n.front < 0) {
                    filterPolyLeaf(callback, model, node, work, state, outside, FrontChild);
                    break;
                }
                node = n.front;
                continue;
            }
            if (side == Back) {
                if (solid) outside = false;
                if (n.back < 0) {
                    filterPolyLeaf(callback, model, node, work, state, outside, BackChild);
                    break;
                }
                node = n.back;
                continue;
            }
            if (side == Spanning) {
                const int32_t frontChild = n.front, backChild = n.back;
                // Pushed last first: the front piece is finished before the back one.
                toChild(node, backChild, std::move(back), state, solid ? false : outside, BackChild, task.depth);
                toChild(node, frontChild, std::move(front), state, solid ? true : outside, FrontChild,
                        task.depth);
                back = takeSpare();
                front = takeSpare();
                break;
            }
            // The first node whose plane holds the polygon.
            const bool facing =
                n.plane.X * work.normal.X + n.plane.Y * work.normal.Y + n.plane.Z * work.normal.Z >= 0;
            const int32_t nearChild = facing ? n.front : n.back;
            const int32_t farChild = facing ? n.back : n.front;
            const bool nearOutside = solid ? facing : outside;
            const bool farOutside = solid ? !facing : outside;
            state.iFarChild = -1;
            state.OnFarSide = 0;
            state.FarOutside = farOutside;
            state.iCoplanarNode = node;
            if (nearChild < 0 && farChild < 0) {
                state.NearOutside = nearOutside;
                state.OnFarSide = 1;
                filterPolyLeaf(callback, model, node, work, state, farOutside, CoplanarNode);
                break;
            }
            if (nearChild < 0) {
                state.NearOutside = nearOutside;
                state.OnFarSide = 1;
                state.iFarChild = farChild;
                node = farChild;
                outside = farOutside;
                continue;
            }
            state.iFarChild = farChild;
            node = nearChild;
            outside = nearOutside;
        }
        giveBack(std::move(task.work));
    }
    giveBack(std::move(front));
    giveBack(std::move(back));
}

// Adds the fragment as a New node of the model.
void addNew(UModel& model, int32_t node, const Poly& fragment, int placement) {
    addNode(model, node, placement, NodeFlag::New, fragment);
}

// Appends a cleaned copy of the fragment to the target model's polygon list.
void append(Poly& fragment) {
    if (removeDuplicateVertices(fragment) < 3 || !CsgTarget.Model) return;
    UPolys* polys = ensurePolys(*CsgTarget.Model);
    if (polys) polys->polys.push_back(fragment);
}

// What the world pass of one level polygon does to the level, held back while the polygon is filtered
// through the brush (the filter reads only the brush): the kept cut pieces to add to the node's chain and,
// as -1 in the order, the discards that empty the node. A polygon nothing of which is discarded keeps
// its node, and the pieces it added are taken away again at once.
struct HeldFragments {
    std::vector<Poly> pieces; // the first `count` are this polygon's; the rest keep their storage
    size_t count = 0;
    std::vector<int32_t> order;

    void clear() {
        count = 0;
        order.clear();
    }
    void hold(const Poly& piece) {
        if (count == pieces.size())
            pieces.push_back(piece);
        else
            pieces[count] = piece; // the copy reuses the vertex storage
        order.push_back(int32_t(count++));
    }
};
HeldFragments* heldFragments = nullptr;

// Empties the level node whose polygon a fragment discarded.
void emptyTargetNode(UModel& level) {
    if (!valid(level.nodes, CsgTarget.iNode)) return;
    level.nodes[size_t(CsgTarget.iNode)].vertexCount = 0;
    noteNodeEmptied(level, CsgTarget.iNode);
}

// The world pass of add and subtract: kept cut fragments join the level node's chain, others discard its
// polygon.
void worldFragment(Poly& fragment, bool kept) {
    UModel* level = CsgTarget.Model;
    if (!level) return;
    if (kept) {
        if (!(fragment.polyFlags & PolyFlag::Cut)) return;
        if (heldFragments)
            heldFragments->hold(fragment);
        else
            addNode(*level, CsgTarget.iChainEnd, CoplanarNode, NodeFlag::New, fragment);
        return;
    }
    ++CsgTarget.Discards;
    if (heldFragments)
        heldFragments->order.push_back(-1);
    else
        emptyTargetNode(*level);
}

// Whether addNode would surely give the piece a node of all its vertices on an existing surface: the
// vertices lie pairwise farther apart on some axis than two point tolerances, so no two of them can take
// the same point.
bool surelyWholeNode(const UModel& level, const Poly& piece) {
    constexpr float kApart = 0.04f; // twice the shared point tolerance, with a margin
    const std::vector<Vector>& v = piece.vertices;
    if (!valid(level.surfaces, piece.link) || v.size() < 3) return false;
    for (size_t i = 0; i < v.size(); ++i)
        for (size_t j = i + 1; j < v.size(); ++j)
            if (!(std::fabs(v[i].X - v[j].X) > kApart || std::fabs(v[i].Y - v[j].Y) > kApart ||
                  std::fabs(v[i].Z - v[j].Z) > kApart))
                return false;
    return true;
}

// Applies what the world pass of one polygon held back, in the order the filter produced it. Under a
// rebuild, a polygon nothing of which was discarded adds nothing when its pieces would surely make whole
// nodes: the nodes would be taken away again, and the points made for them are dropped by the rebuild's
// next tree build, which keeps only the points surfaces are based on; a piece that could come out
// degenerate is added, to count as a problem as it always has.
void applyHeldFragments(UModel& level, const HeldFragments& held) {
    if (keptPolygonsAddNothing && rebuildingGeometry && CsgTarget.Discards == 0 &&
        std::all_of(held.pieces.begin(), held.pieces.begin() + std::ptrdiff_t(held.count),
                    [&](const Poly& piece) { return surelyWholeNode(level, piece); }))
        return;
    for (int32_t event : held.order) {
        if (event < 0)
            emptyTargetNode(level);
        else
            addNode(level, CsgTarget.iChainEnd, CoplanarNode, NodeFlag::New, held.pieces[size_t(event)]);
    }
}

// The on-plane band of split: a vertex farther than this from a plane is on its side.
constexpr double kSplitBand = 0.25;
// A polygon with more vertices is halved before any plane test, and its halves are cut fragments.
constexpr size_t kFilterVertexLimit = 13;

// Whether the level node's polygon, filtered through the brush, surely goes unsplit to an outside leaf:
// the walk the filter makes, with the box of the node's vertices in place of the polygon. A plane takes
// the box to one side only when every corner lies past the split band by far more than float rounding
// of the filter's distances can move a vertex; anything less certain is filtered as before.
bool passesOutside(const UModel& level, int32_t at, const UModel& brush,
                   const std::vector<std::pair<Vector, Vector>>& planes) {
    const BspNode& node = level.nodes[size_t(at)];
    // The vertices as nodePoly gathers them; its clean-up only drops some.
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    size_t count = 0;
    for (int32_t k = 0; k < node.vertexCount; ++k) {
        const int64_t slot = int64_t(node.firstVertex) + k;
        if (slot < 0 || size_t(slot) >= level.vertexPool.size()) break;
        const int32_t point = level.vertexPool[size_t(slot)].point;
        if (!valid(level.points, point)) continue;
        const Vector& p = level.points[size_t(point)];
        const double c[3] = {p.X, p.Y, p.Z};
        for (int axis = 0; axis < 3; ++axis) {
            lo[axis] = std::min(lo[axis], c[axis]);
            hi[axis] = std::max(hi[axis], c[axis]);
        }
        ++count;
    }
    if (count < 3 || count > kFilterVertexLimit || brush.nodes.empty()) return false;
    int32_t brushNode = 0;
    bool outside = brush.outside != 0;
    for (size_t steps = 0; steps <= brush.nodes.size(); ++steps) {
        if (!valid(brush.nodes, brushNode)) return false;
        const auto& [base, normal] = planes[size_t(brushNode)];
        const double from[3] = {base.X, base.Y, base.Z}, along[3] = {normal.X, normal.Y, normal.Z};
        double least = 0, most = 0, scale = 0;
        for (int axis = 0; axis < 3; ++axis) {
            const double low = (lo[axis] - from[axis]) * along[axis];
            const double high = (hi[axis] - from[axis]) * along[axis];
            least += std::min(low, high);
            most += std::max(low, high);
            scale += std::max(std::fabs(low), std::fabs(high));
        }
        const double margin = kSplitBand + 1e-5 * scale;
        const BspNode& n = brush.nodes[size_t(brushNode)];
        const bool solid = solidFace(brush, brushNode);
        int32_t next;
        if (least > margin) {
            if (solid) outside = true;
            next = n.front;
        } else if (most < -margin) {
            if (solid) outside = false;
            next = n.back;
        } else {
            return false;
        }
        if (next < 0) return outside;
        brushNode = next;
    }
    return false;
}

} // namespace

void csgAddFragment(UModel& model, int32_t node, Poly& fragment, FragmentClass kind, int placement) {
    if (kind == FragmentClass::Outside || kind == FragmentClass::CoplanarEmpty ||
        (kind == FragmentClass::FacingEmpty && !(fragment.polyFlags & PolyFlag::Semisolid)))
        addNew(model, node, fragment, placement);
}

void csgSubtractFragment(UModel& model, int32_t node, Poly& fragment, FragmentClass kind, int placement) {
    if (kind != FragmentClass::Inside && kind != FragmentClass::CoplanarSolid) return;
    flip(fragment);
    addNew(model, node, fragment, placement);
    flip(fragment);
}

void csgIntersectFragment(UModel&, int32_t, Poly& fragment, FragmentClass kind, int) {
    if (kind == FragmentClass::Inside || kind == FragmentClass::CoplanarSolid) append(fragment);
}

void csgDeintersectFragment(UModel&, int32_t, Poly& fragment, FragmentClass kind, int) {
    if (kind == FragmentClass::Outside || kind == FragmentClass::CoplanarEmpty) append(fragment);
}

void csgWorldFragmentAdd(UModel&, int32_t, Poly& fragment, FragmentClass kind, int) {
    worldFragment(fragment, kind == FragmentClass::Outside || kind == FragmentClass::CoplanarEmpty);
}

void csgWorldFragmentSubtract(UModel&, int32_t, Poly& fragment, FragmentClass kind, int) {
    worldFragment(fragment, kind == FragmentClass::Outside || kind == FragmentClass::CoplanarEmpty ||
                                kind == FragmentClass::FacingSolid);
}

void csgKeepFragment(UModel&, int32_t, Poly& fragment, FragmentClass kind, int) {
    if (kind == FragmentClass::Inside || kind == FragmentClass::CoplanarSolid ||
        kind == FragmentClass::FacingEmpty)
        append(fragment);
}

void csgFlippedFragment(UModel&, int32_t, Poly& fragment, FragmentClass kind, int) {
    if (kind != FragmentClass::Inside && kind != FragmentClass::CoplanarSolid &&
        kind != FragmentClass::FacingSolid)
        return;
    if (removeDuplicateVertices(fragment) < 3) return;
    flip(fragment);
    append(fragment);
    flip(fragment);
}

namespace geometry {

bool worldBoxRejection = true;
bool keptPolygonsAddNothing = true;

void filterPolyFromRoot(FilterCallback callback, UModel& model, const Poly& poly) {
    if (model.nodes.empty()) {
        Poly fragment = poly;
        callback(model, 0, fragment, model.outside != 0 ? FragmentClass::Outside : FragmentClass::Inside,
                 RootNode);
        return;
    }
    filterPoly(callback, model, 0, poly, CoplanarState{}, model.outside != 0);
}

void filterPoly(FilterCallback callback, UModel& model, int32_t node, const Poly& poly, CoplanarState state,
                bool outside) {
    filterFrom(callback, model, node, poly, state, outside);
}

void filterPolyLeaf(FilterCallback callback, UModel& model, int32_t node, Poly& poly, CoplanarState state,
                    bool outside, int placement) {
    if (state.iCoplanarNode < 0) {
        callback(model, node, poly, outside ? FragmentClass::Outside : FragmentClass::Inside, placement);
        return;
    }
    bool frontOutside, backOutside;
    if (state.OnFarSide) {
        frontOutside = state.NearOutside;
        backOutside = outside;
    } else if (state.iFarChild < 0) {
        frontOutside = outside;
        backOutside = state.FarOutside;
    } else {
        // The back side is still unknown: search it with this fragment.
        CoplanarState far = state;
        far.NearOutside = outside;
        far.OnFarSide = 1;
        filterPoly(callback, model, state.iFarChild, poly, far, state.FarOutside);
        return;
    }
    FragmentClass kind = frontOutside
                             ? (backOutside ? FragmentClass::CoplanarEmpty : FragmentClass::FacingEmpty)
                             : (backOutside ? FragmentClass::FacingSolid : FragmentClass::CoplanarSolid);
    callback(model, state.iCoplanarNode, poly, kind, CoplanarNode);
}

void filterWorldThroughBrush(UModel& level, UModel& brush, int operation, int32_t node, const Vector& centre,
                             float radius) {
    // Explicit stack in the order of the recursive walk: a node's polygon, its front
    // subtree, its back subtree, then the next node of its chain. Each node is entered
    // once so damaged trees end.
    std::vector<int32_t> pending{node};
    // Kept between calls and cleared where this walk marked it: one brush touches a small part of a level.
    static thread_local std::vector<uint8_t> seen;
    std::vector<int32_t> marked;
    // Cleared on every way out: a fragment callback may throw (making the polygon object loads a class).
    struct ClearMarks {
        const std::vector<int32_t>& marked;
        ~ClearMarks() {
            for (int32_t at : marked)
                seen[size_t(at)] = 0;
        }
    } clearMarks{marked};
    Poly poly;
    // Kept between calls with the storage of its pieces.
    static thread_local HeldFragments held;
    seen.resize(std::max(seen.size(), level.nodes.size()), 0);
    // The brush's planes as the filter reads them, once for all the level's polygons.
    std::vector<std::pair<Vector, Vector>> planes(worldBoxRejection ? brush.nodes.size() : 0);
    for (size_t k = 0; k < planes.size(); ++k)
        surfacePlane(brush, int32_t(k), planes[k].first, planes[k].second);
    // The last node of the chain of coplanar nodes from at.
    auto chainEnd = [&](int32_t at) {
        int32_t end = at;
        for (size_t k = 0; k <= level.nodes.size() && valid(level.nodes, level.nodes[size_t(end)].coplanar);
             ++k)
            end = level.nodes[size_t(end)].coplanar;
        return end;
    };
    while (!pending.empty()) {
        const int32_t at = pending.back();
        pending.pop_back();
        if (!valid(level.nodes, at) || seen[size_t(at)]) continue;
        seen[size_t(at)] = 1;
        marked.push_back(at);
        if (level.nodes[size_t(at)].nodeFlags & NodeFlag::New) continue;
        const Plane plane = level.nodes[size_t(at)].plane;
        const float d = plane.X * centre.X + plane.Y * centre.Y + plane.Z * centre.Z - plane.W;
        // A polygon the brush surely leaves whole and outside: its one fragment is kept as it is (add,
        // subtract) or dropped (intersect, deintersect), so filtering it would change nothing; but for a
        // damaged chain end, which an add or subtract sets to -1.
        const bool unchanged =
            d >= -radius && d <= radius && worldBoxRejection && passesOutside(level, at, brush, planes) &&
            (!(operation == 1 || operation == 2) || level.nodes[size_t(chainEnd(at))].coplanar == -1);
        // The pieces of an add or subtract only become nodes, which keep no item name.
        if (!unchanged && d >= -radius && d <= radius &&
            nodePoly(level, at, poly, !(operation == 1 || operation == 2)) > 0) {
            if (operation == 1 || operation == 2) {
                const int32_t end = chainEnd(at);
                CsgTarget = {&level, at, end, int32_t(level.nodes.size()), 0};
                held.clear();
                {
                    // Cleared on every way out: a fragment callback may throw.
                    struct Holding {
                        explicit Holding(HeldFragments& held) { heldFragments = &held; }
                        ~Holding() { heldFragments = nullptr; }
                    } holding(held);
                    filterPolyFromRoot(operation == 1 ? csgWorldFragmentAdd : csgWorldFragmentSubtract, brush,
                                       poly);
                }
                applyHeldFragments(level, held);
                if (CsgTarget.Discards == 0) {
                    level.nodes[size_t(end)].coplanar = -1;
                    level.nodes.resize(size_t(CsgTarget.NodeCount));
                }
            } else if (operation == 3) {
                filterPolyFromRoot(csgKeepFragment, brush, poly);
            } else if (operation == 4) {
                filterPolyFromRoot(csgFlippedFragment, brush, poly);
            }
            seen.resize(std::max(seen.size(), level.nodes.size()), 0);
        }
        const BspNode& n = level.nodes[size_t(at)];
        if (n.coplanar >= 0) pending.push_back(n.coplanar);
        if (d <= radius && n.back >= 0) pending.push_back(n.back);
        if (d >= -radius && n.front >= 0) pending.push_back(n.front);
    }
}

} // namespace geometry
} // namespace vc
