/*
 * Wraps an edited level in a temporary world and supplies the pieces that path commands work with
 * inside it. The constructor makes that world current and, if asked, finds or spawns a scout; the
 * destructor undoes this. Actors are added and removed through one pair of methods that keeps the
 * level's list, the world's list, the collision hash and the generation count in step. Reach specs
 * go into the level's array, and navigation points refer to them by index in 16-slot lists sorted
 * longest first.
 */
#include "editor/services/path_builder.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/core/vector_ops.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace vc {

namespace A = offsets::Actor;

namespace {

// The object flags of every actor the builder makes, as the editor gives them.
constexpr uint32_t kBuilderActorFlags = 0x70001;

// The index lists name specs by position; an entry that names no spec of the
// array (as map data or class defaults may hold) ends the list like -1.
bool namesSpec(const ULevel& level, int32_t entry) {
    return entry >= 0 && size_t(entry) < level.reachSpecs.size();
}

// Counts the entries before the first one that names no spec, so nothing behind such an entry is
// seen; 16 means the list is full.
int32_t listLength(const ULevel& level, const UObject* point, int64_t list) {
    int32_t length = 0;
    while (length < kPathSlots && namesSpec(level, readField<int32_t>(point, list, length)))
        ++length;
    return length;
}

// The first slot whose spec is not longer than `distance`; the list's length when none is.
int32_t insertionSlot(const ULevel& level, const UObject* point, int64_t list, int32_t length, int32_t distance) {
    // The lists run longest first, so the first entry no longer than the new spec marks its place.
    // With distances 900, 500 and 200, a new 500 gets slot 1, ahead of its equal, and a new 100
    // gets 3, the length.
    for (int32_t slot = 0; slot < length; ++slot)
        if (level.reachSpecs[size_t(readField<int32_t>(point, list, slot))].distance <= distance) return slot;
    return length;
}

// Enters `index` into the sorted list; false when the list is full of shorter specs.
bool enterSorted(const ULevel& level, UObject* point, int64_t list, int32_t index, int32_t distance) {
    const int32_t length = listLength(level, point, list);
    const int32_t slot = insertionSlot(level, point, list, length, distance);
    // In a full list the entries before the slot move one place forward, which pushes out entry 0.
    // With slot 5, entries 1 to 4 go to 0 to 3 and the new index lands in 4. Slot 0 means that
    // nothing listed is longer, so the new spec itself stays out.
    if (length == kPathSlots) {
        if (slot == 0) return false;
        // The longest entry leaves the list; its spec stays in the array.
        for (int32_t at = 0; at + 1 < slot; ++at)
            writeField(point, list, readField<int32_t>(point, list, at + 1), at);
        writeField(point, list, index, slot - 1);
        return true;
    }
    // Moves from the end backwards, so that no entry is overwritten before it has been copied. The
    // length is below 16 here, so the slot at `length` exists.
    for (int32_t at = length; at > slot; --at)
        writeField(point, list, readField<int32_t>(point, list, at - 1), at);
    writeField(point, list, index, slot);
    return true;
}

} // namespace

// A null class gives false, so a class that could not be found matches no actor.
bool isLiveOf(const UObject* actor, const UClass* cls) {
    return actor && !actor->pendingKill && cls && actor->isA(cls);
}

int64_t builderPropertyOffset(UClass* cls, const char* name, uint8_t propertyType) {
    if (!cls) return -1;
    const UProperty* property = cls->findProperty(Name(name));
    if (!property || uint8_t(property->propertyType) != propertyType) return -1;
    return property->offset;
}

// The level's first actor is taken as its LevelInfo. Without one, this returns before a world
// exists, which tells the destructor that there is nothing to undo. A missing scout returns later,
// with the new world already current, and the destructor still restores the previous one.
PathBuilder::PathBuilder(ULevel* edited, Needs needs) : level(edited) {
    if (!level || level->actors.empty() || !level->actors.front()) return;
    previousWorld = currentWorld();
    world = std::make_unique<World>();
    setCurrentWorld(world.get());
    world->level = level;
    world->levelInfo = level->actors.front();
    // The world gets its own copy of the list, so a later change has to be made to both.
    world->actors = level->actors;
    world->collisionHash.clear();
    world->collisionHash.syncAll(world->actors);
    worldMotions_ = std::make_unique<WorldScoutMotions>(*world);
    motions_ = worldMotions_.get();
    if (worldObserver()) worldObserver()(*world);
    if (needs == Needs::ScoutAndProbes) {
        probes.assign(kProbeCapacity, Probe{});
        probeCount = 0;
    }
    if (needs != Needs::World) {
        usesScout_ = true;
        findOrCreateScout();
        if (!scout) return;
    }
    ready_ = true;
}

// The order matters: the scout is taken out while the world and its hash still exist, the motions
// go before the world they were built on, and the previous world is current again before the
// temporary one is freed. A scout that the level already had is removed just like a spawned one.
PathBuilder::~PathBuilder() {
    if (!world) return;
    if (usesScout_) destroyActor(scout);
    scout = nullptr;
    probes.clear();
    probes.shrink_to_fit();
    probeCount = 0;
    motions_ = nullptr;
    worldMotions_.reset();
    setCurrentWorld(previousWorld);
    world.reset();
}

std::function<void(World&)>& PathBuilder::worldObserver() {
    static std::function<void(World&)> observer;
    return observer;
}

UClass* PathBuilder::findClass(std::string_view name) {
    return objects::findClass("Engine." + std::string(name));
}

// The last live Scout in the level wins; one is spawned at the origin only when there is none. The
// collision flags are written before the hash is refreshed, since a scout taken over from the
// level may come with other settings.
void PathBuilder::findOrCreateScout() {
    UClass* scoutClass = findClass("Scout");
    for (UObject* actor : level->actors)
        if (isLiveOf(actor, scoutClass)) scout = actor;
    if (!scout && scoutClass) scout = spawnBuilderActor(scoutClass, {});
    if (!scout) return;
    writeBoolField(scout, A::bCollideActors, true);
    writeBoolField(scout, A::bBlockActors, true);
    writeBoolField(scout, A::bBlockPlayers, true);
    writeBoolField(scout, A::bCollideWorld, true);
    updateScoutHash();
    world->updateZone(scout, readField<Vector>(scout, A::Location), true);
}

void PathBuilder::updateScoutHash() {
    if (scout && world) world->collisionHash.addOrUpdateActor(scout);
}

void PathBuilder::useMotions(ScoutMotions* motions) {
    motions_ = motions ? motions : worldMotions_.get();
}

int32_t PathBuilder::forEachPathNode(ULevel* level, uint8_t drawType, bool remove) {
    if (!level) return 0;
    UClass* pathNode = findClass("PathNode");
    if (!pathNode) return 0;
    // A copy, because removal shortens the level's own list.
    const std::vector<UObject*> walked = level->actors;
    int32_t count = 0;
    for (UObject* actor : walked) {
        if (!isLiveOf(actor, pathNode)) continue;
        if (remove) {
            std::erase(level->actors, actor);
            actor->pendingKill = true;
        } else {
            writeField(actor, A::DrawType, drawType);
        }
        ++count;
    }
    return count;
}

int32_t removePathNodes(ULevel* level) {
    return PathBuilder::forEachPathNode(level, 0, true);
}

int32_t showPathNodes(ULevel* level) {
    return PathBuilder::forEachPathNode(level, 1, false);
}

int32_t hidePathNodes(ULevel* level) {
    return PathBuilder::forEachPathNode(level, 0, false);
}

// A spec that finds no place in the start's full list is dropped before it reaches the array. The
// end's list does not decide this: a spec it has no place for stays in the array and in the
// start's Paths.
void PathBuilder::addReachSpec(UObject* start, UObject* end, const ReachSpec& spec) {
    if (!level || !start || !end) return;
    namespace N = offsets::NavigationPoint;
    const int32_t length = listLength(*level, start, N::Paths);
    if (length == kPathSlots && insertionSlot(*level, start, N::Paths, length, spec.distance) == 0) return;
    const auto index = int32_t(level->reachSpecs.size());
    level->reachSpecs.push_back(spec);
    enterSorted(*level, start, N::Paths, index, spec.distance);
    enterSorted(*level, end, N::upstreamPaths, index, spec.distance);
}

// Fills slots 0 to 2998 in order. After that the new probe takes slot 2998, and the probe from
// there moves into the first slot that has none of the kept flags; if no slot qualifies, that
// former last probe is lost.
int32_t PathBuilder::addProbe(const Vector& location, const Vector& direction, int32_t clearFlags,
                              int32_t setFlags) {
    if (probes.size() < size_t(kProbeCapacity)) probes.resize(kProbeCapacity);
    int32_t index = 0;
    if (probeCount < kProbeLimit) {
        index = probeCount++;
    } else {
        index = probeCount - 1;
        constexpr int32_t kKept = kToExpand | kBreadcrumb | kNodeCandidate | kFromPathNode;
        for (int32_t at = 0; at < probeCount; ++at)
            if ((probes[size_t(at)].flags & kKept) == 0) {
                probes[size_t(at)] = probes[size_t(index)];
                break;
            }
    }
    ++counters.probesAdded;
    Probe& probe = probes[size_t(index)];
    probe.Location = location;
    probe.Direction = direction;
    probe.weight = 1.0f;
    // Flags already in the slot survive unless `clearFlags` names them: old flags 0x09 with 0x08
    // cleared and 0x02 set give 0x03.
    probe.flags = (probe.flags & ~clearFlags) | setFlags;
    return index;
}

// Appending may reallocate the level's list, so a caller looping over it needs a copy or an index.
// When null comes back, nothing has been listed.
UObject* PathBuilder::spawnBuilderActor(UClass* cls, const Vector& location) {
    if (!cls || !world) return nullptr;
    UObject* actor = objects::constructObject(cls, level->outermost(), Name(), kBuilderActorFlags);
    if (!actor || !actor->values) return nullptr;
    actor->loaded = true;
    writeField(actor, A::Tag, cls->name);
    writeField(actor, A::Level, world->levelInfo);
    writeField(actor, A::XLevel, static_cast<UObject*>(level));
    writeField(actor, A::Location, location);
    writeField(actor, A::OldLocation, location);
    const PointRegion region{world->levelInfo, -1, 0};
    writeField(actor, A::Region, region);
    if (readBoolField(actor, A::bIsPawn)) {
        writeField(actor, offsets::Pawn::FootRegion, region);
        writeField(actor, offsets::Pawn::HeadRegion, region);
    }
    level->actors.push_back(actor);
    world->actors.push_back(actor);
    ++actorListGeneration;
    world->collisionHash.addOrUpdateActor(actor);
    // Silent: the builder's actors get no script event, the zone ones included.
    world->updateZone(actor, location, true);
    return actor;
}

// The object is not freed here; the pending-kill mark makes isLiveOf false for pointers still
// held.
void PathBuilder::destroyActor(UObject* actor) {
    if (!actor || !world) return;
    world->collisionHash.removeActor(actor);
    std::erase(level->actors, actor);
    std::erase(world->actors, actor);
    ++actorListGeneration;
    actor->pendingKill = true;
}

// Each round makes up to three moves: the fall, a slide along the surface hit, and a slide along a
// second one. `hit` outlives the round, so the test at the top reads the normal left by the round
// before; a Z of 0.7 allows slopes of about 45 degrees.
bool PathBuilder::dropToFloor() {
    if (!scout) return false;
    using namespace vector_ops;
    constexpr int32_t kMoves = 50;
    const Vector fall{0.0f, 0.0f, -50.0f};
    TraceHit hit;
    for (int32_t moves = 0; moves < kMoves; ++moves) {
        if (double(hit.normal.Z) >= 0.7) return true;
        const Rotator rotation = readField<Rotator>(scout, A::Rotation);
        motions_->move(scout, fall, rotation, hit, true, true);
        if (hit.time >= 1.0f || double(hit.normal.Z) >= 0.7) continue;
        // Copied because the next move overwrites `hit`.
        const Vector firstNormal = hit.normal;
        // Removes the part of the fall that points into the surface and keeps the unused share of
        // the move. Normal (0.8, 0, 0.6) at time 0.4 leaves (24, 0, -32), and times 0.6 that is
        // (14.4, 0, -19.2).
        Vector slide = (fall - firstNormal * dot(fall, firstNormal)) * (1.0f - hit.time);
        if (dot(slide, fall) < 0.0f) continue;
        motions_->move(scout, slide, rotation, hit, true, true);
        if (hit.time >= 1.0f || double(hit.normal.Z) >= 0.7) continue;
        Vector wanted;
        if (dot(fall, fall) >= 1e-8f) wanted = fall * (1.0f / std::sqrt(dot(fall, fall)));
        adjustSlide(wanted, slide, hit.normal, firstNormal, hit.time);
        motions_->move(scout, slide, rotation, hit, true, true);
    }
    return false;
}

void PathBuilder::adjustSlide(const Vector& wanted, Vector& move, const Vector& secondNormal,
                              const Vector& firstNormal, float time) {
    using namespace vector_ops;
    // With normals less than 90 degrees apart, sliding along the second surface is enough; the
    // move is cancelled if it would then lead against `wanted`.
    if (dot(secondNormal, firstNormal) > 0.0f) {
        move = (move - secondNormal * dot(move, secondNormal)) * (1.0f - time);
        if (dot(move, wanted) <= 0.0f) move = {};
        return;
    }
    // Otherwise the surfaces form a corner, and the move may only run along their crease. Directly
    // opposed normals have no usable cross product, so the crease, and with it the move, becomes
    // zero.
    Vector crease = cross(secondNormal, firstNormal);
    const double length2 = double(crease.X) * crease.X + double(crease.Y) * crease.Y + double(crease.Z) * crease.Z;
    if (length2 < 1e-8)
        crease = {};
    else
        crease = crease * float(1.0 / std::sqrt(length2));
    move = crease * (dot(move, crease) * (1.0f - time));
    if (dot(move, wanted) < 0.0f) move = -move;
}

// The tests stop at the first failure, but location and radius are put back either way. Placing
// the scout at b before the return walk makes that walk independent of where the first test left
// it.
bool PathBuilder::reachableBothWays(const Vector& a, const Vector& b) {
    if (!scout) return false;
    ++counters.reachTests;
    const Vector saved = readField<Vector>(scout, A::Location);
    writeField(scout, A::CollisionRadius, readField<float>(scout, A::CollisionRadius) - 6.0f);
    updateScoutHash();
    const bool placed = motions_->place(scout, a, false, false);
    writeField<uint8_t>(scout, A::Physics, 1);
    const bool both = placed && motions_->pointReachable(scout, 0, b) != 0 &&
                      motions_->place(scout, b, false, false) && motions_->walkReachable(scout, a, 15.0f) != 0;
    motions_->place(scout, saved, false, true);
    writeField(scout, A::CollisionRadius, readField<float>(scout, A::CollisionRadius) + 6.0f);
    updateScoutHash();
    return both;
}

} // namespace vc
