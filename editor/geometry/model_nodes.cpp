#include "editor/geometry/model_nodes.h"

#include "editor/geometry/bounds.h"
#include "editor/geometry/cleanup_scope.h"
#include "editor/geometry/model_build.h"
#include "editor/geometry/point_grid.h"
#include "editor/geometry/poly.h"
#include "editor/geometry/vector_ops.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <typeinfo>
#include <vector>

namespace vc::geometry {
namespace {

// Stored indices are checked where they are followed: one out of range counts as none.
template <typename T> bool valid(const std::vector<T>& list, int32_t index) {
    return index >= 0 && size_t(index) < list.size();
}

float planeDistance(const Plane& plane, const Vector& p) {
    return plane.X * p.X + plane.Y * p.Y + plane.Z * p.Z - plane.W;
}

// More vertices than this make a polygon two nodes.
constexpr size_t kMaxNodeVertices = 16;

} // namespace

bool isSolidFace(const BspNode& node, uint8_t extraMask) {
    return node.vertexCount != 0 && (node.nodeFlags & (NodeFlag::NotSolid | NodeFlag::New | extraMask)) == 0;
}

namespace {

// nearestVertex; with `only` >= 0 the caller knows no other point of the list than that one lies within the
// radius on every axis, so the walk reads no other point and ends where it takes that one.
float nearestVertexWalk(const UModel& model, const Vector& position, Vector& nearest, int32_t start,
                        int32_t& pointIndex, float radius, int32_t only) {
    float result = -1.0f;
    // Once nothing can replace the point taken (a point at distance 0, as only a strictly nearer one
    // would, or the only candidate), the rest of the walk would change nothing.
    bool settled = false;
    const size_t nodeCount = model.nodes.size();
    // Test one point of a chain node against the current radius.
    auto test = [&](int32_t point) {
        // Another point lies farther than the radius on some axis: it cannot be nearer than the radius.
        if (only >= 0 && point != only) return;
        if (!valid(model.points, point)) return;
        const Vector& p = model.points[size_t(point)];
        Vector d = p - position;
        float squared = dot(d, d);
        if (squared < radius * radius) {
            radius = std::sqrt(squared);
            result = radius;
            nearest = p;
            pointIndex = point;
            settled = only >= 0 || squared == 0.0f;
        }
    };
    // The front subtree is searched before the node's own chain, which then
    // uses the radius the front search left: nodes waiting for their front
    // subtree are kept on a stack. Each node is entered at most once, so a
    // damaged tree with a cycle ends.
    struct Pending {
        int32_t node;
        float distance;
    };
    // Kept between calls: the point search runs for every vertex a build adds.
    static thread_local std::vector<Pending> waiting;
    waiting.clear();
    size_t visits = 0;
    int32_t node = start;
    for (;;) {
        // The next node whose chain is due: one without a front subtree to enter first, or one whose front
        // subtree is done.
        int32_t at;
        float d;
        if (!settled && valid(model.nodes, node) && visits++ < nodeCount) {
            const BspNode& n = model.nodes[size_t(node)];
            d = planeDistance(n.plane, position);
            if (d >= -radius && valid(model.nodes, n.front)) {
                waiting.push_back({node, d});
                node = n.front;
                continue;
            }
            at = node;
        } else {
            if (settled || waiting.empty()) break;
            at = waiting.back().node;
            d = waiting.back().distance;
            waiting.pop_back();
        }
        // The chain of a node on the plane is tested; the walk goes on behind unless the position is beyond
        // the radius.
        if (d > -radius && d <= radius) {
            size_t chain = 0;
            for (int32_t c = at; !settled && valid(model.nodes, c) && chain++ < nodeCount;
                 c = model.nodes[size_t(c)].coplanar) {
                const BspNode& member = model.nodes[size_t(c)];
                if (valid(model.surfaces, member.surface)) test(model.surfaces[size_t(member.surface)].base);
                for (int32_t k = 0; k < member.vertexCount && !settled; ++k) {
                    int64_t slot = int64_t(member.firstVertex) + k;
                    if (slot >= 0 && size_t(slot) < model.vertexPool.size())
                        test(model.vertexPool[size_t(slot)].point);
                }
            }
        }
        node = d > radius ? -1 : model.nodes[size_t(at)].back;
    }
    return result;
}

} // namespace

float nearestVertex(const UModel& model, const Vector& position, Vector& nearest, int32_t start,
                    int32_t& pointIndex, float radius) {
    return nearestVertexWalk(model, position, nearest, start, pointIndex, radius, -1);
}

namespace {

// The points a rebuild's tree walk found, by the bits of the position and the tolerance looked up.
class FoundPoints {
public:
    int32_t find(const Vector& p, bool exact) const {
        if (table_.empty()) return -1;
        const Key key = keyOf(p, exact);
        for (size_t at = hash(key) & (table_.size() - 1);; at = (at + 1) & (table_.size() - 1)) {
            const Slot& slot = table_[at];
            if (slot.generation != generation_) return -1;
            if (slot.key == key) return slot.point;
        }
    }
    void add(const Vector& p, bool exact, int32_t point) {
        if ((count_ + 1) * 2 > table_.size()) grow();
        const Key key = keyOf(p, exact);
        for (size_t at = hash(key) & (table_.size() - 1);; at = (at + 1) & (table_.size() - 1)) {
            Slot& slot = table_[at];
            if (slot.generation != generation_) {
                slot = {key, point, generation_};
                ++count_;
                return;
            }
            if (slot.key == key) {
                slot.point = point;
                return;
            }
        }
    }
    // Forgets every entry; the table keeps its size.
    void clear() {
        count_ = 0;
        if (++generation_ == 0) {
            std::fill(table_.begin(), table_.end(), Slot{});
            generation_ = 1;
        }
    }

private:
    struct Key {
        uint32_t x, y, z, exact;
        bool operator==(const Key&) const = default;
    };
    struct Slot {
        Key key{};
        int32_t point = -1;
        uint32_t generation = 0;
    };
    static Key keyOf(const Vector& p, bool exact) {
        Key key{};
        std::memcpy(&key.x, &p.X, 4);
        std::memcpy(&key.y, &p.Y, 4);
        std::memcpy(&key.z, &p.Z, 4);
        key.exact = exact;
        return key;
    }
    static size_t hash(const Key& key) {
        uint64_t h = (uint64_t(key.x) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(key.y) * 0xC2B2AE3D27D4EB4Full) ^
                     (uint64_t(key.z) * 0x165667B19E3779F9ull) ^ key.exact;
        return size_t(h ^ (h >> 31));
    }
    void grow() {
        std::vector<Slot> old = std::move(table_);
        table_.assign(std::max<size_t>(64, old.size() * 2), Slot{});
        const uint32_t live = generation_;
        generation_ = 1;
        count_ = 0;
        for (const Slot& slot : old)
            if (slot.generation == live) {
                Vector p;
                std::memcpy(&p.X, &slot.key.x, 4);
                std::memcpy(&p.Y, &slot.key.y, 4);
                std::memcpy(&p.Z, &slot.key.z, 4);
                add(p, slot.key.exact != 0, slot.point);
            }
    }

    std::vector<Slot> table_;
    size_t count_ = 0;
    uint32_t generation_ = 1;
};

// The grid of the open point search scope, for the shared tolerance and the narrower exact one.
struct PointSearch {
    UModel* model;
    SharedVectors points;
    PointSearch* outer;
    // The shared vectors for new surfaces: normals and texture axes.
    SharedVectors normals, axes;
    // Open while only addNode grows the tree (PointReuseScope).
    bool reuse = false;
    FoundPoints found;
};
PointSearch* activePointSearch = nullptr;

PointSearch* pointSearchOf(const UModel& model) {
    return activePointSearch && activePointSearch->model == &model ? activePointSearch : nullptr;
}

} // namespace

bool PointReuseScope::enabled = true;

PointReuseScope::PointReuseScope(UModel& model) : model_(model), was_(false) {
    if (PointSearch* search = pointSearchOf(model)) {
        was_ = search->reuse;
        search->reuse = enabled;
        search->found.clear();
    }
}

PointReuseScope::~PointReuseScope() {
    if (PointSearch* search = pointSearchOf(model_)) {
        search->reuse = was_;
        search->found.clear();
    }
}

PointSearchScope::PointSearchScope(UModel& model) {
    activePointSearch = new PointSearch{&model,
                                        SharedVectors(model.points, 0.015f),
                                        activePointSearch,
                                        SharedVectors(model.vectors, 2e-5f),
                                        SharedVectors(model.vectors, 4e-4f),
                                        false,
                                        {}};
}

PointSearchScope::~PointSearchScope() {
    PointSearch* closing = activePointSearch;
    activePointSearch = closing->outer;
    // An outer scope of the same model may hold points the inner one's owner cleared (a tree build starts
    // its list afresh): its grids start again from the list as it is now.
    for (PointSearch* outer = activePointSearch; outer; outer = outer->outer)
        if (outer->model == closing->model) {
            std::vector<Vector>& points = outer->model->points;
            std::destroy_at(&outer->points);
            std::construct_at(&outer->points, points, 0.015f);
            std::destroy_at(&outer->normals);
            std::construct_at(&outer->normals, outer->model->vectors, 2e-5f);
            std::destroy_at(&outer->axes);
            std::construct_at(&outer->axes, outer->model->vectors, 4e-4f);
        }
    delete closing;
}

int32_t findOrAddPoint(UModel& model, const Vector& position, bool exact) {
    const float tolerance = exact ? 0.002f : 0.015f;
    PointSearch* search =
        activePointSearch && activePointSearch->model == &model ? activePointSearch : nullptr;
    // The tree search finds only points of the list closer than the tolerance: with none of them near on
    // every axis it finds nothing, and with one it finds that one or nothing, which outside a rebuild
    // gives that one too.
    SharedVectors* grid = search ? &search->points : nullptr;
    int near = 0;
    int32_t listed = -1;
    // A rebuild takes no point from the list: it only asks whether none, one or several are near, and which
    // one, to look for no other in the tree.
    if (grid && rebuildingGeometry)
        near = grid->countWithin(position, tolerance, 2, &listed);
    else if (grid)
        listed = grid->findWithin(position, tolerance, &near);
    if (grid && near == 1 && !rebuildingGeometry) return listed;
    if ((!grid || near > 0) && !model.nodes.empty()) {
        // With one point near, the walk takes that point or none; once it has reached the point's node, it
        // reaches it again while the tree only grows (and no later point comes near).
        const bool reusable = grid && near == 1 && search->reuse;
        if (reusable) {
            const int32_t found = search->found.find(position, exact);
            if (found >= 0) return found;
        }
        Vector nearest;
        int32_t index = -1;
        // Every point the walk can take lies within the tolerance on every axis, which the grid counted.
        float distance =
            nearestVertexWalk(model, position, nearest, 0, index, tolerance, grid && near == 1 ? listed : -1);
        if (distance >= 0.0f && distance <= tolerance) {
            if (reusable) search->found.add(position, exact, index);
            return index;
        }
    }
    if (!rebuildingGeometry && grid) return listed >= 0 ? listed : grid->add(position);
    return addUniqueVector(model.points, position, !rebuildingGeometry, tolerance);
}

int32_t addNode(UModel& model, int32_t parent, int type, uint8_t nodeFlags, const Poly& poly) {
    if (type == CoplanarNode) {
        size_t steps = 0;
        while (valid(model.nodes, parent) && valid(model.nodes, model.nodes[size_t(parent)].coplanar) &&
               steps++ < model.nodes.size())
            parent = model.nodes[size_t(parent)].coplanar;
    }

    // A link past the surfaces (or negative) would address outside them: it gets a new surface too.
    int32_t surface = poly.link;
    if (!valid(model.surfaces, surface)) {
        if (surface != int32_t(model.surfaces.size())) ++geometryProblemCount;
        BspSurf made;
        made.base = findOrAddPoint(model, poly.base, true);
        if (PointSearch* search = activePointSearch && activePointSearch->model == &model ? activePointSearch
                                                                                          : nullptr) {
            made.normal = search->normals.findOrAdd(poly.normal);
            made.textureU = search->axes.findOrAdd(poly.textureU);
            made.textureV = search->axes.findOrAdd(poly.textureV);
        } else {
            made.normal = addUniqueVector(model.vectors, poly.normal, true, 2e-5f);
            made.textureU = addUniqueVector(model.vectors, poly.textureU, true, 4e-4f);
            made.textureV = addUniqueVector(model.vectors, poly.textureV, true, 4e-4f);
        }
        made.texture = poly.texture;
        made.actor = poly.actor;
        made.brushPoly = poly.brushPoly;
        made.panU = poly.panU;
        made.panV = poly.panV;
        made.polyFlags = poly.polyFlags & PolyFlag::SurfaceMask;
        made.lightMap = -1;
        model.surfaces.push_back(made);
        surface = int32_t(model.surfaces.size() - 1);
    }

    const uint32_t surfaceFlags = model.surfaces[size_t(surface)].polyFlags;
    uint8_t flags = nodeFlags;
    if (surfaceFlags & PolyFlag::NotSolid) flags |= NodeFlag::NotSolid;
    if (surfaceFlags & (PolyFlag::ZonePortal | PolyFlag::Invisible)) flags |= NodeFlag::Invisible;
    if (surfaceFlags & PolyFlag::Masked) flags |= NodeFlag::Masked;

    const std::vector<Vector>& v = poly.vertices;
    if (v.size() > kMaxNodeVertices) {
        Poly first = poly, second = poly;
        first.link = second.link = surface;
        first.vertices.assign(v.begin(), v.begin() + kMaxNodeVertices);
        second.vertices.assign(1, v[0]);
        second.vertices.insert(second.vertices.end(), v.begin() + kMaxNodeVertices - 1, v.end());
        int32_t head = addNode(model, parent, type, flags, first);
        addNode(model, head, CoplanarNode, flags, second);
        return head;
    }

    BspNode node;
    node.plane = {poly.normal.X, poly.normal.Y, poly.normal.Z, dot(poly.normal, poly.base)};
    const bool linked = type != RootNode && valid(model.nodes, parent);
    node.zoneMask = linked ? model.nodes[size_t(parent)].zoneMask : ~uint64_t(0);
    node.nodeFlags = flags;
    node.firstVertex = int32_t(model.vertexPool.size());
    node.surface = surface;
    node.back = node.front = node.coplanar = -1;
    node.collisionHull = node.renderBound = -1;
    node.vertexCount = 0;
    node.zone[0] = node.zone[1] = 0;
    node.leaf[0] = node.leaf[1] = -1;
    if (linked) {
        const BspNode& p = model.nodes[size_t(parent)];
        if (type == BackChild || type == FrontChild) {
            node.zone[0] = node.zone[1] = p.zone[type];
            node.leaf[0] = node.leaf[1] = p.leaf[type];
        } else {
            const bool opposed = dot(poly.normal, Vector{p.plane.X, p.plane.Y, p.plane.Z}) < 0.0f;
            node.zone[0] = p.zone[opposed ? 1 : 0];
            node.zone[1] = p.zone[opposed ? 0 : 1];
            node.leaf[0] = p.leaf[opposed ? 1 : 0];
            node.leaf[1] = p.leaf[opposed ? 0 : 1];
        }
    }
    model.vertexPool.resize(model.vertexPool.size() + v.size());
    model.nodes.push_back(node);
    const int32_t index = int32_t(model.nodes.size() - 1);
    if (linked) {
        BspNode& p = model.nodes[size_t(parent)];
        int32_t& slot = type == BackChild ? p.back : type == FrontChild ? p.front : p.coplanar;
        // A subtree cut off may hold the nodes where points were found.
        if (slot != -1)
            if (PointSearch* search = pointSearchOf(model)) search->found.clear();
        slot = index;
    }
    noteNodeAdded(model, index, linked ? parent : -1);

    // The node is in the tree now, so the points it has received count for the next vertices.
    const size_t first = size_t(node.firstVertex);
    int32_t count = 0;
    for (const Vector& vertex : v) {
        int32_t point = findOrAddPoint(model, vertex, false);
        if (count > 0 && model.vertexPool[first + size_t(count) - 1].point == point) continue;
        model.vertexPool[first + size_t(count)] = {point, -1};
        model.nodes[size_t(index)].vertexCount = uint8_t(++count);
    }
    if (count >= 2 && model.vertexPool[first + size_t(count) - 1].point == model.vertexPool[first].point)
        --count;
    if (count <= 2) {
        // The walk no longer reaches the points the node held: what it found through them is forgotten.
        if (model.nodes[size_t(index)].vertexCount != 0)
            if (PointSearch* search = pointSearchOf(model)) search->found.clear();
        count = 0;
        ++geometryProblemCount;
    }
    model.nodes[size_t(index)].vertexCount = uint8_t(count);
    return index;
}

void clear(UModel& model, bool vectorsPointsAndSurfaces, bool polygons) {
    noteTreeChanged(model);
    model.nodes.clear();
    model.bounds.clear();
    model.leafHulls.clear();
    model.leaves.clear();
    model.lights.clear();
    model.lightMaps.clear();
    model.lightBits.clear();
    model.vertexPool.clear();
    model.sharedSideCount = 4;
    if (polygons && model.polys) model.polys->polys.clear();
    if (vectorsPointsAndSurfaces) {
        model.vectors.clear();
        model.points.clear();
        model.surfaces.clear();
    }
}

Name surfaceItemName(const BspSurf& surface) {
    // A brush is a model itself, which its type tells without the cast's search of the class tree (every
    // node's polygon is read so).
    UObject* brushObject = readField<UObject*>(surface.actor, offsets::Actor::Brush);
    UModel* brush = brushObject && typeid(*brushObject) == typeid(UModel) ? static_cast<UModel*>(brushObject)
                                                                           : dynamic_cast<UModel*>(brushObject);
    if (brush && brush->polys && valid(brush->polys->polys, surface.brushPoly))
        return brush->polys->polys[size_t(surface.brushPoly)].itemName;
    return Name();
}

int nodePoly(const UModel& model, int32_t index, Poly& out, bool withItemName) {
    // A fresh record that keeps the vertex storage: callers fill one polygon node after node.
    std::vector<Vector> storage = std::move(out.vertices);
    storage.clear();
    out = Poly{};
    out.vertices = std::move(storage);
    if (!valid(model.nodes, index)) return 0;
    const BspNode& node = model.nodes[size_t(index)];
    out.link = node.surface;
    if (valid(model.surfaces, node.surface)) {
        const BspSurf& surface = model.surfaces[size_t(node.surface)];
        if (valid(model.points, surface.base)) out.base = model.points[size_t(surface.base)];
        if (valid(model.vectors, surface.normal)) out.normal = model.vectors[size_t(surface.normal)];
        if (valid(model.vectors, surface.textureU)) out.textureU = model.vectors[size_t(surface.textureU)];
        if (valid(model.vectors, surface.textureV)) out.textureV = model.vectors[size_t(surface.textureV)];
        out.polyFlags = surface.polyFlags & PolyFlag::SurfaceMask;
        out.actor = surface.actor;
        out.texture = surface.texture;
        out.panU = surface.panU;
        out.panV = surface.panV;
        out.brushPoly = surface.brushPoly;
        if (withItemName) out.itemName = surfaceItemName(surface);
    }
    for (int32_t k = 0; k < node.vertexCount; ++k) {
        int64_t slot = int64_t(node.firstVertex) + k;
        if (slot < 0 || size_t(slot) >= model.vertexPool.size()) break;
        int32_t point = model.vertexPool[size_t(slot)].point;
        if (valid(model.points, point)) out.vertices.push_back(model.points[size_t(point)]);
    }
    if (out.vertices.size() < 3) out.vertices.clear();
    cleanupConvex(out);
    return int(out.vertices.size());
}

Poly nodePlanePoly(const UModel& model, int32_t index) {
    Vector base, normal;
    surfacePlane(model, index, base, normal);
    return planePolygon(base, normal);
}

uint8_t pointZone(const UModel& model, const Vector& point, int32_t* leaf) {
    if (leaf) *leaf = -1;
    if (model.nodes.empty()) return 0;
    int32_t node = 0;
    size_t steps = 0;
    for (;;) {
        const BspNode& n = model.nodes[size_t(node)];
        const int side = planeDistance(n.plane, point) >= 0.0f ? 1 : 0;
        int32_t next = side ? n.front : n.back;
        if (!valid(model.nodes, next) || ++steps >= model.nodes.size()) {
            if (leaf) *leaf = n.leaf[side];
            return n.zone[side];
        }
        node = next;
    }
}

uint64_t buildZoneMasks(UModel& model, int32_t root) {
    if (!valid(model.nodes, root)) return 0;
    // Post-order without recursion; a node met again while its own subtree is
    // open (a cycle in a damaged model) adds nothing.
    enum : uint8_t { Unseen, Open, Done };
    std::vector<uint8_t> state(model.nodes.size(), Unseen);
    std::vector<int32_t> stack{root};
    while (!stack.empty()) {
        int32_t at = stack.back();
        BspNode& node = model.nodes[size_t(at)];
        if (state[size_t(at)] == Unseen) {
            state[size_t(at)] = Open;
            for (int32_t child : {node.front, node.back, node.coplanar})
                if (valid(model.nodes, child) && state[size_t(child)] == Unseen) stack.push_back(child);
            continue;
        }
        stack.pop_back();
        if (state[size_t(at)] == Done) continue;
        uint64_t mask = 0;
        for (uint8_t zone : node.zone)
            if (zone != 0) mask |= uint64_t(1) << (zone % 64);
        for (int32_t child : {node.front, node.back, node.coplanar})
            if (valid(model.nodes, child) && state[size_t(child)] == Done)
                mask |= model.nodes[size_t(child)].zoneMask;
        node.zoneMask = mask;
        state[size_t(at)] = Done;
    }
    return model.nodes[size_t(root)].zoneMask;
}

} // namespace vc::geometry

namespace vc::geometry {
namespace {

constexpr size_t kMaxBoundsVertices = 13;

// One bounds pass: the scratch store and the nodes already entered (a damaged
// tree may reach a node twice).
struct BoundsPass {
    UModel& model;
    PolyStore store;
    std::vector<bool> entered;
};

Box workingBox() {
    Box box;
    box.min = {65536, 65536, 65536};
    box.max = {-65536, -65536, -65536};
    box.valid = 1;
    return box;
}

void takeInFaces(Box& box, const PolyList& faces) {
    for (const Poly* face : faces)
        for (const Vector& p : face->vertices)
            takeIn(box.min, box.max, p);
}

// A piece of a cut face goes to its list, halved first when it is large.
void addPiece(BoundsPass& pass, PolyList& list, Poly&& piece) {
    Poly& stored = pass.store.emplace_back(std::move(piece));
    if (stored.vertices.size() > kMaxBoundsVertices) {
        Poly& second = pass.store.emplace_back();
        splitInHalf(stored, second);
        list.push_back(&second);
    }
    list.push_back(&stored);
}

// One node of the bounds walk: the region that reaches it, the lists it hands its children and the box
// that gathers theirs. Frames live in a deque, which keeps them in place while the walk grows and
// shrinks at its end: children point at their parent's lists and box.
struct BoundsFrame {
    BoundsFrame(int32_t index, Box* parent, const PolyList* region, bool outside)
        : index(index), parent(parent), region(region), outside(outside) {}
    int32_t index;
    Box* parent;
    const PolyList* region;
    bool outside;
    int stage = 0;
    size_t storeMark = 0;
    PolyList front, back;
    Box box;
    bool solid = false;
    int32_t frontChild = -1, backChild = -1;
};

// Depth first on the heap, in the order of the recursive definition: the node splits its region, the
// front side, the back side, then its own box. A convex room of n faces is a tree n deep.
void buildBoundsFrom(BoundsPass& pass, int32_t root, const PolyList& rootRegion, bool rootOutside) {
    UModel& model = pass.model;
    std::deque<BoundsFrame> frames;
    // The side's faces: a child to walk (true), or taken in here.
    auto side = [&](BoundsFrame& frame, const PolyList& faces, int32_t child, bool empty) {
        if (faces.empty()) return false;
        if (valid(model.nodes, child)) {
            frames.emplace_back(child, &frame.box, &faces, empty);
            return true;
        }
        if (empty)
            takeInFaces(frame.box, faces);
        else
            model.nodes[size_t(frame.index)].collisionHull = appendLeafHull(model.leafHulls, faces);
        return false;
    };
    frames.emplace_back(root, nullptr, &rootRegion, rootOutside);
    while (!frames.empty()) {
        BoundsFrame& frame = frames.back();
        const int32_t index = frame.index;
        if (frame.stage == 0) {
            if (!valid(model.nodes, index) || pass.entered[size_t(index)]) {
                frames.pop_back();
                continue;
            }
            pass.entered[size_t(index)] = true;
            // Pieces cut here serve only this subtree: dropping them on the way out keeps the store as
            // deep as the tree instead of as large as every region together.
            frame.storeMark = pass.store.size();
            Vector base, normal;
            surfacePlane(model, index, base, normal);
            for (Poly* face : *frame.region) {
                Poly frontPiece, backPiece;
                switch (split(*face, base, normal, &frontPiece, &backPiece)) {
                case Coplanar:
                    frame.front.push_back(face);
                    frame.back.push_back(face);
                    break;
                case Front:
                    frame.front.push_back(face);
                    break;
                case Back:
                    frame.back.push_back(face);
                    break;
                default:
                    addPiece(pass, frame.front, std::move(frontPiece));
                    addPiece(pass, frame.back, std::move(backPiece));
                    break;
                }
            }
            if (!frame.front.empty() && !frame.back.empty()) {
                Poly face = nodePlanePoly(model, index);
                face.brushPoly = index;
                clipFaceToRegion(*frame.region, frame.front, frame.back, 0, std::move(face), pass.store);
            }
            frame.box = workingBox();
            const BspNode& node = model.nodes[size_t(index)];
            frame.solid = isSolidFace(node, 0);
            frame.frontChild = node.front;
            frame.backChild = node.back;
            frame.stage = 1;
            side(frame, frame.front, frame.frontChild, frame.solid || frame.outside);
            continue;
        }
        if (frame.stage == 1) {
            frame.stage = 2;
            side(frame, frame.back, frame.backChild, frame.outside && !frame.solid);
            continue;
        }
        BspNode& done = model.nodes[size_t(index)];
        if (done.renderBound == -1 &&
            (valid(model.nodes, frame.frontChild) || valid(model.nodes, frame.backChild))) {
            done.renderBound = int32_t(model.bounds.size());
            model.bounds.push_back(frame.box);
        }
        if (Box* parent = frame.parent) {
            if (parent->valid && frame.box.valid) {
                takeIn(parent->min, parent->max, frame.box.min);
                takeIn(parent->min, parent->max, frame.box.max);
            } else {
                *parent = frame.box;
            }
        }
        pass.store.resize(frame.storeMark);
        frames.pop_back();
    }
}

} // namespace

void buildBounds(UModel& model) {
    if (model.nodes.empty()) return;
    buildZoneMasks(model, 0);
    BoundsPass pass{model, {}, std::vector<bool>(model.nodes.size(), false)};
    PolyList region;
    addWorldCube(pass.store, region);
    model.bounds.clear();
    model.leafHulls.clear();
    for (BspNode& node : model.nodes)
        node.collisionHull = node.renderBound = -1;
    buildBoundsFrom(pass, 0, region, model.outside != 0);
}

void compact(UModel& model, bool keepAllSurfaces) {
    noteTreeChanged(model); // renumbers the nodes
    const size_t nodeCount = model.nodes.size();
    std::vector<int32_t> nodeMarks(nodeCount, -1), surfaceMarks(model.surfaces.size(), -1);
    // Mark what the tree reaches from the root: each node with its coplanar chain, then its children.
    std::vector<int32_t> pending;
    if (nodeCount) pending.push_back(0);
    while (!pending.empty()) {
        int32_t start = pending.back();
        pending.pop_back();
        for (int32_t i = start; valid(model.nodes, i) && nodeMarks[size_t(i)] < 0;
             i = model.nodes[size_t(i)].coplanar) {
            const BspNode& node = model.nodes[size_t(i)];
            nodeMarks[size_t(i)] = 0;
            if (valid(model.surfaces, node.surface)) surfaceMarks[size_t(node.surface)] = 0;
            pending.push_back(node.back);
            pending.push_back(node.front);
        }
    }
    if (keepAllSurfaces) std::fill(surfaceMarks.begin(), surfaceMarks.end(), 0);

    // Moves the marked entries down in order; each mark becomes the new index.
    auto moveDown = [](auto& list, std::vector<int32_t>& marks) {
        size_t kept = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            if (marks[i] < 0) continue;
            marks[i] = int32_t(kept);
            if (kept != i) list[kept] = std::move(list[i]);
            ++kept;
        }
        list.resize(kept);
    };
    // The new index of a reference, -1 for one to a removed or absent entry.
    auto renumber = [](int32_t index, const std::vector<int32_t>& marks) {
        return index >= 0 && size_t(index) < marks.size() ? marks[size_t(index)] : -1;
    };
    moveDown(model.surfaces, surfaceMarks);
    moveDown(model.nodes, nodeMarks);
    for (BspNode& node : model.nodes) {
        node.surface = renumber(node.surface, surfaceMarks);
        for (int32_t* link : {&node.front, &node.back, &node.coplanar})
            if (*link != -1) *link = renumber(*link, nodeMarks);
    }

    // Pool entries a remaining node uses (each counted once).
    std::vector<size_t> slots;
    std::vector<bool> taken(model.vertexPool.size(), false);
    for (const BspNode& node : model.nodes) {
        for (int32_t k = 0; k < node.vertexCount; ++k) {
            int64_t slot = int64_t(node.firstVertex) + k;
            if (slot < 0 || size_t(slot) >= model.vertexPool.size() || taken[size_t(slot)]) continue;
            taken[size_t(slot)] = true;
            slots.push_back(size_t(slot));
        }
    }
    std::vector<int32_t> pointMarks(model.points.size(), -1), vectorMarks(model.vectors.size(), -1);
    auto mark = [](int32_t index, std::vector<int32_t>& marks) {
        if (index >= 0 && size_t(index) < marks.size()) marks[size_t(index)] = 0;
    };
    // The surfaces' point and vector references, each with the marks of its array.
    auto surfaceReferences = [&](auto visit) {
        for (BspSurf& surface : model.surfaces) {
            visit(surface.base, pointMarks);
            for (int32_t* vector : {&surface.normal, &surface.textureU, &surface.textureV})
                visit(*vector, vectorMarks);
        }
    };
    surfaceReferences(mark);
    for (size_t slot : slots)
        mark(model.vertexPool[slot].point, pointMarks);
    moveDown(model.points, pointMarks);
    moveDown(model.vectors, vectorMarks);
    // A reference that was out of range stays as it was (it still names nothing).
    auto keepOrRenumber = [&](int32_t& index, const std::vector<int32_t>& marks) {
        if (index >= 0 && size_t(index) < marks.size()) index = marks[size_t(index)];
    };
    surfaceReferences(keepOrRenumber);
    for (size_t slot : slots)
        keepOrRenumber(model.vertexPool[slot].point, pointMarks);
}

} // namespace vc::geometry

namespace vc::geometry {
namespace {

// For every point, the (node, vertex position) pairs that use it.
class Incidence {
public:
    struct Entry {
        int32_t node;
        int32_t position;
        int32_t next;
    };

    explicit Incidence(const UModel& model) : model_(model) { rebuild(); }

    void rebuild() {
        heads_.assign(model_.points.size(), -1);
        entries_.clear();
        for (size_t n = 0; n < model_.nodes.size(); ++n)
            addNode(int32_t(n));
    }
    void addNode(int32_t node) {
        const BspNode& n = model_.nodes[size_t(node)];
        for (int32_t k = 0; k < n.vertexCount; ++k) {
            int32_t point = pointOf(node, k);
            if (point < 0) continue;
            entries_.push_back({node, k, heads_[size_t(point)]});
            heads_[size_t(point)] = int32_t(entries_.size() - 1);
        }
    }
    void removeNode(int32_t node) {
        const BspNode& n = model_.nodes[size_t(node)];
        for (int32_t k = 0; k < n.vertexCount; ++k) {
            int32_t point = pointOf(node, k);
            if (point < 0) continue;
            for (int32_t* link = &heads_[size_t(point)]; *link >= 0;) {
                Entry& entry = entries_[size_t(*link)];
                if (entry.node == node)
                    *link = entry.next;
                else
                    link = &entry.next;
            }
        }
    }
    template <typename Visit> void forEach(int32_t point, Visit visit) const {
        if (point < 0 || size_t(point) >= heads_.size()) return;
        for (int32_t i = heads_[size_t(point)]; i >= 0; i = entries_[size_t(i)].next)
            visit(entries_[size_t(i)]);
    }
    // The point of vertex k of a node, -1 when its pool slot or point is out of range.
    int32_t pointOf(int32_t node, int32_t k) const {
        int64_t slot = int64_t(model_.nodes[size_t(node)].firstVertex) + k;
        if (slot < 0 || size_t(slot) >= model_.vertexPool.size()) return -1;
        int32_t point = model_.vertexPool[size_t(slot)].point;
        return valid(model_.points, point) ? point : -1;
    }

private:
    const UModel& model_;
    std::vector<int32_t> heads_;
    std::vector<Entry> entries_;
};

// Whether every pool slot of the node lies inside the pool.
bool poolInRange(const UModel& model, const BspNode& node) {
    return node.firstVertex >= 0 && size_t(node.firstVertex) + node.vertexCount <= model.vertexPool.size();
}

// Puts point P between vertices k-1 and k of node n, moving the node's polygon to the end of the pool.
void insertNodeVertex(UModel& model, Incidence& lists, int32_t n, int32_t k, int32_t point) {
    BspNode& node = model.nodes[size_t(n)];
    // A polygon grows to 15 vertices at most here.
    if (node.vertexCount > 14 || !poolInRange(model, node)) return;
    lists.removeNode(n);
    const size_t first = size_t(node.firstVertex), count = node.vertexCount;
    std::vector<BspVert> moved(model.vertexPool.begin() + std::ptrdiff_t(first),
                               model.vertexPool.begin() + std::ptrdiff_t(first + count));
    moved.insert(moved.begin() + k, BspVert{point, -1});
    node.firstVertex = int32_t(model.vertexPool.size());
    model.vertexPool.insert(model.vertexPool.end(), moved.begin(), moved.end());
    node.vertexCount = uint8_t(count + 1);
    lists.addNode(n);
}

// Inserts point P into the edges it lies on of the nodes whose planes pass within 0.25 of it.
void addPointToNodes(UModel& model, Incidence& lists, int32_t point) {
    if (model.nodes.empty() || !valid(model.points, point)) return;
    const Vector p = model.points[size_t(point)];
    struct Frame {
        int32_t node;
        float distance;
        int phase;
    };
    std::vector<Frame> stack{{0, 0, 0}};
    size_t pushes = 1;
    const size_t limit = model.nodes.size();
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const BspNode& node = model.nodes[size_t(frame.node)];
        if (frame.phase == 0) {
            frame.distance = planeDistance(node.plane, p);
            frame.phase = 1;
            if (frame.distance < 0.25f && valid(model.nodes, node.back) && pushes++ < limit)
                stack.push_back({node.back, 0, 0});
            continue;
        }
        if (frame.phase == 1) {
            frame.phase = 2;
            if (frame.distance > -0.25f && valid(model.nodes, node.front) && pushes++ < limit)
                stack.push_back({node.front, 0, 0});
            continue;
        }
        const Frame done = frame;
        stack.pop_back();
        if (!(done.distance > -0.25f && done.distance < 0.25f)) continue;
        size_t chain = 0;
        for (int32_t c = done.node; valid(model.nodes, c) && chain++ < limit;
             c = model.nodes[size_t(c)].coplanar) {
            const BspNode& member = model.nodes[size_t(c)];
            const int32_t count = member.vertexCount;
            if (count == 0 || !poolInRange(model, member)) continue;
            bool contains = false, unresolved = false, left = false;
            int32_t candidate = -1;
            for (int32_t k = 0; k < count; ++k)
                contains = contains || lists.pointOf(c, k) == point;
            if (contains) continue;
            const Vector normal{member.plane.X, member.plane.Y, member.plane.Z};
            for (int32_t i = 0; i < count && !left; ++i) {
                int32_t a = lists.pointOf(c, i == 0 ? count - 1 : i - 1), b = lists.pointOf(c, i);
                if (a < 0 || b < 0) {
                    left = true;
                    break;
                }
                const Vector& va = model.points[size_t(a)];
                const Vector& vb = model.points[size_t(b)];
                Vector e = vb - va, w = cross(e, normal);
                float squared = dot(w, w);
                if (squared <= 1.0000001e-6f) {
                    ++geometryProblemCount;
                    continue;
                }
                float s = dot(p - vb, w) / std::sqrt(squared);
                if (s >= 0.25f) {
                    left = true; // outside this edge: nothing to mend here
                } else if (s > -0.25f) {
                    Vector mid = (va + vb) * 0.5f, off = p - mid;
                    if (dot(off, off) <= 0.251001f * dot(e, e))
                        candidate = i;
                    else
                        unresolved = true;
                } else {
                    unresolved = true;
                }
            }
            if (left) continue;
            if (candidate >= 0)
                insertNodeVertex(model, lists, c, candidate, point);
            else if (unresolved)
                ++geometryProblemCount;
        }
    }
}

} // namespace

void optimizeGeometry(UModel& model) {
    // Weld, then renumber the pool and the surfaces' base points.
    const std::vector<int32_t> numbers = weldPoints(model.points);
    auto weld = [&](int32_t& point) {
        if (point >= 0 && size_t(point) < numbers.size()) point = numbers[size_t(point)];
    };
    for (BspVert& vertex : model.vertexPool)
        weld(vertex.point);
    for (BspSurf& surface : model.surfaces)
        weld(surface.base);

    // Repeated vertices (the first compared with the last, before any is dropped).
    for (BspNode& node : model.nodes) {
        if (node.vertexCount == 0 || !poolInRange(model, node)) continue;
        const size_t first = size_t(node.firstVertex), count = node.vertexCount;
        std::vector<BspVert> before(model.vertexPool.begin() + std::ptrdiff_t(first),
                                    model.vertexPool.begin() + std::ptrdiff_t(first + count));
        size_t kept = 0;
        for (size_t k = 0; k < count; ++k)
            if (before[k].point != before[(k + count - 1) % count].point)
                model.vertexPool[first + kept++] = before[k];
        node.vertexCount = kept < 3 ? 0 : uint8_t(kept);
    }

    compact(model, false);

    Incidence lists(model);
    model.sharedSideCount = 4;
    for (BspVert& vertex : model.vertexPool)
        vertex.side = -1;

    // T-junctions: an edge no other node shares gets the corners that lie on it.
    for (size_t n = 0; n < model.nodes.size(); ++n) {
        for (int32_t k = 0; k < model.nodes[n].vertexCount; ++k) {
            const int32_t count = model.nodes[n].vertexCount;
            int32_t p = lists.pointOf(int32_t(n), k),
                    q = lists.pointOf(int32_t(n), k == 0 ? count - 1 : k - 1);
            if (p < 0 || q < 0) continue;
            bool shared = false;
            lists.forEach(p, [&](const Incidence::Entry& entry) {
                if (shared || entry.node == int32_t(n)) return;
                lists.forEach(
                    q, [&](const Incidence::Entry& other) { shared = shared || other.node == entry.node; });
            });
            if (shared) continue;
            addPointToNodes(model, lists, p);
            addPointToNodes(model, lists, q);
        }
    }
    lists.rebuild();

    // Shared sides: the edge q->p of node n matches an edge p->q of another node.
    for (size_t n = 0; n < model.nodes.size(); ++n) {
        const BspNode& node = model.nodes[n];
        if (!poolInRange(model, node)) continue;
        const int32_t count = node.vertexCount;
        for (int32_t k = 0; k < count; ++k) {
            BspVert& mine = model.vertexPool[size_t(node.firstVertex) + size_t(k)];
            if (mine.side != -1) continue;
            int32_t p = lists.pointOf(int32_t(n), k),
                    q = lists.pointOf(int32_t(n), k == 0 ? count - 1 : k - 1);
            if (p < 0 || q < 0) continue; // a vertex naming no point has no edge to share
            int32_t match = -1;
            lists.forEach(p, [&](const Incidence::Entry& entry) {
                if (match >= 0 || entry.node == int32_t(n)) return;
                const BspNode& other = model.nodes[size_t(entry.node)];
                int32_t next = (entry.position + 1) % other.vertexCount;
                if (lists.pointOf(entry.node, next) == q) match = other.firstVertex + next;
            });
            if (match < 0) {
                ++geometryProblemCount;
                continue;
            }
            BspVert& theirs = model.vertexPool[size_t(match)];
            if (theirs.side == -1) theirs.side = model.sharedSideCount++;
            mine.side = theirs.side;
        }
    }
}

} // namespace vc::geometry
