#pragma once

// Property access and moves shared by the physics routines.

#include "engine/core/math_types.h"
#include "engine/core/name.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/function_lookup.h"
#include "engine/vm/offsets.h"
#include "engine/vm/script_call.h"
#include "engine/world/actor_classes.h"
#include "engine/world/actor_relations.h"
#include "engine/world/physics.h"
#include "engine/world/physics_vector.h"
#include "engine/world/world.h"

#include <cmath>

namespace vc::physics_support {

inline Vector vectorOf(const UObject* actor, int64_t offset) {
    return readField<Vector>(actor, offset);
}
inline float floatOf(const UObject* actor, int64_t offset) {
    return readField<float>(actor, offset);
}
inline bool flagOf(const UObject* actor, int64_t offset) {
    return readBoolField(actor, offset);
}
inline uint8_t physicsOf(const UObject* actor) {
    return readField<uint8_t>(actor, offsets::Actor::Physics);
}
inline bool isPawn(const UObject* actor) {
    return actor && readBoolField(actor, offsets::Actor::bIsPawn);
}
inline bool isPlayerPawn(const UObject* actor) {
    return actor && actor->isA(actorClasses().playerPawn);
}
inline Vector extentOf(const UObject* actor) {
    const float radius = floatOf(actor, offsets::Actor::CollisionRadius);
    return {radius, radius, floatOf(actor, offsets::Actor::CollisionHeight)};
}

// The zone actor of the actor's Region; null when it has none.
inline UObject* zoneOf(const UObject* actor) {
    return readField<PointRegion>(actor, offsets::Actor::Region).zone;
}
inline bool isWaterZone(const UObject* zone) {
    return zone && readBoolField(zone, offsets::ZoneInfo::bWaterZone);
}
// The zone's gravity; (0, 0, -950) without a zone actor.
inline Vector gravityOf(const UObject* zone) {
    return zone ? readField<Vector>(zone, offsets::ZoneInfo::ZoneGravity) : Vector{0.0f, 0.0f, -950.0f};
}
// The zone's ground friction; 8 without a zone actor.
inline float groundFrictionOf(const UObject* zone) {
    return zone ? readField<float>(zone, offsets::ZoneInfo::ZoneGroundFriction) : 8.0f;
}
inline Vector zoneVelocityOf(const UObject* zone) {
    return zone ? readField<Vector>(zone, offsets::ZoneInfo::ZoneVelocity) : Vector{};
}

inline bool hasHandler(const UObject* actor, const char* event) {
    return findEventFunction(actor, Name(event)) != nullptr;
}
inline void raiseEvent(UObject* actor, const char* event) {
    ScriptCall::forEvent(actor, Name(event)).invoke();
}
inline void raiseHitWall(UObject* actor, const Vector& normal, UObject* wall) {
    ScriptCall::forEvent(actor, Name("HitWall")).addVector(normal).addObject(wall).invoke();
}

// A move by a delta that is not finite, or so long that its squared length
// overflows (script values that are NaN or huge), would make Location NaN and
// drop the actor from the collision hash: physics refuses it and the actor
// stays where it is.
inline bool isSoundMove(const Vector& delta) {
    return std::isfinite(physics_vector::sizeSquared(delta));
}

// A physics move through the current world: the actor's Rotation, a fresh
// hit and no test or ignore options. False without a world.
inline bool moveBy(UObject* actor, const Vector& delta, TraceHit& hit) {
    hit = TraceHit{};
    World* world = currentWorld();
    if (!world || !isSoundMove(delta)) return false;
    return world->moveActor(actor, delta, readField<Rotator>(actor, offsets::Actor::Rotation), hit, false,
                            false, false, false);
}
inline bool moveBy(UObject* actor, const Vector& delta) {
    TraceHit hit;
    return moveBy(actor, delta, hit);
}

} // namespace vc::physics_support
