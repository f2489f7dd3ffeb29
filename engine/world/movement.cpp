/*
 * Moves actors through the world by sweep or by direct placement, and keeps riders, touches, zones
 * and the collision hash in step. A sweep traces the path, stops short of the first blocker,
 * carries riders, asks whether the new place encroaches on others, and only then writes the
 * location and raises bump and touch events. Sliding repeats that sweep along the walls it meets,
 * while placement first fits the actor's box into free space. Script events run in the middle of
 * these steps and can destroy or move actors, so deletion is tested again after them and locations
 * are read afresh. Actor lists are copied before loops that can run script.
 */
#include "engine/core/object.h"
#include "engine/core/registry.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/script_call.h"
#include "engine/world/actor_classes.h"
#include "engine/world/actor_relations.h"
#include "engine/world/bsp_collision.h"
#include "engine/world/physics_vector.h"
#include "engine/world/world.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

namespace vc {

namespace {

// Carrying nests once per level of riders; a base cycle written by script or
// replication would otherwise recurse until the stack runs out.
constexpr int32_t kMaxCarryDepth = 64;
// A blocked move stops this far short of the contact along its path.
constexpr float kStopShort = 2.0f;

using namespace physics_vector;

bool flag(const UObject* actor, int64_t offset) {
    return readBoolField(actor, offset);
}
Vector locationOf(const UObject* actor) {
    return readField<Vector>(actor, offsets::Actor::Location);
}
Rotator rotationOf(const UObject* actor) {
    return readField<Rotator>(actor, offsets::Actor::Rotation);
}
UObject* baseOf(const UObject* actor) {
    return readField<UObject*>(actor, offsets::Actor::Base);
}
// These are half sizes: the box reaches from the location minus the extent to the location plus
// it.
Vector extentOf(const UObject* actor) {
    const float radius = readField<float>(actor, offsets::Actor::CollisionRadius);
    return {radius, radius, readField<float>(actor, offsets::Actor::CollisionHeight)};
}
bool isMover(const UObject* actor) {
    return actor->isA(actorClasses().mover);
}
bool isPawnActor(const UObject* actor) {
    return flag(actor, offsets::Actor::bIsPawn);
}
// Writes that skip an actor whose values went back to the shared class
// defaults, so a script event that killed it cannot change its class.
void writeLocation(UObject* actor, const Vector& location) {
    if (!actor->sharedValues) writeField(actor, offsets::Actor::Location, location);
}
void writeRotation(UObject* actor, const Rotator& rotation) {
    if (!actor->sharedValues) writeField(actor, offsets::Actor::Rotation, rotation);
}

// EncroachingOn(other) on the actor; true when it answers true.
bool vetoedBy(UObject* actor, UObject* other) {
    // An invalid call or one without a return value counts as consent.
    ScriptCall call = ScriptCall::forEvent(actor, Name("EncroachingOn"));
    if (!call.valid()) return false;
    call.addObject(other).invoke();
    return call.returnAs<bool>().value_or(false);
}

// Whether the mover's brush, with the mover at its current Location,
// overlaps the other actor's box.
bool moverOverlaps(const UObject* mover, const UObject* other) {
    // A mover is never tested against another brush, so two movers can pass through each other
    // here.
    if (other->isA(actorClasses().brush)) return false;
    return actorBrushBoxCheck(mover, locationOf(other), extentOf(other));
}

// Whether a non-mover with the extent at `at` overlaps the other actor.
bool actorOverlapsAt(const Vector& at, const Vector& extent, const UObject* other) {
    if (other->isA(actorClasses().brush)) return actorBrushBoxCheck(other, at, extent);
    const Vector there = locationOf(other);
    const float radii = extent.X + readField<float>(other, offsets::Actor::CollisionRadius);
    const float heights = extent.Z + readField<float>(other, offsets::Actor::CollisionHeight);
    const float dx = there.X - at.X, dy = there.Y - at.Y;
    // Upright cylinders are compared, and both tests are strict, so bare contact is no overlap:
    // radii of 17 and 17 at a distance of exactly 34 do not overlap.
    return radii * radii > dx * dx + dy * dy && heights > std::fabs(there.Z - at.Z);
}

// Restores a mover's Location when the scope ends.
struct MoverPlacement {
    // The brush check reads the mover's own Location, so trying another place means writing it
    // there for a while. The destructor puts the saved value back over anything written in the
    // meantime, so the scope should be kept short.
    UObject* mover;
    Vector saved;
    MoverPlacement(UObject* actor, const Vector& at) : mover(actor), saved(locationOf(actor)) {
        writeLocation(mover, at);
    }
    ~MoverPlacement() { writeLocation(mover, saved); }
    MoverPlacement(const MoverPlacement&) = delete;
    MoverPlacement& operator=(const MoverPlacement&) = delete;
};

} // namespace

// Returns true when the actor could cover some part of the way, and hit tells what stopped it. The
// order matters: trace, shorten, carry riders, check encroachment, write the new place, raise
// events. A refusal in the first test leaves the caller's hit as it was.
bool World::moveActor(UObject* actor, const Vector& deltaIn, const Rotator& rotation, TraceHit& hit,
                      bool test, bool ignorePawns, bool carried, bool forceMove) {
    if (isDeletedActor(actor) || flag(actor, offsets::Actor::bStatic) ||
        !flag(actor, offsets::Actor::bMovable))
        return false;
    hit = TraceHit{};
    // A trace towards infinity hits nothing and a NaN reaches every later
    // sum: such a delta would put the actor beyond the walls or nowhere.
    if (!isFinite(deltaIn)) return false;
    Vector delta = deltaIn;
    const Rotator oldRotation = rotationOf(actor);
    const bool mover = isMover(actor);
    const uint8_t standing = readField<uint8_t>(actor, offsets::Actor::StandingCount);
    // In doubles: a float's squared length overflows above 1.8e19 units.
    const double lengthSquared =
        double(delta.X) * delta.X + double(delta.Y) * delta.Y + double(delta.Z) * delta.Z;
    // Moves shorter than 1e-4 count as no move. A plain turn is then written directly, without
    // events, but a mover or an actor with riders goes through the full path because its turn can
    // push or carry others.
    if (lengthSquared < 1e-8) {
        if (rotation == oldRotation) return true;
        if (standing == 0 && !mover) {
            writeRotation(actor, rotation);
            return true;
        }
    }

    const double len = std::sqrt(lengthSquared);
    const Vector start = locationOf(actor);
    const bool collideActors = flag(actor, offsets::Actor::bCollideActors);
    const bool collideWorld = flag(actor, offsets::Actor::bCollideWorld);
    const bool blockActors = flag(actor, offsets::Actor::bBlockActors);
    const bool blockPlayers = flag(actor, offsets::Actor::bBlockPlayers);

    std::vector<TraceHit> hits;
    // Movers are not traced; they meet other actors through checkEncroachment below. A length
    // above zero also keeps the division by len valid.
    if (len > 0.0 && !mover) {
        uint32_t flags = 0;
        if (collideActors && collideWorld)
            flags = 0x97;
        else if (collideActors)
            flags = 0x13;
        else if (collideWorld)
            flags = 0x86;
        if (flags) {
            // The trace runs 2 units past the goal, so a wall just beyond it still keeps its
            // distance: a move of 10 units traces 12.
            const Vector pull = delta * float(kStopShort / len);
            hits = multiLineCheck(start, start + delta + pull, extentOf(actor), nullptr, flags, 0);
            std::erase_if(hits, [actor](const TraceHit& h) { return h.actor == actor; });
        }
    }

    bool examined = false;
    if (collideWorld || blockActors || blockPlayers) {
        const UClass* decoration = actorClasses().decoration;
        // The first candidate that blocks wins, which relies on the hits being ordered by time.
        for (const TraceHit& candidate : hits) {
            UObject* other = candidate.actor;
            if (other != levelInfo) {
                if (ignorePawns && !flag(other, offsets::Actor::bStatic) &&
                    (isPawnActor(other) || other->isA(decoration)))
                    continue;
                // A carried rider is not stopped by what it stands on, and an actor is not stopped
                // by its own riders.
                if (carried && isBasedOn(actor, other)) continue;
                if (isBasedOn(other, actor)) continue;
            }
            examined = true;
            if (other == levelInfo ? collideWorld : blocksActor(actor, other)) {
                hit = candidate;
                break;
            }
        }
    }

    if (hit.time < 1.0f && !forceMove) {
        // Turns a fraction of the longer trace into a fraction of the real move. With a length of
        // 10 and a hit at 0.5, contact is at 6 units, the actor stops at 4 and the time becomes
        // 0.4. Contact within 2 units means no movement at all. A forced move skips this and keeps
        // its whole delta.
        const double along = (len + kStopShort) * hit.time;
        if (along <= kStopShort) {
            hit.time = 0.0f;
            delta = {};
        } else {
            hit.time = float((along - kStopShort) / len);
            delta = delta * hit.time;
        }
    }

    // At the depth limit the actor itself still moves, but its riders stay behind.
    if (standing != 0 && !test && carryDepth < kMaxCarryDepth) {
        ++carryDepth;
        // Unsigned 16-bit subtraction gives the turn across the wrap: from 60000 to 1000 is 6536
        // units, not -59000. Only yaw is passed on to riders; pitch and roll are not.
        const uint16_t yawChange = uint16_t(uint32_t(rotation.Yaw) - uint32_t(oldRotation.Yaw));
        const bool turned = rotation != oldRotation;
        const double theta = double(yawChange) * (2.0 * std::numbers::pi / 65536.0);
        const double cosine = std::cos(theta), sine = std::sin(theta);
        const UClass* pawnClass = actorClasses().pawn;
        const std::vector<UObject*> riders = actors;
        for (UObject* rider : riders) {
            if (isDeletedActor(rider) || baseOf(rider) != actor) continue;
            Vector offset{};
            if (turned) {
                const Vector at = locationOf(rider);
                const double x = double(at.X) - start.X, y = double(at.Y) - start.Y;
                // This is how far the turn shifts the rider around the actor's start. After a
                // quarter turn, a rider at (10, 0) from the centre gets the offset (-10, 10) and
                // ends at (0, 10).
                offset = {float(x * cosine - y * sine - x), float(x * sine + y * cosine - y), 0.0f};
            }
            Rotator riderRotation = rotationOf(rider);
            riderRotation.Yaw = int32_t(uint32_t(riderRotation.Yaw) + yawChange);
            TraceHit riderHit;
            moveActor(rider, delta + offset, riderRotation, riderHit, false, false, true, false);
            // The rider's own move may have run script that killed it, so its values are tested
            // before the view is written.
            if (rider->isA(pawnClass) && !rider->sharedValues) {
                Rotator view = readField<Rotator>(rider, offsets::Pawn::ViewRotation);
                view.Yaw = int32_t(uint32_t(view.Yaw) + yawChange);
                writeField(rider, offsets::Pawn::ViewRotation, view);
            }
        }
        // Must come before the return below, or the depth count would stay raised for later moves.
        --carryDepth;
        if (isDeletedActor(actor)) return false;
    }

    if (!test && !forceMove && !isPawnActor(actor)) {
        const Rotator saved = rotationOf(actor);
        // The new rotation is written just for the check, so that it sees the actor turned as it
        // would end up, and is taken back so that a veto leaves the old one.
        writeRotation(actor, rotation);
        const bool vetoed = checkEncroachment(actor, locationOf(actor) + delta, false);
        writeRotation(actor, saved);
        if (vetoed || isDeletedActor(actor)) return false;
    }

    // The location is read again because script run by riders or by the encroachment check may
    // have moved the actor since the start.
    const Vector end = locationOf(actor) + delta;
    writeLocation(actor, end);
    writeRotation(actor, rotation);
    // The hash has to follow each written location, since checkEncroachment finds its candidates
    // for non-movers there.
    collisionHash.addOrUpdateActor(actor);

    // A test move does write the location and rotation, but carries no riders and raises no
    // encroachment, bump or touch events from here.
    if (test) {
        if (!isDeletedActor(actor)) updateZone(actor, end, true);
        return hit.time > 0.0f;
    }

    // The level gets no Bump, and neither does an actor that the mover of this step is standing
    // on.
    if (hit.actor && hit.actor != levelInfo && !isBasedOn(actor, hit.actor)) {
        raiseActorEvent(hit.actor, "Bump", actor);
        if (!isDeletedActor(actor)) raiseActorEvent(actor, "Bump", hit.actor);
    }
    if (isDeletedActor(actor)) return hit.time > 0.0f;

    if (examined || !blockActors || !blockPlayers) {
        for (const TraceHit& touched : hits) {
            // Only actors reached before the stop begin to touch. The early exit again needs the
            // hits in order of time.
            if (touched.time >= hit.time) break;
            UObject* other = touched.actor;
            if (other == levelInfo || isDeletedActor(other) || isBasedOn(other, actor) ||
                (carried && isBasedOn(actor, other)))
                continue;
            if (!blocksActor(actor, other)) beginTouchBoth(actor, other);
            if (isDeletedActor(actor)) return hit.time > 0.0f;
        }
    }

    // The slot is read on each pass because ending a touch can run script that changes the others.
    for (int32_t slot = 0; slot < TouchingSlots && !isDeletedActor(actor); ++slot) {
        UObject* other = readField<UObject*>(actor, offsets::Actor::Touching, slot);
        if (other && !cylindersOverlap(actor, other)) endTouch(actor, other, false);
    }

    if (!isDeletedActor(actor)) updateZone(actor, locationOf(actor), false);
    return hit.time > 0.0f;
}

// Tries the move, then up to two slides with what is left of it. The result speaks only for the
// first move, even when a slide got further.
bool World::moveSmooth(UObject* actor, const Vector& delta) {
    if (isDeletedActor(actor)) return false;
    TraceHit first;
    const bool result = moveActor(actor, delta, rotationOf(actor), first);
    if (!(first.time < 1.0f) || isDeletedActor(actor)) return result;

    const Vector n1 = first.normal;
    // Removes the part of the move that goes into the wall and scales it to the unused share. A
    // delta of (10, 0, 0) against the normal (-0.71, 0.71, 0) with time 0.4 leaves about (3, 3,
    // 0).
    const Vector slide = (delta - n1 * dot(delta, n1)) * (1.0f - first.time);
    if (dot(slide, delta) < 0.0f) return result;
    const Vector dir = normalised(delta);
    TraceHit second;
    moveActor(actor, slide, rotationOf(actor), second);
    if (!(second.time < 1.0f) || isDeletedActor(actor)) return result;

    // HitWall is raised for the second obstacle only; the first one leads to a slide without it.
    ScriptCall::forEvent(actor, Name("HitWall")).addVector(second.normal).addObject(second.actor).invoke();
    if (isDeletedActor(actor)) return result;
    const Vector n2 = second.normal;
    Vector secondSlide;
    // Normals at a right angle or wider apart form a corner. For (-1, 0, 0) and (0, -1, 0) the
    // crease is (0, 0, 1), so only vertical motion is left.
    if (dot(n1, n2) <= 0.0f) {
        // A crease: slide along the line where the two walls meet.
        const Vector crease = normalised(cross(n1, n2));
        secondSlide = crease * (dot(slide, crease) * (1.0f - second.time));
        if (dot(secondSlide, dir) < 0.0f) secondSlide = -secondSlide;
    } else {
        secondSlide = (slide - n2 * dot(slide, n2)) * (1.0f - second.time);
        // A slide that no longer leads forward becomes zero, and the last moveActor then returns
        // early without effect.
        if (dot(secondSlide, dir) <= 0.0f) secondSlide = {};
    }
    TraceHit third;
    moveActor(actor, secondSlide, rotationOf(actor), third);
    return result;
}

// Returns true only when the actor's script vetoes the place. False can also mean that the actor
// was deleted on the way, so callers test that separately. Overlaps are all collected before the
// first event runs.
bool World::checkEncroachment(UObject* actor, const Vector& testLocation, bool touchOthers) {
    if (isDeletedActor(actor)) return false;
    const bool mover = isMover(actor);
    const bool collideActors = flag(actor, offsets::Actor::bCollideActors);
    if (!mover && !collideActors && !flag(actor, offsets::Actor::bBlockActors) &&
        !flag(actor, offsets::Actor::bBlockPlayers))
        return false;

    const Vector extent = extentOf(actor);
    std::vector<UObject*> candidates;
    if (mover)
        candidates = actors;
    else
        candidates = collisionHash.query(testLocation - extent, testLocation + extent);

    std::vector<UObject*> overlapping;
    {
        // A mover is tested where it would stand.
        const Vector moverAt = mover ? testLocation : Vector{};
        // The placement must end with this block: the push below is testLocation minus the current
        // Location, which would be zero if the mover still stood at the target.
        std::optional<MoverPlacement> placed;
        if (mover) placed.emplace(actor, moverAt);
        for (UObject* other : candidates) {
            if (other == actor || isDeletedActor(other) || other == levelInfo ||
                !flag(other, offsets::Actor::bCollideActors))
                continue;
            if (mover ? moverOverlaps(actor, other) : actorOverlapsAt(testLocation, extent, other))
                overlapping.push_back(other);
        }
    }

    for (UObject* other : overlapping) {
        if (isDeletedActor(actor)) return false;
        if (isDeletedActor(other) || !blocksActor(actor, other)) continue;
        if (mover) {
            // Try to push it out of the way by the mover's own move.
            const Vector push = testLocation - locationOf(actor);
            // A lift rising 8 units tries to raise the other actor by 8. If the brush at its new
            // place still overlaps that actor, the reverse move takes it back.
            moveSmooth(other, push);
            if (!isDeletedActor(other) && !isDeletedActor(actor)) {
                MoverPlacement placed(actor, testLocation);
                if (moverOverlaps(actor, other)) moveSmooth(other, -push);
            }
        }
        // A veto leaves before the loops below, so a refused place raises no EncroachedBy and
        // changes no touches.
        if (vetoedBy(actor, other)) return true;
    }

    if (touchOthers) {
        for (int32_t slot = 0; slot < TouchingSlots && !isDeletedActor(actor); ++slot) {
            UObject* other = readField<UObject*>(actor, offsets::Actor::Touching, slot);
            // Touches that the new place no longer overlaps end before new ones begin.
            if (other && std::find(overlapping.begin(), overlapping.end(), other) == overlapping.end())
                endTouch(actor, other, false);
        }
    }
    for (UObject* other : overlapping) {
        if (isDeletedActor(actor)) break;
        if (isDeletedActor(other)) continue;
        if (blocksActor(actor, other))
            raiseActorEvent(other, "EncroachedBy", actor);
        else if (touchOthers)
            beginTouchBoth(actor, other);
    }
    return false;
}

// Looks for room for the box near the location and changes the location only on success. A zero
// extent is a point and is tested where it is, without any shifting.
bool World::findSpot(const Vector& extent, Vector& location, bool checkActors, bool checkFirst) {
    // No box fits at a NaN or infinite place; NaN nudges would also wreck the location.
    if (!isFinite(extent) || !isFinite(location)) return false;
    TraceHit probe;
    if (extent.X == 0.0f && extent.Y == 0.0f && extent.Z == 0.0f)
        return !pointCheck(probe, location, extent, nullptr, checkActors);
    if (checkFirst && !pointCheck(probe, location, extent, nullptr, checkActors)) return true;

    Vector spot = location;
    // Traces from the spot; on a hit it moves off along the hit normal.
    auto nudge = [&](const Vector& reach, float distance) {
        TraceHit h;
        // The line itself has no width. With a distance of 20 and a hit at 0.25, the wall is 5
        // units away and the spot moves 20 * 0.8 = 16 along the normal, leaving about 1 unit to
        // spare.
        if (singleLineCheck(h, spot, spot + reach, Vector{}, nullptr, 0x86) && h.time < 1.0f)
            spot += h.normal * (distance * (1.05f - h.time));
    };
    // Each nudge starts from the spot the previous one left, so the order of directions affects
    // the result.
    for (float sign : {-1.0f, 1.0f}) {
        nudge({sign * extent.X, 0.0f, 0.0f}, extent.X);
        nudge({0.0f, sign * extent.Y, 0.0f}, extent.Y);
        nudge({0.0f, 0.0f, sign * extent.Z}, extent.Z);
    }
    if (!pointCheck(probe, spot, extent, nullptr, checkActors)) {
        location = spot;
        return true;
    }

    const float extentSize = size(extent);
    const float corner = extentSize + 2.0f;
    // The eight corners are tried only when the six sides gave no free spot.
    for (float sx : {-1.0f, 1.0f})
        for (float sy : {-1.0f, 1.0f})
            for (float sz : {-1.0f, 1.0f})
                nudge({sx * extent.X, sy * extent.Y, sz * extent.Z}, corner);

    const Vector moved = spot - location;
    // Refuses a shift longer than about 1.22 times the extent's length: for (20, 20, 40) the
    // squared limit is 3600, or 60 units.
    if (sizeSquared(moved) > 1.5f * extentSize * extentSize) return false;
    if (pointCheck(probe, spot, extent, nullptr, checkActors)) return false;
    location = spot;
    return true;
}

// Puts the actor somewhere without sweeping the way there. Unlike moveActor it drops riders
// instead of carrying them.
bool World::placeActor(UObject* actor, const Vector& location, bool test, bool noCheck) {
    if (isDeletedActor(actor) || flag(actor, offsets::Actor::bStatic) ||
        !flag(actor, offsets::Actor::bMovable))
        return false;
    // Not even an actor that skips the fitting goes to a NaN or infinite place.
    if (!isFinite(location)) return false;
    Vector spot = location;
    const bool collideWhenPlacing = flag(actor, offsets::Actor::bCollideWhenPlacing);
    // With noCheck, bCollideWorld alone no longer demands a fit, but bCollideWhenPlacing still
    // does.
    const bool mustFit =
        noCheck ? collideWhenPlacing : collideWhenPlacing || flag(actor, offsets::Actor::bCollideWorld);
    if (mustFit && !findSpot(extentOf(actor), spot, false, false)) return false;
    if (!noCheck && !test) {
        // Checks the fitted spot rather than the requested one. In editor mode touches are neither
        // begun nor ended.
        if (checkEncroachment(actor, spot, !objects::editorMode()) || isDeletedActor(actor)) return false;
    }

    if (!test) {
        if (readField<uint8_t>(actor, offsets::Actor::StandingCount) != 0) {
            const std::vector<UObject*> riders = actors;
            for (UObject* rider : riders)
                if (!isDeletedActor(rider) && baseOf(rider) == actor) setBase(rider, nullptr, true);
        }
        // Releasing the riders may have run script, so the actor is tested again before anything
        // is written to it.
        if (isDeletedActor(actor)) return false;
        writeBoolField(actor, offsets::Actor::bJustTeleported, true);
    }
    writeLocation(actor, spot);
    // Setting both fields alike keeps the jump from showing as a distance travelled between them.
    writeField(actor, offsets::Actor::OldLocation, spot);
    collisionHash.addOrUpdateActor(actor);
    updateZone(actor, spot, test);
    return true;
}

} // namespace vc
