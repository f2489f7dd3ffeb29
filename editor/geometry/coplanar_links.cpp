// Linking coplanar polygons. The rule is a scan of every polygon against every
// earlier group head; here the heads found so far are bucketed by texture and
// normal and ordered by plane offset, so a polygon is only tested against heads
// it could join, and still joins the lowest-index one it matches.

#include "editor/geometry/builder_brush.h"
#include "editor/geometry/bsp_build.h"
#include "editor/geometry/model_build.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vc::geometry {
namespace {

// Normals whose squared length is within 1e-4 of 1 and that pass the link test
// differ by less than 0.02001 (the float dot product is off by 2e-7 at most),
// so a head lies in the cell of the polygon's normal or in a neighbouring one.
constexpr double kCell = 0.025;
// The farthest a normal lies from its cell's centre.
constexpr double kCellRadius = kCell * 0.8660254037844387;

bool finite(const Vector& v) {
    return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z);
}

double dotDouble(const Vector& a, const Vector& b) {
    return double(a.X) * b.X + double(a.Y) * b.Y + double(a.Z) * b.Z;
}

// Unit normal and finite base: the bucketed case.
bool regular(const Poly& p) {
    if (!finite(p.normal) || !finite(p.base)) return false;
    const double squared = dotDouble(p.normal, p.normal);
    return squared >= 0.9999 && squared <= 1.0001;
}

// The test's products give a number only for a finite base and a finite,
// non-zero head normal; anything else can never head a group.
bool canHead(const Poly& p) {
    return finite(p.normal) && finite(p.base) && !(p.normal.X == 0 && p.normal.Y == 0 && p.normal.Z == 0);
}

// A joining polygon's normal only meets the head's in the dot product, where
// an infinite component can still pass; not a number or zero cannot.
bool canJoin(const Poly& p) {
    return finite(p.base) && !std::isnan(p.normal.X) && !std::isnan(p.normal.Y) && !std::isnan(p.normal.Z) &&
           !(p.normal.X == 0 && p.normal.Y == 0 && p.normal.Z == 0);
}

struct CellKey {
    const UObject* texture;
    int32_t x, y, z;
    bool operator==(const CellKey&) const = default;
};

struct CellKeyHash {
    size_t operator()(const CellKey& k) const {
        size_t h = std::hash<const void*>()(k.texture);
        for (int32_t c : {k.x, k.y, k.z})
            h = (h ^ size_t(uint32_t(c))) * 0x100000001b3ull;
        return h;
    }
};

int32_t cellOf(float component) {
    return int32_t(std::floor(double(component) / kCell));
}

CellKey keyOf(const Poly& p) {
    return {p.texture, cellOf(p.normal.X), cellOf(p.normal.Y), cellOf(p.normal.Z)};
}

// A head's plane offset from the origin and its index, ordered by offset. Heads
// arrive in list order, not offset order: a tree keeps each insertion cheap.
using Cell = std::set<std::pair<double, int32_t>>;

void linkPolys(std::vector<Poly>& polys) {
    const int32_t count =
        int32_t(std::min<size_t>(polys.size(), size_t(std::numeric_limits<int32_t>::max())));
    for (int32_t i = 0; i < count; ++i)
        polys[size_t(i)].link = i;

    std::unordered_map<CellKey, Cell, CellKeyHash> cells;
    std::vector<int32_t> otherHeads;
    double farthestBase = 0;
    for (int32_t i = 0; i < count; ++i) {
        const Poly& p = polys[size_t(i)];
        if (regular(p))
            farthestBase = std::max(farthestBase, std::sqrt(dotDouble(p.base, p.base)));
        else if (canHead(p))
            otherHeads.push_back(i);
    }

    auto isHead = [&](int32_t i) { return polys[size_t(i)].link == i; };
    for (int32_t j = 0; j < count; ++j) {
        Poly& p = polys[size_t(j)];
        if (!regular(p)) {
            if (!canJoin(p)) continue;
            for (int32_t i = 0; i < j; ++i)
                if (isHead(i) && joinsLinkGroup(polys[size_t(i)], p)) {
                    p.link = i;
                    break;
                }
            continue;
        }
        int32_t best = j;
        const CellKey own = keyOf(p);
        const double baseLength = std::sqrt(dotDouble(p.base, p.base));
        // The head's offset differs from the base's offset along the cell's centre
        // normal by the tolerance, the normal's distance from the centre and the
        // rounding of the float test.
        const double slack = 0.001 + baseLength * kCellRadius + 1e-5 * (baseLength + farthestBase) + 1e-6;
        for (int32_t dx = -1; dx <= 1; ++dx)
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dz = -1; dz <= 1; ++dz) {
                    const CellKey key{own.texture, own.x + dx, own.y + dy, own.z + dz};
                    auto found = cells.find(key);
                    if (found == cells.end()) continue;
                    const double offset = double(p.base.X) * ((key.x + 0.5) * kCell) +
                                          double(p.base.Y) * ((key.y + 0.5) * kCell) +
                                          double(p.base.Z) * ((key.z + 0.5) * kCell);
                    const Cell& cell = found->second;
                    auto at = cell.lower_bound({offset - slack, std::numeric_limits<int32_t>::min()});
                    for (; at != cell.end() && at->first <= offset + slack; ++at) {
                        const int32_t i = at->second;
                        if (i < best && isHead(i) && joinsLinkGroup(polys[size_t(i)], p)) best = i;
                    }
                }
        for (int32_t i : otherHeads) {
            if (i >= best) break;
            if (isHead(i) && joinsLinkGroup(polys[size_t(i)], p)) {
                best = i;
                break;
            }
        }
        p.link = best;
        // Only earlier heads can take a polygon, so the cells hold the heads found so far.
        if (best == j) cells[own].insert({dotDouble(p.base, p.normal), j});
    }
}

} // namespace

void linkCoplanarPolys(UModel& model, bool force) {
    if (model.polys && (force || !model.polysLinked)) {
        model.polysLinked = 1;
        linkPolys(model.polys->polys);
    }
    buildBound(model);
}

void finishImportedPolys(UModel& model, uint32_t flags, bool merge) {
    if (!model.polys) return;
    std::vector<Poly>& polys = model.polys->polys;
    // The merge never joins polygons of different links: with it, they all
    // share one, as the builders' polygons do, and are linked afresh after.
    for (size_t i = 0; i < polys.size(); ++i) {
        polys[i].link = merge ? -1 : int32_t(i);
        polys[i].polyFlags |= flags;
    }
    if (!merge) return;
    mergeCoplanars(model, false, true);
    linkCoplanarPolys(model, true);
}

} // namespace vc::geometry
