/*
 * Walks a scout actor along the walls and floor edges of a level and leaves probes at corners,
 * side openings and places where an earlier breadcrumb drops out of sight and reach. followWall
 * runs the walk pass by pass: it feels for a gap on one side, steps ahead, and turns when blocked.
 * Trial steps really move the scout, so a failed trial has to be put back before the next one. The
 * probe table is shared: markVisible rewrites its visibility flags, while chainReaches and
 * walkReachable call each other and prune through the probes' budgets, which need zeroing before a
 * fresh search.
 */
#include "editor/services/path_builder.h"

#include "engine/core/class.h"
#include "engine/core/object.h"
#include "engine/core/vector_ops.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace vc {

namespace A = offsets::Actor;
namespace P = offsets::Pawn;

using vector_ops::operator+;
using vector_ops::operator-;
using vector_ops::operator*;

namespace {

constexpr uint32_t kLevelAndMovers = TraceFlags::Level | TraceFlags::Movers;
constexpr float kStep = 16.0f;
constexpr float kMinProgress = 4.1f;
// Probes within 800 units count for visibility and lost breadcrumbs.
constexpr double kSightRange2 = 640'000.0;
// A walk that keeps finding new ground without ever closing its loop would
// never end on some shapes; this many passes is far beyond any real level.
constexpr int32_t kMaxPasses = 200'000;

// Walks this long are watched for a loop; the sample map's walks end within
// a few dozen passes, so ordinary walks pay nothing for the watch.
constexpr int32_t kLoopWatchFrom = 1024;

// What a pass of the wall walk starts from, for finding a walk that has
// fallen into a loop: the walk's own variables, the probe table's fill, and
// the bytes and states of every actor of the world (the scout's place and
// everything the world's events could have changed among the others).
struct WalkState {
    Vector dir;
    float dz = 0.0f;
    Vector lastCorner;
    Vector lastProbe;
    int32_t lastAdded = 0;
    bool corner = false;
    int32_t probeCount = 0;
    // Compared along with probeCount, so a round that raised this counter does not pass for a
    // repeat even if the table's fill is unchanged.
    int64_t probesAdded = 0;
    // Left out of sameWalk because it is costly to gather; it is filled and compared only once the
    // small fields agree.
    std::vector<uint8_t> actors;

    // Bit for bit: a zero's sign is part of a direction the walk turns.
    bool sameWalk(const WalkState& other) const {
        // The turn sum is deliberately absent here: it may differ between two otherwise equal
        // passes, and followWall judges it separately.
        return same(dir, other.dir) && same(dz, other.dz) && same(lastCorner, other.lastCorner) &&
               same(lastProbe, other.lastProbe) && lastAdded == other.lastAdded && corner == other.corner &&
               probeCount == other.probeCount && probesAdded == other.probesAdded;
    }
    template <typename T>
    static bool same(const T& a, const T& b) {
        // With == a -0.0 would equal 0.0 and a NaN would not equal itself. Comparing field by
        // field also keeps padding inside WalkState out of the result.
        return std::memcmp(&a, &b, sizeof a) == 0;
    }
};

// Flattens the actor list into one byte string, in list order, so two moments can be compared with
// a single vector comparison. A null entry still contributes its pointer bytes, so an actor that
// vanishes or changes slot alters the result.
void snapshotActors(const std::vector<UObject*>& actors, std::vector<uint8_t>& out) {
    out.clear();
    for (const UObject* actor : actors) {
        const auto* identity = reinterpret_cast<const uint8_t*>(&actor);
        out.insert(out.end(), identity, identity + sizeof actor);
        if (!actor) continue;
        const Name state = actor->stateName();
        const auto* stateBytes = reinterpret_cast<const uint8_t*>(&state);
        out.insert(out.end(), stateBytes, stateBytes + sizeof state);
        if (actor->values && actor->objectClass)
            out.insert(out.end(), actor->values, actor->values + actor->objectClass->size);
    }
}

double distanceSquared(const Vector& a, const Vector& b) {
    // Widened to double before subtracting, so the differences are not rounded to float. Callers
    // compare squares and save the root: 800 units is tested as 640,000.
    const double x = double(a.X) - b.X, y = double(a.Y) - b.Y, z = double(a.Z) - b.Z;
    return x * x + y * y + z * z;
}

float distance(const Vector& a, const Vector& b) {
    return float(std::sqrt(distanceSquared(a, b)));
}

} // namespace

// Gives the zero vector when there is no scout, which a caller cannot tell from a scout standing
// at the origin.
Vector PathBuilder::scoutLocation() const {
    return scout ? readField<Vector>(scout, A::Location) : Vector{};
}

void PathBuilder::setScoutSize(float radius, float height) {
    if (!scout) return;
    writeField(scout, A::CollisionRadius, radius);
    writeField(scout, A::CollisionHeight, height);
    // Has to follow both writes, so that the hash update sees the new radius and height together.
    updateScoutHash();
}

// True only when something stops the trace before its end; a hit at time 1 counts as a clear path.
// An empty extent makes it a plain line, and anonymous passes null where the scout would go. The
// counter rises whatever the outcome.
bool PathBuilder::traceLine(TraceHit& hit, const Vector& start, const Vector& end, const Vector& extent,
                            bool anonymous) {
    ++counters.traces;
    hit = TraceHit{};
    return motions_->trace(hit, start, end, extent, anonymous ? nullptr : scout, kLevelAndMovers) &&
           hit.time < 1.0f;
}

// Picks a horizontal direction along whatever the scout would meet one step ahead, by tracing its
// own collision box. Needs a scout. Walking (1, 0) into a wall with normal (-1, 0) gives (0, 1),
// the same quarter turn as the fallback.
Vector PathBuilder::wallDirection(const Vector& walk) {
    const Vector d{walk.X, walk.Y, 0.0f};
    const Vector c = scoutLocation();
    const float radius = readField<float>(scout, A::CollisionRadius);
    const Vector extent{radius, radius, readField<float>(scout, A::CollisionHeight)};
    const Vector drop{0.0f, 0.0f, readField<float>(scout, P::MaxStepHeight)};
    const Vector ahead = c + d * kStep;
    const Vector along{-d.Y, d.X, 0.0f};
    TraceHit hit;
    if (traceLine(hit, c, ahead, extent)) return {hit.normal.Y, -hit.normal.X, 0.0f};
    // Floor within one step height below the point ahead means neither a wall nor an edge was met,
    // so there is no normal to follow and the plain quarter turn is used.
    if (traceLine(hit, ahead, ahead - drop, extent)) return along;
    // No floor ahead: meet the floor's edge from outside.
    if (traceLine(hit, ahead - drop, c - drop, extent)) return {hit.normal.Y, -hit.normal.X, 0.0f};
    return along;
}

// Tries the direct way first, then goes through other probes. Recording the budget on this probe
// before recursing is what ends the recursion: chainReaches enters a probe again only with more
// budget left than it recorded. An index outside the table gives false.
bool PathBuilder::walkReachable(int32_t from, const Vector& to, float budget) {
    if (from < 0 || from >= probeCount) return false;
    const Vector start = probes[size_t(from)].Location;
    if (reachableBothWays(start, to)) return true;
    probes[size_t(from)].budget = budget;
    return chainReaches(start, to, budget);
}

bool PathBuilder::chainReaches(const Vector& from, const Vector& to, float budget) {
    for (int32_t k = 0; k < probeCount; ++k) {
        const Probe& link = probes[size_t(k)];
        if (!(link.flags & kNodeCandidate)) continue;
        const float there = distance(from, link.Location);
        const float onward = distance(link.Location, to);
        // The link needs more budget left than its last visit had, and the straight detour must
        // fit. With 500 to spend, a link 200 away and 250 from the goal passes (450) and is
        // entered with 300; at 300 from the goal it fails, since 500 is not more than 500.
        if (!(budget - there > link.budget) || !(budget > onward + there)) continue;
        const Vector at = link.Location;
        if (reachableBothWays(from, at) && walkReachable(k, to, budget - there)) return true;
    }
    return false;
}

void PathBuilder::markVisible(const Vector& from) {
    for (int32_t i = 0; i < probeCount; ++i) {
        Probe& probe = probes[size_t(i)];
        // Cleared before the range test, so a probe now too far away does not keep the flag from
        // an earlier place.
        probe.flags &= ~kVisible;
        if (!(distanceSquared(probe.Location, from) < kSightRange2)) continue;
        TraceHit hit;
        if (!traceLine(hit, from, probe.Location, {})) probe.flags |= kVisible;
    }
}

// Ends on known ground, after a full turn with the last probe no longer in front, or at the pass
// cap. Does nothing without a scout or with an empty probe table. The direction's Z is carried as
// a slope until the first corner sets it to zero.
void PathBuilder::followWall(const Vector& direction) {
    if (!scout || probes.empty()) return;
    Vector dir{direction.X, direction.Y, 0.0f};
    float dz = direction.Z;
    const float radius = readField<float>(scout, A::CollisionRadius);
    const float height = readField<float>(scout, A::CollisionHeight);
    const float stepHeight = readField<float>(scout, P::MaxStepHeight);
    const Vector extent{radius, radius, height};
    // Square of twice the radius: a radius of 18 gives 1296, so candidates less than 36 units away
    // count as near.
    const double near2 = 4.0 * double(radius) * radius;

    Vector lastCorner = scoutLocation();
    Vector lastProbe = lastCorner;
    // Degrees turned since the last probe was added: plus 90 at a blocked corner, minus 90 at an
    // opening.
    float turned = 0.0f;
    // Index the known-ground test skips; until the first add that is entry 0.
    int32_t lastAdded = 0;
    bool corner = false;

    auto step = [&](const Vector& move) {
        TraceHit hit;
        return motions_->walkStep(scout, hit, move, kMinProgress);
    };
    auto placeBack = [&](const Vector& at) { motions_->place(scout, at, false, true); };
    // Sidesteps 16 units and demands more than 10 units of real movement (100 is 10 squared), so a
    // short slide along the wall is not an opening. The scout stays where the sidestep left it; on
    // false the caller must put it back.
    auto opensAt = [&](const Vector& from) {
        return step(Vector{-dir.Y, dir.X, 0.0f} * kStep) == 1 && distanceSquared(scoutLocation(), from) > 100.0;
    };
    // A node candidate near `here` from which `goal` is reachable and which is reachable from `here`.
    auto viaNearCandidate = [&](const Vector& here, const Vector& goal) {
        for (int32_t k = 0; k < probeCount; ++k) {
            const Probe& link = probes[size_t(k)];
            if (!(link.flags & kNodeCandidate) || !(distanceSquared(link.Location, here) < near2)) continue;
            const Vector at = link.Location;
            if (reachableBothWays(at, goal) && reachableBothWays(here, at)) return true;
        }
        return false;
    };
    // Resetting the turn sum here means a full turn is measured only from the newest probe.
    auto add = [&](const Vector& at, const Vector& facing, int32_t clear, int32_t set) {
        lastAdded = addProbe(at, facing, clear, set);
        lastProbe = at;
        turned = 0.0f;
    };

    // A walk whose whole state comes back unchanged is in a loop that only
    // the pass cap ends; its full rounds up to the cap are skipped, with the
    // counters they would have added, so that it ends exactly as it would
    // have. The turn sum keeps growing round by round, so a round counts only
    // when the full-turn test saw the same answer throughout it and will go
    // on seeing it. Only the world's motions repeat like this; a stand-in's
    // answers may depend on how often it was asked.
    const bool watchLoops = world && motions_ == worldMotions_.get();
    WalkState saved;
    WalkState current;
    int32_t savedPass = -1;
    // The snapshot pass doubles: 1024, 2048, 4096 and so on. A loop of 1500 passes is too long for
    // the snapshot at 1024, which is replaced at 2048, but the one at 2048 catches it at 3548.
    int32_t nextSave = kLoopWatchFrom;
    float savedTurned = 0.0f;
    float lowestTurn = 0.0f;
    float highestTurn = 0.0f;
    Counters savedCounters;
    auto capture = [&](WalkState& state) {
        state.dir = dir;
        state.dz = dz;
        state.lastCorner = lastCorner;
        state.lastProbe = lastProbe;
        state.lastAdded = lastAdded;
        state.corner = corner;
        state.probeCount = probeCount;
        state.probesAdded = counters.probesAdded;
    };
    // Must run just before each full-turn test, so that the range covers exactly the values those
    // tests saw since the snapshot.
    auto turnTested = [&] {
        lowestTurn = std::fmin(lowestTurn, turned);
        highestTurn = std::fmax(highestTurn, turned);
    };

    for (int32_t pass = 0; pass < kMaxPasses; ++pass) {
        if (watchLoops && pass >= kLoopWatchFrom) {
            capture(current);
            if (savedPass >= 0 && current.sameWalk(saved)) {
                snapshotActors(world->actors, current.actors);
                const float gained = turned - savedTurned;
                // A sum of 270 that gains 90 a round would reach 360 next time and might end the
                // walk, so such a round may not be skipped. With no gain, or already past 360 and
                // moving away from zero, the answers cannot change.
                const bool sameTurnTests = gained == 0.0f || (gained > 0.0f && lowestTurn >= 360.0f) ||
                                           (gained < 0.0f && highestTurn <= -360.0f);
                if (sameTurnTests && current.actors == saved.actors) {
                    const int32_t round = pass - savedPass;
                    // Whole rounds only. At pass 3548 with a round of 1500 this gives 130, moving
                    // the walk to pass 198,548; the last 1452 passes are then really walked, so
                    // the scout ends at the right point of the loop.
                    const int32_t rounds = (kMaxPasses - pass) / round;
                    counters.traces += int64_t(rounds) * (counters.traces - savedCounters.traces);
                    counters.reachTests += int64_t(rounds) * (counters.reachTests - savedCounters.reachTests);
                    turned += float(rounds) * gained;
                    pass += rounds * round;
                    // No snapshot can be taken or matched after this, so the skip happens at most
                    // once.
                    nextSave = kMaxPasses;
                    savedPass = -1;
                    if (pass >= kMaxPasses) break;
                }
            }
            // Comes after the comparison, so a loop exactly as long as the gap between two
            // snapshots is still found before the old one is overwritten.
            if (pass == nextSave) {
                saved = current;
                snapshotActors(world->actors, saved.actors);
                savedPass = pass;
                savedTurned = turned;
                savedCounters = counters;
                lowestTurn = highestTurn = turned;
                nextSave = pass < kMaxPasses / 2 ? pass * 2 : kMaxPasses;
            }
        }
        const Vector start = scoutLocation();
        const Vector ahead{dir.X, dir.Y, dz};

        // The side is felt at 0, 6 and 12 units along the way, since a full 16-unit stride could
        // pass a narrow gap. If the first nudge returned 0, the third place is not tried.
        bool opening = opensAt(start);
        if (!opening) {
            placeBack(start);
            const int32_t first = step(ahead * 6.0f);
            const Vector once = scoutLocation();
            opening = opensAt(once);
            if (!opening) {
                placeBack(once);
                if (first != 0) {
                    step(ahead * 6.0f);
                    const Vector twice = scoutLocation();
                    opening = opensAt(twice);
                    if (!opening) placeBack(twice);
                }
            }
        }

        Vector next = dir;
        if (opening) {
            // The scout already stands in the opening; stepping back against the old direction
            // brings it towards the wall it will follow after the turn.
            step(dir * -kStep);
            turned -= 90.0f;
            next = {-dir.Y, dir.X, 0.0f};
            const Vector here = scoutLocation();
            if (!reachableBothWays(here, lastCorner) && !viaNearCandidate(here, lastCorner)) {
                add(start, ahead, kFromPathNode, kToExpand | kBreadcrumb | kNodeCandidate);
                lastCorner = start;
            }
        } else {
            placeBack(start);
            if (step(ahead * kStep) != 1) {
                // Blocked: a corner; turn along what stopped the scout.
                lastCorner = scoutLocation();
                // Only the first of several blocked passes in a row leaves a probe. Adding another
                // would reset the turn sum, and a boxed-in scout would never reach 360.
                if (!corner) add(start, ahead, kToExpand | kNodeCandidate | kFromPathNode, kBreadcrumb);
                const Vector here = scoutLocation();
                const Vector front = here + dir * kStep;
                const Vector drop{0.0f, 0.0f, stepHeight};
                TraceHit hit;
                if (traceLine(hit, here, front, extent))
                    dir = {-hit.normal.Y, hit.normal.X, 0.0f};
                else if (traceLine(hit, front, front - drop, extent))
                    dir = {dir.Y, -dir.X, 0.0f};
                else if (traceLine(hit, front - drop, here - drop, extent))
                    dir = {-hit.normal.Y, hit.normal.X, 0.0f};
                else
                    dir = {dir.Y, -dir.X, 0.0f};
                turned += 90.0f;
                turnTested();
                dz = 0.0f;
                corner = true;
                const Vector now = scoutLocation();
                const Vector facing{dir.X, dir.Y, dz};
                const Vector toProbe = lastProbe - now;
                // Blocked four times running, the sum goes 90, 180, 270, 360, and the walk ends
                // here unless the last probe still lies ahead.
                if (std::fabs(turned) >= 360.0f && vector_ops::dot(toProbe, facing) <= 0.0f) return;
                // Skips the end of the pass, so corner stays set for the next one and the
                // known-ground test is not made while turning on the spot.
                continue;
            }
            const Vector here = scoutLocation();
            // Which probes the scout sees from where it stood.
            markVisible(start);
            bool lost = false;
            for (int32_t p = 0; p < probeCount && !lost; ++p) {
                const Probe& crumb = probes[size_t(p)];
                if ((crumb.flags & (kVisible | kBreadcrumb)) != (kVisible | kBreadcrumb)) continue;
                if (!(distanceSquared(crumb.Location, here) < kSightRange2)) continue;
                const Vector target = crumb.Location;
                TraceHit hit;
                // A crumb seen from start but hidden from here has just gone round a corner; one
                // still in view needs no new probe.
                if (!traceLine(hit, here, target, {})) continue;
                const double gap = std::sqrt(distanceSquared(here, target));
                // Budgets left by the previous crumb's search would bar links that this search
                // needs.
                for (int32_t i = 0; i < probeCount; ++i)
                    probes[size_t(i)].budget = 0.0f;
                if (reachableBothWays(here, target)) continue;
                // The allowed route is the straight gap plus five radii: 390 units for a gap of
                // 300 and a radius of 18.
                if (chainReaches(here, target, float(5.0 * double(radius) + gap))) continue;
                lost = true;
                // If the last corner still connects, or lies within about a step of this height,
                // the new probe is marked for expansion. Otherwise it becomes a breadcrumb and
                // candidate, and the corner moves to start.
                if (reachableBothWays(here, lastCorner) || viaNearCandidate(here, lastCorner) ||
                    std::fabs(double(lastCorner.Z) - here.Z) <= double(stepHeight) + 1.0) {
                    add(start, ahead, kBreadcrumb | kNodeCandidate | kFromPathNode, kToExpand);
                } else {
                    add(start, ahead, kToExpand | kFromPathNode, kBreadcrumb | kNodeCandidate);
                    lastCorner = start;
                }
            }
            if (!lost) {
                for (int32_t k = 0; k < probeCount; ++k) {
                    const Probe& known = probes[size_t(k)];
                    // Selects candidates not seen from start; reaching one from here means that
                    // ground has just come within reach. One probe, facing back, is enough, hence
                    // the break.
                    if ((known.flags & (kNodeCandidate | kVisible)) != kNodeCandidate) continue;
                    if (!(distanceSquared(known.Location, here) < kSightRange2)) continue;
                    const Vector at = known.Location;
                    if (reachableBothWays(here, at)) {
                        add(here, Vector{-dir.X, -dir.Y, dz}, kBreadcrumb | kNodeCandidate | kFromPathNode,
                            kToExpand);
                        break;
                    }
                }
            }
        }

        // Known ground: a probe heading the same way close by ends the walk.
        const Vector here = scoutLocation();
        const Vector facing{next.X, next.Y, dz};
        // Square of half the radius: 81 for a radius of 18, so a probe must lie within 9 units to
        // count as the same place.
        const double close2 = double(radius) * radius / 4.0;
        for (int32_t i = 0; i < probeCount; ++i) {
            // The walk may have left this probe on this very pass, and it would then end on its
            // own mark.
            if (i == lastAdded) continue;
            const Probe& probe = probes[size_t(i)];
            if (!(distanceSquared(probe.Location, here) < close2)) continue;
            if (distanceSquared(probe.Direction, facing) < 1e-8) return;
        }
        corner = false;
        dir = next;
        turnTested();
        const Vector toProbe = lastProbe - here;
        // The absolute value covers both senses: four openings in a row without a new probe bring
        // the sum to -360, as when circling a pillar.
        if (std::fabs(turned) >= 360.0f && vector_ops::dot(toProbe, facing) <= 0.0f) return;
    }
}

} // namespace vc
