/*
 * Lays square decals on the level's surfaces and records which BSP nodes each piece touches.
 * attachDecal traces against the decal's facing, finds the surface polygon that holds the crossing
 * point, builds a square there and, if the decal asks for it, probes around for neighbouring
 * surfaces to project the corners onto. collectSurfaceNodes then clips each piece against the
 * nodes of its surface and keeps those where something is left. Pieces are stored in the world
 * under the decal's pointer until detachDecal. The clipping and node lists use shared static
 * scratch and a cache, so the code belongs on one thread.
 */
#include "engine/world/decals.h"

#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/vector_ops.h"
#include "engine/resources/resource_classes.h"
#include "engine/resources/texture.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>

namespace vc {

namespace {

using vector_ops::cross;
using vector_ops::dot;
using vector_ops::operator+;
using vector_ops::operator-;
using vector_ops::operator*;

bool inList(int32_t index, size_t size) {
    return index >= 0 && size_t(index) < size;
}

// The surface's normal and base point, when both indices hold.
struct SurfacePlane {
    Vector normal;
    Vector base;
    uint32_t polyFlags = 0;
};
// Leaves out untouched when it returns false.
bool surfacePlane(const UModel& model, int32_t surface, SurfacePlane& out) {
    if (!inList(surface, model.surfaces.size())) return false;
    const BspSurf& surf = model.surfaces[size_t(surface)];
    if (!inList(surf.normal, model.vectors.size()) || !inList(surf.base, model.points.size())) return false;
    out = {model.vectors[size_t(surf.normal)], model.points[size_t(surf.base)], surf.polyFlags};
    return true;
}

// A node's polygon read through its checked indices; count 0 when the node
// has none (no vertices, or an index that leaves a list).
struct NodePolygon {
    const UModel& model;
    int32_t first = 0;
    int32_t count = 0;
    Vector normal;

    // Sets count last, after every index has been checked, so operator[] can read the lists
    // without checks of its own for i from 0 to count - 1.
    NodePolygon(const UModel& m, int32_t node) : model(m) {
        if (!inList(node, model.nodes.size())) return;
        const BspNode& bsp = model.nodes[size_t(node)];
        if (bsp.vertexCount == 0 || bsp.firstVertex < 0) return;
        // In 64 bits, since a large firstVertex plus the count could overflow an int32_t.
        const int64_t end = int64_t(bsp.firstVertex) + bsp.vertexCount;
        if (end > int64_t(model.vertexPool.size())) return;
        if (!inList(bsp.surface, model.surfaces.size())) return;
        const int32_t normalIndex = model.surfaces[size_t(bsp.surface)].normal;
        if (!inList(normalIndex, model.vectors.size())) return;
        for (int64_t i = bsp.firstVertex; i < end; ++i)
            if (!inList(model.vertexPool[size_t(i)].point, model.points.size())) return;
        first = bsp.firstVertex;
        count = bsp.vertexCount;
        normal = model.vectors[size_t(normalIndex)];
    }
    const Vector& operator[](int32_t i) const {
        return model.points[size_t(model.vertexPool[size_t(first + i)].point)];
    }
    // The vertex ahead of i around the polygon; vertex 0 wraps to the last, so edge i runs from
    // before(i) to vertex i.
    const Vector& before(int32_t i) const { return (*this)[i == 0 ? count - 1 : i - 1]; }
};

// The point where the line from start to end meets the plane; false when the
// line runs parallel to it.
bool linePlane(const Vector& start, const Vector& end, const Vector& normal, const Vector& base, Vector& at) {
    // The crossing is not limited to the segment: t may fall outside 0 to 1. From Z 10 to Z -10
    // against the plane Z = 0, along is -20 and t is -10 / -20 = 0.5.
    const float along = dot(normal, end - start);
    if (along == 0.0f) return false;
    const float t = dot(base - start, normal) / along;
    at = start + (end - start) * t;
    // A nearly parallel line can pass the zero test and still overflow.
    return std::isfinite(at.X) && std::isfinite(at.Y) && std::isfinite(at.Z);
}

// Normalised when long enough to be, else as it stands.
Vector normalisedOrSelf(const Vector& v) {
    // The limit is on the squared length, so vectors shorter than about 0.0001 are not divided.
    const float lengthSq = dot(v, v);
    return lengthSq >= 1e-8f ? v * (1.0f / std::sqrt(lengthSq)) : v;
}

Vector normalisedOrZero(const Vector& v) {
    const float lengthSq = dot(v, v);
    return lengthSq >= 1e-8f ? v * (1.0f / std::sqrt(lengthSq)) : Vector{};
}

float length(const Vector& v) {
    return std::sqrt(dot(v, v));
}

constexpr size_t kMaxClipPoints = 1024;

// The clip of one edge plane; `next` is scratch taken over by the polygon.
void clipToPlane(std::vector<Vector>& polygon, std::vector<Vector>& next, const Vector& q, float w) {
    // Keeps the part of the polygon where q·p >= w, walking its edges in order, so the points must
    // run around the outline.
    next.clear();
    const size_t n = polygon.size();
    for (size_t j = 0; j < n; ++j) {
        const Vector& pj = polygon[j];
        const Vector& pk = polygon[j + 1 == n ? 0 : j + 1];
        const float dj = dot(q, pj) - w;
        const float dk = dot(q, pk) - w;
        if (dj >= 0.0f) next.push_back(pj);
        // Both tests are strict: a corner exactly on the plane was already kept above and must not
        // be added again as a crossing.
        if ((dj > 0.0f && dk < 0.0f) || (dj < 0.0f && dk > 0.0f)) {
            // With pj 3 in front and pk 1 behind, t is -3 / -4 = 0.75 of the way to pk. The length
            // of q cancels out, so it need not be a unit vector.
            const float t = (w - dot(q, pj)) / dot(q, pk - pj);
            next.push_back(pj + (pk - pj) * t);
        }
    }
    polygon.swap(next);
}

// Cuts the polygon by every edge of the node in turn. The sign decides which side of the edges
// survives; a node without a polygon leaves nothing.
void clipWith(const NodePolygon& node, std::vector<Vector>& polygon, float sign) {
    if (node.count == 0) {
        polygon.clear();
        return;
    }
    // The engine thread alone clips; one scratch list serves every call.
    static std::vector<Vector> next;
    for (int32_t i = 0; i < node.count && !polygon.empty(); ++i) {
        const Vector& v = node[i];
        // Lies in the node's plane, square to the edge. For an edge along +X and a normal along +Z
        // it points to -Y, which is outward for a counter-clockwise polygon.
        const Vector q = cross(v - node.before(i), node.normal) * sign;
        clipToPlane(polygon, next, q, dot(q, v));
        // A convex polygon gains at most one point a pass; only a folded
        // caller polygon could keep growing, and that is no polygon to draw.
        if (polygon.size() > kMaxClipPoints) polygon.clear();
    }
}

} // namespace

// Walks the chain of coplanar nodes and returns the surface of the first polygon around the point,
// or -1. It tests edges only, so the point is expected to lie in the node's plane already.
int32_t surfaceContainingPoint(const UModel& model, int32_t node, const Vector& point) {
    // The chain's links come from the package: a cycle must end too.
    for (size_t steps = 0; inList(node, model.nodes.size()) && steps < model.nodes.size(); ++steps) {
        const BspNode& bsp = model.nodes[size_t(node)];
        const NodePolygon polygon(model, node);
        if (polygon.count > 0) {
            float previous = 0.0f;
            bool inside = true;
            for (int32_t i = 0; i < polygon.count; ++i) {
                const Vector& v = polygon[i];
                const Vector c = cross(v - polygon.before(i), polygon.normal);
                const float value = dot(c, point) - dot(c, v);
                // Inside means that the point is on the same side of neighbouring edges, whichever
                // way the polygon is wound. A zero, from a point on an edge's line, agrees with
                // either sign.
                if ((value < 0.0f && previous > 0.0f) || (value > 0.0f && previous < 0.0f)) {
                    inside = false;
                    break;
                }
                previous = value;
            }
            if (inside) return bsp.surface;
        }
        node = bsp.coplanar;
    }
    return -1;
}

void clipPolygonToNode(const UModel& model, int32_t node, std::vector<Vector>& polygon, float sign) {
    clipWith(NodePolygon(model, node), polygon, sign);
}

void clipPolygonToNodeForward(const UModel& model, int32_t node, std::vector<Vector>& polygon) {
    clipWith(NodePolygon(model, node), polygon, 1.0f);
}

// Picks the sign that keeps the inside, whatever the winding, by asking on which side of the first
// edge the centre lies.
void clipPolygonToNodeOriented(const UModel& model, int32_t node, std::vector<Vector>& polygon) {
    const NodePolygon nodePolygon(model, node);
    float sign = 1.0f;
    if (nodePolygon.count > 0) {
        Vector centre{};
        for (int32_t i = 0; i < nodePolygon.count; ++i)
            centre = centre + nodePolygon[i];
        centre = centre * (1.0f / float(nodePolygon.count));
        const Vector& v = nodePolygon[0];
        const Vector q = cross(v - nodePolygon.before(0), nodePolygon.normal);
        // For the square (0,0), (1,0), (1,1), (0,1) with its normal along +Z, the first edge gives
        // q = (-1, 0, 0); the centre scores -0.5, so the sign turns to -1.
        if (dot(q, centre) - dot(q, v) < 0.0f) sign = -1.0f;
    }
    clipWith(nodePolygon, polygon, sign);
}

// The seed is fixed, so each run draws the same sequence. Results lie in 0 to just under 1: the
// largest generator values round up to 2^32 as floats and would otherwise give 1.
float decalRandom() {
    static std::mt19937 generator(5150);
    const float value = float(generator()) * 0x1p-32f;
    return value >= 1.0f ? 0.99999994f : value;
}

void World::detachDecal(const UObject* decal) {
    decals.erase(decal);
}

// Creates an empty list when the decal has none; findDecalPieces gives null instead and adds
// nothing.
std::vector<DecalPiece>& World::decalPiecesOf(const UObject* decal) {
    return decals[decal];
}

const std::vector<DecalPiece>* World::findDecalPieces(const UObject* decal) const {
    auto found = decals.find(decal);
    return found == decals.end() ? nullptr : &found->second;
}

// Appends to piece.nodes, so surface and corners must be set beforehand.
void World::collectSurfaceNodes(const UModel& model, DecalPiece& piece) {
    SurfaceNodeCache& cache = surfaceNodes;
    // The lists of nodes per surface are rebuilt when the model, its revision or its surface count
    // differs; otherwise many decals share one pass over the nodes.
    if (cache.model != &model || cache.revision != model.revision || cache.lists.size() != model.surfaces.size()) {
        cache.model = &model;
        cache.revision = model.revision;
        cache.lists.resize(model.surfaces.size());
        for (std::vector<int32_t>& list : cache.lists)
            list.clear();
        for (size_t i = 0; i < model.nodes.size(); ++i) {
            const int32_t surface = model.nodes[i].surface;
            if (inList(surface, cache.lists.size())) cache.lists[size_t(surface)].push_back(int32_t(i));
        }
    }
    if (!inList(piece.surface, cache.lists.size())) return;
    static std::vector<Vector> square;
    for (int32_t node : cache.lists[size_t(piece.surface)]) {
        if (model.nodes[size_t(node)].vertexCount == 0) continue;
        // A fresh copy for each node, because clipping cuts the square down in place.
        square.assign(piece.corners.begin(), piece.corners.end());
        // Oriented, as the renderer clips: the forward sign keeps only the
        // outside of a polygon wound as the level build winds (counter-
        // clockwise about its normal), which would leave every piece bare.
        clipPolygonToNodeOriented(model, node, square);
        if (!square.empty()) piece.nodes.push_back(node);
    }
}

// Returns false before adding any piece when the trace or a surface test fails; after that it
// returns true, even if no neighbour was wrapped. Calling it again for the same decal adds to the
// earlier pieces.
bool World::attachDecal(UObject* decal, float traceDistance, const Vector& direction) {
    const UModel* model = level ? level->model : nullptr;
    if (!decal || !model || model->nodes.empty()) return false;
    auto* texture = dynamic_cast<UTexture*>(readField<UObject*>(decal, offsets::Actor::Texture));
    if (!texture) return false;
    objects::ensureLoaded(texture);

    // Capped at 4 and written back to the decal; the level squared is the number of probes, so at
    // most 16.
    uint8_t levels = readField<uint8_t>(decal, offsets::Decal::MultiDecalLevel);
    if (levels > 4) {
        levels = 4;
        writeField<uint8_t>(decal, offsets::Decal::MultiDecalLevel, levels);
    }

    // The facing at full precision, not the quantised sines of rotations.
    const Rotator rotation = readField<Rotator>(decal, offsets::Actor::Rotation);
    constexpr float kRadiansPerUnit = float(2.0 * 3.14159265358979323846 / 65536.0);
    // The cast wraps negative angles into one turn: 16384 is a quarter turn, and -16384 becomes
    // 49152, three quarters.
    const float pitch = float(uint16_t(rotation.Pitch)) * kRadiansPerUnit;
    const float yaw = float(uint16_t(rotation.Yaw)) * kRadiansPerUnit;
    const Vector facing{std::cos(yaw) * std::cos(pitch), std::sin(yaw) * std::cos(pitch), std::sin(pitch)};
    // Opposite to the facing: the decal looks away from the surface it is put on.
    const Vector traceDir = normalisedOrSelf(Vector{} - facing);

    Vector turn = direction;
    const bool random = vector_ops::isZero(turn);
    if (random) {
        Vector drawn;
        // Draws again until the point falls inside the unit ball; taking any point of the cube
        // would favour directions towards its corners.
        do {
            const float a = decalRandom(), b = decalRandom(), c = decalRandom();
            drawn = {2.0f * a - 1.0f, 2.0f * b - 1.0f, 2.0f * c - 1.0f};
        } while (dot(drawn, drawn) > 1.0f);
        const float lengthSq = dot(drawn, drawn);
        turn = lengthSq >= 1e-8f ? drawn * float(1.0 / std::sqrt(double(lengthSq))) : Vector{};
    }

    const Vector start = readField<Vector>(decal, offsets::Actor::Location);
    const Vector end = start + traceDir * traceDistance;
    auto traceLevel = [&](TraceHit& hit, const Vector& from, const Vector& to) {
        if (decalTraceObserver) decalTraceObserver(from, to);
        return lineCheckLevel(hit, from, to, {}, 0x06);
    };
    TraceHit hit;
    if (!traceLevel(hit, start, end) || !inList(hit.node, model->nodes.size())) return false;
    SurfacePlane plane;
    Vector point;
    if (!surfacePlane(*model, model->nodes[size_t(hit.node)].surface, plane) ||
        !linePlane(start, end, plane.normal, plane.base, point))
        return false;
    // The hit node may share its plane with others, so the polygon that really holds the point
    // decides the surface, and the plane is then read again from that one.
    const int32_t surface = surfaceContainingPoint(*model, hit.node, point);
    if (surface < 0 || !surfacePlane(*model, surface, plane)) return false;
    const Vector normal = plane.normal;
    if (dot(facing, normal) == 0.0f) return false;
    if (!linePlane(start, end, normal, plane.base, point)) return false;
    if (std::abs(dot(plane.base - point, normal)) > 0.001f) return false;
    // Surfaces with either of these flag bits take no decal, here or among the wrapped ones below.
    if (plane.polyFlags & 0x600) return false;

    // Asked for only now, so a failed attach leaves no empty list behind.
    std::vector<DecalPiece>& pieces = decalPiecesOf(decal);
    std::vector<int32_t> covered;
    covered.reserve(pieces.size() + 1);
    // Surfaces from earlier attaches count as covered, which keeps the probes from wrapping onto
    // them again.
    for (const DecalPiece& piece : pieces)
        covered.push_back(piece.surface);
    covered.push_back(surface);

    const float width = float(textureWidth(*texture));
    const float scale = readField<float>(decal, offsets::Actor::DrawScale);
    // Distance from centre to corner: width 64 at scale 1 gives sqrt(2048), about 45.25, and
    // corners that far out on two perpendicular axes make a square of side 64.
    const float halfDiagonal = std::sqrt(width * (width * scale * scale) * 0.5f);

    // Drops the part along the normal, leaving the turn flat in the surface.
    Vector axisA = turn - normal * dot(turn, normal);
    Vector axisB;
    const bool sizeable =
        std::abs(axisA.X) >= 0.0001f || std::abs(axisA.Y) >= 0.0001f || std::abs(axisA.Z) >= 0.0001f;
    if (sizeable && random) {
        axisB = cross(normal, axisA);
    } else if (sizeable) {
        const Vector unit = normalisedOrSelf(axisA);
        const Vector side = normalisedOrSelf(cross(normal, axisA));
        // The axes point at corners, so a given direction is turned by 45 degrees both ways; the
        // middle of the edge between the first two corners then lies along it.
        axisA = unit + side;
        axisB = unit - side;
    } else {
        // The given direction runs along the normal and says nothing about the turn, so the
        // surface's base point supplies one.
        if (!random) {
            const Vector toBase = plane.base - point;
            axisA = toBase - normal * dot(toBase, normal);
        }
        axisB = cross(normal, axisA);
    }
    axisA = normalisedOrSelf(axisA) * halfDiagonal;
    axisB = normalisedOrSelf(axisB) * halfDiagonal;

    DecalPiece first;
    first.surface = surface;
    // In order around the square, as clipping and the side vectors below expect.
    first.corners = {point + axisA, point + axisB, point - axisA, point - axisB};
    collectSurfaceNodes(*model, first);
    pieces.push_back(std::move(first));
    // Copies: pieces may grow while the wrapping adds to it.
    const std::array<Vector, 4> corners = pieces.back().corners;

    if (levels > 0) {
        const Vector unitNormal = normalisedOrSelf(normal);
        const Vector side1 = corners[1] - corners[0];
        const Vector side3 = corners[3] - corners[0];
        const float normalLength = length(normal);
        for (int32_t a = 0; a < levels; ++a) {
            for (int32_t b = 0; b < levels; ++b) {
                // Steps run from 1 / levels to 1: level 2 probes at 0.5 and 1 along both sides,
                // and level 1 probes just the corner opposite corners[0].
                const Vector probe = corners[0] + side1 * float(double(a + 1) / levels) +
                                     side3 * float(double(b + 1) / levels);
                // Reaches 16 units to either side of the square, so surfaces that step or tilt
                // away from it can be found.
                const Vector from = probe + unitNormal * 16.0f, to = probe - unitNormal * 16.0f;
                TraceHit probeHit;
                if (!traceLevel(probeHit, from, to) || !inList(probeHit.node, model->nodes.size())) continue;
                SurfacePlane hitPlane;
                Vector crossing;
                if (!surfacePlane(*model, model->nodes[size_t(probeHit.node)].surface, hitPlane) ||
                    !linePlane(from, to, hitPlane.normal, hitPlane.base, crossing))
                    continue;
                const int32_t other = surfaceContainingPoint(*model, probeHit.node, crossing);
                SurfacePlane otherPlane;
                if (other < 0 || std::find(covered.begin(), covered.end(), other) != covered.end() ||
                    !surfacePlane(*model, other, otherPlane) || (otherPlane.polyFlags & 0x600))
                    continue;
                const Vector& n2 = otherPlane.normal;
                const float cosine = dot(n2, normal) / (length(n2) * normalLength);
                // Allows up to about 45 degrees between the planes, with normals pointing either
                // way. Written as a negation so that a NaN is skipped too, and it keeps
                // dot(normal, n2) away from zero in the division below.
                if (!(std::abs(cosine) > 0.7f)) continue;
                covered.push_back(other);
                DecalPiece wrapped;
                wrapped.surface = other;
                for (size_t k = 0; k < 4; ++k) {
                    const Vector& corner = corners[k];
                    const Vector back = corner - normal;
                    // x1 is the corner slid along the first normal onto the other plane, x2 the
                    // nearest point of that plane.
                    const Vector x1 = back + normal * (dot(otherPlane.base - back, n2) / dot(normal, n2));
                    const Vector x2 = corner + n2 * (dot(otherPlane.base - corner, n2) / dot(n2, n2));
                    const float d1 = length(corner - x1), d2 = length(corner - x2);
                    const Vector u = normalisedOrZero(x2 - x1);
                    // Moves from x2 towards x1 when cosine is positive. With cosine 0.8 and x2 at
                    // distance 8, x1 is at 10 and the shift is 12.5 - 10 = 2.5. On parallel planes
                    // x1 and x2 coincide, u is zero and the corner is x2.
                    wrapped.corners[k] = x2 - u * (d1 / cosine - d2 / cosine);
                }
                collectSurfaceNodes(*model, wrapped);
                pieces.push_back(std::move(wrapped));
            }
        }
    }
    return true;
}

} // namespace vc
