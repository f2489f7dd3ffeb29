/*
 * Makes the polygons and records that describe the space of a BSP leaf. A region is a list of
 * faces whose back sides enclose a convex space: it can start as the world cube, further faces are
 * clipped to it and recorded once for each side, and the faces of a finished region become a hull
 * record. Lists hold pointers into the caller's store, which must outlive them.
 */
#include "editor/geometry/bounds.h"

#include "editor/geometry/poly.h"
#include "editor/geometry/vector_ops.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

namespace vc::geometry {
namespace {

constexpr float kWorld = 32768.0f;
// Faces above this many vertices are halved before they are cut further.
constexpr size_t kMaxClipVertices = 13;

} // namespace

void addWorldCube(PolyStore& store, PolyList& region) {
    const float w = kWorld;
    const Vector faces[6][5] = {
        {{0, 0, 1}, {-w, -w, w}, {w, -w, w}, {w, w, w}, {-w, w, w}},
        {{0, 0, -1}, {-w, w, -w}, {w, w, -w}, {w, -w, -w}, {-w, -w, -w}},
        {{0, 1, 0}, {-w, w, -w}, {-w, w, w}, {w, w, w}, {w, w, -w}},
        {{0, -1, 0}, {w, -w, -w}, {w, -w, w}, {-w, -w, w}, {-w, -w, -w}},
        {{1, 0, 0}, {w, w, -w}, {w, w, w}, {w, -w, w}, {w, -w, -w}},
        {{-1, 0, 0}, {-w, -w, -w}, {-w, -w, w}, {-w, w, w}, {-w, w, -w}},
    };
    for (const auto& face : faces) {
        Poly& poly = store.emplace_back();
        poly.normal = face[0];
        // Entry 0 of a row is the normal and entries 1 to 4 are the corners; face + 5 is the
        // exclusive end.
        poly.vertices.assign(face + 1, face + 5);
        poly.base = poly.vertices[0];
        region.push_back(&poly);
    }
}

int clipFaceToRegion(const PolyList& region, PolyList& front, PolyList& back, size_t start, Poly face,
                     PolyStore& store) {
    int recorded = 0;
    // The back piece changes places with the face, so both keep their storage from cut to cut.
    Poly frontPiece, backPiece;
    for (size_t i = start; i < region.size(); ++i) {
        if (face.vertices.size() > kMaxClipVertices) {
            Poly second;
            splitInHalf(face, second);
            // The second half starts at plane i, not at `start`: the planes before i have already
            // cut it as part of the whole face.
            recorded += clipFaceToRegion(region, front, back, i, std::move(second), store);
        }
        int side = split(face, region[i]->base, region[i]->normal, &frontPiece, &backPiece);
        // Nothing of this piece is inside, but halves split off earlier may have been recorded, so
        // their count is returned instead of 0.
        if (side == Front) return recorded;
        if (side == Spanning) std::swap(face, backPiece);
    }
    // The reversed copy is made first, since the face is moved away below. Its reference survives
    // the second emplace_back because a deque does not relocate elements when it grows at the end.
    Poly& reversed = store.emplace_back(face);
    flip(reversed);
    // Unsigned arithmetic wraps where signed addition could overflow. A brushPoly of 5 becomes
    // 0x40000005.
    reversed.brushPoly = int32_t(uint32_t(reversed.brushPoly) + uint32_t(kReversedFace));
    front.push_back(&reversed);
    back.push_back(&store.emplace_back(std::move(face)));
    return recorded + 1;
}

// Values keep the order of their first appearance: 4, -1, 4, 7 gives 4, 7, -1 and then the six box
// entries, nine in all.
int32_t appendLeafHull(std::vector<int32_t>& leafHulls, const PolyList& faces) {
    const int32_t start = int32_t(leafHulls.size());
    for (size_t i = 0; i < faces.size(); ++i) {
        int32_t node = faces[i]->brushPoly;
        if (node == -1) continue;
        bool earlier = std::any_of(faces.begin(), faces.begin() + std::ptrdiff_t(i),
                                   [&](const Poly* face) { return face->brushPoly == node; });
        if (!earlier) leafHulls.push_back(node);
    }
    leafHulls.push_back(-1);
    Vector min{INFINITY, INFINITY, INFINITY}, max{-INFINITY, -INFINITY, -INFINITY};
    bool any = false;
    for (const Poly* face : faces) {
        for (const Vector& p : face->vertices) {
            takeIn(min, max, p);
            any = true;
        }
    }
    // Without vertices the limits would still be infinite.
    if (!any) min = max = {};
    const float box[6] = {min.X, min.Y, min.Z, max.X, max.Y, max.Z};
    for (float value : box)
        leafHulls.push_back(std::bit_cast<int32_t>(value));
    return start;
}

} // namespace vc::geometry
