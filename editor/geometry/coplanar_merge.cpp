#include "editor/geometry/bsp_build.h"

#include "editor/geometry/poly.h"
#include "editor/geometry/vector_ops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>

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
    // Only the vertices and the normal count for the clean-up. Kept between calls with its storage (a join
    // taken leaves it o's old storage): a merge tries thousands of joins.
    static thread_local Poly merged;
    merged.normal = o.normal;
    merged.vertices.clear();
    merged.vertices.reserve(no + nu - 2);
    for (size_t k = 0; k < no; ++k)
        merged.vertices.push_back(ov[(oStart + k) % no]);
    for (size_t k = 0; k + 2 < nu; ++k)
        merged.vertices.push_back(uv[(uStart + k) % nu]);
    if (!cleanupConvex(merged) || merged.vertices.size() > kMaxMergedVertices) return false;
    o.vertices.swap(merged.vertices);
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
        // Not from the first corner: one that is not a number would make the box one.
        const float inf = std::numeric_limits<float>::infinity();
        lo = {inf, inf, inf};
        hi = {-inf, -inf, -inf};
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

// Finds the pieces whose boxes may touch a box: a superset, so each pair is still tested with touches().
// A grown piece is inserted again; its old cells keep it, which only adds candidates.
class PieceGrid {
public:
    explicit PieceGrid(const std::vector<PieceBox>& boxes) {
        double extent = 0;
        size_t counted = 0;
        for (const PieceBox& b : boxes) {
            const double e = std::max({double(b.hi.X) - b.lo.X, double(b.hi.Y) - b.lo.Y, double(b.hi.Z) - b.lo.Z});
            if (b.any && std::isfinite(e)) {
                extent += e;
                ++counted;
            }
        }
        if (counted > 0) cell_ = std::max(extent / double(counted), 4.0 * kSamePoint);
        for (size_t i = 0; i < boxes.size(); ++i)
            insert(uint32_t(i), boxes[i]);
    }

    void insert(uint32_t index, const PieceBox& box) {
        if (!box.any) return;
        CellRange r;
        if (!range(box, r)) {
            wide_.push_back(index);
            return;
        }
        for (int64_t x = r.lo[0]; x <= r.hi[0]; ++x)
            for (int64_t y = r.lo[1]; y <= r.hi[1]; ++y)
                for (int64_t z = r.lo[2]; z <= r.hi[2]; ++z)
                    cells_[key(x, y, z)].push_back(index);
    }

    // The candidates after `after`, ascending and each once.
    void query(const PieceBox& box, uint32_t after, uint32_t count, std::vector<uint32_t>& out) const {
        out.clear();
        CellRange r;
        if (!range(box, r)) {
            for (uint32_t i = after + 1; i < count; ++i)
                out.push_back(i);
            return;
        }
        auto take = [&](const std::vector<uint32_t>& list) {
            for (uint32_t i : list)
                if (i > after) out.push_back(i);
        };
        take(wide_);
        for (int64_t x = r.lo[0]; x <= r.hi[0]; ++x)
            for (int64_t y = r.lo[1]; y <= r.hi[1]; ++y)
                for (int64_t z = r.lo[2]; z <= r.hi[2]; ++z) {
                    auto found = cells_.find(key(x, y, z));
                    if (found != cells_.end()) take(found->second);
                }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }

private:
    static constexpr double kMaxCells = 64;
    struct CellRange {
        int64_t lo[3], hi[3];
    };

    // False for a box too large or not finite: it is kept apart and meets every piece.
    bool range(const PieceBox& box, CellRange& r) const {
        const float lo[3] = {box.lo.X, box.lo.Y, box.lo.Z}, hi[3] = {box.hi.X, box.hi.Y, box.hi.Z};
        double cells = 1;
        for (int a = 0; a < 3; ++a) {
            // Wider than the match distance, so rounding in touches() cannot reach past it.
            const double margin = 4.0 * kSamePoint + 1e-5 * std::max(std::fabs(double(lo[a])), std::fabs(double(hi[a])));
            const double from = std::floor((double(lo[a]) - margin) / cell_);
            const double to = std::floor((double(hi[a]) + margin) / cell_);
            if (!(from >= -1e15 && to <= 1e15)) return false;
            cells *= to - from + 1;
            if (cells > kMaxCells) return false;
            r.lo[a] = int64_t(from);
            r.hi[a] = int64_t(to);
        }
        return true;
    }
    static uint64_t key(int64_t x, int64_t y, int64_t z) {
        return uint64_t(x) * 0x9E3779B97F4A7C15ull ^ uint64_t(y) * 0xC2B2AE3D27D4EB4Full ^
               uint64_t(z) * 0x165667B19E3779F9ull;
    }

    double cell_ = 1;
    std::unordered_map<uint64_t, std::vector<uint32_t>> cells_;
    std::vector<uint32_t> wide_;
};

// One link group's merges, pass after pass until none is made; every pair (k, j > k) is tried in order.
void mergeGroup(std::vector<Poly>& polys, const std::vector<size_t>& group, std::vector<PieceBox>& boxes,
                bool indexed) {
    // Pieces whose boxes are apart share no vertex, so they cannot merge: only touching pairs are tried.
    boxes.resize(group.size());
    for (size_t k = 0; k < group.size(); ++k)
        boxes[k] = PieceBox(polys[group[k]]);
    auto tryPair = [&](size_t k, size_t j) {
        if (!boxes[k].touches(boxes[j]) || !mergePair(polys[group[k]], polys[group[j]])) return false;
        boxes[k] = PieceBox(polys[group[k]]);
        boxes[j] = PieceBox(polys[group[j]]);
        return true;
    };
    if (!indexed) {
        for (bool merged = true; merged;) {
            merged = false;
            for (size_t k = 0; k < group.size(); ++k)
                for (size_t j = k + 1; j < group.size(); ++j)
                    merged |= tryPair(k, j);
        }
        return;
    }
    // A large group (a cap cut into thousands of pieces) asks a grid for the pieces near each one; a
    // piece's box changes only when it merges, so the later candidates are asked for again then.
    const uint32_t count = uint32_t(group.size());
    std::vector<uint32_t> near;
    for (bool merged = true; merged;) {
        merged = false;
        PieceGrid grid(boxes);
        for (uint32_t k = 0; k < count; ++k) {
            if (!boxes[k].any) continue;
            grid.query(boxes[k], k, count, near);
            for (size_t c = 0; c < near.size(); ++c) {
                const uint32_t j = near[c];
                if (!tryPair(k, j)) continue;
                merged = true;
                grid.insert(k, boxes[k]);
                grid.query(boxes[k], j, count, near);
                c = size_t(-1);
            }
        }
    }
}

} // namespace

void mergeCoplanars(UModel& model, bool remapLinks, bool ignoreTextures) {
    mergeCoplanars(model, remapLinks, ignoreTextures, 48);
}

void mergeCoplanars(UModel& model, bool remapLinks, bool ignoreTextures, size_t indexedFrom) {
    if (!model.polys) return;
    std::vector<Poly>& polys = model.polys->polys;
    for (Poly& poly : polys)
        poly.polyFlags &= ~PolyFlag::Grouped;

    // Polygons of different links never share a group, so the list-order scan
    // runs within each link's polygons (still in list order).
    // Sorted by link and then position, with the links beside the positions: the sort reads no polygon.
    std::vector<std::pair<int32_t, size_t>> keys(polys.size());
    for (size_t i = 0; i < polys.size(); ++i)
        keys[i] = {polys[i].link, i};
    std::sort(keys.begin(), keys.end());
    std::vector<size_t> order(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        order[i] = keys[i].second;
    std::vector<size_t> group;
    std::vector<PieceBox> boxes;
    for (size_t begin = 0; begin < order.size();) {
        size_t end = begin + 1;
        while (end < order.size() && keys[end].first == keys[begin].first)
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
            if (group.size() >= 2) mergeGroup(polys, group, boxes, group.size() >= indexedFrom);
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
