/*
 * Runs a pawn's scripted moves, turns and waits, and serves the level's pawn list, the sight tests
 * and heard sounds. A move native stores Destination, Focus, MoveTimer and DesiredSpeed on the
 * pawn, puts a latent id in its state frame and takes a first steering step; the poll registered
 * under that id then repeats the step until it writes 0 to latentAction. Both share rotateToFocus
 * and moveToward, which write wishes such as DesiredRotation and Acceleration and leave the
 * location alone. What must last between steps lives in the pawn's fields, which scripts can
 * rewrite, so the polls read them afresh. Script events raised during a step may destroy the pawn,
 * which is why the steering tests for that before going on.
 */
#include "engine/natives/pawn_natives.h"

#include "engine/audio/audio_system.h"
#include "engine/core/class.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/saturating.h"
#include "engine/natives/actor_natives.h"
#include "engine/natives/native_params.h"
#include "engine/natives/pawn_targets.h"
#include "engine/natives/reachability.h"
#include "engine/natives/route_search.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/native_args.h"
#include "engine/vm/offsets.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_call.h"
#include "engine/world/actor_classes.h"
#include "engine/world/actor_relations.h"
#include "engine/world/animation.h"
#include "engine/world/mode_support.h"
#include "engine/world/physics.h"
#include "engine/world/physics_vector.h"
#include "engine/world/world.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

namespace vc {

using namespace physics_vector;

namespace {

namespace A = offsets::Actor;
namespace P = offsets::Pawn;

using modes::locationOf;
using physics_support::floatOf;
using physics_support::physicsOf;
// False for null and for an object without values, so fields may be read after a true result.
// walkPawnList also relies on it to end the walk.
bool isPawn(const UObject* actor) {
    return actor && actor->values && actor->isA(actorClasses().pawn);
}
// A target that is gone, or never was an actor, ends the wait on it.
bool liveTarget(const UObject* actor) {
    // The deletion test stands last so that it is asked only about real actors.
    return actor && actor->values && actor->isA(actorClasses().actor) && !isDeletedActor(actor);
}

// The id selects the poll that registerPawnNatives installed for it. Writing 0 to the same field
// is how a poll ends the action.
void startLatent(UObject* pawn, int32_t id) {
    pawn->stateFrame().latentAction = id;
}

// The event may destroy the pawn; false when it did.
bool alterDestination(UObject* pawn) {
    // The event is raised only for a walking pawn with bAdvancedTactics. Script may rewrite
    // Destination in it, so callers read that field again afterwards instead of using a value they
    // took before.
    if (readBoolField(pawn, P::bAdvancedTactics) && physicsOf(pawn) == PhysicsMode::Walking)
        pawn->processEvent(Name("AlterDestination"));
    return !isDeletedActor(pawn);
}

// The zone actor of the pawn's Region, when it is one.
UObject* zoneOf(const UObject* pawn) {
    UObject* zone = readField<PointRegion>(pawn, A::Region).zone;
    return zone && zone->values && zone->isA(actorClasses().zoneInfo) ? zone : nullptr;
}

// Air control of a falling pawn: only under a gravity weaker than its zone
// class's own.
bool steerFalling(UObject* pawn, const Vector& point, const Vector& d) {
    // The result is moveToward's own: true gives the move up, false keeps it going. A pawn without
    // a zone, or under ordinary gravity, gets false and keeps the Acceleration it had.
    const UObject* zone = zoneOf(pawn);
    if (!zone) return false;
    const UObject* defaults = zone->objectClass->defaultObject.get();
    const float gravity = readField<Vector>(zone, offsets::ZoneInfo::ZoneGravity).Z;
    const float classGravity =
        defaults ? readField<Vector>(defaults, offsets::ZoneInfo::ZoneGravity).Z : 0.0f;
    // Gravity is negative downward: with a class value of -1000, a zone at -500 passes because
    // -500 > -900, while -1000 does not. Without a default object the limit is 0, so only an
    // upward pull passes. The negated test also refuses NaN.
    if (!(gravity > 0.9f * classGravity)) return false;
    const Vector flat{d.X, d.Y, 0.0f};
    // A point almost straight above or below has no usable horizontal direction; the zero vector
    // then clears Acceleration instead of dividing by a tiny length.
    const Vector direction = sizeSquared(flat) < 1e-8f ? Vector{} : normalised(flat);
    writeField(pawn, A::Acceleration, floatOf(pawn, P::AccelRate) * direction);
    // Gives up once the pawn is sinking and the point lies more than 100 units above it.
    return readField<Vector>(pawn, A::Velocity).Z < 0.0f && point.Z - locationOf(pawn).Z > 100.0f;
}

// Picking up by walking over: the item's Touch, when the pawn overlaps it.
void touchOverlappedItem(UObject* pawn) {
    // Only the pawn's own MoveTarget is tested, so other items it passes over are not touched from
    // here.
    UObject* item = readField<UObject*>(pawn, P::MoveTarget);
    if (!item || !item->values || !item->isA(actorClasses().inventory) || isDeletedActor(item)) return;
    const Vector here = locationOf(pawn), there = locationOf(item);
    const float radius = floatOf(pawn, A::CollisionRadius);
    const float dx = here.X - there.X, dy = here.Y - there.Y;
    // The overlap test is a cylinder with the pawn's height and radius around the item's centre;
    // the item's own size does not count.
    if (std::fabs(here.Z - there.Z) < floatOf(pawn, A::CollisionHeight) &&
        dx * dx + dy * dy < radius * radius)
        raiseActorEvent(item, "Touch", pawn);
}

// The move natives' optional speed; an omitted one is 1.
float speedArg(Frame& frame) {
    // Arguments are consumed in the order the bytecode holds them, so this must come after the
    // required ones and before endParms.
    return vm::readOptionalArg<float>(frame, 1.0f);
}

// Clears bReducedSpeed, so that moveToward may slow the new move down once again. The speed is
// held between 0 and MaxDesiredSpeed: with a maximum of 1, 1.5 becomes 1 and -0.5 becomes 0. The
// argument order of min and max also turns a NaN speed into 0. The strafes pass
// playerKeepsMaximum, which makes a player pawn ignore the script's speed.
void setDesiredSpeed(UObject* pawn, float speed, bool playerKeepsMaximum) {
    writeBoolField(pawn, P::bReducedSpeed, false);
    const float maximum = floatOf(pawn, P::MaxDesiredSpeed);
    const float desired = playerKeepsMaximum && readBoolField(pawn, P::bIsPlayer)
                              ? maximum
                              : std::max(0.0f, std::min(speed, maximum));
    writeField(pawn, P::DesiredSpeed, desired);
}

// The last steps every move native shares.
void beginMove(UObject* pawn, int32_t latent) {
    // Destination, Focus, MoveTimer and DesiredSpeed must be set before this call. The results of
    // the first turn and step are dropped, so even a move that has already arrived stays latent
    // until its next poll.
    startLatent(pawn, latent);
    rotateToFocus(pawn, readField<Vector>(pawn, P::Focus));
    moveToward(pawn, readField<Vector>(pawn, P::Destination));
}

// Polls 501 and 505: toward Destination, turned toward `focus`; a changed
// Destination lasts one step.
void pointMovePoll(UObject* pawn, StateFrame& frame, int64_t focusOffset) {
    // Saved before the event and written back after the step, so that a detour chosen in
    // AlterDestination cannot replace the real goal.
    const Vector destination = readField<Vector>(pawn, P::Destination);
    if (!alterDestination(pawn)) {
        frame.latentAction = 0;
        return;
    }
    // Read after the event: when focusOffset is Destination itself, the pawn turns toward the
    // altered point.
    rotateToFocus(pawn, readField<Vector>(pawn, focusOffset));
    if (moveToward(pawn, readField<Vector>(pawn, P::Destination))) frame.latentAction = 0;
    writeField(pawn, P::Destination, destination);
}

// The turn polls: true when the pawn faces Focus.
bool turnStep(UObject* pawn) {
    return rotateToFocus(pawn, readField<Vector>(pawn, P::Focus));
}

} // namespace

// ---- Steering ----

bool rotateToFocus(UObject* pawn, const Vector& point) {
    // Returns without writing DesiredRotation, so a turn action on such a pawn ends at its first
    // poll.
    if (physicsOf(pawn) == PhysicsMode::Spider) return true;
    const Vector d = point - locationOf(pawn);
    constexpr float kPi = 3.1415927f;
    // Script values reach here: NaN or huge points convert defined.
    const int32_t yaw = wrapAngle(saturatingInt(std::atan2(d.Y, d.X) * 32768.0f / kPi));
    int32_t pitch =
        wrapAngle(saturatingInt(std::atan2(d.Z, std::sqrt(d.X * d.X + d.Y * d.Y)) * 32768.0f / kPi));
    // A walking pawn stays level unless it is heading for another pawn, at which it may look up or
    // down.
    if (physicsOf(pawn) == PhysicsMode::Walking && !isPawn(readField<UObject*>(pawn, P::MoveTarget)))
        pitch = 0;
    writeField(pawn, A::DesiredRotation, Rotator{pitch, yaw, 0});
    const int32_t current = wrapAngle(readField<Rotator>(pawn, A::Rotation).Yaw);
    const int32_t error = std::abs(yaw - current);
    // One unsigned comparison accepts errors on both sides of the wrap. An error below 2000 wraps
    // to a huge number and passes; yaw 100 against 65000 gives 64900, and 62900 > 61535 passes
    // too; an error of 5000 gives 3000 and fails. Only yaw counts, not pitch.
    return uint32_t(error - 2000) > 61535u;
}

// Allows 1 plus 1.3 times the travel time: 800 units at a GroundSpeed of 400 and a DesiredSpeed of
// 1 give 1 + 1.3 * 2 = 3.6. It multiplies by DesiredSpeed, so setDesiredSpeed has to run first.
// Physics modes not listed count as 200, and a speed of zero gets 0.5 instead of a division by
// zero.
void setMoveTimer(UObject* pawn, float distance) {
    float speed = 200.0f;
    switch (physicsOf(pawn)) {
    case PhysicsMode::Walking:
    case PhysicsMode::Falling:
    case PhysicsMode::Spider:
        speed = floatOf(pawn, P::GroundSpeed);
        break;
    case PhysicsMode::Swimming:
        speed = floatOf(pawn, P::WaterSpeed);
        break;
    case PhysicsMode::Flying:
        speed = floatOf(pawn, P::AirSpeed);
        break;
    default:
        break;
    }
    speed *= floatOf(pawn, P::DesiredSpeed);
    const float timer = speed != 0.0f ? float(1.0 + 1.3 * double(distance) / double(speed)) : 0.5f;
    writeField(pawn, P::MoveTimer, timer);
}

// True has several causes: arrival, an expired MoveTimer, a pawn target within reach, a hopeless
// fall, or a pawn destroyed by Touch. Callers treat them alike and end the action.
bool moveToward(UObject* pawn, const Vector& point) {
    const Vector here = locationOf(pawn);
    Vector d = point - here;
    const uint8_t physics = physicsOf(pawn);
    if (physics == PhysicsMode::Walking) {
        // Height is ignored while walking, so a point straight above or below counts as reached.
        d.Z = 0.0f;
    } else if (physics == PhysicsMode::Falling) {
        // A falling pawn skips the arrival and timer tests below; only steerFalling can end its
        // move.
        return steerFalling(pawn, point, d);
    }
    touchOverlappedItem(pawn);
    // The item's Touch runs script that may have destroyed the pawn, so nothing more is written to
    // it here.
    if (isDeletedActor(pawn)) return true;

    const float dist = size(d);
    // Arrived within 16 units horizontally (256 is 16 squared) and within the collision height
    // vertically, but never less than 48. Acceleration is cleared so that the pawn does not push
    // past the point.
    if (d.X * d.X + d.Y * d.Y < 256.0f &&
        std::fabs(d.Z) < std::max(floatOf(pawn, A::CollisionHeight), 48.0f)) {
        writeField(pawn, A::Acceleration, Vector{});
        return true;
    }
    const Vector direction = dist != 0.0f ? d / dist : d;
    Vector acceleration = floatOf(pawn, P::AccelRate) * direction;
    writeField(pawn, A::Acceleration, acceleration);
    // Tested after Acceleration is written, so a move that times out leaves the pawn still pushing
    // toward the point.
    if (floatOf(pawn, P::MoveTimer) < 0.0f) return true;

    const UObject* target = readField<UObject*>(pawn, P::MoveTarget);
    // A pawn target is reached at striking distance: with radii of 20 and 20 and a MeleeRange of
    // 50 the move ends below 80 units. This return also skips the drift correction and the
    // slow-down below.
    if (isPawn(target))
        return double(floatOf(target, A::CollisionRadius)) + floatOf(pawn, A::CollisionRadius) +
                   0.8 * double(floatOf(pawn, P::MeleeRange)) >
               double(dist);

    const Vector velocity = readField<Vector>(pawn, A::Velocity);
    const float speed = size(velocity);
    if (speed > 100.0f) {
        // Bends the acceleration against sideways drift.
        const Vector v = velocity / speed;
        // k is 0 when the pawn already moves along direction and grows with the angle. At speed
        // 400 square to it, dot is 0 and k is 80, so 80 is taken off along the drift and 80 added
        // toward the point.
        const float k = (1.0f - dot(v, direction)) * speed * 0.2f;
        acceleration -= k * (v - direction);
        writeField(pawn, A::Acceleration, acceleration);
    }
    // True when 1.4 average physics steps would cover the remaining distance: at 400 units and a
    // step of 0.05, within 28 units.
    if (double(floatOf(pawn, P::AvgPhysicsTime)) * speed * 1.4 > double(dist)) {
        // About to arrive: slow down once, and to walking pace.
        if (!readBoolField(pawn, P::bReducedSpeed)) {
            // bReducedSpeed guards the halving; without it DesiredSpeed would shrink on every step
            // near the goal.
            writeField(pawn, P::DesiredSpeed, 0.5f * floatOf(pawn, P::DesiredSpeed));
            writeBoolField(pawn, P::bReducedSpeed, true);
        }
        // This cap applies on every such step: at speed 400 DesiredSpeed may be at most 0.5.
        if (speed > 0.0f)
            writeField(pawn, P::DesiredSpeed, std::min(200.0f / speed, floatOf(pawn, P::DesiredSpeed)));
    }
    return false;
}

// ---- Latent polls ----

void latentMoveToPointPoll(UObject* pawn, StateFrame& frame, float) {
    // Naming Destination as the focus makes the pawn look where it is going, while the strafe poll
    // below keeps it turned to the separate Focus.
    pointMovePoll(pawn, frame, P::Destination);
}

void latentStrafeToPointPoll(UObject* pawn, StateFrame& frame, float) {
    pointMovePoll(pawn, frame, P::Focus);
}

void latentStrafeFacingPoll(UObject* pawn, StateFrame& frame, float) {
    UObject* faced = readField<UObject*>(pawn, P::FaceTarget);
    // The strafe ends when the faced actor is gone, even if Destination has not been reached.
    if (!liveTarget(faced)) {
        frame.latentAction = 0;
        return;
    }
    // Refreshed on each poll so that the pawn keeps facing an actor that moves; Destination stays
    // the fixed point the script gave.
    writeField(pawn, P::Focus, locationOf(faced));
    const Vector destination = readField<Vector>(pawn, P::Destination);
    turnStep(pawn);
    if (!alterDestination(pawn)) {
        frame.latentAction = 0;
        return;
    }
    if (moveToward(pawn, readField<Vector>(pawn, P::Destination))) frame.latentAction = 0;
    writeField(pawn, P::Destination, destination);
}

void latentMoveToActorPoll(UObject* pawn, StateFrame& frame, float) {
    UObject* target = readField<UObject*>(pawn, P::MoveTarget);
    if (!liveTarget(target)) {
        frame.latentAction = 0;
        return;
    }
    Vector point = locationOf(target);
    // A flyer aims above a pawn's centre, 28 units for a collision height of 40. A spider pawn's
    // point is shifted against its Floor vector by the target's radius.
    const uint8_t physics = physicsOf(pawn);
    if (physics == PhysicsMode::Flying && isPawn(target))
        point.Z += 0.7f * floatOf(target, A::CollisionHeight);
    else if (physics == PhysicsMode::Spider)
        point -= readField<Vector>(pawn, P::Floor) * floatOf(target, A::CollisionRadius);
    writeField(pawn, P::Destination, point);
    writeField(pawn, P::Focus, point);
    // Taken before the event and the step, both of which may change it, for the restore at the
    // end.
    const float desiredSpeed = floatOf(pawn, P::DesiredSpeed);
    if (!alterDestination(pawn)) {
        frame.latentAction = 0;
        return;
    }
    // Read back because AlterDestination may have moved it; the pawn both faces and approaches the
    // altered point.
    const Vector destination = readField<Vector>(pawn, P::Destination);
    rotateToFocus(pawn, destination);
    if (moveToward(pawn, destination)) frame.latentAction = 0;

    // AlterDestination and Touch run script, which may have changed or destroyed the target, so
    // the earlier pointer is not reused.
    target = readField<UObject*>(pawn, P::MoveTarget);
    if (!liveTarget(target)) return;
    // Stores the target's plain location, without the flyer or spider offset, which the next poll
    // works out again.
    writeField(pawn, P::Destination, locationOf(target));
    if (!isPawn(target)) return;
    // The approach slow-down does not stick while chasing a pawn.
    writeField(pawn, P::DesiredSpeed, desiredSpeed);
    // When the chased pawn is in water and this one cannot swim, an expired timer ends the chase
    // at the next step that tests it.
    const UObject* zone = zoneOf(target);
    if (!readBoolField(pawn, P::bCanSwim) && zone && readBoolField(zone, offsets::ZoneInfo::bWaterZone))
        writeField(pawn, P::MoveTimer, -1.0f);
}

void latentTurnToPointPoll(UObject* pawn, StateFrame& frame, float) {
    if (physicsOf(pawn) == PhysicsMode::Spider || turnStep(pawn)) frame.latentAction = 0;
}

void latentTurnToActorPoll(UObject* pawn, StateFrame& frame, float) {
    UObject* faced = readField<UObject*>(pawn, P::FaceTarget);
    if (!liveTarget(faced)) {
        frame.latentAction = 0;
        return;
    }
    // The actor may have moved since the last poll, so the turn follows its present location.
    writeField(pawn, P::Focus, locationOf(faced));
    if (turnStep(pawn)) frame.latentAction = 0;
}

void latentWaitForLandingPoll(UObject* pawn, StateFrame& frame, float delta) {
    if (physicsOf(pawn) != PhysicsMode::Falling) {
        frame.latentAction = 0;
        return;
    }
    // Counts down from the 2.5 set by nativeWaitForLanding. Below zero LongFall is raised on every
    // further poll, and the wait itself goes on until the physics is no longer Falling.
    const float left = floatOf(pawn, A::LatentFloat) - delta;
    writeField(pawn, A::LatentFloat, left);
    if (left < 0.0f) pawn->processEvent(Name("LongFall"));
}

// ---- Move and turn natives ----

void nativeMoveToPoint(UObject* pawn, Frame& frame, void*) {
    // Arguments are read and endParms is called before the null test, because the bytecode must be
    // consumed even when nothing is done. The other natives keep the same order.
    const Vector point = vm::readArg<Vector>(frame);
    const float speed = speedArg(frame);
    frame.endParms();
    if (!pawn) return;
    setDesiredSpeed(pawn, speed, false);
    setMoveTimer(pawn, size(point - locationOf(pawn)));
    // An old MoveTarget would otherwise still count in the steering: moveToward would stop at
    // striking distance from it, and rotateToFocus would pitch toward the point.
    writeField<UObject*>(pawn, P::MoveTarget, nullptr);
    writeField(pawn, P::Destination, point);
    writeField(pawn, P::Focus, point);
    beginMove(pawn, PawnLatentId::MoveToPoint);
}

void nativeMoveToActor(UObject* pawn, Frame& frame, void*) {
    UObject* target = asActor(vm::readArg<UObject*>(frame));
    const float speed = speedArg(frame);
    frame.endParms();
    // Without a target no latent action starts, so the script is not held up.
    if (!pawn || !target) return;
    setDesiredSpeed(pawn, speed, false);
    const Vector at = locationOf(target);
    // Chasing a pawn gets a fixed 1.2 whatever the distance, and the poll does not renew it; to
    // keep up the chase, script must call again or reset the timer.
    if (isPawn(target))
        writeField(pawn, P::MoveTimer, 1.2f);
    else
        setMoveTimer(pawn, size(at - locationOf(pawn)));
    writeField(pawn, P::MoveTarget, target);
    writeField(pawn, P::Destination, at);
    writeField(pawn, P::Focus, at);
    beginMove(pawn, PawnLatentId::MoveToActor);
}

void nativeStrafeToPoint(UObject* pawn, Frame& frame, void*) {
    const Vector point = vm::readArg<Vector>(frame);
    const Vector focus = vm::readArg<Vector>(frame);
    const float speed = speedArg(frame);
    frame.endParms();
    if (!pawn) return;
    // True lets a player pawn strafe at MaxDesiredSpeed whatever speed was passed.
    setDesiredSpeed(pawn, speed, true);
    setMoveTimer(pawn, size(point - locationOf(pawn)));
    writeField<UObject*>(pawn, P::MoveTarget, nullptr);
    writeField(pawn, P::Destination, point);
    writeField(pawn, P::Focus, focus);
    beginMove(pawn, PawnLatentId::StrafeToPoint);
}

void nativeStrafeFacingActor(UObject* pawn, Frame& frame, void*) {
    const Vector point = vm::readArg<Vector>(frame);
    UObject* faced = asActor(vm::readArg<UObject*>(frame));
    const float speed = speedArg(frame);
    frame.endParms();
    if (!pawn || !faced) return;
    setDesiredSpeed(pawn, speed, true);
    setMoveTimer(pawn, size(point - locationOf(pawn)));
    writeField(pawn, P::Destination, point);
    writeField(pawn, P::Focus, locationOf(faced));
    // The poll follows FaceTarget; the Focus just written serves the first turn inside beginMove.
    writeField(pawn, P::FaceTarget, faced);
    beginMove(pawn, PawnLatentId::StrafeFacing);
}

void nativeTurnToPoint(UObject* pawn, Frame& frame, void*) {
    const Vector point = vm::readArg<Vector>(frame);
    frame.endParms();
    if (!pawn) return;
    // With no pawn as MoveTarget, rotateToFocus keeps a walking pawn level while it turns.
    // Acceleration is left alone, so a turn does not stop a pawn that is moving.
    writeField<UObject*>(pawn, P::MoveTarget, nullptr);
    startLatent(pawn, PawnLatentId::TurnToPoint);
    writeField(pawn, P::Focus, point);
    turnStep(pawn);
}

void nativeTurnToActor(UObject* pawn, Frame& frame, void*) {
    UObject* faced = asActor(vm::readArg<UObject*>(frame));
    frame.endParms();
    if (!pawn || !faced) return;
    writeField(pawn, P::FaceTarget, faced);
    startLatent(pawn, PawnLatentId::TurnToActor);
    writeField(pawn, P::Focus, locationOf(faced));
    turnStep(pawn);
}

void nativeWaitForLanding(UObject* pawn, Frame& frame, void*) {
    frame.endParms();
    if (!pawn) return;
    writeField(pawn, A::LatentFloat, 2.5f);
    // A pawn that is not falling gets no latent action, so its script carries on at once.
    if (physicsOf(pawn) == PhysicsMode::Falling) startLatent(pawn, PawnLatentId::WaitForLanding);
}

void nativeStopWaiting(UObject* pawn, Frame& frame, void*) {
    frame.endParms();
    // Acts only on a Sleep. WaitForLanding counts in the same LatentFloat, where -1 would bring on
    // LongFall at the next poll.
    if (pawn && pawn->stateFrameData && pawn->stateFrameData->latentAction == LatentId::Sleep)
        writeField(pawn, A::LatentFloat, -1.0f);
}

// ---- Pawn list ----

void walkPawnList(World& world, const std::function<bool(UObject*, UObject*)>& visit) {
    if (!world.levelInfo) return;
    const size_t limit = world.actors.size() + 1;
    std::unordered_set<const UObject*> seen;
    UObject* previous = nullptr;
    UObject* pawn = readField<UObject*>(world.levelInfo, offsets::LevelInfo::PawnList);
    // The insert into seen both records the pawn and detects a repeat: for links A, B, A the walk
    // visits A and B and then stops.
    for (size_t links = 0; isPawn(pawn) && links < limit && seen.insert(pawn).second; ++links) {
        if (visit(previous, pawn)) return;
        previous = pawn;
        // Read after the visit, so a link the visitor changed is the one followed.
        pawn = readField<UObject*>(pawn, P::nextPawn);
    }
}

void nativeAddPawn(UObject* pawn, Frame& frame, void*) {
    frame.endParms();
    World* world = currentWorld();
    if (!pawn || !world || !world->levelInfo) return;
    // A pawn already listed stays where it is: a second entry would close a cycle.
    bool listed = false;
    // The lambda stores the comparison and returns it, which stops the walk at the match.
    walkPawnList(*world, [&](UObject*, UObject* listedPawn) { return listed = listedPawn == pawn; });
    if (listed) return;
    // The pawn takes over the old head before becoming the head itself: adding C to A, B gives C,
    // A, B. In the reverse order it would link to itself and lose the rest.
    writeField(pawn, P::nextPawn, readField<UObject*>(world->levelInfo, offsets::LevelInfo::PawnList));
    writeField(world->levelInfo, offsets::LevelInfo::PawnList, pawn);
}

void nativeRemovePawn(UObject* pawn, Frame& frame, void*) {
    frame.endParms();
    World* world = currentWorld();
    if (!pawn || !world || !world->levelInfo) return;
    walkPawnList(*world, [&](UObject* previous, UObject* listed) {
        if (listed != pawn) return false;
        // Removing B from A, B, C links A to C; removing the head A makes B the head. The removed
        // pawn keeps its own nextPawn, and a pawn that is not listed changes nothing.
        UObject* next = readField<UObject*>(pawn, P::nextPawn);
        if (previous)
            writeField(previous, P::nextPawn, next);
        else
            writeField(world->levelInfo, offsets::LevelInfo::PawnList, next);
        return true;
    });
}

// ---- Sight ----

void nativeCanSee(UObject* pawn, Frame& frame, void* result) {
    UObject* actor = asActor(vm::readArg<UObject*>(frame));
    frame.endParms();
    World* world = currentWorld();
    // The flags are the only difference from LineOfSightTo, which passes false and the script's
    // own choice. Without a world or a pawn the answer is false.
    vm::writeResult(result, world && pawn && world->visibilityTest(pawn, actor, true, false));
}

void nativeLineOfSightTo(UObject* pawn, Frame& frame, void* result) {
    UObject* actor = asActor(vm::readArg<UObject*>(frame));
    const bool noLimit = vm::readOptionalArg<uint32_t>(frame, 0) != 0;
    frame.endParms();
    World* world = currentWorld();
    vm::writeResult(result, world && pawn && world->visibilityTest(pawn, actor, false, noLimit));
}

// ---- Heard sound ----

uint32_t playSoundForLocalPlayer(UObject* pawn, UObject* source, int32_t id, UObject* sound,
                                 const Vector& location, const Vector& parameters) {
    // The cast gives null for None and for an object that is not a sound, and both return 0 below.
    auto* resource = dynamic_cast<USound*>(sound);
    if (!resource || !viewportPlayerPawn(pawn)) return 0;
    // A source about to be destroyed is dropped, but the sound still plays at the given location.
    if (source && source->pendingKill) source = nullptr;
    objects::ensureLoaded(resource);
    // In parameters, Y is the radius, with 0 standing for 1600; X and Z come in hundredths, so 100
    // is passed on as 1.0.
    const float radius = parameters.Y == 0.0f ? 1600.0f : parameters.Y;
    // id packs two values: bits 1 to 3 hold a number from 0 to 7 and bit 0 a flag. An id of 13
    // gives 6 and true.
    return audio::AudioSystem::instance().playSound(resource, source, (id >> 1) & 7, location, true,
                                                    (id & 1) != 0, float(double(parameters.X) * 0.01), radius,
                                                    float(double(parameters.Z) * 0.01));
}

void nativeClientHearSound(UObject* pawn, Frame& frame, void*) {
    UObject* source = asActor(vm::readArg<UObject*>(frame));
    const int32_t id = vm::readArg<int32_t>(frame);
    UObject* sound = vm::readArg<UObject*>(frame);
    const Vector location = vm::readArg<Vector>(frame);
    const Vector parameters = vm::readArg<Vector>(frame);
    frame.endParms();
    playSoundForLocalPlayer(pawn, source, id, sound, location, parameters);
}

// ---- Registration ----

void registerPawnNatives() {
    // Each latent native here has the number just below its latent id, such as 500 and 501 or 527
    // and 528.
    vm::registerNative(500, nativeMoveToPoint);
    vm::registerNative(502, nativeMoveToActor);
    vm::registerNative(504, nativeStrafeToPoint);
    vm::registerNative(506, nativeStrafeFacingActor);
    vm::registerNative(508, nativeTurnToPoint);
    vm::registerNative(510, nativeTurnToActor);
    vm::registerNative(527, nativeWaitForLanding);
    vm::registerNative(520, nativeActorReachable);
    vm::registerNative(521, nativePointReachable);
    vm::registerNative(517, nativeFindPathToward);
    vm::registerNative(518, nativeFindPathTo);
    vm::registerNative(525, nativePickDestination);
    vm::registerNative(522, nativeClearPaths);
    vm::registerNative(514, nativeLineOfSightTo);
    vm::registerNative(533, nativeCanSee);
    vm::registerNative(523, nativeAdjustJump);
    vm::registerNative(526, nativeAdjustAroundWall);
    vm::registerNative(524, nativeStairViewPitch);
    vm::registerNative(529, nativeAddPawn);
    vm::registerNative(530, nativeRemovePawn);
    vm::registerNative(531, nativePickTarget);
    vm::registerNative(534, nativePickAnyTarget);
    vm::registerNative(540, nativeFindBestInventoryPath);
    // These two are bound by class, name and signature instead of a number. The parameter list has
    // to match the order in which the native reads its arguments.
    static constexpr vm::NamedNativeEntry natives[] = {
        {"Engine.Pawn", "StopWaiting", "void()", nativeStopWaiting},
        {"Engine.Pawn", "ClientHearSound", "void(Actor, int, Sound, Vector, Vector)", nativeClientHearSound},
    };
    vm::registerNamedNatives(natives);
    // Every id in PawnLatentId needs its poll here, since only a poll steers the pawn on and
    // clears the action.
    registerLatentPoll(PawnLatentId::MoveToPoint, latentMoveToPointPoll);
    registerLatentPoll(PawnLatentId::MoveToActor, latentMoveToActorPoll);
    registerLatentPoll(PawnLatentId::StrafeToPoint, latentStrafeToPointPoll);
    registerLatentPoll(PawnLatentId::StrafeFacing, latentStrafeFacingPoll);
    registerLatentPoll(PawnLatentId::TurnToPoint, latentTurnToPointPoll);
    registerLatentPoll(PawnLatentId::TurnToActor, latentTurnToActorPoll);
    registerLatentPoll(PawnLatentId::WaitForLanding, latentWaitForLandingPoll);
}

} // namespace vc
