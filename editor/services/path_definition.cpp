/*
 * Builds and clears the navigation network of an edited level. Clearing empties the spec array,
 * destroys marker actors and resets the other navigation points. Building places warp zone
 * markers, links the points, prunes links that a detour can replace, and last records points that
 * see each other but are far apart by route. These steps share the builder's scout, the level's
 * spec array and the chain of points that starts at the LevelInfo, so their order is fixed.
 * Whether a link can be walked is found by sending the scout between floor points at varying
 * sizes.
 */
#include "editor/services/path_definition.h"

#include "editor/services/path_builder.h"
#include "engine/core/class.h"
#include "engine/core/name.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/natives/reachability.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace vc {

namespace A = offsets::Actor;
namespace P = offsets::Pawn;
namespace N = offsets::NavigationPoint;

namespace {

// The walked-link and visible-but-far ranges, squared.
constexpr double kLinkRange2 = 1'000'000.0;
// This is 2000 units squared, and the link range above is 1000 units squared; comparing squares
// saves taking roots.
constexpr double kSightRange2 = 4'000'000.0;
constexpr int32_t kUnreached = 10'000'000;
constexpr uint32_t kLevelAndMovers = TraceFlags::Level | TraceFlags::Movers;

// The engine classes the definition asks about, looked up once per run; a
// missing one switches off what needs it.
struct NavClasses {
    // Members are initialised in the order they stand, so the property offsets must stay below the
    // classes they are looked up in. A missing class leaves a null, which isLiveOf matches to no
    // actor, and an offset of -1.
    UClass* navigationPoint = PathBuilder::findClass("NavigationPoint");
    UClass* warpZoneInfo = PathBuilder::findClass("WarpZoneInfo");
    UClass* warpZoneMarker = PathBuilder::findClass("WarpZoneMarker");
    UClass* triggerMarker = PathBuilder::findClass("TriggerMarker");
    UClass* inventorySpot = PathBuilder::findClass("InventorySpot");
    UClass* buttonMarker = PathBuilder::findClass("ButtonMarker");
    UClass* inventory = PathBuilder::findClass("Inventory");
    UClass* liftCenter = PathBuilder::findClass("LiftCenter");
    UClass* liftExit = PathBuilder::findClass("LiftExit");
    UClass* teleporter = PathBuilder::findClass("Teleporter");
    // Properties the engine's offset table does not carry, bound by name here.
    int64_t markedWarpZone = builderPropertyOffset(warpZoneMarker, "markedWarpZone", uint8_t(PropertyType::ObjectProperty));
    int64_t markedItem = builderPropertyOffset(inventorySpot, "markedItem", uint8_t(PropertyType::ObjectProperty));
    int64_t centerLiftTag = builderPropertyOffset(liftCenter, "LiftTag", uint8_t(PropertyType::NameProperty));
    int64_t exitLiftTag = builderPropertyOffset(liftExit, "LiftTag", uint8_t(PropertyType::NameProperty));
};

Vector locationOf(const UObject* actor) {
    return readField<Vector>(actor, A::Location);
}

double distanceSquared(const Vector& a, const Vector& b) {
    const double x = double(a.X) - b.X, y = double(a.Y) - b.Y, z = double(a.Z) - b.Z;
    return x * x + y * y + z * z;
}

// The hash entry is refreshed with each change, so that it follows the scout's new size.
void setRadius(PathBuilder& builder, float radius) {
    writeField(builder.scout, A::CollisionRadius, radius);
    builder.updateScoutHash();
}

void setHeight(PathBuilder& builder, float height) {
    writeField(builder.scout, A::CollisionHeight, height);
    builder.updateScoutHash();
}

bool sameTextIgnoringCase(const std::string& a, const std::string& b) {
    return equalsIgnoreCase(a, b);
}

// The navigation points from the LevelInfo's list along nextNavigationPoint;
// the walk stops at a repeat, so a damaged chain cannot loop.
std::vector<UObject*> chainOf(const PathBuilder& builder) {
    std::vector<UObject*> chain;
    UObject* point = readField<UObject*>(builder.world->levelInfo, offsets::LevelInfo::NavigationPointList);
    while (point && chain.size() <= builder.level->actors.size() &&
           std::find(chain.begin(), chain.end(), point) == chain.end()) {
        chain.push_back(point);
        point = readField<UObject*>(point, N::nextNavigationPoint);
    }
    return chain;
}

// Removes `index` from the list (later entries move down, the last slot becomes -1); whether it was there.
bool removeFromList(UObject* point, int64_t list, int32_t index) {
    // Looks through all 16 slots without stopping at a -1. The gap has to be closed because the
    // loops over these lists stop at the first entry that names no spec, and anything behind a
    // hole would be lost to them.
    for (int32_t slot = 0; slot < kPathSlots; ++slot) {
        if (readField<int32_t>(point, list, slot) != index) continue;
        for (int32_t at = slot; at + 1 < kPathSlots; ++at)
            writeField(point, list, readField<int32_t>(point, list, at + 1), at);
        writeField(point, list, int32_t(-1), kPathSlots - 1);
        return true;
    }
    return false;
}

// The spec an entry of a list names, or null where the entry ends the list.
ReachSpec* specAt(ULevel& level, const UObject* point, int64_t list, int32_t slot) {
    // The returned pointer goes into the level's array and holds only until a spec is added there.
    // prune, which uses it, adds none.
    const int32_t entry = readField<int32_t>(point, list, slot);
    if (entry < 0 || size_t(entry) >= level.reachSpecs.size()) return nullptr;
    return &level.reachSpecs[size_t(entry)];
}

// The state of one definePaths run. It keeps references to the builder and its level, so the
// builder must be ready and must outlive it.
class Definition {
public:
    explicit Definition(PathBuilder& builder) : b(builder), level(*builder.level) {}

    void placeWarpMarkers();
    void addLinks();
    void prune();
    void markVisibleButFar();

private:
    void placeWarpMarker(UObject* info);
    void addLiftLinks(UObject* center);
    void addTeleporterLink(UObject* teleporter);
    void addWarpLink(UObject* marker);
    void addWalkedLinks(UObject* start);
    void tryWalkedLink(UObject* start, UObject* end);
    // The reach flags of the scout set on the floor point toward the spot
    // where it would stand on the goal's floor point, 0 when it fails.
    int32_t reachFrom(const Vector& floor, const Vector& goalFloor);
    // The floor point under a navigation point: the floor within 79 units
    // below it, else its location lowered by its own collision height.
    Vector floorUnder(const UObject* point);
    // Searches one collision dimension of the scout from `least` by steps
    // halved after each test (up after a success while at most `most`, down
    // after a failure while at least `least`) until the step falls below 1;
    // whether any size reached the goal, with the last such size in `best`
    // and its reach flags in `flags`. `heightBack` puts the height back to 10
    // after each test.
    bool halvingSearch(int64_t dimension, float least, float step, float most, bool heightBack, const Vector& floor,
                       const Vector& goal, int32_t& flags, float& best);
    void addSpecial(UObject* start, UObject* end, int32_t distance, int32_t size);
    bool isNavigationPoint(const UObject* actor) const { return isLiveOf(actor, classes.navigationPoint); }

    PathBuilder& b;
    ULevel& level;
    NavClasses classes;
};

void Definition::placeWarpMarkers() {
    if (!classes.warpZoneInfo) return;
    // A copy, because each marker placed is appended to the level's own list.
    const std::vector<UObject*> walked = level.actors;
    for (UObject* actor : walked)
        if (isLiveOf(actor, classes.warpZoneInfo)) placeWarpMarker(actor);
}

// Tries to stand the scout on the floor below the zone info, first at its current radius and then
// at 20. If both fail, the scout is placed at the info's own location without a drop. The marker
// goes wherever the scout ended up.
void Definition::placeWarpMarker(UObject* info) {
    UObject* scout = b.scout;
    const Vector at = locationOf(info);
    const UObject* zone = readField<PointRegion>(info, A::Region).zone;
    // Landing alone is not enough: the drop may end in another zone, and a marker there would not
    // stand in the zone it marks.
    auto landsInZone = [&] {
        return b.motions().place(scout, at, false, false) && b.dropToFloor() &&
               readField<PointRegion>(scout, A::Region).zone == zone;
    };
    if (!landsInZone()) {
        setRadius(b, 20.0f);
        if (landsInZone()) {
            setRadius(b, 12.0f);
        } else {
            b.motions().place(scout, at, true, true);
            setRadius(b, 12.0f);
        }
    }
    if (!classes.warpZoneMarker) return;
    UObject* marker = b.spawnBuilderActor(classes.warpZoneMarker, locationOf(scout));
    if (marker) writeField(marker, classes.markedWarpZone, info);
}

// These links are not measured. The caller gives a fixed distance, and `size` serves as both
// radius and height.
void Definition::addSpecial(UObject* start, UObject* end, int32_t distance, int32_t size) {
    b.addReachSpec(start, end, ReachSpec{distance, start, end, size, size, int32_t(ReachFlags::Special), 0});
}

void Definition::addLinks() {
    UObject* levelInfo = b.world->levelInfo;
    // By index: the list now ends with the new markers and no link adds an actor.
    for (size_t i = 0; i < level.actors.size(); ++i) {
        UObject* point = level.actors[i];
        if (!isNavigationPoint(point)) continue;
        // Each point goes to the front of the list, so the chain runs against the actor order:
        // actors A, B, C give C, B, A. The head must be null when the loop starts, or the old
        // chain would hang on behind.
        writeField(point, N::nextNavigationPoint,
                   readField<UObject*>(levelInfo, offsets::LevelInfo::NavigationPointList));
        writeField(levelInfo, offsets::LevelInfo::NavigationPointList, point);
        // A lift center is linked to its exits only: no walked link starts here, and
        // addWalkedLinks refuses it as an end.
        if (isLiveOf(point, classes.liftCenter)) {
            addLiftLinks(point);
            continue;
        }
        if (isLiveOf(point, classes.teleporter)) addTeleporterLink(point);
        else if (isLiveOf(point, classes.warpZoneMarker)) addWarpLink(point);
        addWalkedLinks(point);
    }
}

// Links the center in both directions with each live exit that carries the same tag. Without both
// offsets there are no tags to compare, so nothing is linked.
void Definition::addLiftLinks(UObject* center) {
    if (classes.centerLiftTag < 0 || classes.exitLiftTag < 0) return;
    const Name tag = readField<Name>(center, classes.centerLiftTag);
    for (size_t i = 0; i < level.actors.size(); ++i) {
        UObject* exit = level.actors[i];
        if (!isLiveOf(exit, classes.liftExit) || readField<Name>(exit, classes.exitLiftTag) != tag) continue;
        addSpecial(center, exit, 500, 60);
        addSpecial(exit, center, 500, 60);
    }
}

// Looks for the first teleporter, in actor order, whose Tag equals this one's URL, ignoring case.
// The link runs one way; a special link back is made only if the other teleporter's URL leads here
// in the same manner.
void Definition::addTeleporterLink(UObject* teleporter) {
    const std::string url = readField<std::string>(teleporter, offsets::Teleporter::URL);
    for (UObject* other : level.actors) {
        if (other == teleporter || !isLiveOf(other, classes.teleporter)) continue;
        if (!sameTextIgnoringCase(readField<Name>(other, A::Tag).toString(), url)) continue;
        addSpecial(teleporter, other, 100, 150);
        return;
    }
}

void Definition::addWarpLink(UObject* marker) {
    // A marker leads to its zone info only through markedWarpZone. One that is null, pending kill
    // or of another class counts as no zone, and the marker then gets no warp link.
    auto zoneOf = [&](const UObject* m) -> UObject* {
        auto* zone = readField<UObject*>(m, classes.markedWarpZone);
        return isLiveOf(zone, classes.warpZoneInfo) ? zone : nullptr;
    };
    const UObject* zone = zoneOf(marker);
    if (!zone) return;
    const std::string otherSide = readField<std::string>(zone, offsets::WarpZoneInfo::OtherSideURL);
    for (UObject* other : level.actors) {
        if (other == marker || !isLiveOf(other, classes.warpZoneMarker)) continue;
        const UObject* otherZone = zoneOf(other);
        if (!otherZone) continue;
        // This zone's OtherSideURL must equal the other zone's ThisTag. The first match gets a
        // one-way link, and the partner adds its own when its turn comes in addLinks.
        if (!sameTextIgnoringCase(readField<Name>(otherZone, offsets::WarpZoneInfo::ThisTag).toString(), otherSide))
            continue;
        addSpecial(marker, other, 100, 150);
        return;
    }
}

// Called for each start in turn, so A to B and B to A are tested separately. They may get
// different sizes and flags, or only one of them a link.
void Definition::addWalkedLinks(UObject* start) {
    for (size_t i = 0; i < level.actors.size(); ++i) {
        UObject* end = level.actors[i];
        if (end == start || !isNavigationPoint(end) || isLiveOf(end, classes.liftCenter)) continue;
        tryWalkedLink(start, end);
    }
}

int32_t Definition::reachFrom(const Vector& floor, const Vector& goalFloor) {
    // Both ends stand the scout on the floor: the walk simulation arrives
    // only within the walker's own height of the goal, so a point standing
    // higher above its floor than that (a path node stands 48 up) would be
    // out of reach of every scout lower than half that.
    const float height = readField<float>(b.scout, A::CollisionHeight);
    // The height is read from the scout at each call because halvingSearch changes it. With a
    // height of 10 and both floors at Z 100, start and goal lie at Z 110.
    if (!b.motions().place(b.scout, {floor.X, floor.Y, floor.Z + height}, false, false)) return 0;
    return b.motions().pointReachable(b.scout, 1, {goalFloor.X, goalFloor.Y, goalFloor.Z + height});
}

Vector Definition::floorUnder(const UObject* point) {
    const Vector at = locationOf(point);
    TraceHit hit;
    const Vector deepest{at.X, at.Y, at.Z - 79.0f};
    // A hit at time 1.0 lies at the very end of the trace and counts as none. For a point at Z 200
    // with no floor above Z 121 and a height of its own of 50, the result is then Z 150.
    if (b.motions().trace(hit, at, deepest, {}, b.scout, kLevelAndMovers) && hit.time != 1.0f) return hit.location;
    return {at.X, at.Y, at.Z - readField<float>(point, A::CollisionHeight)};
}

bool Definition::halvingSearch(int64_t dimension, float least, float step, float most, bool heightBack,
                               const Vector& floor, const Vector& goal, int32_t& flags, float& best) {
    bool found = false;
    // With 12, 103 and 115, a failure at 12 ends the search, since 12 - 103 is below `least`.
    // After a success 115 is tested; if that fails, 63.5 follows, then 89.25 or 37.75. Each size
    // tried after a success is larger than that success, so the last one found is also the
    // largest. The step shrinks from 103 to about 1.6, which makes seven tests at most.
    float tested = least;
    for (;; step *= 0.5f) {
        writeField(b.scout, dimension, tested);
        b.updateScoutHash();
        const int32_t reached = reachFrom(floor, goal);
        bool more = false;
        if (reached != 0) {
            flags = reached;
            best = tested;
            found = true;
            tested += step;
            more = tested <= most;
        } else {
            tested -= step;
            more = tested >= least;
        }
        if (heightBack) setHeight(b, 10.0f);
        // The loop header halves the step after this line, so the check looks at the step the next
        // round would use.
        if (step * 0.5f < 1.0f || !more) return found;
    }
}

void Definition::tryWalkedLink(UObject* start, UObject* end) {
    const Vector from = locationOf(start);
    const Vector to = locationOf(end);
    // Points exactly 1000 units apart get no link, and the negated form also turns away a distance
    // that is not a number.
    if (!(distanceSquared(from, to) < kLinkRange2)) return;
    if (readBoolField(start, N::bOneWayPath)) {
        // Only toward what lies ahead of the point's facing.
        const Rotator facing = readField<Rotator>(start, A::Rotation);
        // A full turn is 65536 units, and the casts wrap the angles into one turn, so -16384
        // becomes 49152, or 270 degrees. With pitch 0 and yaw 16384 the point faces along +Y, and
        // `ahead` comes down to the difference in Y.
        const double unit = 2.0 * std::numbers::pi / 65536.0;
        const double pitch = double(uint16_t(facing.Pitch)) * unit, yaw = double(uint16_t(facing.Yaw)) * unit;
        const double ahead = (double(to.X) - from.X) * std::cos(pitch) * std::cos(yaw) +
                             (double(to.Y) - from.Y) * std::cos(pitch) * std::sin(yaw) +
                             (double(to.Z) - from.Z) * std::sin(pitch);
        if (!(ahead > 0.0)) return;
    }

    // Everything is set anew for each pair, because the searches for the pair before leave the
    // scout at other sizes. setHeight comes last, so its hash refresh covers the radius too.
    UObject* scout = b.scout;
    writeBoolField(scout, P::bCanFly, false);
    writeBoolField(scout, P::bCanJump, true);
    writeBoolField(scout, P::bCanWalk, true);
    writeBoolField(scout, P::bCanSwim, true);
    writeField<uint8_t>(scout, A::Physics, 1);
    writeField(scout, P::JumpZ, 120.0f);
    writeField(scout, P::GroundSpeed, 120.0f);
    writeField(scout, P::MaxStepHeight, 25.0f);
    writeField(scout, P::BaseEyeHeight, 0.0f);
    writeField(scout, A::CollisionRadius, 12.0f);
    setHeight(b, 10.0f);

    const Vector floor = floorUnder(start);
    TraceHit sight;
    // Sight runs between the points themselves, not their floors. Any level geometry or mover in
    // between rules the link out before the much longer walk tests begin.
    if (b.motions().trace(sight, from, to, {}, scout, kLevelAndMovers) && sight.time != 1.0f) return;
    const Vector goal = floorUnder(end);

    // Halving searches: the widest radius, then (at radius 12) the tallest
    // height with which the scout reaches the end.
    int32_t flags = 0;
    float bestRadius = 12.0f;
    if (!halvingSearch(A::CollisionRadius, 12.0f, 103.0f, 115.0f, true, floor, goal, flags, bestRadius)) return;
    // The search leaves the last radius tested on the scout, which need not be the best one, so it
    // is set back before heights are tried.
    setRadius(b, 12.0f);
    float bestHeight = 10.0f;
    // The result can be ignored: if no height succeeds, bestHeight stays at 10 and the flags of
    // the radius search stand. Otherwise the flags become those of the tallest success.
    halvingSearch(A::CollisionHeight, 10.0f, 69.0f, 79.0f, false, floor, goal, flags, bestHeight);

    // The straight-line distance is cut to a whole number, so 340.7 becomes 340, or 680 for a link
    // with the swim flag.
    auto distance = int32_t(std::sqrt(distanceSquared(from, to)));
    if (flags & int32_t(ReachFlags::Swim)) distance *= 2;
    b.addReachSpec(start, end, ReachSpec{distance, start, end, int32_t(bestRadius), int32_t(bestHeight), flags, 0});
}

// Pairs each spec that leads into a point with each one that leads out, and asks whether the two
// together can replace a direct spec between the outer points. A pruned spec leaves the lists at
// once and cannot be a leg of a later detour, so the result depends on the order of the chain.
void Definition::prune() {
    for (UObject* point : chainOf(b)) {
        for (int32_t u = 0; u < kPathSlots; ++u) {
            const ReachSpec* up = specAt(level, point, N::upstreamPaths, u);
            if (!up) break;
            UObject* from = up->start;
            const ReachSpec upstream = *up;
            for (int32_t p = 0; p < kPathSlots; ++p) {
                const ReachSpec* onward = specAt(level, point, N::Paths, p);
                if (!onward) break;
                UObject* to = onward->end;
                if (!from || !to) continue;
                int32_t direct = -1;
                // Lists run longest first, so among several direct specs to the same end this
                // finds the longest.
                for (int32_t d = 0; d < kPathSlots; ++d) {
                    const ReachSpec* candidate = specAt(level, from, N::Paths, d);
                    if (!candidate) break;
                    if (candidate->end == to) {
                        direct = readField<int32_t>(from, N::Paths, d);
                        break;
                    }
                }
                if (direct < 0) continue;
                ReachSpec& spec = level.reachSpecs[size_t(direct)];
                // The detour is only as wide and as tall as its smaller leg, and it needs the move
                // flags of both legs.
                const int32_t radius = std::min(upstream.collisionRadius, onward->collisionRadius);
                const int32_t height = std::min(upstream.collisionHeight, onward->collisionHeight);
                const int32_t flags = upstream.moveFlags | onward->moveFlags;
                const bool largeDetour = height > 47 && radius > 51 && (flags & int32_t(ReachFlags::Fly)) == 0;
                // The detour may be up to a fifth longer: against a direct 500, legs of 300 and
                // 290 pass, while 300 and 310 do not.
                const bool shortEnough =
                    double(upstream.distance) + double(onward->distance) <= 1.2 * double(spec.distance);
                // Covered means that whatever fits the direct spec also fits the detour, and that
                // the detour needs no move flag the direct spec lacks. Failing that, a direct
                // radius of 23 or less is enough, or a detour at least 52 wide and 48 high that
                // needs no flying.
                const bool covered = spec.collisionHeight <= height && spec.collisionRadius <= radius &&
                                     (spec.moveFlags & flags) == flags;
                if (!shortEnough || !(covered || spec.collisionRadius <= 23 || largeDetour)) continue;
                // The spec leaves the Paths of its start and the upstreamPaths of its end but
                // keeps its place in the array, since lists refer to specs by index and a removal
                // would shift those behind it.
                removeFromList(from, N::Paths, direct);
                int32_t slot = 0;
                // Stops at slot 15 at the latest, so when no earlier slot is free the spec just
                // pruned takes the last one.
                while (slot < kPathSlots - 1 && readField<int32_t>(from, N::PrunedPaths, slot) != -1)
                    ++slot;
                writeField(from, N::PrunedPaths, direct, slot);
                spec.pruned = 1;
                removeFromList(to, N::upstreamPaths, direct);
            }
        }
    }
}

// For each point, records up to 16 others, in chain order, that lie within 2000 units in plain
// sight but have no route or a long one. The scout is resized and placed at the point before the
// route searches, which are made for it.
void Definition::markVisibleButFar() {
    UObject* scout = b.scout;
    const std::vector<UObject*> chain = chainOf(b);
    for (UObject* point : chain) {
        if (isLiveOf(point, classes.liftCenter)) continue;
        writeField(scout, A::CollisionRadius, 22.0f);
        setHeight(b, 51.0f);
        const Vector here = locationOf(point);
        b.motions().place(scout, here, true, false);
        writeField(scout, P::MoveTarget, point);
        writeBoolField(scout, P::bCanDoSpecial, true);
        int32_t count = 0;
        for (UObject* other : chain) {
            if (count >= kPathSlots) break;
            if (other == point || isLiveOf(other, classes.liftCenter)) continue;
            const Vector there = locationOf(other);
            const double straight2 = distanceSquared(here, there);
            if (!(straight2 < kSightRange2)) continue;
            TraceHit hit;
            if (b.motions().trace(hit, here, there, {}, scout, kLevelAndMovers) && hit.actor) continue;
            UObject* first = nullptr;
            // This value stands when no route is found. Its root, 200 million, is far more than
            // twice any distance in range, so such a point is listed.
            double route2 = 4e16;
            if (b.motions().findPathToward(scout, other, first) && first) {
                const int32_t weight = readField<int32_t>(first, N::visitedWeight);
                if (weight == kUnreached) continue;
                // Converted before multiplying, because the square of a weight above 46340 does
                // not fit into 32 bits.
                route2 = double(weight) * weight;
            }
            // On squares, the factor 4 means a route more than twice the straight distance: at 500
            // units a weight of 1001 is listed and 1000 is not. `count` rises only on a write, so
            // the slots fill without gaps.
            if (route2 > 4.0 * straight2) writeField(point, N::VisNoReachPaths, other, count++);
        }
    }
}

} // namespace

void undefinePaths(ULevel* level) {
    PathBuilder builder(level, PathBuilder::Needs::World);
    if (!builder.ready()) return;
    // The points' lists hold indexes into this array, so the loop below has to reset them in the
    // same run; old indexes would otherwise name whatever specs are added next.
    level->reachSpecs.clear();
    writeField(builder.world->levelInfo, offsets::LevelInfo::NavigationPointList, static_cast<UObject*>(nullptr));
    const NavClasses classes;
    // A copy, because destroyActor takes markers out of the level's own list.
    const std::vector<UObject*> walked = level->actors;
    for (UObject* point : walked) {
        if (!isLiveOf(point, classes.navigationPoint)) continue;
        // These four kinds of marker are removed from the level altogether, while other navigation
        // points stay and only lose their path data.
        if (isLiveOf(point, classes.warpZoneMarker) || isLiveOf(point, classes.triggerMarker) ||
            isLiveOf(point, classes.inventorySpot) || isLiveOf(point, classes.buttonMarker)) {
            // The item's link is cut before its spot goes, or it would keep pointing to a marker
            // that is no longer in the level.
            if (isLiveOf(point, classes.inventorySpot)) {
                UObject* item = readField<UObject*>(point, classes.markedItem);
                if (isLiveOf(item, classes.inventory))
                    writeField(item, offsets::Inventory::myMarker, static_cast<UObject*>(nullptr));
            }
            builder.destroyActor(point);
            continue;
        }
        for (int64_t reference : {N::nextNavigationPoint, N::nextOrdered, N::prevOrdered, N::startPath,
                                  N::previousPath})
            writeField(point, reference, static_cast<UObject*>(nullptr));
        // All 16 slots are written, not just the used ones. A -1 in slot 0 makes a list empty for
        // its readers, and prune looks for exactly -1 when it needs a free PrunedPaths slot.
        for (int32_t slot = 0; slot < kPathSlots; ++slot) {
            writeField(point, N::Paths, int32_t(-1), slot);
            writeField(point, N::upstreamPaths, int32_t(-1), slot);
            writeField(point, N::PrunedPaths, int32_t(-1), slot);
            writeField(point, N::VisNoReachPaths, static_cast<UObject*>(nullptr), slot);
        }
    }
}

// Markers come first so that addLinks finds them among the actors; pruning needs the finished
// chain and specs, and the sight step needs the chain. Only the head of the chain is reset here:
// specs, slot lists and markers of an earlier run stay unless undefinePaths has cleared them. The
// scout goes when the builder leaves scope.
void definePaths(ULevel* level) {
    PathBuilder builder(level, PathBuilder::Needs::Scout);
    if (!builder.ready()) return;
    writeField(builder.world->levelInfo, offsets::LevelInfo::NavigationPointList, static_cast<UObject*>(nullptr));
    Definition definition(builder);
    definition.placeWarpMarkers();
    definition.addLinks();
    definition.prune();
    definition.markVisibleButFar();
}

} // namespace vc
