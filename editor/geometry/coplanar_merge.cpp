#include "editor/geometry/bsp_build.h"

#include "editor/geometry/poly.h"
#include "editor/geometry/vector_ops.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vc::geometry {
namespace {

constexpr size_t kMaxMergedVertices = 16;
constexpr float kSamePoint = 0.002f;

bool sameGroup(const Poly& l, const Poly& q, bool ignoreTextures) {
    if (q.link != l.link) return false;
    const float d = dot(q.base - l.base, l.normal);
    if (!(d > -0.001f && d < 0.001f)) return false;
    if (!(dot(l.normal, q.normal) > 0.9999f)) return false;
    return ignoreTextures || (withinOnEveryAxis(q.textureU, l.textureU, 4e-4f) &&
                              withinOnEveryAxis(q.textureV, l.textureV, 4e-4f));
}

// Joins u to o across an edge they share; true when o took the merged vertices.
bool mergePair(Poly& o, Poly& u) {
    const std::vector<Vector>& ov = o.vertices;
    const std::vector<Vector>& uv = u.vertices;
    const size_t no = ov.size(), nu = uv.size();
    // Fewer than 3 vertices would make the count of U's vertices taken negative.
    if (no < 3 || nu < 3 || no + nu > kMaxMergedVertices) return false;
    auto match = [](const Vector& a, const Vector& b) { return withinOnEveryAxis(a, b, kSamePoint); };
    size_t m = 0, e = 0;
    bool found = false;
    for (m = 0; m < no && !found; ++m)
        for (e = 0; e < nu; ++e)
            if (match(ov[m], uv[e])) {
                found = true;
                break;
            }
    if (!found) return false;
    --m;
    size_t oStart, uStart;
    if (match(ov[(m + 1) % no], uv[(e + nu - 1) % nu])) {
        oStart = m + 1;
        uStart = e + 1;
    } else if (match(ov[(m + no - 1) % no], uv[(e + 1) % nu])) {
        oStart = m;
        uStart = e + 2;
    } else {
        return false;
    }
    Poly merged = o;
    merged.vertices.clear();
    for (size_t k = 0; k < no; ++k)
        merged.vertices.push_back(ov[(oStart + k) % no]);
    for (size_t k = 0; k + 2 < nu; ++k)
        merged.vertices.push_back(uv[(uStart + k) % nu]);
    if (!cleanupConvex(merged) || merged.vertices.size() > kMaxMergedVertices) return false;
    o.vertices = std::move(merged.vertices);
    u.vertices.clear();
    return true;
}

// The box of a piece's vertices grown by the vertex match distance; none for a piece mergePair refuses.
struct PieceBox {
    Vector lo{}, hi{};
    bool any = false;
    PieceBox() = default;
    explicit PieceBox(const Poly& poly) {
        if (poly.vertices.size() < 3) return;
        lo = hi = poly.vertices[0];
        for (const Vector& v : poly.vertices) {
            lo = {std::min(lo.X, v.X), std::min(lo.Y, v.Y), std::min(lo.Z, v.Z)};
            hi = {std::max(hi.X, v.X), std::max(hi.Y, v.Y), std::max(hi.Z, v.Z)};
        }
        any = true;
    }
    // Two vertices within the match distance on every axis need boxes that overlap by less than it.
    bool touches(const PieceBox& o) const {
        return any && o.any && o.lo.X - hi.X < kSamePoint && lo.X - o.hi.X < kSamePoint &&
               o.lo.Y - hi.Y < kSamePoint && lo.Y - o.hi.Y < kSamePoint && o.lo.Z - hi.Z < kSamePoint &&
               lo.Z - o.hi.Z < kSamePoint;
    }
};

} // namespace

void mergeCoplanars(UModel& model, bool remapLinks, bool ignoreTextures) {
    if (!model.polys) return;
    std::vector<Poly>& polys = model.polys->polys;
    for (Poly& poly : polys)
        poly.polyFlags &= ~PolyFlag::Grouped;

    // Polygons of different links never share a group, so the list-order scan
    // runs within each link's polygons (still in list order).
    std::vector<size_t> order(polys.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return polys[a].link < polys[b].link; });
    std::vector<size_t> group;
    std::vector<PieceBox> boxes;
    for (size_t begin = 0; begin < order.size();) {
        size_t end = begin + 1;
        while (end < order.size() && polys[order[end]].link == polys[order[begin]].link)
            ++end;
        for (size_t a = begin; a < end; ++a) {
            Poly& l = polys[order[a]];
            if (l.vertices.empty() || (l.polyFlags & PolyFlag::Grouped)) continue;
            l.polyFlags |= PolyFlag::Grouped;
            group.assign(1, order[a]);
            for (size_t b = a + 1; b < end; ++b) {
                Poly& q = polys[order[b]];
                if (!sameGroup(l, q, ignoreTextures)) continue;
                q.polyFlags |= PolyFlag::Grouped;
                group.push_back(order[b]);
            }
            if (group.size() < 2) continue;
            // Pieces whose boxes are apart share no vertex, so they cannot merge: only touching pairs are
            // tried.
            boxes.resize(group.size());
            for (size_t k = 0; k < group.size(); ++k)
                boxes[k] = PieceBox(polys[group[k]]);
            for (bool merged = true; merged;) {
                merged = false;
                for (size_t k = 0; k < group.size(); ++k)
                    for (size_t j = k + 1; j < group.size(); ++j)
                        if (boxes[k].touches(boxes[j]) && mergePair(polys[group[k]], polys[group[j]])) {
                            merged = true;
                            boxes[k] = PieceBox(polys[group[k]]);
                            boxes[j] = PieceBox(polys[group[j]]);
                        }
            }
        }
        begin = end;
    }

    // Drop the emptied polygons in order; a link to a removed polygon, or to
    // none in the list, becomes 0.
    const size_t oldCount = polys.size();
    std::vector<int32_t> newIndex(oldCount, 0);
    size_t kept = 0;
    for (size_t i = 0; i < oldCount; ++i) {
        if (polys[i].vertices.empty()) continue;
        newIndex[i] = int32_t(kept);
        if (kept != i) polys[kept] = std::move(polys[i]);
        ++kept;
    }
    polys.resize(kept);
    if (!remapLinks) return;
    for (Poly& poly : polys)
        if (poly.link != -1)
            poly.link = poly.link >= 0 && size_t(poly.link) < oldCount ? newIndex[size_t(poly.link)] : 0;
}

} // namespace vc::geometry
