/*
 * Fills a level with PathNode actors by sending one scout pawn around its walkable floor. Existing
 * path nodes, pawns and items give the starting points; exploring from them leaves probes in the
 * builder, expansion works through that growing list, and merging thins it before nodes are
 * spawned from what is left. The steps pass nothing to each other directly: they share the
 * builder's scout, whose position and size change constantly, and its probe list, whose flags say
 * what each probe still is. They must therefore run in the order placePathNodes calls them.
 */
#include "editor/services/path_placement.h"

#include "engine/core/class.h"
#include "engine/core/object.h"
#include "engine/core/vector_ops.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"

#include <cmath>
#include <vector>

namespace vc {

namespace A = offsets::Actor;
namespace P = offsets::Pawn;
namespace N = offsets::NavigationPoint;

using vector_ops::operator+;
using vector_ops::operator*;

namespace {

constexpr float kExploreRadius = 115.0f;
constexpr float kMergeRadius = 12.0f;
constexpr float kScoutHeight = 10.0f;
constexpr float kStep = 16.0f;
constexpr float kMinProgress = 4.1f;
constexpr float kSeedRetry = 20.0f;
// Twice the square of the explore radius, 2 x 115 x 115 = 26,450, so candidates merge when less
// than about 162.6 units apart.
constexpr double kMergeRange2 = 26'450.0;
// New path nodes stand this high above the floor the scout stood on.
constexpr float kNodeHeight = 48.0f;
// A straight walk moves at least the minimum progress per step inside a
// bounded world; the cap only guards against a map that fools the step.
constexpr int32_t kMaxWalkSteps = 100'000;

double distanceSquared(const Vector& a, const Vector& b) {
    const double x = double(a.X) - b.X, y = double(a.Y) - b.Y, z = double(a.Z) - b.Z;
    return x * x + y * y + z * z;
}

} // namespace

PathPlacement::PathPlacement(PathBuilder& builder)
    : pathNode(PathBuilder::findClass("PathNode")), b(builder), pawn(PathBuilder::findClass("Pawn")),
      inventory(PathBuilder::findClass("Inventory")) {}

// The hash is updated last so that it sees the collision flags just written. groundAndMerge later
// reads MaxStepHeight back, so it must be set before that step.
void PathPlacement::setUpScout() {
    UObject* scout = b.scout;
    writeBoolField(scout, A::bCollideActors, true);
    writeBoolField(scout, A::bBlockActors, true);
    writeBoolField(scout, A::bBlockPlayers, true);
    writeBoolField(scout, A::bCollideWorld, true);
    writeField(scout, P::JumpZ, -1.0f);
    writeField(scout, P::GroundSpeed, 320.0f);
    writeField(scout, P::MaxStepHeight, 24.0f);
    b.updateScoutHash();
}

// The flag kFromPathNode marks a probe whose actor already exists: groundAndMerge won't move or
// absorb it, and placeNodes spawns no second node for it.
void PathPlacement::seedFromPathNodes() {
    if (!pathNode) return;
    for (UObject* actor : std::vector<UObject*>(b.level->actors))
        if (isLiveOf(actor, pathNode))
            b.addProbe(readField<Vector>(actor, A::Location), {}, 0,
                       PathBuilder::kToExpand | PathBuilder::kBreadcrumb | PathBuilder::kNodeCandidate |
                           PathBuilder::kFromPathNode);
}

// Expects a direction of unit length, which makes each step 16 units long. The scout stays where
// the walk stopped, and explore carries on from there.
void PathPlacement::walkAlong(const Vector& walk) {
    const Vector move = walk * kStep;
    for (int32_t steps = 0; steps < kMaxWalkSteps; ++steps) {
        TraceHit hit;
        if (b.motions().walkStep(b.scout, hit, move, kMinProgress) != 1) break;
    }
}

void PathPlacement::explore(const Vector& walk) {
    b.setScoutSize(kExploreRadius, kScoutHeight);
    walkAlong(walk);
    // Must follow the walk, since the wall is looked for where the scout has stopped. Z is dropped
    // so that the wall is followed horizontally.
    const Vector along = b.wallDirection(walk);
    b.followWall({along.X, along.Y, 0.0f});
}

// The first try counts only if the scout lands within its own collision height of the actor. With
// a height of 10, an actor at Z 100 and a landing at Z 88, it is 12 units off, so the scout is put
// at Z 120 and dropped again. That second landing is accepted at any height.
bool PathPlacement::seedAt(UObject* actor) {
    const Vector at = readField<Vector>(actor, A::Location);
    UObject* scout = b.scout;
    if (b.motions().place(scout, at, false, false) && b.dropToFloor() &&
        std::fabs(double(b.scoutLocation().Z) - at.Z) <= double(readField<float>(scout, A::CollisionHeight)))
        return true;
    return b.motions().place(scout, {at.X, at.Y, at.Z + kSeedRetry}, false, false) && b.dropToFloor();
}

void PathPlacement::seedFromPawnsAndItems() {
    for (UObject* actor : std::vector<UObject*>(b.level->actors)) {
        if (!isLiveOf(actor, pawn) && !isLiveOf(actor, inventory)) continue;
        if (seedAt(actor)) explore({1.0f, 0.0f, 0.0f});
    }
}

void PathPlacement::expandProbe(int32_t index) {
    UObject* scout = b.scout;
    // A copy, so location and direction stay fixed while exploring adds probes to the list.
    const PathBuilder::Probe probe = b.probes[size_t(index)];
    b.motions().place(scout, probe.Location, false, true);
    TraceHit fall;
    b.motions().move(scout, {0.0f, 0.0f, -1000.0f}, readField<Rotator>(scout, A::Rotation), fall, false, false);
    // A node candidate just continues in its own direction. Any other probe takes one step that
    // way and then looks for visible probes that the known ones don't connect to yet.
    if (probe.flags & PathBuilder::kNodeCandidate) {
        explore(probe.Direction);
        return;
    }
    b.markVisible(probe.Location);
    TraceHit stepHit;
    b.motions().walkStep(scout, stepHit, probe.Direction * kStep, kMinProgress);
    for (int32_t j = 0; j < b.probeCount; ++j) {
        if (!(b.probes[size_t(j)].flags & PathBuilder::kVisible)) continue;
        const Vector target = b.probes[size_t(j)].Location;
        // Read again for each target, because explore leaves the scout somewhere else.
        const Vector here = b.scoutLocation();
        TraceHit hit;
        if (!b.traceLine(hit, here, target, {})) continue;
        const double gap = std::sqrt(distanceSquared(here, target));
        const float radius = readField<float>(scout, A::CollisionRadius);
        // Cleared for every probe before each query, so budgets left from the previous target
        // don't carry over.
        for (int32_t i = 0; i < b.probeCount; ++i)
            b.probes[size_t(i)].budget = 0.0f;
        // A target already reachable, directly or through a chain of probes, needs no exploring.
        // The chain's limit grows with the distance: a radius of 115 and a gap of 300 give 575 +
        // 300 = 875.
        if (b.reachableBothWays(here, target) || b.chainReaches(here, target, float(5.0 * double(radius) + gap)))
            continue;
        Vector walk{target.X - here.X, target.Y - here.Y, 0.0f};
        const double length2 = double(walk.X) * walk.X + double(walk.Y) * walk.Y;
        // Scaled to unit length for walkAlong. A target almost straight above or below leaves
        // nearly no horizontal part, and the test avoids dividing by zero.
        if (length2 >= 1e-8) walk = walk * float(1.0 / std::sqrt(length2));
        explore(walk);
    }
}

void PathPlacement::expand() {
    // The count grows while probes are expanded; new ones are expanded in this same pass.
    for (int32_t i = 0; i < b.probeCount; ++i) {
        if (!(b.probes[size_t(i)].flags & PathBuilder::kToExpand)) continue;
        expandProbe(i);
        b.probes[size_t(i)].flags &= ~PathBuilder::kToExpand;
    }
}

void PathPlacement::groundAndMerge() {
    // With the scout's step height of 24 the trace reaches 34 units down.
    const float below = readField<float>(b.scout, P::MaxStepHeight) + 10.0f;
    for (int32_t k = 0; k < b.probeCount; ++k) {
        if (!(b.probes[size_t(k)].flags & PathBuilder::kNodeCandidate)) continue;
        const Vector at = b.probes[size_t(k)].Location;
        TraceHit hit;
        if (!b.traceLine(hit, at, {at.X, at.Y, at.Z - below}, {}, true)) {
            b.probes[size_t(k)].flags &= ~(PathBuilder::kBreadcrumb | PathBuilder::kNodeCandidate);
            continue;
        }
        for (int32_t j = 0; j < b.probeCount; ++j) {
            if (j == k) continue;
            // The other probe must be a candidate and not come from a PathNode. Existing nodes can
            // thus absorb candidates but are never absorbed, even by each other.
            if ((b.probes[size_t(j)].flags & (PathBuilder::kNodeCandidate | PathBuilder::kFromPathNode)) !=
                PathBuilder::kNodeCandidate)
                continue;
            b.setScoutSize(kMergeRadius, kScoutHeight);
            // Read inside the loop because each merge may move the kept probe, and the next
            // distance is measured from its new place.
            const Vector kept = b.probes[size_t(k)].Location;
            const Vector other = b.probes[size_t(j)].Location;
            if (!(distanceSquared(kept, other) < kMergeRange2) || !b.reachableBothWays(kept, other)) continue;
            b.setScoutSize(kExploreRadius, kScoutHeight);
            PathBuilder::Probe& into = b.probes[size_t(k)];
            PathBuilder::Probe& merged = b.probes[size_t(j)];
            // The kept probe moves to the weighted mean: weight 3 at X 0 and weight 1 at X 100
            // give X 25. One from a PathNode stays put, as its actor already stands there.
            if (!(into.flags & PathBuilder::kFromPathNode)) {
                const float sum = into.weight + merged.weight;
                const Vector total = into.Location * into.weight + merged.Location * merged.weight;
                into.Location = {total.X / sum, total.Y / sum, total.Z / sum};
            }
            into.weight += 1.0f;
            merged.flags &= ~(PathBuilder::kBreadcrumb | PathBuilder::kNodeCandidate);
        }
    }
}

int32_t PathPlacement::placeNodes() {
    const float height = readField<float>(b.scout, A::CollisionHeight);
    int32_t count = 0;
    for (int32_t i = 0; i < b.probeCount; ++i) {
        const PathBuilder::Probe& probe = b.probes[size_t(i)];
        if ((probe.flags & (PathBuilder::kNodeCandidate | PathBuilder::kFromPathNode)) !=
            PathBuilder::kNodeCandidate)
            continue;
        Vector at = probe.Location;
        // Probes lie at the scout's centre, so a scout height of 10 raises the node by 38 to stand
        // 48 above the floor.
        if (height < kNodeHeight) at.Z += kNodeHeight - height;
        ++count;
        UObject* node = b.spawnBuilderActor(pathNode, at);
        if (!node) continue;
        for (int32_t slot = 0; slot < kPathSlots; ++slot) {
            // -1 is no valid index, so a new node starts without links in either direction.
            writeField(node, N::Paths, int32_t(-1), slot);
            writeField(node, N::upstreamPaths, int32_t(-1), slot);
        }
    }
    return count;
}

void PathPlacement::blockWithPawns() {
    for (UObject* actor : b.level->actors) {
        if (!isLiveOf(actor, pawn)) continue;
        writeBoolField(actor, A::bCollideActors, true);
        writeBoolField(actor, A::bBlockActors, true);
        writeBoolField(actor, A::bBlockPlayers, true);
        // The flags alone don't update the hash, so each pawn is entered again after they change.
        if (b.world) b.world->collisionHash.addOrUpdateActor(actor);
    }
}

int32_t placePathNodes(ULevel* level, PathBuilder::Counters* counters) {
    PathBuilder builder(level, PathBuilder::Needs::ScoutAndProbes);
    if (!builder.ready()) return 0;
    PathPlacement placement(builder);
    placement.setUpScout();
    // Seeded before pawns and items so that existing nodes come first in the list and absorb
    // nearby candidates before those merge among themselves.
    placement.seedFromPathNodes();
    placement.seedFromPawnsAndItems();
    placement.expand();
    placement.groundAndMerge();
    const int32_t count = placement.placeNodes();
    placement.blockWithPawns();
    if (counters) *counters = builder.counters;
    return count;
}

} // namespace vc
