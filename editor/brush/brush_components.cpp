// The components of a brush, their change hash, the selection click and the
// selection's points: functions of a polygon list and a placement alone.

#include "editor/brush/brush_components.h"

#include "editor/geometry/brush_edit.h"
#include "engine/core/vector_ops.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>

namespace vc::editor {

using vector_ops::operator+;
using vector_ops::operator*;

namespace {

constexpr uint64_t kHashStart = 0x14650fb0739d0383ull;
constexpr uint64_t kHashPrime = 0x100000001b3ull;

// The bytes in little-endian order, as the hash is defined on them.
template <typename T>
void feed(uint64_t& hash, const T& value) {
    // The bytes are taken in memory order, so a big-endian build would give other hashes; it is
    // stopped here instead.
    static_assert(std::endian::native == std::endian::little);
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    for (const unsigned char byte : bytes) {
        hash ^= byte;
        hash *= kHashPrime;
    }
}

// Compares bytes, not numbers: 0.0 and -0.0 differ, and a NaN equals itself. A corner that has
// become NaN is therefore not seen as moved again on every update.
bool sameBits(const Vector& a, const Vector& b) {
    return std::memcmp(&a, &b, sizeof(Vector)) == 0;
}

// The map needs equal keys to hash alike. Both functors work on the bytes; a float comparison
// would call 0.0 and -0.0 equal while their hashes differ.
struct BitsHash {
    size_t operator()(const Vector& v) const {
        uint64_t hash = kHashStart;
        feed(hash, v);
        return size_t(hash);
    }
};
struct BitsEqual {
    bool operator()(const Vector& a, const Vector& b) const { return sameBits(a, b); }
};

// For each component point, a corner holding the same bits: the lists copy
// their points from the corners, and corners with the same bits move alike.
// False when some point has none.
bool indexComponentPoints(ComponentCache& cache) {
    std::unordered_map<Vector, uint32_t, BitsHash, BitsEqual> cornerOf(cache.corners.size());
    // emplace leaves an existing entry alone, so the first corner with given bits stands for all
    // that share them.
    for (size_t i = 0; i < cache.corners.size(); ++i)
        cornerOf.emplace(cache.corners[i], uint32_t(i));
    // Flat lists with offsets: two edges give starts 0, 2, 4, and component i owns the entries
    // from starts[i] up to starts[i + 1]. They are built as locals, so a failed look-up leaves the
    // cache as it was.
    std::vector<uint32_t> corners, starts{0};
    starts.reserve(cache.components.size() + 1);
    for (const Component& component : cache.components) {
        for (const Vector& p : component) {
            const auto found = cornerOf.find(p);
            if (found == cornerOf.end()) return false;
            corners.push_back(found->second);
        }
        starts.push_back(uint32_t(corners.size()));
    }
    cache.pointCorners = std::move(corners);
    cache.pointStarts = std::move(starts);
    return true;
}

} // namespace

// Flattens the polygons' vertices into one list: a triangle followed by a quad gives cornerStarts
// 0, 3, 7. Clearing pointStarts makes the next update index the component points afresh, since the
// old indices belong to the previous lists.
void recordComponentSource(ComponentCache& cache, std::span<const Poly> polys, const BrushPlacement& placement) {
    cache.placement = placement;
    cache.corners.clear();
    cache.cornerStarts.assign(1, 0);
    cache.cornerStarts.reserve(polys.size() + 1);
    for (const Poly& poly : polys) {
        cache.corners.insert(cache.corners.end(), poly.vertices.begin(), poly.vertices.end());
        cache.cornerStarts.push_back(uint32_t(cache.corners.size()));
    }
    cache.pointCorners.clear();
    cache.pointStarts.clear();
    cache.updatedInPlace = false;
}

// Works in two passes: the polygons are compared with the stored corners, which take the new
// positions, and then the component points are read back from those corners. Every test that can
// fail comes before the first corner is written.
bool updateComponentsInPlace(ComponentCache& cache, const UObject* brush, std::span<const Poly> polys,
                             const BrushPlacement& placement) {
    // The offsets hold one entry more than there are polygons. A cache that was never recorded has
    // none, so it is refused even for an empty polygon list.
    if (cache.cornerStarts.size() != polys.size() + 1 ||
        std::memcmp(&placement, &cache.placement, sizeof placement) != 0 ||
        cache.centres.size() != cache.components.size() || cache.worldPolys.size() != polys.size())
        return false;
    for (size_t p = 0; p < polys.size(); ++p)
        if (polys[p].vertices.size() != cache.cornerStarts[p + 1] - cache.cornerStarts[p]) return false;
    // This has to happen before the corners are overwritten, because points are matched to corners
    // by their old positions. Later updates reuse the indices.
    if (cache.pointStarts.empty() && !indexComponentPoints(cache)) return false;

    std::vector<uint32_t> moved;
    for (size_t p = 0; p < polys.size(); ++p) {
        Vector* corner = cache.corners.data() + cache.cornerStarts[p];
        bool changed = false;
        for (const Vector& v : polys[p].vertices) {
            if (!sameBits(*corner, v)) {
                *corner = v;
                changed = true;
            }
            ++corner;
        }
        if (changed) moved.push_back(uint32_t(p));
    }
    // Nothing moved, so the revision stays and whoever compares it sees no change.
    if (moved.empty()) return true;
    refreshBrushWorldPolys(brush, moved, cache.worldPolys);
    const BrushToWorld toWorld(brush);
    for (size_t i = 0; i < cache.components.size(); ++i) {
        Component& component = cache.components[i];
        // Runs in step with the component's points, one index for each.
        const uint32_t* corner = cache.pointCorners.data() + cache.pointStarts[i];
        bool changed = false;
        for (Vector& p : component) {
            const Vector& now = cache.corners[*corner++];
            if (!sameBits(p, now)) {
                p = now;
                changed = true;
            }
        }
        if (changed) cache.centres[i] = componentCentre(toWorld, component);
    }
    cache.updatedInPlace = true;
    // Only the revision rises; `builds` and `hash` still belong to the last full build.
    ++cache.revision;
    return true;
}

// Averages in brush space and transforms the result once: an edge from (0,0,0) to (10,0,0) passes
// (5,0,0) to `toWorld`. The component must hold at least one point, as its size is the divisor.
Vector componentCentre(const BrushToWorld& toWorld, const Component& component) {
    Vector sum{};
    for (const Vector& p : component)
        sum = sum + p;
    return toWorld(sum * (1.0f / float(component.size())));
}

// Order does not matter, so an edge stored as A, B matches the same edge given as B, A.
bool sameVertexSet(std::span<const Vector> a, std::span<const Vector> b) {
    if (a.size() != b.size()) return false;
    for (const Vector& p : a)
        if (std::none_of(b.begin(), b.end(), [&](const Vector& q) { return sameBrushVertex(p, q); })) return false;
    return true;
}

std::vector<Component> collectBrushComponents(EditMode mode, const UModel& model) {
    std::vector<Component> out;
    switch (mode) {
    case EditMode::Object:
        break;
    case EditMode::Vertex:
        for (const Vector& v : geometry::uniqueVertices(model))
            out.push_back({v});
        break;
    case EditMode::Edge:
        for (const BrushEdge& edge : geometry::uniqueEdges(model))
            out.push_back({edge.first, edge.second});
        break;
    // Each polygon gives one component in list order, so a face's index is also its polygon's
    // index.
    case EditMode::Face:
        if (model.polys)
            for (const Poly& poly : model.polys->polys)
                out.push_back(poly.vertices);
        break;
    }
    return out;
}

BrushPlacement brushPlacement(const UObject* brush) {
    return {readField<Vector>(brush, offsets::Actor::Location), readField<Rotator>(brush, offsets::Actor::Rotation),
            readField<Vector>(brush, offsets::Actor::PrePivot), readField<Vector>(brush, offsets::Brush::MainScale),
            readField<Vector>(brush, offsets::Brush::PostScale)};
}

uint64_t componentHash(std::span<const Poly> polys, const BrushPlacement& placement) {
    uint64_t hash = kHashStart;
    for (const Poly& poly : polys) {
        // The count goes in before the coordinates, so the same run of points split 3 and 5 hashes
        // differently from a split of 4 and 4. The cast keeps it at 8 bytes whatever the width of
        // size_t.
        feed(hash, uint64_t(poly.vertices.size()));
        for (const Vector& v : poly.vertices) {
            feed(hash, v.X);
            feed(hash, v.Y);
            feed(hash, v.Z);
        }
    }
    feed(hash, placement.location.X);
    feed(hash, placement.location.Y);
    feed(hash, placement.location.Z);
    feed(hash, placement.rotation.Pitch);
    feed(hash, placement.rotation.Yaw);
    feed(hash, placement.rotation.Roll);
    for (const Vector* v : {&placement.prePivot, &placement.mainScale, &placement.postScale}) {
        feed(hash, v->X);
        feed(hash, v->Y);
        feed(hash, v->Z);
    }
    return hash;
}

std::string toggleComponent(std::vector<Component>& selection, const Component& component, bool add, EditMode mode) {
    // Matches by position within the tolerance, not by index or exact bits, so a component
    // collected again after a rebuild is still found in the selection.
    const auto found = std::find_if(selection.begin(), selection.end(),
                                    [&](const Component& selected) { return sameVertexSet(selected, component); });
    if (found != selection.end()) {
        if (add) selection.erase(found);
    } else if (add) {
        selection.push_back(component);
    } else {
        selection = {component};
    }
    const size_t count = selection.size();
    return "selected " + std::to_string(count) + " " + editModeRow(mode).word + (count == 1 ? "" : "s");
}

// Each point is compared only with those already kept, so two edges sharing a corner give three
// points. The result depends on order: along one axis 0, 0.08 and 0.16 keep 0 and 0.16, while
// starting from 0.08 keeps that one alone.
std::vector<Vector> distinctPoints(std::span<const Component> selection) {
    std::vector<Vector> out;
    for (const Component& component : selection)
        for (const Vector& p : component)
            if (std::none_of(out.begin(), out.end(), [&](const Vector& q) { return sameBrushVertex(p, q); })) out.push_back(p);
    return out;
}

} // namespace vc::editor
