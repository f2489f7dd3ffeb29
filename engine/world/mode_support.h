#pragma once

// What the movement modes of swimming, flying, spider, projectile, rolling,
// interpolating, mover and trailer physics add to the shared physics helpers.

#include "engine/core/saturating.h"
#include "engine/world/physics_support.h"
#include "engine/world/physics_vector.h"

#include <cmath>
#include <numbers>

namespace vc::modes {

using namespace physics_support;
using namespace physics_vector;

inline float horizontalSize(const Vector& a) {
    return float(std::sqrt(double(a.X) * a.X + double(a.Y) * a.Y));
}
// Whether some component has a magnitude of 1e-4 or more.
inline bool notTiny(const Vector& a) {
    return std::fabs(a.X) >= 1e-4f || std::fabs(a.Y) >= 1e-4f || std::fabs(a.Z) >= 1e-4f;
}

inline Vector locationOf(const UObject* actor) {
    return vectorOf(actor, offsets::Actor::Location);
}
inline Vector velocityOf(const UObject* actor) {
    return vectorOf(actor, offsets::Actor::Velocity);
}
inline void setVelocity(UObject* actor, const Vector& v) {
    writeField(actor, offsets::Actor::Velocity, v);
}
inline Rotator rotationOf(const UObject* actor) {
    return readField<Rotator>(actor, offsets::Actor::Rotation);
}
inline bool isDead(const UObject* actor) {
    return isDeletedActor(actor);
}
inline uint8_t zoneNumberOf(const UObject* actor) {
    return readField<PointRegion>(actor, offsets::Actor::Region).zoneNumber;
}
// (0, 0, 1) when the zone pulls upward, else (0, 0, -1).
inline Vector gravityDirectionOf(const UObject* zone) {
    return zone && vectorOf(zone, offsets::ZoneInfo::ZoneGravity).Z > 0.0f ? Vector{0, 0, 1}
                                                                           : Vector{0, 0, -1};
}

// A physics move with a rotation of its own: fresh hit, no test or ignore
// options.
inline bool moveWith(World& world, UObject* actor, const Vector& delta, const Rotator& rotation,
                     TraceHit& hit) {
    hit = TraceHit{};
    if (!isSoundMove(delta)) return false;
    return world.moveActor(actor, delta, rotation, hit, false, false, false, false);
}

// An angle in radians as a 16-bit rotator angle: truncated, then wrapped.
inline int32_t angleUnits(double radians) {
    return wrapAngle(saturatingInt(radians * 32768.0 / std::numbers::pi));
}

// Velocity = (Location - from) / time; a time not above 0 leaves it as it is.
inline void velocityFromDisplacement(UObject* actor, const Vector& from, float time) {
    if (time > 0.0f) setVelocity(actor, (locationOf(actor) - from) / time);
}

} // namespace vc::modes
