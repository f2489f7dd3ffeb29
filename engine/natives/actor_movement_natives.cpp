/*
 * Implements the script natives that let an actor move, turn, collide, attach, spawn, trace lines
 * and keep a timer. Each function takes its arguments from the frame in declaration order, closes
 * the list with endParms and only then acts, so the frame is past the call whatever happens next.
 * The work goes to the current world, to a relation or physics helper, or straight into the
 * actor's fields. The world is looked up on each call and may be null; the functions that need one
 * then report failure, except the fast trace, which reports a clear line.
 */
#include "engine/natives/actor_movement_natives.h"

#include "engine/core/class.h"
#include "engine/core/frame.h"
#include "engine/core/object.h"
#include "engine/natives/native_params.h"
#include "engine/vm/field_access.h"
#include "engine/vm/native_args.h"
#include "engine/vm/offsets.h"
#include "engine/vm/out_params.h"
#include "engine/world/actor_relations.h"
#include "engine/world/physics.h"
#include "engine/world/world.h"

namespace vc {

namespace {

// Supplies the caller's own position as the default start of both traces and as the default spawn
// point.
Vector locationOf(const UObject* actor) {
    return readField<Vector>(actor, offsets::Actor::Location);
}

} // namespace

// Hands the actor's present rotation along with the delta, because moveActor takes both and a move
// must not turn the actor. The hit record is needed for the call and then dropped; script gets
// just the bool.
void nativeMove(UObject* self, Frame& frame, void* result) {
    const Vector delta = vm::readArg<Vector>(frame);
    frame.endParms();
    bool moved = false;
    if (World* world = currentWorld()) {
        TraceHit hit;
        moved = world->moveActor(self, delta, readField<Rotator>(self, offsets::Actor::Rotation), hit);
    }
    vm::writeResult(result, moved);
}

void nativeSetLocation(UObject* self, Frame& frame, void* result) {
    const Vector location = vm::readArg<Vector>(frame);
    frame.endParms();
    World* world = currentWorld();
    vm::writeResult(result, world && world->placeActor(self, location, false, false));
}

// The counterpart of nativeMove: a zero delta with the new rotation, so a turn goes through the
// same moveActor call and can be refused like a move.
void nativeSetRotation(UObject* self, Frame& frame, void* result) {
    const Rotator rotation = vm::readArg<Rotator>(frame);
    frame.endParms();
    bool moved = false;
    if (World* world = currentWorld()) {
        TraceHit hit;
        moved = world->moveActor(self, Vector{}, rotation, hit);
    }
    vm::writeResult(result, moved);
}

void nativeMoveSmooth(UObject* self, Frame& frame, void* result) {
    const Vector delta = vm::readArg<Vector>(frame);
    frame.endParms();
    // Cleared before the move starts, and also when there is no world, so a flag left from an
    // earlier teleport does not survive this call.
    writeBoolField(self, offsets::Actor::bJustTeleported, false);
    World* world = currentWorld();
    vm::writeResult(result, world && world->moveSmooth(self, delta));
}

// An omitted argument falls back to the flag the actor has now. A call that passes just false for
// the first therefore changes bCollideActors and hands the other two back unchanged.
void nativeSetCollision(UObject* self, Frame& frame, void*) {
    const bool collideActors = frame.readOptionalBool(readBoolField(self, offsets::Actor::bCollideActors));
    const bool blockActors = frame.readOptionalBool(readBoolField(self, offsets::Actor::bBlockActors));
    const bool blockPlayers = frame.readOptionalBool(readBoolField(self, offsets::Actor::bBlockPlayers));
    frame.endParms();
    setCollisionFlags(self, collideActors, blockActors, blockPlayers);
}

void nativeSetCollisionSize(UObject* self, Frame& frame, void* result) {
    const float radius = vm::readArg<float>(frame);
    const float height = vm::readArg<float>(frame);
    frame.endParms();
    writeField(self, offsets::Actor::CollisionRadius, radius);
    writeField(self, offsets::Actor::CollisionHeight, height);
    // The hash is updated after both sizes are stored, so that it sees the new cylinder; updating
    // first would file the actor under its old extent. Without a world the fields still change and
    // the result is still true.
    if (World* world = currentWorld()) world->collisionHash.addOrUpdateActor(self);
    vm::writeResult(result, true);
}

void nativeSetOwner(UObject* self, Frame& frame, void*) {
    UObject* owner = asActor(vm::readArg<UObject*>(frame));
    frame.endParms();
    setOwner(self, owner);
}

void nativeSetBase(UObject* self, Frame& frame, void*) {
    UObject* base = asActor(vm::readArg<UObject*>(frame));
    frame.endParms();
    setBase(self, base, true);
}

// The base is optional and null when omitted; it is handed to setPhysics together with the mode
// instead of being set in a separate step.
void nativeSetPhysics(UObject* self, Frame& frame, void*) {
    const uint8_t mode = vm::readArg<uint8_t>(frame);
    UObject* base = asActor(vm::readOptionalArg<UObject*>(frame, nullptr));
    frame.endParms();
    setPhysics(self, mode, base);
}

void nativeRunPhysics(UObject* self, Frame& frame, void*) {
    const float dt = vm::readArg<float>(frame);
    frame.endParms();
    // The step needs a world to move in; without one it does nothing.
    if (currentWorld()) performPhysics(self, dt);
}

void nativeSetTimer(UObject* self, Frame& frame, void*) {
    const float rate = vm::readArg<float>(frame);
    const bool loop = frame.readBool();
    frame.endParms();
    // The counter goes back to zero with each call, so setting a timer that is already running
    // restarts its count instead of keeping the time built up so far.
    writeField(self, offsets::Actor::TimerCounter, 0.0f);
    writeField(self, offsets::Actor::TimerRate, rate);
    writeBoolField(self, offsets::Actor::bTimerLoop, loop);
}

void nativeDestroy(UObject* self, Frame& frame, void* result) {
    frame.endParms();
    World* world = currentWorld();
    vm::writeResult(result, world && world->destroyActor(self));
}

void nativeFastTrace(UObject* self, Frame& frame, void* result) {
    const Vector end = vm::readArg<Vector>(frame);
    const Vector start = vm::readOptionalArg(frame, locationOf(self));
    frame.endParms();
    World* world = currentWorld();
    // isLineClear takes the end first, then the start. With no world there is nothing to block the
    // line, so the result is true.
    vm::writeResult(result, !world || world->isLineClear(end, start));
}

// Returns the hit actor and fills two out parameters. These are references into script variables,
// bound first because they come first in the parameter list, and written on both the hit and the
// miss path.
void nativeTrace(UObject* self, Frame& frame, void* result) {
    Vector& hitLocation = readOutParam<Vector>(frame);
    Vector& hitNormal = readOutParam<Vector>(frame);
    const Vector end = vm::readArg<Vector>(frame);
    const Vector start = vm::readOptionalArg(frame, locationOf(self));
    // When omitted, the choice follows the caller's own bCollideActors, so an actor that does not
    // collide with actors traces against the level alone by default.
    const bool traceActors = frame.readOptionalBool(readBoolField(self, offsets::Actor::bCollideActors));
    const Vector extent = vm::readOptionalArg(frame, Vector{});
    frame.endParms();

    TraceHit hit;
    World* world = currentWorld();
    if (world && world->singleLineCheck(hit, start, end, extent, self,
                                        traceActors ? kTraceActorsFlags : kTraceLevelFlags)) {
        hitLocation = hit.location;
        hitNormal = hit.normal;
        vm::writeResult(result, hit.actor);
        return;
    }
    // A miss, or no world, zeroes both vectors, so script never reads the values of an earlier
    // trace from the same variables.
    hitLocation = Vector{};
    hitNormal = Vector{};
    vm::writeResult(result, static_cast<UObject*>(nullptr));
}

void nativeSpawn(UObject* self, Frame& frame, void* result) {
    UClass* cls = readClassParam(frame);
    UObject* owner = asActor(vm::readOptionalArg<UObject*>(frame, nullptr));
    const Name tag = vm::readOptionalNameArg(frame, Name());
    const Vector location = vm::readOptionalArg(frame, locationOf(self));
    const Rotator rotation = vm::readOptionalArg(frame, readField<Rotator>(self, offsets::Actor::Rotation));
    frame.endParms();

    UObject* spawned = nullptr;
    World* world = currentWorld();
    // Without a class or a world nothing is spawned and script receives None. The new actor gets
    // the caller's Instigator, while its owner comes from the argument alone and is null when
    // omitted.
    if (cls && world) {
        spawned = world->spawnActor(cls, owner, Name(), location, rotation, nullptr, false,
                                    asActor(readField<UObject*>(self, offsets::Actor::Instigator)), false);
        // The spawn events saw the class name as Tag; the script's tag replaces it afterwards.
        if (spawned) writeField(spawned, offsets::Actor::Tag, tag);
    }
    vm::writeResult(result, spawned);
}

} // namespace vc
