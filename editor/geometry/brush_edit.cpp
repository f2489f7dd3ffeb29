// Vertex, edge and face editing of brush polygons. Vertices are named by
// position: every polygon with a vertex at a position shares an edit of it.
// The matching scans look only at the grid cells around a position instead
// of every earlier position; they return what the full scans return.

#include "editor/geometry/brush_edit.h"

#include "editor/geometry/brush_transform.h"
#include "editor/geometry/bsp_build.h"
#include "editor/geometry/builder_brush.h"
#include "editor/geometry/point_grid.h"
#include "editor/geometry/poly.h"
#include "editor/geometry/vector_ops.h"

#include <cmath>

namespace vc {
namespace {

using geometry::operator+;
using geometry::operator-;
using geometry::operator*;
using geometry::cross;
using geometry::dot;

// 0.1 squared in single precision.
constexpr float kMatchSquared = 0.010000001f;
// The grid is built with the match radius, but it only proposes candidates; sameBrushVertex makes
// the decision. Keep this value in step with kMatchSquared.
constexpr float kMatchDistance = 0.1f;
constexpr float kNoHit = kPickPolyNoHit;

size_t vertexCount(const std::vector<Poly>& polys) {
    size_t count = 0;
    for (const Poly& poly : polys)
        count += poly.vertices.size();
    return count;
}

// The visitor has no way to end the walk, so found is carried along and skips the remaining
// comparisons after the first match.
bool matchesAny(const geometry::PointGrid& grid, const Vector& v) {
    bool found = false;
    grid.visitNear(v, [&](int32_t, const Vector& q) { found = found || sameBrushVertex(q, v); });
    return found;
}

geometry::PointGrid gridOf(std::span<const Vector> positions) {
    geometry::PointGrid grid(kMatchDistance, positions.size());
    for (const Vector& p : positions)
        grid.add(p);
    return grid;
}

// Applies change to every vertex matching one of the positions; how many.
template <typename Change> int32_t changeMatching(UModel& model, std::span<const Vector> positions, Change change) {
    if (!model.polys) return 0;
    const geometry::PointGrid grid = gridOf(positions);
    int32_t count = 0;
    for (Poly& poly : model.polys->polys)
        for (Vector& v : poly.vertices)
            if (matchesAny(grid, v)) {
                // Each vertex is tested once, at its old position, so a moved vertex is not caught
                // again by another listed position. With positions (0,0,0) and (8,0,0) and an
                // offset of (8,0,0), the vertex at 0 ends at 8, not 16. The count is of polygon
                // corners: a cube corner shared by three faces counts 3.
                v = change(v);
                ++count;
            }
    return count;
}

} // namespace

// The match is not transitive: of points at 0, 0.08 and 0.16 on a line, the middle one matches
// both others, but the outer two do not match. Results of the unique lists therefore depend on the
// order of the vertices.
bool sameBrushVertex(const Vector& a, const Vector& b) {
    const float dx = a.X - b.X, dy = a.Y - b.Y, dz = a.Z - b.Z;
    return dx * dx + dy * dy + dz * dz < kMatchSquared;
}

// Intersects the ray with the plane through the first vertex, then checks that the hit lies on the
// same side of every edge. That side test assumes a convex polygon. t may be written even when the
// result is false, so read it only after true.
bool rayHitsPoly(const Poly& poly, const Vector& origin, const Vector& direction, float limit, float& t) {
    const std::vector<Vector>& v = poly.vertices;
    if (v.size() < 3) return false;
    const Vector& n = poly.normal;
    const float d = dot(direction, n);
    // Rejects rays nearly parallel to the plane; the negated comparison also rejects NaN.
    if (!(std::fabs(d) >= 1e-6f)) return false;
    t = dot(v[0] - origin, n) / d;
    if (!(t > 0.0f) || !(t < limit)) return false;
    const Vector hit = origin + direction * t;
    bool allAbove = true, allBelow = true;
    for (size_t j = 0; j < v.size(); ++j) {
        const Vector& a = v[j];
        const Vector& b = v[(j + 1) % v.size()];
        // The edge length times the hit's distance from the edge line, signed. The slack of 0.01
        // is thus 0.001 units on an edge 10 units long.
        const float s = dot(cross(b - a, hit - a), n);
        allAbove = allAbove && s >= -0.01f;
        allBelow = allBelow && s <= 0.01f;
    }
    // Accepting either sign makes the test independent of the winding relative to the normal.
    return allAbove || allBelow;
}

int32_t pickPoly(std::span<const Poly> polys, const Vector& origin, const Vector& direction, float& distance) {
    distance = kNoHit;
    int32_t result = -1;
    for (size_t i = 0; i < polys.size(); ++i) {
        float t = 0;
        // The best distance so far is the limit, so a later polygon must be strictly nearer; on a
        // tie the lower index stays.
        if (!rayHitsPoly(polys[i], origin, direction, distance, t)) continue;
        distance = t;
        result = int32_t(i);
    }
    return result;
}

void snapBrushVertices(UObject* brush, const Vector& grid) {
    UModel* model = geometry::brushModel(brush);
    if (!model) return;
    // A scale with a zero component has no inverse, and worldToBrush would flatten the vertices.
    if (brushCoords(brush, nullptr, nullptr) == 0.0f) return;
    const float spacing[3] = {grid.X, grid.Y, grid.Z};
    for (Poly& poly : model->polys->polys)
        for (Vector& v : poly.vertices) {
            Vector world = brushToWorld(brush, v);
            float* axes[3] = {&world.X, &world.Y, &world.Z};
            // On a grid of 16, 37 becomes 32 (2.31 rounds to 2). std::round takes halves away from
            // zero, so 24 becomes 32 and -24 becomes -32.
            for (int axis = 0; axis < 3; ++axis)
                if (spacing[axis] > 0.0f) *axes[axis] = std::round(*axes[axis] / spacing[axis]) * spacing[axis];
            v = worldToBrush(brush, world);
        }
    // Snapping can collapse vertices onto each other or bend a polygon out of its plane, so the
    // list is repaired afterwards.
    geometry::fixupPolys(*model);
}

namespace geometry {

std::vector<Vector> uniqueVertices(const UModel& model) {
    std::vector<Vector> unique;
    if (!model.polys) return unique;
    PointGrid grid(kMatchDistance, vertexCount(model.polys->polys) / 2);
    for (const Poly& poly : model.polys->polys)
        for (const Vector& v : poly.vertices)
            if (!matchesAny(grid, v)) {
                unique.push_back(v);
                grid.add(v);
            }
    return unique;
}

std::vector<BrushEdge> uniqueEdges(const UModel& model) {
    std::vector<BrushEdge> edges;
    if (!model.polys) return edges;
    // Edge e's start is point 2e of the grid and its end point 2e + 1.
    PointGrid grid(kMatchDistance, vertexCount(model.polys->polys));
    for (const Poly& poly : model.polys->polys) {
        const std::vector<Vector>& v = poly.vertices;
        for (size_t i = 0; i < v.size(); ++i) {
            const Vector& start = v[i];
            const Vector& end = v[(i + 1) % v.size()];
            bool listed = false;
            grid.visitNear(start, [&](int32_t index, const Vector& q) {
                if (listed || !sameBrushVertex(q, start)) return;
                // Point 7 is the end of edge 3, so its partner to compare with the new end is that
                // edge's start. This is how an edge walked the other way by a neighbour is
                // recognised.
                const BrushEdge& other = edges[size_t(index) / 2];
                listed = sameBrushVertex(index % 2 == 0 ? other.second : other.first, end);
            });
            if (listed) continue;
            // One edge and two points are added together, start first; the index arithmetic above
            // depends on it.
            edges.emplace_back(start, end);
            grid.add(start);
            grid.add(end);
        }
    }
    return edges;
}

int32_t moveMatchingVertices(UModel& model, std::span<const Vector> positions, const Vector& offset) {
    return changeMatching(model, positions, [&](const Vector& v) { return v + offset; });
}

int32_t replaceVertices(UModel& model, std::span<const Vector> positions,
                        const std::function<Vector(const Vector&)>& replace) {
    // Without a function a match has nothing to become: nothing changes.
    if (!replace) return 0;
    return changeMatching(model, positions, replace);
}

// Compares vertex counts first, then looks for a match for every position, so neither the starting
// vertex nor the winding matters.
int32_t findPolyByVertices(const UModel& model, std::span<const Vector> positions) {
    if (!model.polys) return -1;
    const std::vector<Poly>& polys = model.polys->polys;
    for (size_t i = 0; i < polys.size(); ++i) {
        const std::vector<Vector>& v = polys[i].vertices;
        if (v.size() != positions.size()) continue;
        bool all = true;
        for (const Vector& p : positions) {
            bool found = false;
            for (const Vector& q : v)
                if (sameBrushVertex(q, p)) {
                    found = true;
                    break;
                }
            if (!found) {
                all = false;
                break;
            }
        }
        if (all) return int32_t(i);
    }
    return -1;
}

// Builds a new list and swaps it in, so polygon indices and references held by a caller are stale
// afterwards.
void fixupPolys(UModel& model) {
    if (!model.polys) return;
    std::vector<Poly> repaired;
    repaired.reserve(model.polys->polys.size());
    for (const Poly& source : model.polys->polys) {
        Poly poly = source;
        poly.polyFlags &= ~(PolyFlag::Grouped | PolyFlag::Cut);
        if (removeDuplicateVertices(poly) < 3) continue;
        if (computeNormal(poly) == 0) continue;
        const std::vector<Vector>& v = poly.vertices;
        bool planar = true;
        // Flat means every vertex is within 0.1 of the plane through the first vertex, measured
        // along the fresh normal.
        for (const Vector& p : v)
            planar = planar && std::fabs(dot(p - v[0], poly.normal)) < 0.1f;
        if (planar) {
            // Must come before the move, because v refers to this polygon's own vertices.
            poly.base = v[0];
            repaired.push_back(std::move(poly));
            continue;
        }
        // A bent quad becomes the triangles (0, 1, 2) and (0, 2, 3), which keep its other
        // properties; a triangle without a usable normal is left out.
        for (size_t k = 2; k < v.size(); ++k) {
            Poly triangle = poly;
            triangle.vertices = {v[0], v[k - 1], v[k]};
            if (computeNormal(triangle) == 0) continue;
            triangle.base = v[0];
            repaired.push_back(std::move(triangle));
        }
    }
    model.polys->polys = std::move(repaired);
    linkCoplanarPolys(model, true);
}

bool extrudeFace(UModel& model, uint32_t index, const Vector& offset) {
    if (!model.polys || index >= model.polys->polys.size() || dot(offset, offset) < 1e-4f) return false;
    std::vector<Poly>& polys = model.polys->polys;
    // A copy, since both paths below change or reallocate the list while still reading the
    // original corners.
    const Poly face = polys[index];
    // Inward or sideways: every polygon that shares the face's corners is stretched or shortened
    // with it, and no sides are needed.
    if (dot(offset, face.normal) <= 0.0f) {
        moveMatchingVertices(model, face.vertices, offset);
        fixupPolys(model);
        return true;
    }

    const std::vector<Vector>& v = face.vertices;
    const size_t firstSide = polys.size();
    for (size_t j = 0; j < v.size(); ++j) {
        const Vector& a = v[j];
        const Vector& b = v[(j + 1) % v.size()];
        Poly side;
        side.polyFlags = face.polyFlags;
        side.actor = face.actor;
        side.texture = face.texture;
        side.itemName = face.itemName;
        side.link = face.link;
        side.brushPoly = face.brushPoly;
        side.base = a;
        side.vertices = {a, b, b + offset, a + offset};
        finalize(side);
        polys.push_back(std::move(side));
    }
    // Taken only after the sides are appended, because push_back may reallocate the list.
    Poly& moved = polys[index];
    for (Vector& p : moved.vertices)
        p = p + offset;
    moved.base = moved.base + offset;

    // Each side joins the coplanar neighbour it continues, so the merge makes them one.
    for (size_t i = 0; i < polys.size(); ++i)
        polys[i].link = int32_t(i);
    for (size_t r = firstSide; r < polys.size(); ++r) {
        const Poly& side = polys[r];
        for (size_t s = 0; s < polys.size(); ++s) {
            Poly& other = polys[s];
            // Only a polygon that still has its own link can join, and only with the same texture.
            // Raising a cube's top first gives 10 polygons; the four sides can merge into the
            // walls below only where the textures agree.
            if (s == r || other.link != int32_t(s) || other.texture != side.texture) continue;
            if (dot(other.normal, side.normal) >= 0.9999f &&
                std::fabs(dot(other.base - side.base, side.normal)) < 0.001f)
                other.link = side.link;
        }
    }
    mergeCoplanars(model, false, true);
    // Also replaces the temporary links used for the merge.
    fixupPolys(model);
    return true;
}

} // namespace geometry
} // namespace vc
