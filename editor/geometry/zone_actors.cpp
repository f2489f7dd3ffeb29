// ZoneInfo actors bound to their zones, actor regions, reverb echoes and warp zone frames.

#include "editor/geometry/zone_actors.h"

#include "editor/geometry/model_nodes.h"
#include "editor/geometry/poly.h"
#include "editor/geometry/vector_ops.h"
#include "engine/core/class_lookup.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>

namespace vc {

namespace {

using namespace geometry;

// finishEchoes divides the summed weights by a literal 256, so this count and that divisor have to
// change together.
constexpr int RayCount = 256;
// A ray that meets nothing solid counts as this long, which also makes it the upper limit of an
// echo's distance.
constexpr float RayLength = 16384.0f;

// The sign is tested before the cast, since -1 as a size_t would be a huge index.
template <typename T> bool valid(const std::vector<T>& list, int32_t index) {
    return index >= 0 && size_t(index) < list.size();
}

// Made on the first call, so a source can be set before other statics of the program exist.
std::function<uint32_t()>& drawSource() {
    static std::function<uint32_t()> source;
    return source;
}

// Positive in front of the plane, negative behind it; a true distance only when the normal has
// length 1.
float planeSide(const Plane& plane, const Vector& p) {
    return plane.X * p.X + plane.Y * p.Y + plane.Z * p.Z - plane.W;
}

// A coordinate in [-1, 1) from one draw.
float drawUnit() {
    return float(geometryRandomDraw()) * (1.0f / 2147483648.0f) * 2.0f - 1.0f;
}

// Limited to 0..255 before truncation; what is not a number is 0.
uint8_t clampedByte(float value) {
    // The negated test also catches NaN, for which a plain comparison would be false.
    if (!(value > 0.0f)) return 0;
    return value >= 255.0f ? 255 : uint8_t(value);
}

// What merging echoes j and i costs; not a number counts as the largest cost.
float mergeCost(const ReverbEcho& j, const ReverbEcho& i) {
    // Grows with both the weight moved and the square of the gap: weights 1 and 1 at 0.1 and 0.3 s
    // cost 2 * 0.04 = 0.08. Two infinite delays differ by NaN, and turning that into infinity
    // keeps the comparisons below ordered.
    const float spread = i.delay - j.delay;
    const float cost = (i.weight + j.weight) * spread * spread;
    return std::isnan(cost) ? std::numeric_limits<float>::infinity() : cost;
}

// Merges the cheapest pair until six echoes are left. The choice is the first pair of the scan i = 1, 2 ...,
// j = 0 .. i - 1 with the smallest cost; each echo keeps the best pair it ends, so a merge rescans only the
// rows it touched.
void mergeToSix(std::vector<ReverbEcho>& echoes) {
    const size_t n = echoes.size();
    if (n <= 6) return;
    std::vector<uint8_t> alive(n, 1);
    struct Row {
        float cost = 0.0f;
        size_t j = SIZE_MAX; // none: no live echo before this one
    };
    std::vector<Row> rows(n);
    auto rescan = [&](size_t i) {
        Row row;
        for (size_t j = 0; j < i; ++j) {
            if (!alive[j]) continue;
            const float cost = mergeCost(echoes[j], echoes[i]);
            // The strict comparison keeps the lowest j among equal costs, as the order of the scan
            // demands.
            if (row.j == SIZE_MAX || cost < row.cost) row = {cost, j};
        }
        rows[i] = row;
    };
    for (size_t i = 1; i < n; ++i)
        rescan(i);
    for (size_t left = n; left > 6; --left) {
        // More than six echoes are alive here, so at least one row has a live partner and a choice
        // is certain to be found.
        size_t chosen = SIZE_MAX;
        for (size_t i = 1; i < n; ++i)
            if (alive[i] && rows[i].j != SIZE_MAX && (chosen == SIZE_MAX || rows[i].cost < rows[chosen].cost))
                chosen = i;
        const size_t i = chosen, j = rows[chosen].j;
        ReverbEcho& kept = echoes[i];
        const ReverbEcho gone = echoes[j];
        const float weight = kept.weight + gone.weight;
        // The later slot i takes the weighted mean and the earlier slot j dies. Delays 0.1 (weight
        // 1) and 0.4 (weight 2) become 0.3 with weight 3, so the total weight stays the number of
        // rays.
        kept = {(kept.weight * kept.delay + gone.weight * gone.delay) / weight, weight};
        alive[j] = 0;
        rescan(i);
        // Rows up to j only look at echoes before j, so neither the death of j nor the move of i
        // can alter them.
        for (size_t k = j + 1; k < n; ++k) {
            if (!alive[k] || k == i) continue;
            // The row's best partner has died or moved, so its stored cost no longer holds and the
            // whole row is searched again.
            if (rows[k].j == j || rows[k].j == i) {
                rescan(k);
            } else if (k > i) {
                // Only the pair (i, k) has a new cost, so one comparison is enough. On equal cost
                // the lower index wins, just as in a full rescan.
                const float cost = mergeCost(kept, echoes[k]);
                if (rows[k].j == SIZE_MAX || cost < rows[k].cost || (cost == rows[k].cost && i < rows[k].j))
                    rows[k] = {cost, i};
            }
        }
    }
    std::vector<ReverbEcho> six;
    for (size_t k = 0; k < n; ++k)
        if (alive[k]) six.push_back(echoes[k]);
    echoes = std::move(six);
}

} // namespace

// The built-in generator is static and seeded once: its sequence runs on from build to build, and
// resumes where it stopped after a replacement source is removed.
uint32_t geometryRandomDraw() {
    if (drawSource()) return drawSource()();
    static std::mt19937 generator;
    return uint32_t(generator() >> 1);
}

void setGeometryRandomSource(std::function<uint32_t()> source) {
    drawSource() = std::move(source);
}

// Follows the segment through the tree from start to end, with outside telling whether the space
// reached so far is open. Returns true when it stays in open space; otherwise returns false, with
// hit set to the start of the first piece that ends in solid space.
bool ZoneBuildState::traceSolid(int32_t node, bool outside, Vector start, Vector end, Vector& hit) {
    const UModel& model = *Model;
    // The pieces still to walk, the nearest to the start last. In a sound tree every node is entered at
    // most once, which bounds the walk of a damaged one.
    struct Piece {
        int32_t node;
        bool outside;
        Vector start, end;
    };
    std::vector<Piece> rest;
    Piece piece{node, outside, start, end};
    size_t budget = model.nodes.size() + 1;
    for (;;) {
        while (valid(model.nodes, piece.node)) {
            // Running out of budget ends the walk as if nothing solid had been met, and hit is not
            // written.
            if (budget-- == 0) return true;
            const BspNode& n = model.nodes[size_t(piece.node)];
            const float ds = planeSide(n.plane, piece.start), de = planeSide(n.plane, piece.end);
            const bool solid = isSolidFace(n, 0);
            // Within 0.001 of the plane counts as either side, and this test comes first, so a
            // segment lying in the plane goes to the front. A solid face makes its front open and,
            // below, its back solid.
            if (ds > -0.001f && de > -0.001f) {
                piece.outside = piece.outside || solid;
                piece.node = n.front;
                continue;
            }
            if (ds < 0.001f && de < 0.001f) {
                piece.outside = piece.outside && !solid;
                piece.node = n.back;
                continue;
            }
            // Here one end is at least 0.001 in front and the other at least 0.001 behind, so the
            // divisor cannot be 0. With ds = 3 and de = -1 the cut is at 3 / 4 of the piece.
            const Vector middle = piece.start + (piece.end - piece.start) * (ds / (ds - de));
            const bool startInFront = ds > 0.0f;
            // The far part waits on the stack while the near part is walked, so the first solid
            // piece found is the one nearest the start.
            rest.push_back({startInFront ? n.back : n.front, solid ? !startInFront : piece.outside, middle,
                            piece.end});
            piece = {startInFront ? n.front : n.back, solid ? startInFront : piece.outside, piece.start, middle};
        }
        // The child index led to no node, so the piece lies wholly in one region and outside is
        // its final state.
        if (!piece.outside) {
            hit = piece.start;
            return false;
        }
        if (rest.empty()) return true;
        piece = rest.back();
        rest.pop_back();
    }
}

std::vector<ReverbEcho> traceEchoes(ZoneBuildState& state, const Vector& at, float speedOfSound) {
    const bool outside = state.Model->outside != 0;
    std::vector<ReverbEcho> echoes;
    echoes.reserve(RayCount);
    for (int ray = 0; ray < RayCount; ++ray) {
        float x, y, z;
        // Points outside the unit ball are drawn again; scaling points of the whole cube to length
        // 1 would crowd the directions towards its corners.
        do {
            x = drawUnit();
            y = drawUnit();
            z = drawUnit();
        } while (x * x + y * y + z * z > 1.0f);
        const Vector end = at + safeNormal({x, y, z}) * RayLength;
        float distance = RayLength;
        Vector hit{};
        if (!state.traceSolid(0, outside, at, end, hit)) {
            const Vector span = end - at;
            const float length2 = dot(span, span);
            // A ray of length 0 (a direction too short to scale) that starts in solid space.
            float f = 0.0f;
            // The hit as a fraction of the ray, pulled back by half a unit: a hit 100 units along
            // gives 99.5 / 16384, hence a distance of 99.5.
            if (length2 > 0.0f) f = dot(hit - at, span) / length2 - 0.5f / std::sqrt(length2);
            distance = f < 0.0f ? 0.0f : f > 1.0f ? RayLength : RayLength * f;
        }
        echoes.push_back({distance / speedOfSound, 1.0f});
    }
    return echoes;
}

EchoBytes finishEchoes(std::vector<ReverbEcho> echoes) {
    mergeToSix(echoes);
    // NaN compares false with everything, which would break the strict ordering the sort requires.
    auto key = [](float delay) { return std::isnan(delay) ? 0.0f : delay; };
    std::stable_sort(echoes.begin(), echoes.end(),
                     [&](const ReverbEcho& a, const ReverbEcho& b) { return key(a.delay) < key(b.delay); });
    EchoBytes bytes;
    for (size_t k = 0; k < 6 && k < echoes.size(); ++k) {
        // 0.1 s becomes 100, and delays from 0.255 s upwards all become 255.
        bytes.delay[k] = clampedByte(echoes[k].delay * 1000.0f);
        // A quarter of the rays, weight 64, gives 63.75 and is stored as 63; all 256 give 255.
        bytes.gain[k] = clampedByte(echoes[k].weight * 255.0f / 256.0f);
    }
    return bytes;
}

void setWarpData(ZoneBuildState& state, UObject* warpZone, int32_t leaf) {
    const UModel& model = *state.Model;
    if (!valid(state.LeafPortals, leaf)) return;
    // The head of the leaf's list, which is the portal addPortal added last for this leaf.
    const int32_t first = state.LeafPortals[size_t(leaf)];
    if (first < 0 || size_t(first) >= state.Portals.size()) return;
    const PortalRecord& opening = state.Portals[size_t(first)];
    // Stays -1, and so fails the test below, unless markPortalPair found a zone portal between the
    // same two leaves.
    const int32_t surfaceIndex = opening.iPortalSurf;
    if (!valid(model.surfaces, surfaceIndex)) return;

    // The box of the portal surface's node polygons; zero when no node holds one.
    bool any = false;
    Vector lo{}, hi{};
    for (const BspNode& node : model.nodes) {
        if (node.surface != surfaceIndex || node.vertexCount == 0) continue;
        for (int32_t k = 0; k < node.vertexCount; ++k) {
            // Added in 64 bits, so that a damaged firstVertex cannot overflow the sum.
            const int64_t at = int64_t(node.firstVertex) + k;
            if (at < 0 || at >= int64_t(model.vertexPool.size())) continue;
            const int32_t point = model.vertexPool[size_t(at)].point;
            if (!valid(model.points, point)) continue;
            const Vector& p = model.points[size_t(point)];
            // The first point starts both corners; growing from the zero box would wrongly take in
            // the origin.
            if (!any) lo = hi = p;
            takeIn(lo, hi, p);
            any = true;
        }
    }
    const Vector centre = (lo + hi) * 0.5f;
    const Vector& normal = opening.poly.normal;
    const Vector& onPlane = opening.poly.vertices.empty() ? opening.poly.base : opening.poly.vertices[0];
    const BspSurf& surface = model.surfaces[size_t(surfaceIndex)];
    auto vectorAt = [&](int32_t index) { return valid(model.vectors, index) ? model.vectors[size_t(index)] : Vector{}; };
    Coords coords;
    // Moves the centre along the normal onto the opening's plane: a centre at height 10 over a
    // level plane at height 8 ends at 8.
    coords.origin = centre - normal * dot(centre - onPlane, normal);
    coords.xAxis = safeNormal(vectorAt(surface.textureU));
    coords.yAxis = safeNormal(vectorAt(surface.textureV));
    coords.zAxis = safeNormal(vectorAt(surface.normal));
    writeField(warpZone, offsets::WarpZoneInfo::WarpCoords, coords);
    // The leaf may be on either side of the opening; the warp leads to the zone of the opposite
    // one, or to 0 when that leaf is not in the list.
    const int32_t other = opening.iFrontLeaf == leaf ? opening.iBackLeaf : opening.iFrontLeaf;
    writeField(warpZone, offsets::WarpZoneInfo::iWarpZone,
               valid(model.leaves, other) ? model.leaves[size_t(other)].zone : int32_t(0));
}

// Runs in three passes over the actors: reset every Region, let zone actors claim their zones,
// then give each actor its final Region. Expects the zones' zoneActor pointers cleared beforehand,
// as buildZones does, because a zone that already has one is not claimed again.
void bindZoneActors(UObject* levelObject, ZoneBuildState& state) {
    auto* level = dynamic_cast<ULevel*>(levelObject);
    if (!level || !state.Model) return;
    UModel& model = *state.Model;
    UClass* zoneInfoClass = objects::findClass("Engine.ZoneInfo");
    UClass* levelInfoClass = objects::findClass("Engine.LevelInfo");
    UClass* warpZoneClass = objects::findClass("Engine.WarpZoneInfo");
    // The first actor stands for the level only when it is one: a map may start with another.
    UObject* first = level->actors.empty() ? nullptr : level->actors[0];
    UObject* levelInfo = first && first->isA(levelInfoClass) ? first : nullptr;
    auto takesPart = [](const UObject* actor) { return actor && !actor->pendingKill && actor->values; };
    auto locate = [&](const UObject* actor) {
        int32_t leaf = -1;
        const uint8_t zone = pointZone(model, readField<Vector>(actor, offsets::Actor::Location), &leaf);
        return PointRegion{nullptr, valid(model.leaves, leaf) ? leaf : -1, zone};
    };

    for (UObject* actor : level->actors)
        if (takesPart(actor)) writeField(actor, offsets::Actor::Region, PointRegion{levelInfo, -1, 0});

    for (UObject* actor : level->actors) {
        // A LevelInfo claims no zone; it is the fallback for zones without an actor of their own.
        if (!takesPart(actor) || !actor->isA(zoneInfoClass) || actor->isA(levelInfoClass)) continue;
        PointRegion region = locate(actor);
        BspZone& zone = model.zones[region.zoneNumber % UModel::ZoneCount];
        region.zone = zone.zoneActor ? zone.zoneActor : levelInfo;
        writeField(actor, offsets::Actor::Region, region);
        // The first actor in list order keeps the zone, and zone 0 is never claimed. An actor
        // turned away here gets no echoes or warp frame either.
        if (zone.zoneActor || region.zoneNumber == 0) continue;
        zone.zoneActor = actor;
        if (readBoolField(actor, offsets::ZoneInfo::bReverbZone) &&
            readBoolField(actor, offsets::ZoneInfo::bRaytraceReverb)) {
            const EchoBytes bytes =
                finishEchoes(traceEchoes(state, readField<Vector>(actor, offsets::Actor::Location),
                                         readField<float>(actor, offsets::ZoneInfo::SpeedOfSound)));
            for (int32_t k = 0; k < 6; ++k) {
                writeField(actor, offsets::ZoneInfo::Delay, bytes.delay[size_t(k)], k);
                writeField(actor, offsets::ZoneInfo::Gain, bytes.gain[size_t(k)], k);
            }
        }
        if (warpZoneClass && actor->isA(warpZoneClass) && region.leaf >= 0) setWarpData(state, actor, region.leaf);
    }

    // Needs all claims finished: an actor listed before its zone's ZoneInfo could not have found
    // it earlier. This also replaces the levelInfo the claiming actors were given above with
    // themselves.
    for (UObject* actor : level->actors) {
        if (!takesPart(actor)) continue;
        PointRegion region = locate(actor);
        UObject* zoneActor = model.zones[region.zoneNumber % UModel::ZoneCount].zoneActor;
        region.zone = zoneActor ? zoneActor : levelInfo;
        writeField(actor, offsets::Actor::Region, region);
    }
}

} // namespace vc
