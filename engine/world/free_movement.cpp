// Swimming, flying and spider movement: the pawn modes that move freely in
// three dimensions.

#include "engine/world/mode_support.h"
#include "engine/world/physics.h"

#include <algorithm>
#include <cmath>

namespace vc {

using namespace modes;

namespace {

// Zone velocities at or below this squared speed carry no non-player.
constexpr float kCarrySquared = 90000.0f;

float fluidFrictionOf(const UObject* zone) {
    return zone ? floatOf(zone, offsets::ZoneInfo::ZoneFluidFriction) : 1.2f;
}

// The zone velocity swimming and flying add: always for a player pawn, for
// others only when it is fast.
Vector carriedZoneVelocity(const UObject* pawn) {
    const Vector v = zoneVelocityOf(zoneOf(pawn));
    // The limit is 300 squared, so no root is taken. A non-player in a current of exactly 300
    // still gets none of it.
    if (isPlayerPawn(pawn) || sizeSquared(v) > kCarrySquared) return v;
    return {};
}

// After the main move of a swimming or flying pawn was blocked: step up
// walls met roughly level, slide along everything else.
void freeWallHit(World& world, UObject* pawn, const Vector& adjusted, const TraceHit& blocked, bool flying) {
    const Vector gravDir = gravityDirectionOf(zoneOf(pawn));
    const Vector adjDir = normalised(adjusted);
    // Positive when the pawn heads along gravity. Stepping up is tried from about 11 degrees
    // against gravity to 30 degrees along it, on walls within about 11 degrees of vertical.
    const float slope = dot(gravDir, normalised(velocityOf(pawn)));
    const Vector n = blocked.normal;
    if (std::fabs(n.Z) < 0.2f && slope > -0.2f && slope < 0.5f) {
        const float startZ = locationOf(pawn).Z;
        TraceHit hit = blocked;
        stepUp(pawn, gravDir, adjDir, hit, adjusted * (1.0f - blocked.time));
        // Climbing must not show up in the velocity.
        Vector old = vectorOf(pawn, offsets::Actor::OldLocation);
        // freeMove measures the new velocity from OldLocation, so the start is raised by the
        // height climbed: a step from Z 100 to 116 lifts OldLocation by 16.
        old.Z += locationOf(pawn).Z - startZ;
        writeField(pawn, offsets::Actor::OldLocation, old);
        return;
    }
    processHitWall(pawn, n, blocked.actor);
    if (isDead(pawn)) return;
    // Takes out the part of the move that runs into the wall, then scales to the share not yet
    // travelled. A move of (10, 0, 0) against normal (-0.6, 0, 0.8) becomes (6.4, 0, 4.8), and
    // half of that if blocked at time 0.5.
    Vector delta = (adjusted - n * dot(adjusted, n)) * (1.0f - blocked.time);
    if (dot(delta, adjusted) < 0.0f) return;
    TraceHit hit;
    moveWith(world, pawn, delta, rotationOf(pawn), hit);
    // A swimming pawn gets one slide only. A flying pawn blocked again also reports the second
    // wall and makes one more move, worked out from both normals.
    if (!flying || hit.time >= 1.0f || isDead(pawn)) return;
    processHitWall(pawn, hit.normal, hit.actor);
    if (isDead(pawn)) return;
    slideVector(adjDir, delta, hit.normal, n, hit.time);
    moveWith(world, pawn, delta, rotationOf(pawn), hit);
}

// The move of a swimming or flying pawn at its velocity plus the zone's for
// dt, the wall handling and the velocity it made; false when the pawn was
// destroyed on the way.
bool freeMove(World& world, UObject* pawn, float dt, bool flying) {
    // Callers must have stored OldLocation and cleared bJustTeleported before this move, since
    // both decide the velocity taken at the end.
    const Vector adjusted = (velocityOf(pawn) + carriedZoneVelocity(pawn)) * dt;
    TraceHit hit;
    moveWith(world, pawn, adjusted, rotationOf(pawn), hit);
    if (isDead(pawn)) return false;
    if (hit.time < 1.0f) {
        freeWallHit(world, pawn, adjusted, hit, flying);
        if (isDead(pawn)) return false;
    }
    // A teleport during the move would turn the jump in position into a huge speed, so the
    // velocity is then left alone.
    if (!flagOf(pawn, offsets::Actor::bJustTeleported))
        velocityFromDisplacement(pawn, vectorOf(pawn, offsets::Actor::OldLocation), dt);
    return true;
}

// Falling, then falling physics unless the event chose otherwise.
void letGo(UObject* pawn) {
    raiseEvent(pawn, "Falling");
    // The event's script may destroy the pawn or pick another mode, so only a pawn still in Spider
    // is made to fall.
    if (!isDead(pawn) && physicsOf(pawn) == PhysicsMode::Spider)
        setPhysics(pawn, PhysicsMode::Falling, nullptr);
}

// Velocity x and y from the move since `from` over the time used.
void horizontalVelocityOverUsed(UObject* pawn, const Vector& from, float dt, float rem) {
    // With no time used there is nothing to divide by and the velocity stays. Moving 10 units with
    // dt 0.1 and rem 0.05 gives 200; Z is left as it was.
    if (flagOf(pawn, offsets::Actor::bJustTeleported) || !(dt > rem)) return;
    Vector v = velocityOf(pawn);
    const Vector moved = (locationOf(pawn) - from) / (dt - rem);
    v.X = moved.X;
    v.Y = moved.Y;
    setVelocity(pawn, v);
}

} // namespace

void flyingPhysics(UObject* pawn, float dt) {
    World* world = currentWorld();
    if (!world || isDead(pawn)) return;
    if (zoneNumberOf(pawn) == 0) {
        // Runs before the check of dt, so even a step of no time destroys a non-player in zone 0.
        // A player there just stays where it is.
        if (!flagOf(pawn, offsets::Pawn::bIsPlayer)) world->destroyActor(pawn);
        return;
    }
    // A step of no time would divide by it below (and a negative one would
    // move the pawn backward): it changes nothing.
    if (!(dt > 0.0f)) return;
    const Vector accelDir = normalised(vectorOf(pawn, offsets::Actor::Acceleration));
    calcVelocity(pawn, accelDir, dt, floatOf(pawn, offsets::Pawn::AirSpeed), fluidFrictionOf(zoneOf(pawn)),
                 true, false, false);

    writeField(pawn, offsets::Actor::OldLocation, locationOf(pawn));
    writeBoolField(pawn, offsets::Actor::bJustTeleported, false);
    freeMove(*world, pawn, dt, true);
}

void swimmingPhysics(UObject* pawn, float dt) {
    World* world = currentWorld();
    if (!world || isDead(pawn) || !(dt > 0.0f)) return;
    Vector velocity = velocityOf(pawn);
    // Only a rise faster than 100 with the head out of water is damped: at dt 0.05 a Z of 200
    // becomes 190.
    if (!isWaterZone(readField<PointRegion>(pawn, offsets::Pawn::HeadRegion).zone) && velocity.Z > 100.0f) {
        // Rising out of the water is damped.
        velocity.Z *= 1.0f - dt;
        setVelocity(pawn, velocity);
    }

    writeField(pawn, offsets::Actor::OldLocation, locationOf(pawn));
    writeBoolField(pawn, offsets::Actor::bJustTeleported, false);
    const Vector accelDir = normalised(vectorOf(pawn, offsets::Actor::Acceleration));
    calcVelocity(pawn, accelDir, dt, floatOf(pawn, offsets::Pawn::WaterSpeed), fluidFrictionOf(zoneOf(pawn)),
                 true, false, true);

    if (!freeMove(*world, pawn, dt, false)) return;

    // The zone is read afresh because the move may have carried the pawn out of the water.
    if (isWaterZone(zoneOf(pawn))) return;
    // Out of the water.
    if (physicsOf(pawn) == PhysicsMode::Swimming) setPhysics(pawn, PhysicsMode::Falling, nullptr);
    if (isDead(pawn)) return;
    velocity = velocityOf(pawn);
    // Replaces a small rise, even by a lower one: with horizontal speed 200, any Z between 0 and
    // 160 becomes 0.4 * 200 + 40 = 120. Faster rises are kept.
    if (velocity.Z > 0.0f && velocity.Z < 160.0f) {
        // A jump out of the water.
        velocity.Z = 0.4f * horizontalSize(velocity) + 40.0f;
        setVelocity(pawn, velocity);
    }
}

// On false the pawn is dead, has left the surface or may already have fallen through the remaining
// time, so the caller must stop its own move at once. On true the new normal is in Floor.
bool findSpiderFloor(UObject* pawn, const Vector& startLocation, int32_t iterations, float dt,
                     float remaining) {
    World* world = currentWorld();
    if (!world || isDead(pawn)) return false;
    const Vector location = locationOf(pawn);
    const float reach = floatOf(pawn, offsets::Pawn::MaxStepHeight);
    // Each entry is the normal hoped for, and the trace runs against it, so (0, 0, 1) looks below.
    // The first hit wins, which prefers ground to walls; ceilings are not probed.
    static const Vector kProbes[] = {{0, 0, 1}, {0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}};
    for (const Vector& direction : kProbes) {
        TraceHit hit;
        if (world->singleLineCheck(hit, location, location - direction * reach, extentOf(pawn), nullptr,
                                   TraceFlags::Geometry | TraceFlags::Level | TraceFlags::Movers)) {
            writeField(pawn, offsets::Pawn::Floor, hit.normal);
            return true;
        }
    }
    letGo(pawn);
    if (isDead(pawn) || physicsOf(pawn) != PhysicsMode::Falling) return false;
    horizontalVelocityOverUsed(pawn, startLocation, dt, remaining);
    if (remaining > 0.005f) fallingPhysics(pawn, remaining, iterations);
    return false;
}

void spiderPhysics(UObject* pawn, float dt) {
    World* world = currentWorld();
    if (!world || isDead(pawn)) return;
    UObject* zone = zoneOf(pawn);
    const float friction = groundFrictionOf(zone);

    // Velocity.
    Vector velocity = velocityOf(pawn);
    Vector accel = vectorOf(pawn, offsets::Actor::Acceleration);
    Vector accelDir;
    if (!isZero(accel)) {
        accelDir = normalised(accel);
        const float speed = size(velocity);
        const float accelRate = floatOf(pawn, offsets::Pawn::AccelRate);
        if (size(accel) > accelRate) {
            accel = accelDir * accelRate;
            writeField(pawn, offsets::Actor::Acceleration, accel);
        }
        // Turns the velocity towards the acceleration at the same speed. With friction * dt at
        // 0.2, (100, 0, 0) steered along Y becomes (80, 20, 0).
        velocity -= (velocity - accelDir * speed) * (friction * dt);
    } else {
        // Braking must not reverse the pawn: friction 8 at dt 0.05 leaves a fifth of the speed,
        // but at dt 0.1 the factor is -0.6 and the velocity becomes zero.
        const Vector braked = velocity * (1.0f - 2.0f * dt * friction);
        velocity = dot(braked, velocity) < 0.0f ? Vector{} : braked;
    }
    velocity += accel * dt;
    const float maxSpeed =
        floatOf(pawn, offsets::Pawn::GroundSpeed) * floatOf(pawn, offsets::Pawn::DesiredSpeed);
    if (size(velocity) > maxSpeed) velocity = normalised(velocity) * maxSpeed;
    setVelocity(pawn, velocity);
    Vector zoneVelocity = zoneVelocityOf(zone);
    // Unlike in carriedZoneVelocity, a slow current is dropped for players too.
    if (sizeSquared(zoneVelocity) <= kCarrySquared) zoneVelocity = {};
    const Vector moveVel = velocity + zoneVelocity;
    const float moveSpeed = size(moveVel);

    // The surface it clings to.
    const float stepDown = floatOf(pawn, offsets::Pawn::MaxStepHeight) + 4.0f;
    Vector floor = vectorOf(pawn, offsets::Pawn::Floor);
    writeField(pawn, offsets::Actor::DesiredRotation, rotationOf(pawn));
    bool onSurface = false;
    // A Floor cleared by letting go has no direction to trace along, so the search below takes
    // over.
    if (notTiny(floor)) {
        const Vector at = locationOf(pawn);
        TraceHit hit;
        onSurface = world->singleLineCheck(hit, at, at - floor * stepDown, extentOf(pawn), nullptr,
                                           TraceFlags::Geometry | TraceFlags::Level | TraceFlags::Movers);
    }
    if (!onSurface) {
        // Passing dt as the remaining time marks the step as unused: the velocity stays as it is
        // and a fall gets all of dt.
        if (!findSpiderFloor(pawn, locationOf(pawn), 1, dt, dt)) return;
        floor = vectorOf(pawn, offsets::Pawn::Floor);
    }
    // Points into the surface and takes the place that gravity's direction has in freeWallHit's
    // call of stepUp.
    Vector up = -floor;
    Vector down = floor * -stepDown;

    // Stand on the surface: pitch 0 on a level floor, which may go negative.
    Rotator desired = rotationOf(pawn);
    desired.Yaw = angleUnits(std::atan2(double(floor.Y), double(floor.X)));
    // A level floor gives 16384 - 16384 = 0, a vertical wall -16384 and a ceiling -32768.
    desired.Pitch = angleUnits(std::atan2(double(floor.Z), double(horizontalSize(floor)))) - 16384;
    desired.Roll = 0;
    writeField(pawn, offsets::Actor::DesiredRotation, desired);

    // Pushing away from a wall or ceiling lets go of it.
    if (floor.Z < 0.6f && dot(accelDir, floor) > 0.9f) {
        writeField(pawn, offsets::Pawn::Floor, Vector{});
        raiseEvent(pawn, "Falling");
        if (isDead(pawn)) return;
        // Unlike letGo, this makes the pawn fall whatever mode the event chose.
        setPhysics(pawn, PhysicsMode::Falling, nullptr);
        fallingPhysics(pawn, dt, 1);
        return;
    }

    // Move along the surface.
    const Vector moveDir = moveSpeed > 0.0f ? moveVel / moveSpeed : Vector{};
    // Drops the part along the normal, then restores the full speed, so heading partly into the
    // surface does not slow the pawn.
    const Vector moveVec = normalised(moveDir - floor * dot(moveDir, floor)) * moveSpeed;
    const Vector start = locationOf(pawn);
    writeField(pawn, offsets::Actor::OldLocation, start);
    writeBoolField(pawn, offsets::Actor::bJustTeleported, false);
    if (!(dt > 0.0f)) return;

    float rem = dt;
    int32_t i = 1;
    for (;;) {
        // Counts from 2 and the loop ends at 8, so at most seven ticks of up to 0.05 run. A dt of
        // 0.08 is split into two of 0.04; a dt of 0.5 leaves 0.15 over.
        i += 1;
        const float tick = rem > 0.05f ? std::min(0.5f * rem, 0.05f) : rem;
        rem -= tick;
        const Vector delta = moveVec * tick;
        if (notTiny(delta)) {
            TraceHit hit;
            moveWith(*world, pawn, delta, readField<Rotator>(pawn, offsets::Actor::DesiredRotation), hit);
            if (isDead(pawn)) return;
            if (hit.time < 1.0f) {
                const Vector n = hit.normal;
                if (n.Z >= 0.0f) {
                    // Must run while floor still holds the old surface: the event is raised for a
                    // move into both surfaces, or one nearly along the middle of their normals.
                    if ((dot(moveDir, n) < 0.0f && dot(moveDir, floor) < 0.0f) ||
                        dot(normalised(floor + n), moveDir) > 0.9f)
                        raiseHitWall(pawn, n, hit.actor);
                    if (isDead(pawn)) return;
                    // The pawn takes the new surface.
                    floor = n;
                    writeField(pawn, offsets::Pawn::Floor, floor);
                    up = -floor;
                    down = floor * -stepDown;
                } else if (dot(moveDir, n) < 0.0f) {
                    raiseHitWall(pawn, n, hit.actor);
                    if (isDead(pawn)) return;
                } else if (dot(moveDir, floor) > 0.7f) {
                    letGo(pawn);
                    if (isDead(pawn)) return;
                    if (physicsOf(pawn) == PhysicsMode::Falling) {
                        horizontalVelocityOverUsed(pawn, start, dt, rem);
                        if (rem > 0.005f) fallingPhysics(pawn, rem, i);
                        return;
                    }
                }
                stepUp(pawn, up, normalised(delta), hit, delta * (1.0f - hit.time));
                if (isDead(pawn)) return;
                if (physicsOf(pawn) == PhysicsMode::Falling) {
                    if (rem > 0.005f) fallingPhysics(pawn, rem, i);
                    return;
                }
            }
        }

        // Back onto the surface.
        TraceHit hit;
        // Without a hit the pawn really has moved the whole stepDown, and findSpiderFloor probes
        // from there.
        moveWith(*world, pawn, down, rotationOf(pawn), hit);
        if (isDead(pawn)) return;
        if (hit.time < 1.0f) {
            floor = hit.normal;
            writeField(pawn, offsets::Pawn::Floor, floor);
            UObject* base = readField<UObject*>(pawn, offsets::Actor::Base);
            if (hit.actor != base && !isPawn(hit.actor)) setBase(pawn, hit.actor, true);
            if (isDead(pawn)) return;
        } else {
            // Hands over the start and the time left, so that a fall begins with the horizontal
            // speed made so far.
            if (!findSpiderFloor(pawn, start, i, dt, rem)) return;
            floor = vectorOf(pawn, offsets::Pawn::Floor);
        }
        up = -floor;
        down = floor * -stepDown;
        if (!(rem > 0.0f) || i == 8) break;
    }
    if (!flagOf(pawn, offsets::Actor::bJustTeleported)) velocityFromDisplacement(pawn, start, dt);
    // Time left after the last tick is spent falling.
    if (rem > 0.005f) fallingPhysics(pawn, rem, i);
}

} // namespace vc
