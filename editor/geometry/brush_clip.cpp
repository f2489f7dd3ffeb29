/*
 * Cuts a brush's polygons with a plane and closes the hole. Two or three markers give the plane in
 * brush space; what lies behind its normal is kept, and the opening is capped with the part of a
 * large square that lies inside a temporary BSP of the uncut solid polygons. The model-level call
 * then merges coplanar pieces and repairs the list, so the plane must already be in the brush's
 * own space when it gets there.
 */
#include "editor/geometry/brush_clip.h"

#include "editor/geometry/brush_edit.h"
#include "editor/geometry/brush_transform.h"
#include "editor/geometry/bsp_build.h"
#include "editor/geometry/model_build.h"
#include "editor/geometry/model_nodes.h"
#include "editor/geometry/poly.h"
#include "editor/geometry/vector_ops.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vc {
namespace {

using geometry::operator+;
using geometry::operator-;
using geometry::operator*;
using geometry::cross;
using geometry::dot;

float length(const Vector& v) {
    // Squares in double, which keeps large coordinates from losing digits or overflowing before
    // the root.
    return float(std::sqrt(double(v.X) * v.X + double(v.Y) * v.Y + double(v.Z) * v.Z));
}

// The large square on the plane through q with normal n that the cut is capped from.
Poly capSquare(const Vector& q, const Vector& n, float halfSize, UObject* texture) {
    // The helper axis must not be nearly parallel to n, or the cross product would shrink towards
    // zero. For n = (0, 0, 1) the X axis is taken, giving u = (0, -1, 0) and v = (1, 0, 0).
    const Vector a = std::fabs(n.Z) < 0.9f ? Vector{0, 0, 1} : Vector{1, 0, 0};
    const Vector u = safeNormal(cross(a, n));
    const Vector v = cross(n, u);
    const Vector ru = u * halfSize, rv = v * halfSize;
    Poly square;
    // The corners go round so that u cross v points along n, which makes the winding agree with
    // the stored normal.
    square.vertices = {q - ru - rv, q + ru - rv, q + ru + rv, q - ru + rv};
    square.base = square.vertices[0];
    square.normal = n;
    square.textureU = u;
    square.textureV = v;
    square.texture = texture;
    return square;
}

} // namespace

// Returns false, leaving point and normal untouched, for fewer than two markers or when the points
// span no usable plane. Markers after the third are ignored.
bool clipPlaneFromMarkers(const UObject* brush, std::span<const Vector> markers, int axis, Vector& point,
                          Vector& normal) {
    if (markers.size() < 2) return false;
    Vector third = markers[0];
    if (markers.size() == 2) {
        // With two markers the third point is the first one moved 64 units back along the axis, so
        // the plane contains that axis. For (0, 0, 0) and (128, 0, 0) with axis 2 it is (0, 0,
        // -64), and an untransformed brush gets the normal (0, 1, 0).
        float& component = axis == 0 ? third.X : axis == 1 ? third.Y : third.Z;
        component -= 64.0f;
    } else {
        third = markers[2];
    }
    const Vector b = worldToBrush(brush, markers[0]);
    const Vector d = worldToBrush(brush, markers[1]);
    const Vector f = worldToBrush(brush, third);
    // Called only for its return value, a factor on the normal: a negative one turns the normal
    // round, and with it the side that is kept.
    const float orientation = brushCoords(brush, nullptr, nullptr);
    const Vector n = cross(d - b, f - b) * orientation;
    // Written as a negated comparison so that a NaN is rejected as well as markers that coincide
    // or lie on one line.
    if (!(dot(n, n) >= 1e-4f)) return false;
    const double squared = double(n.X) * n.X + double(n.Y) * n.Y + double(n.Z) * n.Z;
    const double scale = 1.0 / std::sqrt(squared);
    point = b;
    normal = {float(n.X * scale), float(n.Y * scale), float(n.Z * scale)};
    return true;
}

// Polygons in front of the plane or lying in it are dropped, those behind are copied whole, and
// spanning ones keep their back piece.
std::vector<Poly> splitPolysByPlane(std::span<const Poly> polys, const Vector& point, const Vector& normal) {
    std::vector<Poly> kept;
    double sum[3] = {0, 0, 0};
    size_t count = 0;
    for (const Poly& poly : polys) {
        Poly front, back;
        const int side = geometry::splitByPlane(poly, point, normal, &front, &back, false);
        if (side == geometry::Back) {
            kept.push_back(poly);
        } else if (side == geometry::Spanning) {
            back.polyFlags &= ~PolyFlag::Cut;
            kept.push_back(std::move(back));
        }
        // Each kept polygon links to its own index, so none shares a link with another.
        if (side == geometry::Back || side == geometry::Spanning) kept.back().link = int32_t(kept.size() - 1);
        for (const Vector& v : poly.vertices) {
            sum[0] += v.X;
            sum[1] += v.Y;
            sum[2] += v.Z;
        }
        count += poly.vertices.size();
    }
    // Also covers an empty input, for which polys.front() below would be invalid.
    if (count == 0) return kept;

    const Vector centre{float(sum[0] / double(count)), float(sum[1] / double(count)), float(sum[2] / double(count))};
    // Large enough to reach past the solid in every direction: if the farthest vertex is 128 from
    // the centre, the half size is 2 * 128 + 256 = 512.
    float halfSize = 256.0f;
    for (const Poly& poly : polys)
        for (const Vector& v : poly.vertices)
            halfSize = std::max(halfSize, 2.0f * length(v - centre) + 256.0f);
    const Vector onPlane = centre - normal * dot(centre - point, normal);

    // The cap is the square cut down to the cross-section: what of it lies inside the solid polygons' BSP.
    UModel solid;
    UPolys solidPolys;
    solid.polys = &solidPolys;
    geometry::clear(solid, true, true);
    // Space counts as empty until a solid face is passed, so only what lies behind the brush's
    // faces is solid.
    solid.outside = 1;
    for (const Poly& poly : polys)
        if ((poly.polyFlags & (PolyFlag::NotSolid | PolyFlag::Semisolid)) == 0) solidPolys.polys.push_back(poly);
    geometry::buildBsp(solid, 0, 0, 1);

    const Poly square = capSquare(onPlane, normal, halfSize, polys.front().texture);
    // No nodes means that no polygon took part as solid; the result is then open, without a cap.
    if (!solid.nodes.empty()) {
        std::vector<Poly> cap;
        geometry::clipPolyToBsp(solid, 0, square, solid.outside != 0, cap);
        // The cap pieces share one link, the index of the first of them: after five kept polygons
        // each gets 5, which marks them as one surface.
        const int32_t link = int32_t(kept.size());
        for (Poly& piece : cap) {
            piece.polyFlags &= ~PolyFlag::Cut;
            piece.link = link;
            kept.push_back(std::move(piece));
        }
    }
    return kept;
}

namespace geometry {

// Collects the fragments that end in solid leaves. The outside state follows the same rule as in
// pointInSolid, but a polygon may go down both sides of a node.
void clipPolyToBsp(const UModel& model, int32_t node, Poly poly, bool outside, std::vector<Poly>& out) {
    // A convex brush of n faces makes a tree n deep: the descent keeps its own stack.
    struct Step {
        int32_t node;
        Poly poly;
        bool outside;
        // Nodes entered on the way here; a path longer than the tree only comes from a cycle.
        size_t depth;
    };
    std::vector<Step> steps;
    steps.push_back({node, std::move(poly), outside, 0});
    Poly front, back;
    while (!steps.empty()) {
        Step step = std::move(steps.back());
        steps.pop_back();
        if (step.node < 0) {
            // A negative index is a leaf: fragments in solid space are output, the others vanish.
            if (!step.outside) out.push_back(std::move(step.poly));
            continue;
        }
        if (size_t(step.node) >= model.nodes.size() || step.depth > model.nodes.size()) continue;
        const BspNode& n = model.nodes[size_t(step.node)];
        const bool solid = isSolidFace(n, 0);
        const bool inFront = step.outside || solid, behind = step.outside && !solid;
        const size_t depth = step.depth + 1;
        const Vector planeNormal{n.plane.X, n.plane.Y, n.plane.Z};
        // The normal times W is a point on the node's plane: (0, 0, 1) with W = 64 gives (0, 0,
        // 64).
        const int side = splitByPlane(step.poly, planeNormal * n.plane.W, planeNormal, &front, &back, false);
        switch (side) {
        case Front:
            steps.push_back({n.front, std::move(step.poly), inFront, depth});
            break;
        case Back:
            steps.push_back({n.back, std::move(step.poly), behind, depth});
            break;
        case Spanning:
            // Fragments of a cut lose their link and brushPoly, while a polygon that reaches its
            // leaf uncut keeps both.
            front.link = back.link = -1;
            front.brushPoly = back.brushPoly = -1;
            // The back piece waits: the front piece's fragments come out first.
            steps.push_back({n.back, std::move(back), behind, depth});
            steps.push_back({n.front, std::move(front), inFront, depth});
            break;
        default:
            // A polygon lying in the plane has no side of its own: facing the same way as the
            // plane it goes behind, otherwise in front.
            if (dot(step.poly.normal, planeNormal) > 0.0f)
                steps.push_back({n.back, std::move(step.poly), behind, depth});
            else
                steps.push_back({n.front, std::move(step.poly), inFront, depth});
            break;
        }
    }
}

// A closed solid needs at least four faces, hence the tests against 3. The first failure leaves
// the model as it was; the second comes after the polygons have been replaced and merged, so false
// does not always mean unchanged.
bool clipByPlane(UModel& model, const Vector& point, const Vector& normal) {
    if (!model.polys) return false;
    std::vector<Poly> clipped = splitPolysByPlane(model.polys->polys, point, normal);
    if (clipped.size() <= 3) return false;
    model.polys->polys = std::move(clipped);
    mergeCoplanars(model, false, true);
    fixupPolys(model);
    return model.polys->polys.size() > 3;
}

} // namespace geometry
} // namespace vc
