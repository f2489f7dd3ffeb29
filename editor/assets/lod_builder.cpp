/*
 * Reduces a mesh by removing one vertex at a time and records the sequence as index tables.
 * Triangles first become linked vertices, faces and shared wedges, and each vertex gets a cost and
 * a merge target. The main loop then takes the cheapest vertex, moves its surviving faces to the
 * target and recosts the vertices around it. Face steps and wedge copies are noted during the
 * loop, while the tables are built after it, because they need every vertex's final LOD index. One
 * builder serves one mesh: prepare must run before finish, and finish moves the result out.
 */
#include "editor/assets/lod_builder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace vc::compiler {

namespace {

using Vertex = LodCollapseBuilder::Vertex;
using Face = LodCollapseBuilder::Face;
using Wedge = LodCollapseBuilder::Wedge;

// Indices the tables store in 16 bits.
constexpr size_t SixteenBitEntries = 65536;

// Rounds to float precision and widens again, so 0.1 becomes about 0.1000000015. Costs are
// compared exactly later, so adding or dropping such a rounding can change which vertex goes
// first.
double single(double value) {
    return double(float(value));
}

template <typename T> bool contains(const std::vector<T>& list, const T& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The survivors keep their relative order. That matters for neighbour lists, where the earlier of
// two equally cheap neighbours becomes the target.
template <typename T> void eraseAll(std::vector<T>& list, const T& value) {
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

// Takes a number of entries, not an index: 65536 passes because the highest index is then 65535,
// and 65537 throws.
void requireSixteenBits(size_t count, const char* what) {
    if (count > SixteenBitEntries)
        throw std::length_error(std::string("level-of-detail mesh has more ") + what + " than 16-bit indices hold");
}

// The order of the checks matters: the sign of the vertex count is settled before it is cast to an
// unsigned type or compared with indices.
void checkInputs(const std::vector<MeshTriangle>& triangles, const std::vector<SourceVertex>& records,
                 int32_t vertexCount, int32_t frameCount, int32_t lodFrame) {
    if (vertexCount < 0) throw std::invalid_argument("negative vertex count");
    // This also rejects a frame count of zero or less, since no frame number can lie below it.
    if (lodFrame < 0 || lodFrame >= frameCount) throw std::invalid_argument("LOD frame outside the mesh's frames");
    // The product is taken in 64 bits, where two non-negative 32-bit counts cannot overflow.
    if (uint64_t(records.size()) != uint64_t(frameCount) * uint64_t(vertexCount))
        throw std::invalid_argument("vertex records do not hold every frame");
    for (const MeshTriangle& triangle : triangles)
        for (uint16_t vertex : triangle.vertex)
            if (vertex >= vertexCount) throw std::invalid_argument("triangle vertex index beyond the vertices");
    requireSixteenBits(size_t(vertexCount), "vertices");
}

// Hash key of a (flags, texture) material or a (vertex, uv, material) wedge;
// both lists hold distinct entries, so a map finds the first match.
uint64_t materialKey(uint32_t flags, int32_t texture) {
    // The texture goes through uint32_t so that a negative index does not spread its sign over the
    // flags: flags 5 with texture -1 gives 0x00000005FFFFFFFF.
    return uint64_t(flags) << 32 | uint32_t(texture);
}

} // namespace

// Crosses the edges p0 to p1 and p1 to p2, so the corner order decides which way the normal
// points: (0,0,0), (1,0,0), (0,1,0) gives (0,0,1). Only z is rounded to float, both before and
// after scaling; x and y stay double.
void Face::computeNormal() {
    const double* p0 = vertices[0]->position;
    const double* p1 = vertices[1]->position;
    const double* p2 = vertices[2]->position;
    const double e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const double e2[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
    const double nx = e1[1] * e2[2] - e1[2] * e2[1];
    const double ny = e1[2] * e2[0] - e1[0] * e2[2];
    const double nz = single(e1[0] * e2[1] - e1[1] * e2[0]);
    // The grouping of the sum affects its rounding, so reordering the terms could alter a normal's
    // last bits and with them a cost.
    const double length = std::sqrt(ny * ny + (nz * nz + nx * nx));
    // A zero length gives an infinite scale and so a normal that is not a number.
    const double r = length == 0.0 ? std::numeric_limits<double>::infinity() : 1.0 / length;
    normal[0] = r * nx;
    normal[1] = r * ny;
    normal[2] = single(r * nz);
}

bool Face::has(const Vertex* vertex) const {
    return vertices[0] == vertex || vertices[1] == vertex || vertices[2] == vertex;
}

// The third corner is not tested, so a caller must already know that the face has the vertex;
// collapseVertex asks only about faces where that holds.
int Face::cornerOf(const Vertex* vertex) const {
    if (vertices[0] == vertex) return 0;
    if (vertices[1] == vertex) return 1;
    return 2;
}

namespace {

// A vertex's faces of few corners are scanned pair by pair; beyond this many
// the flattest face for an edge is searched in a tree of face normals.
constexpr size_t BruteForceFaces = 24;
// A node with more faces than this is split. The tree is built only for more than 24 faces, so its
// root always has children.
constexpr size_t TreeLeafFaces = 8;

// (1 − n·m) / 2 in the single precision the costs keep: how far the side
// face's normal turns from the other face's.
double turn(const Face* side, const Face* face) {
    // Equal unit normals give 0, perpendicular ones 0.5 and opposite ones 1. If either normal is
    // not a number, neither is the result.
    const double dot = side->normal[0] * face->normal[0] +
                       (side->normal[1] * face->normal[1] + side->normal[2] * face->normal[2]);
    return single((1.0 - dot) * 0.5);
}

bool hasNaNNormal(const Face* face) {
    return std::isnan(face->normal[0]) || std::isnan(face->normal[1]) || std::isnan(face->normal[2]);
}

// For a face, the least turn from the sides (1 when none is a number).
double leastTurn(const std::vector<const Face*>& sides, const Face* face) {
    // Starting at 1 caps the result and covers an empty list of sides. A turn that is not a number
    // fails the comparison below and is passed over.
    double h = 1.0;
    for (const Face* side : sides) {
        const double u = turn(side, face);
        if (u < h) h = u;
    }
    return h;
}

} // namespace

// Boxes around the normals of a vertex's faces, split at the median of the
// widest axis; every normal is a number.
struct LodCollapseBuilder::NormalTree {
    // Covers faces[begin, end). A left child of -1 marks a leaf, and only leaves have their faces
    // looked at one by one.
    struct Node {
        double low[3];
        double high[3];
        uint32_t begin;
        uint32_t end;
        int32_t left = -1;
        int32_t right = -1;
    };
    // A copy of the vertex's face list, because splitting reorders it while the vertex's own list
    // must stay parallel to its wedges.
    std::vector<const Face*> faces;
    std::vector<Node> nodes;

    // The root lands at node 0, which is where the search starts. Both lists are refilled on each
    // build, so the one tree can serve vertex after vertex.
    void build(const std::vector<Face*>& from) {
        faces.assign(from.begin(), from.end());
        nodes.clear();
        split(0, uint32_t(faces.size()));
    }

    int32_t split(uint32_t begin, uint32_t end) {
        const int32_t at = int32_t(nodes.size());
        // The slot is reserved before the recursion so that a parent precedes its children. The
        // node itself is filled in a local copy and stored at the end, since adding children may
        // move the vector's storage.
        nodes.push_back({});
        Node node;
        node.begin = begin;
        node.end = end;
        for (int axis = 0; axis < 3; ++axis) {
            node.low[axis] = std::numeric_limits<double>::infinity();
            node.high[axis] = -std::numeric_limits<double>::infinity();
        }
        for (uint32_t i = begin; i < end; ++i)
            for (int axis = 0; axis < 3; ++axis) {
                node.low[axis] = std::min(node.low[axis], faces[i]->normal[axis]);
                node.high[axis] = std::max(node.high[axis], faces[i]->normal[axis]);
            }
        if (end - begin > TreeLeafFaces) {
            int axis = 0;
            for (int a = 1; a < 3; ++a)
                if (node.high[a] - node.low[a] > node.high[axis] - node.low[axis]) axis = a;
            // Splitting by count rather than by value leaves neither half empty, so the recursion
            // ends even when all normals are equal: 25 faces become 12 and 13.
            const uint32_t middle = begin + (end - begin) / 2;
            // The comparison orders the faces consistently only when no normal is NaN, which is
            // why the tree is not built for a vertex that has such a face.
            std::nth_element(faces.begin() + begin, faces.begin() + middle, faces.begin() + end,
                             [axis](const Face* a, const Face* b) { return a->normal[axis] < b->normal[axis]; });
            node.left = split(begin, middle);
            node.right = split(middle, end);
        }
        nodes[size_t(at)] = node;
        return at;
    }

    // Above every least turn of a face in the node: from the least dot
    // product a side can have with a normal in the box, with room for rounding.
    double bound(const Node& node, const std::vector<const Face*>& sides) const {
        // Starts at 1, the same cap that leastTurn has.
        double least = 1.0;
        for (const Face* side : sides) {
            double dot = 0.0;
            // Each axis takes the box end that gives the smaller product, so no normal inside can
            // have a lower dot product. For a side (0,0,1) and a box with z from 0.6 to 1, the
            // least dot is 0.6 and the turn is at most 0.2.
            for (int axis = 0; axis < 3; ++axis)
                dot += std::min(side->normal[axis] * node.low[axis], side->normal[axis] * node.high[axis]);
            least = std::min(least, (1.0 - dot) * 0.5);
        }
        // Rounding a turn to float shifts it by less than 1e-7, so this margin keeps a rounded
        // turn from exceeding the bound and its node from being skipped wrongly.
        return least + 1e-6;
    }

    // Raises `best` to the greatest least turn of any face above it, or
    // stops early once `enough(best)` holds.
    template <typename Enough>
    bool search(int32_t at, const std::vector<const Face*>& sides, double& best, const Enough& enough) const {
        const Node& node = nodes[size_t(at)];
        // Nothing in this node can beat the best value found so far. Returning false lets the
        // search go on elsewhere, whereas true ends it altogether.
        if (bound(node, sides) <= best) return false;
        if (node.left < 0) {
            for (uint32_t i = node.begin; i < node.end; ++i) {
                const double h = leastTurn(sides, faces[i]);
                if (h > best) {
                    best = h;
                    if (best >= 1.0 || enough(best)) return true;
                }
            }
            return false;
        }
        int32_t first = node.left, second = node.right;
        // The more promising child goes first, as a higher best value found early lets more of the
        // other child be skipped.
        if (bound(nodes[size_t(second)], sides) > bound(nodes[size_t(first)], sides)) std::swap(first, second);
        return search(first, sides, best, enough) || search(second, sides, best, enough);
    }
};

LodCollapseBuilder::LodCollapseBuilder(int32_t lodStyle) : style_(lodStyle), tree_(std::make_unique<NormalTree>()) {}

// Defined here rather than in the header because destroying the unique_ptr needs the complete
// NormalTree type.
LodCollapseBuilder::~LodCollapseBuilder() = default;

// For each neighbour the cost is distance times wedge factor times curvature, and the cheapest
// neighbour becomes the target. It reads the vertex's current faces, wedges and neighbours, so it
// must run again after any of them changes.
void LodCollapseBuilder::computeVertexCost(Vertex& v) {
    v.target = nullptr;
    if (v.neighbours.empty()) {
        // Costs of vertices with neighbours are not negative, so this value puts an isolated
        // vertex ahead of them in the removal order.
        v.cost = -0.01f;
        return;
    }
    // Also a ceiling: when no neighbour costs less than this, the target stays null, and
    // collapseVertex then deletes the vertex's faces instead of moving them.
    v.cost = 1000000.0f;

    std::vector<Wedge*>& distinct = scratchWedges_;
    // Sorted in a scratch copy, because v.wedges must stay parallel to v.faces. The pointer order
    // serves only to count distinct wedges and does not reach the result.
    distinct.assign(v.wedges.begin(), v.wedges.end());
    std::sort(distinct.begin(), distinct.end());
    const size_t wedgeCount = size_t(std::unique(distinct.begin(), distinct.end()) - distinct.begin());
    double wedgeFactor = 1.0;
    // A vertex with one wedge keeps the factor 1. Two wedges give about 1.4 and three about 2.1,
    // or 4.2 and 6.3 with style bit 0x4, so vertices on texture or material seams tend to go
    // later.
    if (wedgeCount > 1) wedgeFactor = single(double(wedgeCount) * double((style_ & 0x4) ? 2.1f : 0.7f));

    // Every distinct corner of v's faces (by id) with the face it is on,
    // sorted by corner and then face order: a neighbour's faces are one run.
    std::vector<std::pair<int32_t, uint32_t>>& corners = scratchCorners_;
    corners.clear();
    for (size_t k = 0; k < v.faces.size(); ++k) {
        Vertex* const* c = v.faces[k]->vertices;
        corners.emplace_back(c[0]->id, uint32_t(k));
        if (c[1] != c[0]) corners.emplace_back(c[1]->id, uint32_t(k));
        if (c[2] != c[0] && c[2] != c[1]) corners.emplace_back(c[2]->id, uint32_t(k));
    }
    std::sort(corners.begin(), corners.end());
    const auto facesWith = [&corners](const Vertex* n) {
        // Only the ids are compared, so the 0 in the searched pair has no effect. The length of
        // the returned range is the number of v's faces that also hold n.
        return std::equal_range(corners.begin(), corners.end(), std::pair<int32_t, uint32_t>(n->id, 0),
                                [](const auto& a, const auto& b) { return a.first < b.first; });
    };

    // A neighbour on exactly one face of v puts v on the mesh's border.
    bool border = false;
    // One such neighbour marks the whole vertex, and the flag then applies to the cost of each of
    // its neighbours.
    if (!v.faces.empty()) {
        for (const Vertex* s : v.neighbours) {
            const auto [first, last] = facesWith(s);
            if (last - first == 1) {
                border = true;
                break;
            }
        }
    }

    // A face whose normal is not a number turns 1 from every side.
    bool unknownNormal = false;
    for (const Face* face : v.faces)
        unknownNormal = unknownNormal || hasNaNNormal(face);
    bool treeBuilt = false;

    std::vector<const Face*>& sides = scratchSides_;
    std::vector<const Face*>& knownSides = scratchKnownSides_;
    for (Vertex* n : v.neighbours) {
        const double dx = v.position[0] - n->position[0];
        const double dy = v.position[1] - n->position[1];
        const double dz = v.position[2] - n->position[2];
        const double length = std::sqrt(dx * dx + (dz * dz + dy * dy));

        sides.clear();
        bool transparent = false;
        // Starts true and needs the flag on every side face, while transparent needs it on just
        // one.
        bool twoSided = true;
        const auto [first, last] = facesWith(n);
        for (auto at = first; at != last; ++at) {
            const Face* face = v.faces[at->second];
            sides.push_back(face);
            const uint32_t flags = materials_[size_t(face->material)].flags;
            transparent = transparent || (flags & 0x4);
            twoSided = twoSided && (flags & 0x100);
        }

        double wedges = wedgeFactor;
        if ((style_ & 0x10) && transparent) wedges = wedges * double(1.7f);
        // Distance 1 replaces the length before squaring, so bit 0x20 has no effect when bit 0x1
        // is set.
        double distance = (style_ & 0x1) ? 1.0 : single(length);
        if (style_ & 0x20) distance = distance * distance;
        // The cost grows with the curvature: once a lower bound of it costs
        // no less than the cheapest so far, the neighbour cannot be taken.
        const auto costOf = [&](double curvature) {
            // The product is rounded to float once, at the end. The early-out test and the final
            // cost share this function, so they cannot disagree over a rounding.
            return (style_ & 0x8) ? float(distance * wedges) : float(distance * (wedges * curvature));
        };
        // Written as a negated greater-than so that a cost that is not a number also counts as no
        // cheaper, matching the test that picks the target below.
        const auto noCheaper = [&](double curvature) { return !(v.cost > costOf(curvature)); };
        // This is a floor: the steps below can only raise it.
        double curvature = (style_ & 0x2) && twoSided ? double(0.35f) : 0.0;
        // A border vertex pays full curvature for merging along an inner edge, which would pull
        // the outline inwards. An edge along the border has a single side face and is costed by
        // its normals instead.
        if (border && sides.size() >= 2) {
            curvature = 1.0;
        } else if (v.faces.size() <= BruteForceFaces) {
            // Each face is matched with the side it turns from least, and the worst face counts.
            // In a flat fan all turns are 0 and so is the cost; a face perpendicular to both sides
            // gives 0.5.
            for (const Face* face : v.faces) {
                const double h = leastTurn(sides, face);
                if (h > curvature) curvature = h;
            }
        } else {
            // The greatest least turn over v's faces; it never exceeds 1,
            // which a face without a known normal or a side reaches.
            knownSides.clear();
            // Dropping these sides changes nothing, since leastTurn ignores a turn that is not a
            // number, but their values would spoil the box bounds.
            for (const Face* side : sides)
                if (!hasNaNNormal(side)) knownSides.push_back(side);
            if (unknownNormal || knownSides.empty()) {
                curvature = 1.0;
            } else if (!noCheaper(curvature)) {
                // Built at most once per call, and only when a neighbour needs it; the normals do
                // not change while the neighbours are compared.
                if (!treeBuilt) tree_->build(v.faces);
                treeBuilt = true;
                // If the search stops early, the curvature is only a lower bound, but its cost
                // already rules the neighbour out. If it runs to the end, the value is the same
                // maximum the pairwise scan would find.
                tree_->search(0, knownSides, curvature, noCheaper);
            }
        }
        const float cost = costOf(curvature);
        // The comparison is strict, so the first of equally cheap neighbours stays the target.
        if (v.cost > cost) {
            v.cost = cost;
            v.target = n;
        }
    }
}

// Works in one direction only, so callers run it both ways to keep the two neighbour lists
// symmetric. The link stays while any face of a still has b.
void LodCollapseBuilder::removeIfNonNeighbour(Vertex& a, Vertex* b) {
    if (!contains(a.neighbours, b)) return;
    for (const Face* face : a.faces)
        if (face->has(b)) return;
    eraseAll(a.neighbours, b);
}

// Takes the face out of its corners' lists, then drops neighbour links that no other face
// supports. The face keeps its place in the store.
void LodCollapseBuilder::deleteFace(Face& face) {
    face.linked = false;
    // The vertex being removed is still counted here, as releaseVertex lowers the count later. A
    // face deleted while 10 vertices remain gets step 10: it is drawn at 10 and gone at 9.
    faceSteps_[size_t(face.index)] = int32_t(remaining_);
    for (Vertex* corner : face.vertices) {
        auto at = std::find(corner->faces.begin(), corner->faces.end(), &face);
        if (at == corner->faces.end()) continue;
        // The wedge is erased first because its position is derived from the face iterator, which
        // the erase on the next line invalidates.
        corner->wedges.erase(corner->wedges.begin() + (at - corner->faces.begin()));
        corner->faces.erase(at);
    }
    // Runs after all three corners have dropped the face, otherwise the face itself would still
    // count as a link between them.
    for (int k = 0; k < 3; ++k) {
        Vertex* first = face.vertices[k];
        Vertex* second = face.vertices[(k + 1) % 3];
        removeIfNonNeighbour(*first, second);
        removeIfNonNeighbour(*second, first);
    }
}

// With a target, the order is fixed: move wedges, delete the faces holding both vertices, hand the
// others to the target, release the vertex, then recost. Without one, all its faces are deleted
// and no costs are recomputed.
void LodCollapseBuilder::collapseVertex(Vertex& u, Vertex* v) {
    if (v) {
        // The wedges of u's faces that stay move to v: onto the uv of a side
        // face's wedge at v when one has the same uv, else onto v as they are.
        std::vector<Face*> sides;
        // Held by value, since a side face may share its wedge with a face that stays. The loop
        // below changes such a wedge, yet the uv comparisons must see the old values.
        std::vector<Wedge> sideWedges;
        std::vector<Wedge*> others;
        for (size_t k = 0; k < u.faces.size(); ++k) {
            if (u.faces[k]->has(v)) {
                sides.push_back(u.faces[k]);
                sideWedges.push_back(*u.wedges[k]);
            } else if (!contains(others, u.wedges[k])) {
                // Each wedge is listed once, however many faces share it, so it is moved and
                // copied to the history only once.
                others.push_back(u.wedges[k]);
            }
        }
        for (Wedge* wedge : others) {
            ptrdiff_t match = -1;
            // There is no break, so the last side face with the same uv wins.
            for (size_t i = 0; i < sideWedges.size(); ++i)
                if (sideWedges[i].uv == wedge->uv) match = ptrdiff_t(i);
            // Copied before the change: buildWedgeTables needs each earlier state of a wedge to
            // link it to the next.
            wedgeHistory_.push_back(*wedge);
            if (match < 0) {
                wedge->vertex = v->id;
            } else {
                const Face* side = sides[size_t(match)];
                const Wedge* atTarget = side->wedges[side->cornerOf(v)];
                // The texture seam follows the collapsed edge: if a side face has uv 0x0102 at u
                // and 0x0304 at v, a wedge with 0x0102 takes 0x0304.
                wedge->uv = atTarget->uv;
                wedge->vertex = atTarget->vertex;
            }
        }

        // Copied because deleting and moving faces empties u's own list, while the recosting at
        // the end still needs it.
        const std::vector<Vertex*> formerNeighbours = u.neighbours;
        // Walks backwards because deleteFace erases from this same list. These faces must go
        // first; if moved, they would hold v at two corners.
        for (size_t k = u.faces.size(); k-- > 0;)
            if (k < u.faces.size() && u.faces[k]->has(v)) deleteFace(*u.faces[k]);
        for (size_t k = u.faces.size(); k-- > 0;) {
            Face* face = u.faces[k];
            // Only the corner pointer changes. The face keeps its wedge pointers, whose wedges
            // were already moved above.
            face->vertices[face->cornerOf(&u)] = v;
            const size_t at = size_t(std::find(u.faces.begin(), u.faces.end(), face) - u.faces.begin());
            Wedge* wedge = u.wedges[at];
            u.faces.erase(u.faces.begin() + ptrdiff_t(at));
            u.wedges.erase(u.wedges.begin() + ptrdiff_t(at));
            // Face and wedge are appended together to keep v's two lists parallel.
            v->faces.push_back(face);
            v->wedges.push_back(wedge);
            for (Vertex* corner : face->vertices) {
                removeIfNonNeighbour(u, corner);
                removeIfNonNeighbour(*corner, &u);
            }
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    if (a != b && !contains(face->vertices[a]->neighbours, face->vertices[b]))
                        face->vertices[a]->neighbours.push_back(face->vertices[b]);
            // Must follow the corner change and precede the recosting, which reads the normals.
            face->computeNormal();
        }
        releaseVertex(u);
        // Every changed face had u as a corner, so its other corners, the target included, are
        // among u's former neighbours.
        for (Vertex* neighbour : formerNeighbours)
            computeVertexCost(*neighbour);
        return;
    }
    // deleteFace takes the face out of u.faces, which is what ends this loop.
    while (!u.faces.empty())
        deleteFace(*u.faces.back());
    releaseVertex(u);
}

// Clears the links but leaves the record in the store, since its id and LOD index are still read
// when the tables are built.
void LodCollapseBuilder::releaseVertex(Vertex& u) {
    for (Vertex* p : u.neighbours)
        eraseAll(p->neighbours, &u);
    u.neighbours.clear();
    u.wedges.clear();
    --remaining_;
    u.alive = false;
}

void LodCollapseBuilder::prepare(std::vector<MeshTriangle>& input, const std::vector<SourceVertex>& records,
                                 int32_t vertexCount, int32_t frameCount, int32_t lodFrame, bool lodNoTexture) {
    // Runs before the triangles are taken over, so a failure here leaves the caller's list as it
    // was.
    checkInputs(input, records, vertexCount, frameCount, lodFrame);
    // Only the address is kept, and finish reads the records through it, so they must outlive that
    // call.
    records_ = &records;
    vertexCount_ = size_t(vertexCount);
    frameCount_ = size_t(frameCount);
    const size_t V = vertexCount_;
    result_.triangles = std::move(input);
    // A moved-from vector has an unspecified content, so clearing is what guarantees the caller an
    // empty list.
    input.clear();
    std::vector<MeshTriangle>& triangles = result_.triangles;

    // Done before the wedges are made: with one uv everywhere, corners of the same vertex and
    // material share a single wedge.
    if (lodNoTexture)
        for (MeshTriangle& triangle : triangles)
            for (auto& tex : triangle.tex)
                tex = {};

    // Sized once, because other lists keep pointers into it and a later growth would leave them
    // dangling.
    vertexStore_.resize(V);
    vertices_.reserve(V);
    for (size_t i = 0; i < V; ++i) {
        Vertex& vertex = vertexStore_[i];
        const SourceVertex& at = records[size_t(lodFrame) * V + i];
        vertex.id = int32_t(i);
        vertex.position[0] = at.X;
        vertex.position[1] = at.Y;
        vertex.position[2] = at.Z;
        vertices_.push_back(&vertex);
    }

    // Special (invisible) triangles, last first: their vertices go first in
    // the output and they leave the LOD set.
    for (size_t t = triangles.size(); t-- > 0;) {
        const MeshTriangle& triangle = triangles[t];
        if (!(triangle.flags & 0x1)) {
            // Only ordinary triangles mark their vertices. A vertex that special triangles share
            // with them is therefore both special and part of the LOD set, and is written out
            // twice.
            for (uint16_t vertex : triangle.vertex)
                vertexStore_[vertex].used = true;
            continue;
        }
        LodSpecialFace face;
        for (int c = 0; c < 3; ++c) {
            // Special vertices are numbered as first met: corners 7, 3, 7 of the first face
            // handled give the list 7, 3 and the face values 0, 1, 0.
            auto at = std::find(special_.begin(), special_.end(), int32_t(triangle.vertex[c]));
            if (at == special_.end()) at = special_.insert(special_.end(), int32_t(triangle.vertex[c]));
            face.values[c] = uint16_t(at - special_.begin());
        }
        result_.lodSpecialFaces.push_back(face);
    }
    std::erase_if(triangles, [](const MeshTriangle& triangle) { return (triangle.flags & 0x1) != 0; });

    // Materials, faces and wedges in triangle order.
    std::unordered_map<uint64_t, int32_t> materialIndex;
    faceMaterial_.resize(triangles.size());
    for (size_t f = 0; f < triangles.size(); ++f) {
        const MeshTriangle& triangle = triangles[f];
        // Materials are numbered by first appearance, and a repeated flags and texture pair reuses
        // its earlier number.
        auto [at, added] = materialIndex.try_emplace(materialKey(triangle.flags, triangle.textureIndex),
                                                     int32_t(result_.lodMaterials.size()));
        if (added) result_.lodMaterials.push_back({triangle.flags, triangle.textureIndex});
        faceMaterial_[f] = at->second;
        // Stays -1 unless deleteFace sets it, which is how faces that never linked are recognised
        // at the end.
        faceSteps_.push_back(-1);
    }
    requireSixteenBits(result_.lodMaterials.size(), "materials");
    std::unordered_map<uint64_t, int32_t> wedgeIndex;
    faceWedges_.resize(triangles.size() * 3);
    for (size_t f = 0; f < triangles.size(); ++f) {
        const MeshTriangle& triangle = triangles[f];
        for (int c = 0; c < 3; ++c) {
            // U 0x10 and V 0x20 give 0x2010.
            const uint16_t uv = uint16_t(triangle.tex[c].U | triangle.tex[c].V << 8);
            // Vertex 16 bits, uv 16 bits, material up to 32 bits.
            const uint64_t key =
                uint64_t(triangle.vertex[c]) | uint64_t(uv) << 16 | uint64_t(uint32_t(faceMaterial_[f])) << 32;
            // Corners that agree in vertex, uv and material share one wedge, so a collapse that
            // moves it moves all of them together.
            auto [at, added] = wedgeIndex.try_emplace(key, int32_t(wedges_.size()));
            if (added) wedges_.push_back({int32_t(wedges_.size()), int32_t(triangle.vertex[c]), uv});
            faceWedges_[f * 3 + size_t(c)] = at->second;
        }
    }

    // Without special faces every vertex stays, used or not.
    if (!special_.empty()) {
        // Maps an input vertex to its compact number. Wedges come only from ordinary triangles,
        // whose vertices are all marked as used, so none of them meets a -1.
        std::vector<int32_t> position(V, -1);
        std::vector<Vertex*> kept;
        for (Vertex* vertex : vertices_) {
            if (!vertex->used) continue;
            position[size_t(vertex->id)] = int32_t(kept.size());
            kept.push_back(vertex);
        }
        vertices_ = std::move(kept);
        for (Wedge& wedge : wedges_)
            wedge.vertex = position[size_t(wedge.vertex)];
    }
    for (size_t p = 0; p < vertices_.size(); ++p) {
        // Saves the input index before the id is overwritten with the position in the kept list;
        // the output tables need it to find the vertex's records.
        inputIndex_.push_back(vertices_[p]->id);
        vertices_[p]->id = int32_t(p);
    }
    byId_ = vertices_;
    remaining_ = vertices_.size();

    faceStore_.resize(triangles.size());
    for (size_t f = 0; f < triangles.size(); ++f) {
        Face& face = faceStore_[f];
        face.index = int32_t(f);
        face.material = faceMaterial_[f];
        for (int c = 0; c < 3; ++c) {
            // Pointers into wedges_ are taken only now that the list has stopped growing.
            face.wedges[c] = &wedges_[size_t(faceWedges_[f * 3 + size_t(c)])];
            face.vertices[c] = byId_[size_t(face.wedges[c]->vertex)];
        }
        // Such a face keeps its triangle in the output but has no links, no step and no LOD face.
        if (face.vertices[0] == face.vertices[1] || face.vertices[1] == face.vertices[2] ||
            face.vertices[0] == face.vertices[2])
            continue;
        face.computeNormal();
        face.linked = true;
        for (int l = 0; l < 3; ++l) {
            Vertex& corner = *face.vertices[l];
            corner.faces.push_back(&face);
            corner.wedges.push_back(face.wedges[l]);
            for (int m = 0; m < 3; ++m)
                if (m != l && !contains(corner.neighbours, face.vertices[m]))
                    corner.neighbours.push_back(face.vertices[m]);
        }
    }
    materials_ = result_.lodMaterials;
    // Waits until all faces are linked, as a cost depends on every face and neighbour of the
    // vertex.
    for (Vertex* vertex : vertices_)
        computeVertexCost(*vertex);
}

// Removes vertices until none remain, numbering them downwards, and then resolves ids to those
// numbers in the tables.
LodBuildResult LodCollapseBuilder::finish(LodOrderCheck* check) {
    LodBuildResult& result = result_;
    const std::vector<SourceVertex>& records = *records_;
    const size_t V = vertexCount_;

    // Removal order: the cheapest vertex, the first of equal costs, each
    // step. A cost that is not a number is never the cheapest, but is taken
    // when it is the first remaining vertex's. Costs change only for the
    // neighbours of a removed vertex, so a heap of (cost, id) finds the
    // cheapest; an entry whose cost is no longer its vertex's is skipped.
    const size_t M = vertices_.size();
    if (check && check->expectedOrder.size() < M)
        throw std::invalid_argument("expected order shorter than the collapse steps");
    // Indexed by LOD index, but holds the target's id, since a target that is still alive has no
    // LOD index yet.
    std::vector<int32_t> collapseTarget(M, -1);
    int32_t deadTargets = 0;
    using Entry = std::pair<float, int32_t>;
    // The standard heap keeps its greatest element on top, so this reversed order puts the lowest
    // cost there and, among equal costs, the lowest id.
    const auto later = [](const Entry& a, const Entry& b) {
        return a.first != b.first ? a.first > b.first : a.second > b.second;
    };
    std::vector<Entry> heap;
    const auto push = [&heap, &later](const Vertex& vertex) {
        if (std::isnan(vertex.cost)) return;
        heap.emplace_back(vertex.cost, vertex.id);
        std::push_heap(heap.begin(), heap.end(), later);
    };
    for (const Vertex* vertex : byId_)
        push(*vertex);
    std::vector<Vertex*> touched;
    // Only moves forward, because removed vertices do not come back.
    size_t front = 0;
    for (size_t step = 0; remaining_ > 0; ++step) {
        while (!byId_[front]->alive)
            ++front;
        Vertex* removed = byId_[front];
        if (!std::isnan(removed->cost)) {
            // The first remaining vertex has an entry with its current cost, so a valid entry is
            // found before the heap runs empty. The entry used is left in place and dropped later,
            // once its vertex is no longer alive.
            for (;;) {
                const Vertex* top = byId_[size_t(heap.front().second)];
                if (top->alive && top->cost == heap.front().first) break;
                std::pop_heap(heap.begin(), heap.end(), later);
                heap.pop_back();
            }
            removed = byId_[size_t(heap.front().second)];
        }
        // The expected order overrides the builder's choice whenever its vertex is still there, so
        // later steps are compared from the same state.
        if (check) {
            const int32_t expected = check->expectedOrder[step];
            Vertex* candidate = nullptr;
            for (Vertex* vertex : byId_)
                if (vertex->alive && inputIndex_[size_t(vertex->id)] == expected) {
                    candidate = vertex;
                    break;
                }
            if (!candidate || candidate->cost != removed->cost) ++check->mismatches;
            if (candidate) {
                for (Vertex* vertex : byId_)
                    if (vertex->alive && vertex != candidate && vertex->cost == candidate->cost)
                        check->ties.emplace_back(expected, inputIndex_[size_t(vertex->id)]);
                removed = candidate;
            }
        }
        const size_t n = remaining_;
        // Numbers run down to 0: with 4 vertices the removals get 3, 2, 1, 0. The vertices left at
        // any count n are thus exactly LOD indices 0 to n - 1.
        removed->lodIndex = int32_t(n - 1);
        if (removed->target) {
            collapseTarget[n - 1] = removed->target->id;
            if (!removed->target->alive) ++deadTargets;
            // Copied before the collapse clears the list. These are the vertices whose costs are
            // recomputed and need new heap entries.
            touched = removed->neighbours;
        } else {
            touched.clear();
        }
        collapseVertex(*removed, removed->target);
        for (const Vertex* vertex : touched)
            push(*vertex);
    }
    if (check) check->deadTargets = deadTargets;
    // Every vertex has its LOD index by now, so the stored target ids can be turned into LOD
    // indices.
    result.lodVertexCollapse.resize(M);
    for (size_t i = 0; i < M; ++i)
        result.lodVertexCollapse[i] =
            collapseTarget[i] < 0 ? 0 : uint16_t(byId_[size_t(collapseTarget[i])]->lodIndex);

    buildWedgeTables();

    // Output vertices: the special ones, then the LOD vertices by LOD index.
    const size_t S = special_.size();
    // Can exceed the input vertex count, because a vertex that is both special and used counts
    // twice; hence the separate check.
    const size_t N = S + M;
    requireSixteenBits(N, "vertices");
    // Maps output positions to input vertices. With two special vertices, LOD index 0 is at
    // position 2.
    std::vector<int32_t> order(special_);
    order.resize(N);
    for (const Vertex* vertex : byId_)
        order[S + size_t(vertex->lodIndex)] = inputIndex_[size_t(vertex->id)];
    result.vertexRecords.reserve(frameCount_ * N);
    for (size_t f = 0; f < frameCount_; ++f)
        for (int32_t input : order)
            result.vertexRecords.push_back(records[f * V + size_t(input)]);
    std::vector<uint16_t> outputPosition(V, 0);
    // Later positions overwrite earlier ones, so a vertex written twice maps to its LOD copy, the
    // one the remaining triangles must use.
    for (size_t p = 0; p < N; ++p)
        outputPosition[size_t(order[p])] = uint16_t(p);
    for (MeshTriangle& triangle : result.triangles)
        for (uint16_t& vertex : triangle.vertex)
            vertex = outputPosition[vertex];
    result.frameVertexCount = int32_t(N);
    result.lodModelVertexCount = int32_t(M);
    result.lodSpecialVertexCount = int32_t(S);
    return std::move(result_);
}

// Sorts every state the wedges passed through, gives each distinct vertex and uv pair one output
// wedge, and links each state to the one it collapses into. A wedge at LOD vertex 5 that moved to
// 2 and then to 0 yields the links 5 to 2, 2 to 0, and 0 to itself.
void LodCollapseBuilder::buildWedgeTables() {
    LodBuildResult& result = result_;
    // Every state a wedge had, keyed by LOD vertex and uv.
    std::vector<Wedge> states = wedges_;
    states.insert(states.end(), wedgeHistory_.begin(), wedgeHistory_.end());
    wedgeHistory_.clear();
    struct Keyed {
        int32_t state;
        int32_t key;
    };
    std::vector<Keyed> keyed(states.size());
    for (size_t j = 0; j < states.size(); ++j) {
        Wedge& state = states[j];
        // Replaces the vertex id by its LOD index, so this must run after the last removal.
        state.vertex = byId_[size_t(state.vertex)]->lodIndex;
        keyed[j] = {int32_t(j), lodWedgeKey(state.vertex, state.uv)};
    }
    sortMeshTriangles(keyed.data(), keyed.size(),
                      [](const Keyed& a, const Keyed& b) { return compareLodWedgeKeys(a.key, b.key); });
    // A wedge's id maps to its last state in sorted order: the one before any collapse.
    std::vector<int32_t> wedgeMap(wedges_.size(), 0);
    std::vector<int32_t> output(keyed.size());
    for (size_t k = 0; k < keyed.size(); ++k) {
        const Wedge& state = states[size_t(keyed[k].state)];
        const Wedge* previous = k ? &states[size_t(keyed[k - 1].state)] : nullptr;
        // Material and wedge id are not compared, so wedges that differ only in those share one
        // output entry.
        if (!previous || previous->uv != state.uv || previous->vertex != state.vertex) {
            // Checked with the coming entry included, before its index is narrowed to 16 bits.
            requireSixteenBits(result.lodWedges.size() + 1, "wedges");
            result.lodWedges.push_back({uint16_t(state.vertex), uint8_t(state.uv & 0xFF), uint8_t(state.uv >> 8)});
        }
        output[k] = int32_t(result.lodWedges.size() - 1);
        // Later states overwrite earlier ones, so in the example above the wedge ends up mapped to
        // its entry at LOD vertex 5.
        wedgeMap[size_t(state.id)] = output[k];
    }
    // Each state points to the state after the next collapse (met just before
    // it in sorted order), the final state to itself.
    result.lodWedgeCollapse.resize(result.lodWedges.size());
    for (size_t w = 0; w < result.lodWedgeCollapse.size(); ++w)
        result.lodWedgeCollapse[w] = uint16_t(w);
    // Holds, per wedge id, the output entry of the state met last; -1 means none yet, and that
    // first state keeps pointing to itself.
    std::vector<int32_t> lastSeen(wedges_.size(), -1);
    for (size_t k = 0; k < keyed.size(); ++k) {
        int32_t& seen = lastSeen[size_t(states[size_t(keyed[k].state)].id)];
        if (seen >= 0) result.lodWedgeCollapse[size_t(output[k])] = uint16_t(seen);
        seen = output[k];
    }

    // Faces that never linked (a repeated vertex) leave no face.
    for (size_t f = 0; f < faceSteps_.size(); ++f) {
        if (faceSteps_[f] < 0) continue;
        // A step is a vertex count rather than an index, so 65535 is the highest that fits; adding
        // one makes the check refuse 65536.
        requireSixteenBits(size_t(faceSteps_[f]) + 1, "vertices");
        LodFace face;
        // Faces store their wedges as they were at full detail; lower vertex counts are reached by
        // following the collapse links.
        for (int c = 0; c < 3; ++c)
            face.wedge[c] = uint16_t(wedgeMap[size_t(faceWedges_[f * 3 + size_t(c)])]);
        face.material = uint16_t(faceMaterial_[f]);
        result.lodFaces.push_back(face);
        result.lodFaceSteps.push_back(uint16_t(faceSteps_[f]));
    }
}

// LOD vertex 3 with uv 0x0102 gives 196866. The arithmetic is unsigned so that large vertex
// numbers wrap instead of overflowing a signed value.
int32_t lodWedgeKey(int32_t lodVertex, uint16_t uv) {
    return int32_t(uint32_t(lodVertex) * 65536u + uv);
}

int compareLodWedgeKeys(int32_t a, int32_t b) {
    const int32_t difference = int32_t(uint32_t(a) - uint32_t(b));
    return (difference > 0) - (difference < 0);
}

// Uses a fresh builder per mesh, because its lists are appended to on the assumption that they
// start empty.
LodBuildResult buildLodCollapseOrder(std::vector<MeshTriangle>& triangles, const std::vector<SourceVertex>& records,
                                     int32_t vertexCount, int32_t frameCount, int32_t lodStyle, int32_t lodFrame,
                                     bool lodNoTexture, LodOrderCheck* check) {
    LodCollapseBuilder builder(lodStyle);
    builder.prepare(triangles, records, vertexCount, frameCount, lodFrame, lodNoTexture);
    return builder.finish(check);
}

} // namespace vc::compiler
